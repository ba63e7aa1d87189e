#include "blocks/real_fft.h"
#include "blocks/real_ifft.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <numbers>
#include <vector>

#include "blocks/fft_engine.h"
#include "model/band_filter.h"
#include "model/literal_arithmetic.h"
#include "support/block_harness.h"
#include "support/random_values.h"

namespace {

using blockHarness::Harness;
using blockHarness::Layout;
using blockHarness::Param;
using blockHarness::RegisterFn;
using testData::randomValues;

constexpr double kSentinel = -1.2345e300;

// A Real FFT or Real IFFT instance as the model wires it: its parameter (-1, an inherited sample
// time), the vector widths the model writes after initSizes, the input elements laid out as
// `layout` says, and every output element holding the sentinel until written.
blockHarness::Options transformOptions(int32_t inputWidth, int32_t outputWidth,
                                       Layout layout = Layout::strided) {
    blockHarness::Options options;
    options.inputs = layout;
    options.inputWidths = {inputWidth};
    options.outputWidths = {outputWidth};
    options.outputFill = kSentinel;
    return options;
}

bool sameBits(const double* a, const double* b, size_t count) {
    return std::memcmp(a, b, count * sizeof(double)) == 0;
}

std::vector<double> realFft(const std::vector<double>& u, Layout layout = Layout::strided) {
    const int32_t n = static_cast<int32_t>(u.size());
    Harness fft(registerRealFft, {-1.0}, 0, transformOptions(n, 2 * n, layout));
    fft.setInput(0, u);
    const std::vector<double> y = fft.outputs();
    EXPECT_EQ(fft.errorStatus(), nullptr);
    return y;
}

std::vector<double> realIfft(const std::vector<double>& spectrum, Layout layout = Layout::strided) {
    const int32_t m = static_cast<int32_t>(spectrum.size());
    Harness ifft(registerRealIfft, {-1.0}, 0, transformOptions(m, m, layout));
    ifft.setInput(0, spectrum);
    const std::vector<double> y = ifft.outputs();
    EXPECT_EQ(ifft.errorStatus(), nullptr);
    return y;
}

// Slots 3 and 5 in the single-vector form only: the standard ones would never be called.
TEST(TransformBlocks, RegistrationFillsTheSingleVectorSlots) {
    for (RegisterFn registerType : {registerRealFft, registerRealIfft}) {
        EXPECT_EQ(blockHarness::setSlotNames(registerType),
                  "initSizes initSampleTimes update derivatives terminate vectorInitConditions "
                  "vectorOutputs");
    }
}

TEST(TransformBlocks, InitSampleTimesTakesPeriodAndOptionalOffset) {
    struct Case {
        double cols;
        double data[3];
        double period;
        double offset;
    };
    const Case cases[] = {
        {1.0, {-1.0, 7.0, 7.0}, -1.0, 0.0},
        {2.0, {0.25, 0.125, 7.0}, 0.25, 0.125},
        {2.9, {0.5, 0.1, 7.0}, 0.5, 0.1},  // the column count is truncated
        {3.0, {0.5, 0.1, 0.2}, 0.5, 0.0},
    };
    for (RegisterFn registerType : {registerRealFft, registerRealIfft}) {
        for (const Case& c : cases) {
            const Harness h(registerType,
                            {Param::row(std::vector<double>(c.data, c.data + 3), c.cols)}, 0,
                            transformOptions(4, 8));
            EXPECT_EQ(h.block().sampleTimes[0], c.period) << c.cols;
            EXPECT_EQ(h.block().offsetTimes[0], c.offset) << c.cols;
        }
    }
}

// Small spectra with their exact bits, signed zeros included.
TEST(RealFft, SmallCasesGiveExactSpectra) {
    struct Case {
        std::vector<double> input;
        std::vector<double> output;  // real parts, then imaginary parts
    };
    const Case cases[] = {
        {{1.0, 0.0, 0.0, 0.0}, {1.0, 1.0, 1.0, 1.0, 0.0, -0.0, 0.0, 0.0}},
        {{1.0, 1.0, 1.0, 1.0}, {4.0, 0.0, 0.0, 0.0, 0.0, -0.0, 0.0, 0.0}},
        {{1.0, 2.0}, {3.0, -1.0, -0.0, 0.0}},
        {{2.5}, {2.5, 0.0}},
    };
    for (const Case& c : cases) {
        const std::vector<double> y = realFft(c.input);
        ASSERT_EQ(y.size(), c.output.size());
        for (size_t i = 0; i < y.size(); ++i) {
            EXPECT_EQ(y[i], c.output[i]) << "N = " << c.input.size() << ", element " << i;
            EXPECT_EQ(std::signbit(y[i]), std::signbit(c.output[i]))
                << "N = " << c.input.size() << ", element " << i;
        }
    }
}

TEST(RealFft, CosineHasTwoBinsOfEight) {
    std::vector<double> u(16);
    for (size_t t = 0; t < u.size(); ++t) {
        u[t] = std::cos(2.0 * std::numbers::pi * 3.0 * static_cast<double>(t) / 16.0);
    }
    const std::vector<double> y = realFft(u);
    for (size_t k = 0; k < 16; ++k) {
        const double expected = (k == 3 || k == 13) ? 8.0 : 0.0;
        EXPECT_NEAR(y[k], expected, 1e-14) << "bin " << k;
        EXPECT_NEAR(y[16 + k], 0.0, 1e-14) << "bin " << k;
    }
}

TEST(RealFft, AgreesWithADirectDft) {
    const size_t n = 256;
    const std::vector<double> u = randomValues(n, 11);
    const std::vector<double> y = realFft(u);
    const long double pi = 3.141592653589793238462643383279502884L;
    double worst = 0.0;
    for (size_t k = 0; k < n; ++k) {
        long double sumRe = 0.0L;
        long double sumIm = 0.0L;
        for (size_t t = 0; t < n; ++t) {
            const long double angle = -2.0L * pi * static_cast<long double>((t * k) % n) / n;
            sumRe += u[t] * std::cos(angle);
            sumIm += u[t] * std::sin(angle);
        }
        worst = std::fmax(worst, std::fabs(static_cast<double>(sumRe) - y[k]));
        worst = std::fmax(worst, std::fabs(static_cast<double>(sumIm) - y[n + k]));
    }
    EXPECT_LT(worst, 1e-12);
}

TEST(RealIfft, InvertsTheRealFft) {
    const std::vector<double> u = randomValues(64, 5);
    const std::vector<double> y = realIfft(realFft(u));
    double worst = 0.0;
    for (size_t t = 0; t < u.size(); ++t) {
        worst = std::fmax(worst, std::fabs(y[t] - u[t]));
    }
    EXPECT_LT(worst, 5e-15);
}

// Every bin is used, symmetric or not: with x = (1/N) sum X[k] e^(+2 pi i k t / N) (complex),
// y[2j] = Re x[2j] - Im x[2j+1] and y[2j+1] = Re x[2j+1] + Im x[2j].
TEST(RealIfft, UsesAllBinsOfANonSymmetricSpectrum) {
    const size_t n = 64;
    const std::vector<double> spectrum = randomValues(2 * n, 9);
    const std::vector<double> y = realIfft(spectrum);
    const long double pi = 3.141592653589793238462643383279502884L;
    std::vector<long double> xr(n);
    std::vector<long double> xi(n);
    for (size_t t = 0; t < n; ++t) {
        for (size_t k = 0; k < n; ++k) {
            const long double angle = 2.0L * pi * static_cast<long double>((t * k) % n) / n;
            const long double c = std::cos(angle);
            const long double s = std::sin(angle);
            xr[t] += (spectrum[k] * c - spectrum[n + k] * s) / n;
            xi[t] += (spectrum[k] * s + spectrum[n + k] * c) / n;
        }
    }
    double worst = 0.0;
    for (size_t j = 0; j < n / 2; ++j) {
        worst =
            std::fmax(worst, std::fabs(y[2 * j] - static_cast<double>(xr[2 * j] - xi[2 * j + 1])));
        worst = std::fmax(worst,
                          std::fabs(y[2 * j + 1] - static_cast<double>(xr[2 * j + 1] + xi[2 * j])));
    }
    EXPECT_LT(worst, 1e-14);
}

TEST(RealIfft, LengthTwoCopiesTheInput) {
    const std::vector<double> y = realIfft({1.5, -0.0});
    EXPECT_EQ(y[0], 1.5);
    EXPECT_EQ(y[1], 0.0);
    EXPECT_TRUE(std::signbit(y[1]));
}

// The packing, split, mirror, merge and interleave of every variant this machine runs must give
// exactly the literal steps' doubles. The model's lengths also show what is written: every Real
// FFT output, and Real IFFT outputs 0 to 24575 only (the sentinel survives above).
TEST(TransformBlocks, MatchTheLiteralStepsBitForBit) {
    int32_t variantCount = 0;
    const FftVariant* const* variants = availableFftVariants(&variantCount);
    const char* const initial = activeFftVariant().name;
    for (int32_t v = 0; v < variantCount; ++v) {
        ASSERT_TRUE(selectFftVariant(variants[v]->name));
        const char* const name = variants[v]->name;
        for (int32_t n : {2, 4, 8, 16, 64, 1024, 16384}) {
            for (Layout layout : {Layout::strided, Layout::consecutive, Layout::twoRuns}) {
                const std::vector<double> u = randomValues(static_cast<size_t>(n), 100 + n);
                const std::vector<double> y = realFft(u, layout);
                std::vector<double> expected(2 * static_cast<size_t>(n), kSentinel);
                literal::realFft(n, u.data(), expected.data());
                EXPECT_TRUE(sameBits(y.data(), expected.data(), y.size()))
                    << name << ", Real FFT N = " << n << ", layout " << static_cast<int>(layout);
                for (size_t i = 0; i < y.size(); ++i) {
                    ASSERT_NE(y[i], kSentinel)
                        << name << ", Real FFT N = " << n << " left element " << i;
                }
            }
        }
        for (int32_t m : {4, 8, 16, 128, 2048, 32768}) {
            // A realistic spectrum (of a real signal) and an arbitrary one.
            for (int variant = 0; variant < 6; ++variant) {
                const Layout layout = variant / 2 == 0   ? Layout::strided
                                      : variant / 2 == 1 ? Layout::consecutive
                                                         : Layout::twoRuns;
                const std::vector<double> x =
                    variant % 2 == 0 ? realFft(randomValues(static_cast<size_t>(m / 2), 200 + m))
                                     : randomValues(static_cast<size_t>(m), 300 + m);
                const std::vector<double> y = realIfft(x, layout);
                std::vector<double> expected(static_cast<size_t>(m), kSentinel);
                literal::realIfft(m, x.data(), expected.data());
                EXPECT_TRUE(sameBits(y.data(), expected.data(), y.size()))
                    << name << ", Real IFFT M = " << m << ", case " << variant;
                const size_t written = static_cast<size_t>(m / 2 + m / 4);
                for (size_t i = 0; i < y.size(); ++i) {
                    ASSERT_EQ(y[i] == kSentinel, i >= written)
                        << name << ", Real IFFT M = " << m << ", element " << i;
                }
            }
        }
    }
    ASSERT_TRUE(selectFftVariant(initial));
}

TEST(TransformBlocks, DoNothingOutsideAMajorStep) {
    struct Case {
        RegisterFn registerType;
        int32_t inputWidth;
        int32_t outputWidth;
    };
    for (const Case& c : {Case{registerRealFft, 32, 64}, Case{registerRealIfft, 64, 64}}) {
        Harness t(c.registerType, {-1.0}, 0, transformOptions(c.inputWidth, c.outputWidth));
        t.setInput(0, randomValues(static_cast<size_t>(c.inputWidth), 3));
        t.info().simTimeStep = 0;
        for (double v : t.outputs()) {
            ASSERT_EQ(v, kSentinel);
        }
        EXPECT_EQ(t.errorStatus(), nullptr);
    }
}

// Widths that would make a transform write past its output or read past its input are refused
// with an error and the output is left alone.
TEST(TransformBlocks, RefuseWidthsThatDoNotFit) {
    struct Case {
        RegisterFn registerType;
        int32_t inputWidth;
        int32_t outputWidth;
    };
    const Case cases[] = {
        {registerRealFft, 0, 2},  {registerRealFft, 16, 31},  {registerRealFft, 16, 16},
        {registerRealIfft, 4, 1}, {registerRealIfft, 31, 32}, {registerRealIfft, 16, 32},
    };
    for (const Case& c : cases) {
        Harness t(c.registerType, {-1.0}, 0, transformOptions(c.inputWidth, c.outputWidth));
        for (double v : t.outputs()) {
            ASSERT_EQ(v, kSentinel);
        }
        EXPECT_NE(t.errorStatus(), nullptr) << c.inputWidth << " -> " << c.outputWidth;
    }
}

}  // namespace

namespace {

// The model's filter as its steps write it: Real FFT of window u [16384], the product with the
// split spectrum f [32768], Real IFFT, and the square of elements 8192 .. 16383 [8192].
std::vector<double> literalFilteredEnergy(const std::vector<double>& u,
                                          const std::vector<double>& f) {
    const int32_t n = 16384;
    std::vector<double> x(2 * n);
    literal::realFft(n, u.data(), x.data());
    std::vector<double> reRe(n), imIm(n), imRe(n), reIm(n);
    std::vector<double> product(2 * n);
    literal::spectrumProduct(n, f.data(), x.data(), reRe.data(), imIm.data(), product.data(),
                             imRe.data(), reIm.data(), product.data() + n);
    std::vector<double> y(2 * n);
    literal::realIfft(2 * n, product.data(), y.data());
    std::vector<double> energy(n / 2);
    literal::square(n / 2, y.data() + n / 2, energy.data());
    return energy;
}

// Same bits, except that any NaN stands for any NaN: which operand's NaN an operation passes on
// is the compiler's choice of operand order, and a window without infinities and NaN (every
// recording's) gives none.
bool sameValues(const std::vector<double>& a, const std::vector<double>& b) {
    for (size_t i = 0; i < a.size(); ++i) {
        if (!(std::isnan(a[i]) && std::isnan(b[i])) && !sameBits(&a[i], &b[i], 1)) {
            return false;
        }
    }
    return a.size() == b.size();
}

TEST(FilteredEnergy, MatchesTheLiteralStepsBitForBitInEveryVariant) {
    const int32_t n = 16384;
    std::vector<double> filter(2 * n);
    computeFilterSpectrum(filter.data());
    // Windows: noise; silence (signed zeros through the product); noise with an infinity and a
    // NaN, which the transforms spread over every bin. Spectra: the model's filter, and an
    // arbitrary one without the symmetry of a real filter's.
    std::vector<double> noise = randomValues(n, 7);
    std::vector<double> specials = randomValues(n, 8);
    specials[100] = std::numeric_limits<double>::infinity();
    specials[9000] = std::numeric_limits<double>::quiet_NaN();
    specials[4097] = -0.0;
    const std::vector<std::vector<double>> windows = {noise, std::vector<double>(n, 0.0), specials};
    const std::vector<std::vector<double>> spectra = {filter, randomValues(2 * n, 9)};
    int32_t variantCount = 0;
    const FftVariant* const* variants = availableFftVariants(&variantCount);
    for (int32_t v = 0; v < variantCount; ++v) {
        for (size_t w = 0; w < windows.size(); ++w) {
            for (size_t f = 0; f < spectra.size(); ++f) {
                const std::vector<double> expected = literalFilteredEnergy(windows[w], spectra[f]);
                std::vector<double> energy(n / 2, kSentinel);
                FftTables& t = fftTables();
                variants[v]->filteredEnergy(windows[w].data(), windows[w].data() + n / 2,
                                            spectra[f].data(), spectra[f].data() + n, energy.data(),
                                            t, t.work);
                EXPECT_TRUE(sameValues(energy, expected))
                    << variants[v]->name << ", window " << w << ", spectrum " << f;
                // The window's halves apart, as the model keeps them.
                std::vector<double> older(windows[w].begin(), windows[w].begin() + n / 2);
                std::vector<double> newer(windows[w].begin() + n / 2, windows[w].end());
                std::fill(energy.begin(), energy.end(), kSentinel);
                variants[v]->filteredEnergy(older.data(), newer.data(), spectra[f].data(),
                                            spectra[f].data() + n, energy.data(), t, t.work);
                EXPECT_TRUE(sameValues(energy, expected))
                    << variants[v]->name << ", window " << w << ", spectrum " << f << ", halves";
            }
        }
    }
}

}  // namespace
