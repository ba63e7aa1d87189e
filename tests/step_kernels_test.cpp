// The model step's fused vector passes against the literal arithmetic (one signal at a time), bit
// for bit, on random frames sprinkled with the values that matter to comparisons and divisions:
// signed zeros, infinities, NaN, subnormals and exact thresholds.
#include "model/step_kernels.h"
#include "model/literal_arithmetic.h"
#include "model/vector_variants.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace {

using Frame = std::vector<double>;

constexpr int32_t n = 8192;

Frame randomFrame(std::mt19937_64& rng, double low = -1.0, double high = 1.0) {
    const double specials[] = {0.0,
                               -0.0,
                               2.0,
                               20.0,
                               std::numeric_limits<double>::infinity(),
                               -std::numeric_limits<double>::infinity(),
                               std::numeric_limits<double>::quiet_NaN(),
                               std::numeric_limits<double>::denorm_min(),
                               1e-300};
    std::uniform_real_distribution<double> value(low, high);
    std::uniform_int_distribution<int> pick(0, 49);
    Frame frame(n);
    for (double& x : frame) {
        const int p = pick(rng);
        x = p < 9 ? specials[p] : value(rng);
    }
    return frame;
}

bool sameBits(const Frame& a, const Frame& b) {
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(double)) == 0;
}

// Same bits, except that any NaN stands for any NaN.
bool sameValues(const Frame& a, const Frame& b) {
    if (a.size() != b.size()) {
        return false;
    }
    for (size_t i = 0; i < a.size(); ++i) {
        if (!(std::isnan(a[i]) && std::isnan(b[i])) &&
            std::memcmp(&a[i], &b[i], sizeof(double)) != 0) {
            return false;
        }
    }
    return true;
}

// Every instruction-set variant this build contains and this processor can run; each test below
// runs once with each of them in use.
std::vector<std::string> variantNames() {
    std::vector<std::string> names;
    for (int32_t i = 0; i < availableVectorVariantCount(); ++i) {
        names.emplace_back(vectorVariantName(static_cast<VectorVariant>(i)));
    }
    return names;
}

class StepKernels : public testing::TestWithParam<std::string> {
protected:
    void SetUp() override { ASSERT_TRUE(selectVectorVariant(GetParam().c_str())); }
    void TearDown() override { selectVectorVariant(variantNames().back().c_str()); }
};

INSTANTIATE_TEST_SUITE_P(EveryVariant, StepKernels, testing::ValuesIn(variantNames()),
                         [](const testing::TestParamInfo<std::string>& info) {
                             return info.param;
                         });

TEST(VectorVariants, TheWidestIsInUseAndUnknownNamesAreRefused) {
    const std::vector<std::string> names = variantNames();
    ASSERT_FALSE(names.empty());
    EXPECT_EQ(names.front(), "baseline");
    EXPECT_EQ(vectorVariantName(activeVectorVariant()), names.back());
    EXPECT_STREQ(stepKernels::activeStepKernelSet().name, names.back().c_str());
    EXPECT_FALSE(selectVectorVariant("no such variant"));
    EXPECT_EQ(vectorVariantName(activeVectorVariant()), names.back());
}

TEST_P(StepKernels, FilterProductRewritesTheSpectrumAndMultipliesBinByBin) {
    std::mt19937_64 rng(1);
    const int32_t bins = 16384;
    Frame f = randomFrame(rng);
    Frame f2 = randomFrame(rng);
    f.insert(f.end(), f2.begin(), f2.end());
    f.resize(4 * n);
    Frame x = f;
    std::shuffle(x.begin(), x.end(), rng);
    Frame sig(2 * bins, 7.0), reRe(bins), imIm(bins), re(bins), imRe(bins), reIm(bins), im(bins);
    stepKernels::filterProduct(bins, f.data(), x.data(), sig.data(), reRe.data(), imIm.data(),
                               re.data(), imRe.data(), reIm.data(), im.data());
    EXPECT_TRUE(sameBits(sig, f));
    Frame eReRe(bins), eImIm(bins), eRe(bins), eImRe(bins), eReIm(bins), eIm(bins);
    literal::spectrumProduct(bins, f.data(), x.data(), eReRe.data(), eImIm.data(), eRe.data(),
                             eImRe.data(), eReIm.data(), eIm.data());
    // NaN meets NaN here (the frames hold NaN): which one an operation passes on is the
    // compiler's choice of operand order, so any NaN stands for any NaN.
    EXPECT_TRUE(sameValues(reRe, eReRe));
    EXPECT_TRUE(sameValues(imIm, eImIm));
    EXPECT_TRUE(sameValues(re, eRe));
    EXPECT_TRUE(sameValues(imRe, eImRe));
    EXPECT_TRUE(sameValues(reIm, eReIm));
    EXPECT_TRUE(sameValues(im, eIm));
}

TEST_P(StepKernels, ElementWisePassesGiveTheLiteralValues) {
    std::mt19937_64 rng(2);
    const Frame a = randomFrame(rng);
    const Frame b = randomFrame(rng, 0.0, 3.0);
    const Frame c = randomFrame(rng, -1.0, 40.0);
    const Frame flags = randomFrame(rng, 0.0, 1.0);

    Frame out(n), out2(n), out3(n), out4(n), e1(n), e2(n), e3(n), e4(n);
    stepKernels::square(n, a.data(), out.data());
    stepKernels::scale(n, 4.53514739229025e-05, c.data(), out2.data());
    literal::square(n, a.data(), e1.data());
    literal::scale(n, 4.53514739229025e-05, c.data(), e2.data());
    EXPECT_TRUE(sameBits(out, e1)) << "energy";
    EXPECT_TRUE(sameBits(out2, e2)) << "clock seconds";

    stepKernels::fallTest(n, b.data(), c.data(), 2.0, out.data(), out2.data());
    literal::reciprocalTimes(n, b.data(), c.data(), e1.data());
    literal::greaterThan(n, e1.data(), 2.0, e2.data());
    EXPECT_TRUE(sameBits(out, e1)) << "fall ratio";
    EXPECT_TRUE(sameBits(out2, e2)) << "fall detected";

    // The envelope's sum, in index order: finite values of mixed magnitudes, so that any other
    // order of the additions rounds differently.
    Frame envelope(n);
    std::uniform_real_distribution<double> level(-30.0, 3.0);
    for (double& x : envelope) {
        x = std::pow(10.0, level(rng));
    }
    const double sum =
        stepKernels::fallTest(n, envelope.data(), c.data(), 2.0, out.data(), out2.data());
    const double expectedSum = literal::sumInOrder(n, envelope.data());
    EXPECT_EQ(std::memcmp(&sum, &expectedSum, sizeof sum), 0) << "envelope sum";

    stepKernels::riseTest(n, a.data(), 0.0, flags.data(), b.data(), c.data(), 2.0, out.data(),
                          out2.data(), out3.data(), out4.data());
    literal::greaterThan(n, a.data(), 0.0, e1.data());
    literal::logicalOr(n, flags.data(), e1.data(), e2.data());
    literal::quotient(n, b.data(), c.data(), e3.data());
    literal::greaterThan(n, e3.data(), 2.0, e4.data());
    EXPECT_TRUE(sameBits(out, e1)) << "hold-off active";
    EXPECT_TRUE(sameBits(out2, e2)) << "peak reset";
    EXPECT_TRUE(sameBits(out3, e3)) << "rise ratio";
    EXPECT_TRUE(sameBits(out4, e4)) << "rise detected";

    stepKernels::greaterThan(n, a.data(), 0.0, out.data());
    literal::greaterThan(n, a.data(), 0.0, e1.data());
    EXPECT_TRUE(sameBits(out, e1)) << "detection";

    stepKernels::risingEdge(n, flags.data(), a.data(), out.data(), out2.data());
    literal::isZero(n, a.data(), e1.data());
    literal::logicalAnd(n, flags.data(), e1.data(), e2.data());
    EXPECT_TRUE(sameBits(out, e1)) << "not delayed";
    EXPECT_TRUE(sameBits(out2, e2)) << "detection edge";

    stepKernels::overloadGuard(n, c.data(), b.data(), 20.0, flags.data(), out.data(), out2.data(),
                               out3.data());
    literal::difference(n, c.data(), b.data(), e1.data());
    literal::greaterThan(n, e1.data(), 20.0, e2.data());
    literal::logicalAnd(n, flags.data(), e2.data(), e3.data());
    EXPECT_TRUE(sameBits(out, e1)) << "since edge";
    EXPECT_TRUE(sameBits(out2, e2)) << "gap elapsed";
    EXPECT_TRUE(sameBits(out3, e3)) << "clip trigger";
}

// The signals the lean passes store, from the frames the model would hand the full step:
// peakReset and riseDetected from the envelope, the envelope `delay` samples back (kept [k] for
// k < delay) and the hold-off count; the returned sum of the envelope.
struct PeakSignals {
    Frame peakReset;
    Frame riseDetected;
    double envelopeSum;
};

PeakSignals literalPeakSignals(const Frame& envelope, const Frame& kept, int32_t delay,
                               const Frame& holdOff) {
    Frame delayed(n), fallRatio(n), fallDetected(n), holdOffActive(n), riseRatio(n);
    for (int32_t k = 0; k < n; ++k) {
        delayed[k] = k < delay ? kept[k] : envelope[k - delay];
    }
    PeakSignals p{Frame(n), Frame(n), 0.0};
    literal::reciprocalTimes(n, envelope.data(), delayed.data(), fallRatio.data());
    literal::greaterThan(n, fallRatio.data(), 2.0, fallDetected.data());
    literal::greaterThan(n, holdOff.data(), 0.0, holdOffActive.data());
    literal::logicalOr(n, fallDetected.data(), holdOffActive.data(), p.peakReset.data());
    literal::quotient(n, envelope.data(), delayed.data(), riseRatio.data());
    literal::greaterThan(n, riseRatio.data(), 2.0, p.riseDetected.data());
    p.envelopeSum = literal::sumInOrder(n, envelope.data());
    return p;
}

bool sameSum(double a, double b) {
    return std::memcmp(&a, &b, sizeof a) == 0 || (std::isnan(a) && std::isnan(b));
}

TEST_P(StepKernels, TheLeanPassesGiveTheLiteralValuesOfWhatTheyStore) {
    std::mt19937_64 rng(3);
    const Frame envelope = randomFrame(rng, 0.0, 3.0);
    const Frame kept = randomFrame(rng, 0.0, 3.0);
    const Frame holdOff = randomFrame(rng, -1.0, 1.0);
    const Frame flags = randomFrame(rng, 0.0, 1.0);
    const Frame keptFlags = randomFrame(rng, 0.0, 1.0);
    const Frame clock = randomFrame(rng, -1.0, 40.0);

    // The delayed signals as the Delay blocks would write them, for the model's delays (441 and 1
    // samples), a delay of a whole chunk of the sum, and the delayed signal read whole (n).
    for (const int32_t delay : {441, 1, 64, n}) {
        SCOPED_TRACE(delay);
        Frame out(n), out2(n), notDelayed(n), edge(n), delayedFlags(n);
        const double sum =
            stepKernels::peakTests(n, envelope.data(), kept.data(), delay, holdOff.data(), 2.0, 0.0,
                                   out.data(), out2.data());
        const PeakSignals expected = literalPeakSignals(envelope, kept, delay, holdOff);
        EXPECT_TRUE(sameBits(out, expected.peakReset)) << "peak reset";
        EXPECT_TRUE(sameBits(out2, expected.riseDetected)) << "rise detected";
        EXPECT_TRUE(sameSum(sum, expected.envelopeSum)) << "envelope sum";

        stepKernels::risingEdgeOnly(n, flags.data(), keptFlags.data(), delay, out.data());
        for (int32_t k = 0; k < n; ++k) {
            delayedFlags[k] = k < delay ? keptFlags[k] : flags[k - delay];
        }
        literal::isZero(n, delayedFlags.data(), notDelayed.data());
        literal::logicalAnd(n, flags.data(), notDelayed.data(), edge.data());
        EXPECT_TRUE(sameBits(out, edge)) << "detection edge";
    }

    // The Integrate's running sum in the same loop: its recurrence, then the tests as above.
    const Frame energy = randomFrame(rng, 0.0, 1e-3);
    const Frame keptEnergy = randomFrame(rng, 0.0, 1e-3);
    for (const int32_t window : {2000, 1, 64, n}) {
        SCOPED_TRACE(window);
        const double gain = 1.0 / static_cast<double>(window);
        double running = 0.37;
        Frame expectedEnvelope(n);
        for (int32_t k = 0; k < n; ++k) {
            running = (energy[k] + running) - (k < window ? keptEnergy[k] : energy[k - window]);
            expectedEnvelope[k] = gain * running;
        }
        const PeakSignals expected = literalPeakSignals(expectedEnvelope, kept, 441, holdOff);
        double runningSum = 0.37;
        Frame envelopeOut(n), out(n), out2(n);
        const double sum = stepKernels::envelopeAndPeakTests(
            n, energy.data(), gain, keptEnergy.data(), window, &runningSum, envelopeOut.data(),
            kept.data(), 441, holdOff.data(), 2.0, 0.0, out.data(), out2.data());
        EXPECT_TRUE(sameBits(envelopeOut, expectedEnvelope)) << "envelope";
        EXPECT_EQ(std::memcmp(&runningSum, &running, sizeof running), 0) << "running sum";
        EXPECT_TRUE(sameBits(out, expected.peakReset)) << "peak reset";
        EXPECT_TRUE(sameBits(out2, expected.riseDetected)) << "rise detected";
        EXPECT_TRUE(sameSum(sum, expected.envelopeSum)) << "envelope sum";
    }

    Frame out(n), since(n), elapsed(n), e1(n);
    const bool triggered =
        stepKernels::clipTriggerOnly(n, clock.data(), kept.data(), 20.0, flags.data(), out.data());
    literal::difference(n, clock.data(), kept.data(), since.data());
    literal::greaterThan(n, since.data(), 20.0, elapsed.data());
    literal::logicalAnd(n, flags.data(), elapsed.data(), e1.data());
    const bool anyOn = std::any_of(e1.begin(), e1.end(), [](double x) { return x != 0.0; });
    EXPECT_TRUE(sameBits(out, e1)) << "clip trigger";
    EXPECT_TRUE(triggered);
    EXPECT_EQ(triggered, anyOn);
    // No trigger anywhere, and a single one at either end of the frame.
    const Frame off(n, 0.0);
    EXPECT_FALSE(
        stepKernels::clipTriggerOnly(n, clock.data(), kept.data(), 20.0, off.data(), out.data()));
    for (const int32_t at : {0, n - 1}) {
        Frame one(n, 0.0);
        one[at] = 1.0;
        const Frame late(n, 100.0);
        const Frame early(n, 0.0);
        EXPECT_TRUE(stepKernels::clipTriggerOnly(n, late.data(), early.data(), 20.0, one.data(),
                                                 out.data()))
            << at;
    }
}

TEST_P(StepKernels, AnyAboveFindsOneValueAboveTheThresholdAnywhere) {
    // Values at the threshold, below it and NaN are not above it; one value just above it at
    // every position that matters to the blocked search: first, the ends of a block, last.
    Frame x(n, 0.0);
    for (int32_t k = 0; k + 2 < n; k += 3) {
        x[k] = -3000.0;
        x[k + 1] = std::numeric_limits<double>::quiet_NaN();
    }
    EXPECT_FALSE(stepKernels::anyAbove(n, x.data(), 0.0));
    EXPECT_FALSE(stepKernels::anyAbove(0, x.data(), -1e300));
    for (const int32_t at : {0, 255, 256, 4000, n - 257, n - 1}) {
        Frame y = x;
        y[at] = std::numeric_limits<double>::denorm_min();
        EXPECT_TRUE(stepKernels::anyAbove(n, y.data(), 0.0)) << at;
        EXPECT_FALSE(stepKernels::anyAbove(at, y.data(), 0.0)) << at;
        EXPECT_FALSE(stepKernels::anyAbove(n, y.data(), y[at])) << at;
    }
}

}  // namespace
