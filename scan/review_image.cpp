#include "scan/review_image.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <memory>

#include <png.h>
#include <zlib.h>

#include "scan/conversion.h"

namespace fs = std::filesystem;

namespace k9scan {

namespace {

constexpr double pi = 3.14159265358979323846;

// 10 log10(x) for a normal positive x, to within 1e-6 dB: the binary exponent from the bits, and
// log2 of the mantissa m in [1, 2) from the series of atanh((m - 1) / (m + 1)). A tile has
// tens of thousands of cells; this is several times faster than the library's log10.
double decibels(double x) {
    const auto bits = std::bit_cast<uint64_t>(x);
    const auto exponent = static_cast<int64_t>((bits >> 52) & 0x7ff) - 1023;
    const double m = std::bit_cast<double>((bits & 0xfffffffffffffull) | 0x3ff0000000000000ull);
    const double t = (m - 1.0) / (m + 1.0);
    const double t2 = t * t;
    const double series =
        t * (1.0 + t2 * (1.0 / 3 + t2 * (1.0 / 5 + t2 * (1.0 / 7 + t2 * (1.0 / 9 + t2 / 11)))));
    // 10 log10(2) and 20 / ln(10): dB per octave and per unit of atanh.
    return 3.0102999566398120 * static_cast<double>(exponent) + 8.6858896380650366 * series;
}

// Four floats in one register (SSE on any x86-64): four butterflies per operation.
using Float4 = float __attribute__((vector_size(16)));

// Float4 from p [4], any alignment.
Float4 load4(const float* p) {
    Float4 v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

// Float4 into p [4], any alignment.
void store4(float* p, const Float4& v) {
    std::memcpy(p, &v, sizeof v);
}

// The recording frame at the centre of column `column`: a function of its place on the grid of
// columns alone, so that tiles that overlap have the same columns where they do.
int64_t columnCentre(const TileGeometry& g, int32_t rate, int32_t column) {
    const double index = static_cast<double>(g.firstColumn + column) + 0.5;
    return std::llround(index / g.columnsPerSecond * rate);
}

// 5 x 7 glyphs of the characters the axes use, one row of 5 bits per byte (top row first).
struct Glyph {
    char c;
    std::array<uint8_t, 7> rows;
};
constexpr Glyph glyphs[] = {
    {'0', {0x0E, 0x11, 0x13, 0x15, 0x19, 0x11, 0x0E}},
    {'1', {0x04, 0x0C, 0x04, 0x04, 0x04, 0x04, 0x0E}},
    {'2', {0x0E, 0x11, 0x01, 0x02, 0x04, 0x08, 0x1F}},
    {'3', {0x1F, 0x02, 0x04, 0x02, 0x01, 0x11, 0x0E}},
    {'4', {0x02, 0x06, 0x0A, 0x12, 0x1F, 0x02, 0x02}},
    {'5', {0x1F, 0x10, 0x1E, 0x01, 0x01, 0x11, 0x0E}},
    {'6', {0x06, 0x08, 0x10, 0x1E, 0x11, 0x11, 0x0E}},
    {'7', {0x1F, 0x01, 0x02, 0x04, 0x08, 0x08, 0x08}},
    {'8', {0x0E, 0x11, 0x11, 0x0E, 0x11, 0x11, 0x0E}},
    {'9', {0x0E, 0x11, 0x11, 0x0F, 0x01, 0x02, 0x0C}},
    {'.', {0x00, 0x00, 0x00, 0x00, 0x00, 0x0C, 0x0C}},
    {'-', {0x00, 0x00, 0x00, 0x1F, 0x00, 0x00, 0x00}},
    {'k', {0x10, 0x10, 0x12, 0x14, 0x18, 0x14, 0x12}},
    {'H', {0x11, 0x11, 0x11, 0x1F, 0x11, 0x11, 0x11}},
    {'z', {0x00, 0x00, 0x1F, 0x02, 0x04, 0x08, 0x1F}},
    {'s', {0x00, 0x00, 0x0E, 0x10, 0x0E, 0x01, 0x1E}},
};
constexpr int32_t glyphWidth = 5;
constexpr int32_t glyphHeight = 7;
constexpr int32_t glyphAdvance = 6;

// Pixel width of a text in the glyph font.
int32_t textWidth(const std::string& text) {
    return text.empty() ? 0 : static_cast<int32_t>(text.size()) * glyphAdvance - 1;
}

// Sets pixel (x, y) of `image` when it lies inside.
void plot(IndexedImage& image, int32_t x, int32_t y, uint8_t colour) {
    if (x >= 0 && x < image.width && y >= 0 && y < image.height) {
        image.pixels[static_cast<size_t>(y) * image.width + x] = colour;
    }
}

// Draws `text` with its top left corner at (x, y); characters without a glyph are left blank.
void drawText(IndexedImage& image, int32_t x, int32_t y, const std::string& text, uint8_t colour) {
    for (char c : text) {
        for (const Glyph& g : glyphs) {
            if (g.c != c) {
                continue;
            }
            for (int32_t row = 0; row < glyphHeight; ++row) {
                for (int32_t col = 0; col < glyphWidth; ++col) {
                    if ((g.rows[row] >> (glyphWidth - 1 - col)) & 1) {
                        plot(image, x + col, y + row, colour);
                    }
                }
            }
        }
        x += glyphAdvance;
    }
}

// A tick value as short text: "-1", "0", "0.5", "12".
std::string tickText(double value, bool decimals) {
    char text[32];
    std::snprintf(text, sizeof text, decimals ? "%.1f" : "%.0f", value);
    std::string s = text;
    if (decimals && s.size() > 2 && s.compare(s.size() - 2, 2, ".0") == 0) {
        s.resize(s.size() - 2);
    }
    return s == "-0" ? "0" : s;
}

// The smallest of `steps` whose spacing at `pixelsPerUnit` is at least `minimum` pixels.
double tickStep(std::initializer_list<double> steps, double pixelsPerUnit, double minimum) {
    double chosen = 0.0;
    for (double step : steps) {
        chosen = step;
        if (step * pixelsPerUnit >= minimum) {
            break;
        }
    }
    return chosen;
}

// The colour of a detection's status: saved, suppressed, or failed for anything else.
uint8_t statusColour(const std::string& status) {
    if (status == "saved") {
        return colourSaved;
    }
    return status == "suppressed" ? colourSuppressed : colourFailed;
}

// libpng's error handler: keeps the message and returns to the setjmp in encodePng.
[[noreturn]] void onPngError(png_structp png, png_const_charp message) {
    auto* problem = static_cast<std::string*>(png_get_error_ptr(png));
    problem->assign(message);
    png_longjmp(png, 1);
}

// libpng's warnings (such as a palette it would sort) change nothing in the file: ignored.
void onPngWarning(png_structp, png_const_charp) {}

// libpng's writer: appends to the byte string.
void onPngWrite(png_structp png, png_bytep data, png_size_t size) {
    static_cast<std::string*>(png_get_io_ptr(png))
        ->append(reinterpret_cast<const char*>(data), size);
}

// The bytes go to memory: nothing to flush.
void onPngFlush(png_structp) {}

}  // namespace

WindowedSpectrum::WindowedSpectrum(int32_t n)
    : half(n / 2),
      window(n),
      twiddleRe(std::max(n / 2 - 4, 0)),
      twiddleIm(twiddleRe.size()),
      splitRe(n / 2),
      splitIm(n / 2),
      reversed(n / 2),
      re(n / 2),
      im(n / 2) {
    for (int32_t i = 0; i < n; ++i) {
        window[i] = 0.5 - 0.5 * std::cos(2.0 * pi * i / n);
    }
    // Twiddles of the half-length transform's stages of length 8, 16, ... half, one after the
    // other: exp(-2 pi i k / length) for k < length / 2. And of the split, exp(-2 pi i k / n).
    size_t at = 0;
    for (int32_t length = 8; length <= half; length *= 2) {
        for (int32_t k = 0; k < length / 2; ++k, ++at) {
            twiddleRe[at] = static_cast<float>(std::cos(2.0 * pi * k / length));
            twiddleIm[at] = static_cast<float>(-std::sin(2.0 * pi * k / length));
        }
    }
    for (int32_t k = 0; k < half; ++k) {
        splitRe[k] = static_cast<float>(std::cos(2.0 * pi * k / n));
        splitIm[k] = static_cast<float>(-std::sin(2.0 * pi * k / n));
    }
    int32_t bits = 0;
    while ((1 << bits) < half) {
        ++bits;
    }
    for (int32_t i = 0; i < half; ++i) {
        int32_t r = 0;
        for (int32_t b = 0; b < bits; ++b) {
            r |= ((i >> b) & 1) << (bits - 1 - b);
        }
        reversed[i] = r;
    }
}

void WindowedSpectrum::power(const double* frame, double* out) {
    // The windowed even samples as real parts and odd samples as imaginary parts, in
    // bit-reversed order.
    float* xr = re.data();
    float* xi = im.data();
    for (int32_t i = 0; i < half; ++i) {
        xr[reversed[i]] = static_cast<float>(frame[2 * i] * window[2 * i]);
        xi[reversed[i]] = static_cast<float>(frame[2 * i + 1] * window[2 * i + 1]);
    }
    // Radix-2 decimation in time over the half length. The stages of length 2 and 4 need no
    // multiplication (their twiddles are 1 and -i) and go in one pass over groups of four.
    if (half >= 4) {
        for (int32_t s = 0; s < half; s += 4) {
            const float s0r = xr[s] + xr[s + 1];
            const float s0i = xi[s] + xi[s + 1];
            const float d0r = xr[s] - xr[s + 1];
            const float d0i = xi[s] - xi[s + 1];
            const float s2r = xr[s + 2] + xr[s + 3];
            const float s2i = xi[s + 2] + xi[s + 3];
            const float d2r = xi[s + 2] - xi[s + 3];  // -i (x2 - x3)
            const float d2i = xr[s + 3] - xr[s + 2];
            xr[s] = s0r + s2r;
            xi[s] = s0i + s2i;
            xr[s + 2] = s0r - s2r;
            xi[s + 2] = s0i - s2i;
            xr[s + 1] = d0r + d2r;
            xi[s + 1] = d0i + d2i;
            xr[s + 3] = d0r - d2r;
            xi[s + 3] = d0i - d2i;
        }
    } else if (half == 2) {
        const float ar = xr[0];
        const float ai = xi[0];
        xr[0] = ar + xr[1];
        xi[0] = ai + xi[1];
        xr[1] = ar - xr[1];
        xi[1] = ai - xi[1];
    }
    // The stages of length 8 and more, four butterflies at a time.
    const float* wr = twiddleRe.data();
    const float* wi = twiddleIm.data();
    for (int32_t length = 8; length <= half; length *= 2) {
        const int32_t span = length / 2;
        for (int32_t start = 0; start < half; start += length) {
            float* ar = xr + start;
            float* ai = xi + start;
            float* br = ar + span;
            float* bi = ai + span;
            for (int32_t k = 0; k < span; k += 4) {
                const Float4 cr = load4(wr + k);
                const Float4 ci = load4(wi + k);
                const Float4 qr = load4(br + k);
                const Float4 qi = load4(bi + k);
                const Float4 tr = qr * cr - qi * ci;
                const Float4 ti = qr * ci + qi * cr;
                const Float4 pr = load4(ar + k);
                const Float4 pi4 = load4(ai + k);
                store4(br + k, pr - tr);
                store4(bi + k, pi4 - ti);
                store4(ar + k, pr + tr);
                store4(ai + k, pi4 + ti);
            }
        }
        wr += span;
        wi += span;
    }
    // Split: X[k] = E[k] + w^k O[k] with w = exp(-2 pi i / n), where E and O are the transforms
    // of the even and odd samples: E[k] = (Z[k] + conj Z[half - k]) / 2 and
    // O[k] = (Z[k] - conj Z[half - k]) / 2i. Bin half - k has the conjugates of the same E and O
    // and -conj w^k, so that |X[half - k]| = |E[k] - w^k O[k]|: one pass serves both.
    out[0] = static_cast<double>(xr[0] + xi[0]) * static_cast<double>(xr[0] + xi[0]);
    for (int32_t k = 1; k <= half / 2; ++k) {
        const float er = 0.5f * (xr[k] + xr[half - k]);
        const float ei = 0.5f * (xi[k] - xi[half - k]);
        const float orr = 0.5f * (xi[k] + xi[half - k]);
        const float oi = -0.5f * (xr[k] - xr[half - k]);
        const float tr = orr * splitRe[k] - oi * splitIm[k];
        const float ti = orr * splitIm[k] + oi * splitRe[k];
        out[k] = static_cast<double>((er + tr) * (er + tr) + (ei + ti) * (ei + ti));
        out[half - k] = static_cast<double>((er - tr) * (er - tr) + (ei - ti) * (ei - ti));
    }
}

TileGeometry tileGeometry(int64_t firstSample, int64_t endSample) {
    TileGeometry g;
    g.spanBegin = static_cast<double>(firstSample) / engineRate;
    g.spanEnd = static_cast<double>(std::max(endSample, firstSample)) / engineRate;
    const double seconds = g.spanEnd - g.spanBegin + 2.0 * tileContextSeconds;
    // A detection too long for tileMaxColumns gets a grid of its own (one column spare for the
    // rounding of its ends to the grid).
    g.columnsPerSecond = std::min(tileColumnsPerSecond, (tileMaxColumns - 1) / seconds);
    g.firstColumn = static_cast<int64_t>(
        std::floor((g.spanBegin - tileContextSeconds) * g.columnsPerSecond + 1e-9));
    const auto endColumn = static_cast<int64_t>(
        std::ceil((g.spanEnd + tileContextSeconds) * g.columnsPerSecond - 1e-9));
    g.columns =
        static_cast<int32_t>(std::clamp<int64_t>(endColumn - g.firstColumn, 1, tileMaxColumns));
    g.startSeconds = static_cast<double>(g.firstColumn) / g.columnsPerSecond;
    return g;
}

int32_t tileWidth(const TileGeometry& geometry) {
    return tileLeft + geometry.columns + tileRight;
}

int32_t tileHeight() {
    return tileTop + spectrogramRows + tileBottom;
}

int32_t fftLengthFor(int32_t rate) {
    const double octaves = std::log2(static_cast<double>(rate) / engineRate);
    const int32_t shift = std::clamp(static_cast<int32_t>(std::lround(octaves)), 0, 6);
    return 256 << shift;
}

void columnFrames(const TileGeometry& geometry, int32_t rate, int32_t from, int32_t to,
                  int64_t& begin, int64_t& end) {
    const int32_t half = fftLengthFor(rate) / 2;
    begin = columnCentre(geometry, rate, from) - half;
    end = columnCentre(geometry, rate, to - 1) + half;
}

void tileFrames(const TileGeometry& geometry, int32_t rate, int64_t& begin, int64_t& end) {
    columnFrames(geometry, rate, 0, geometry.columns, begin, end);
}

Spectrogram emptySpectrogram(const TileGeometry& geometry, int32_t rate) {
    const int32_t n = fftLengthFor(rate);
    Spectrogram s;
    s.columns = geometry.columns;
    s.rows = spectrogramRows;
    s.nyquistHz = rate / 2.0;
    s.binHz = static_cast<double>(rate) / n;
    s.binsPerRow = n / 2 / spectrogramRows;
    s.db.assign(static_cast<size_t>(s.rows) * s.columns, 0.0f);
    s.present.assign(s.columns, 0);
    return s;
}

Spectrogram spectrogramOf(const AudioWindow& audio, const TileGeometry& geometry) {
    Spectrogram s = emptySpectrogram(geometry, audio.rate);
    computeColumns(audio, geometry, 0, geometry.columns, s);
    return s;
}

void computeColumns(const AudioWindow& audio, const TileGeometry& geometry, int32_t fromColumn,
                    int32_t toColumn, Spectrogram& s) {
    const int32_t n = fftLengthFor(audio.rate);
    const int32_t half = n / 2;
    const int32_t binsPerRow = s.binsPerRow;
    // The tables of the last length used stay for the next tile (there are thousands of them).
    thread_local std::unique_ptr<WindowedSpectrum> cached;
    if (!cached || cached->length() != n) {
        cached = std::make_unique<WindowedSpectrum>(n);
    }
    WindowedSpectrum& spectrum = *cached;
    // A full-scale sine peaks at n/4 in the Hann-windowed spectrum: that is 0 dB.
    const double fullScale = (n / 4.0) * (n / 4.0);
    const double fullScaleDb = decibels(fullScale);
    const double floorPower = 1e-20 * fullScale;
    const int64_t available = static_cast<int64_t>(audio.samples.size());
    std::vector<double> frame(n);
    std::vector<double> power(half);
    // Frames may reach past the recording or the samples read: those samples are 0.
    const int64_t readable = std::min(audio.firstFrame + available, audio.recordingFrames);
    for (int32_t c = fromColumn; c < toColumn; ++c) {
        const int64_t centre = columnCentre(geometry, audio.rate, c);
        s.present[c] = centre >= 0 && centre < audio.recordingFrames ? 1 : 0;
        const int64_t first = centre - half;
        const int64_t from =
            std::clamp<int64_t>(std::max<int64_t>(audio.firstFrame, 0), first, first + n);
        const int64_t to = std::clamp<int64_t>(readable, from, first + n);
        std::fill(frame.begin(), frame.end(), 0.0);
        if (to > from) {
            std::copy(audio.samples.begin() + (from - audio.firstFrame),
                      audio.samples.begin() + (to - audio.firstFrame),
                      frame.begin() + (from - first));
        }
        spectrum.power(frame.data(), power.data());
        for (int32_t row = 0; row < s.rows; ++row) {
            const int32_t firstBin = (s.rows - 1 - row) * binsPerRow;
            double peak = 0.0;
            for (int32_t k = firstBin; k < firstBin + binsPerRow; ++k) {
                peak = std::max(peak, power[k]);
            }
            s.db[static_cast<size_t>(row) * s.columns + c] =
                static_cast<float>(decibels(std::max(peak, floorPower)) - fullScaleDb);
        }
    }
}

void copyColumns(const Spectrogram& from, const TileGeometry& fromGeometry, Spectrogram& to,
                 const TileGeometry& toGeometry, int32_t& first, int32_t& end) {
    first = 0;
    end = 0;
    if (from.columns == 0 || fromGeometry.columnsPerSecond != toGeometry.columnsPerSecond ||
        from.binHz != to.binHz) {
        return;
    }
    const int64_t begin = std::max(fromGeometry.firstColumn, toGeometry.firstColumn);
    const int64_t stop =
        std::min(fromGeometry.firstColumn + from.columns, toGeometry.firstColumn + to.columns);
    if (stop <= begin) {
        return;
    }
    first = static_cast<int32_t>(begin - toGeometry.firstColumn);
    end = static_cast<int32_t>(stop - toGeometry.firstColumn);
    const auto shift = static_cast<int32_t>(begin - fromGeometry.firstColumn);
    for (int32_t r = 0; r < to.rows; ++r) {
        std::copy_n(from.db.begin() + static_cast<std::ptrdiff_t>(r) * from.columns + shift,
                    end - first,
                    to.db.begin() + static_cast<std::ptrdiff_t>(r) * to.columns + first);
    }
    std::copy_n(from.present.begin() + shift, end - first, to.present.begin() + first);
}

const std::array<Rgb, paletteSize>& tilePalette() {
    static const std::array<Rgb, paletteSize> palette = [] {
        // Anchors of a perceptually uniform map from dark violet through teal to yellow,
        // interpolated linearly.
        constexpr Rgb anchors[] = {{68, 1, 84},    {71, 44, 122},  {59, 81, 139},
                                   {44, 113, 142}, {33, 144, 141}, {39, 173, 129},
                                   {92, 200, 99},  {170, 220, 50}, {253, 231, 37}};
        constexpr int32_t last = static_cast<int32_t>(std::size(anchors)) - 1;
        std::array<Rgb, paletteSize> p{};
        for (int32_t i = 0; i < paletteLevels; ++i) {
            const double x = static_cast<double>(i) * last / (paletteLevels - 1);
            const int32_t a = std::min(static_cast<int32_t>(x), last - 1);
            const double t = x - a;
            auto mix = [t](uint8_t from, uint8_t to) {
                return static_cast<uint8_t>(std::lround(from + (to - from) * t));
            };
            p[i] = {mix(anchors[a].r, anchors[a + 1].r), mix(anchors[a].g, anchors[a + 1].g),
                    mix(anchors[a].b, anchors[a + 1].b)};
        }
        p[colourOutside] = {58, 58, 58};
        p[colourMargin] = {17, 20, 24};
        p[colourText] = {200, 200, 200};
        p[colourBand] = {255, 255, 255};
        p[colourSaved] = {63, 185, 80};
        p[colourSuppressed] = {227, 160, 8};
        p[colourFailed] = {248, 81, 73};
        return p;
    }();
    return palette;
}

IndexedImage drawTile(const Spectrogram& s, const TileGeometry& g, const std::string& status) {
    IndexedImage image;
    image.width = tileLeft + s.columns + tileRight;
    image.height = tileTop + s.rows + tileBottom;
    image.pixels.assign(static_cast<size_t>(image.width) * image.height, colourMargin);

    // Levels: the loudest present cell is the top colour (digital silence stays dark), and the
    // bottom lies a little over the median cell of the detector's band, its noise floor, so
    // that noise there stays dark and a call stands out (the band, not the whole picture: a
    // recording that holds nothing above some frequency would set the floor in that emptiness);
    // at least tileMinimumRangeDb apart. The median comes from a histogram of 0.1 dB steps from
    // -200 dB (the lowest level) up.
    constexpr double lowest = -200.0;
    constexpr double stepsPerDb = 10.0;
    std::vector<int32_t> histogram(static_cast<size_t>((0.0 - lowest) * stepsPerDb) + 2, 0);
    const auto last = static_cast<int32_t>(histogram.size()) - 1;
    const double bandTop = std::min(bandHighHz, s.nyquistHz);
    const bool bandShown = bandLowHz < s.nyquistHz;
    int64_t cells = 0;
    double top = -100.0;
    for (int32_t r = 0; r < s.rows; ++r) {
        const float* levelRow = s.db.data() + static_cast<size_t>(r) * s.columns;
        const bool inBand = !bandShown || (s.centreHz(r) >= bandLowHz && s.centreHz(r) <= bandTop);
        for (int32_t c = 0; c < s.columns; ++c) {
            if (s.present[c]) {
                const double level = levelRow[c];
                top = std::max(top, level);
                if (inBand) {
                    const double at = (level - lowest) * stepsPerDb;
                    ++histogram[at <= 0.0 ? 0 : at >= last ? last : static_cast<int32_t>(at)];
                    ++cells;
                }
            }
        }
    }
    double bottom = top - tileMinimumRangeDb;
    if (cells > 0) {
        int64_t below = 0;
        int32_t median = 0;
        while (median < last && below + histogram[median] <= cells / 2) {
            below += histogram[median++];
        }
        bottom = std::min(bottom, lowest + median / stepsPerDb + tileFloorOverMedianDb);
    }
    // Colour index of a cell: its level scaled to 0 .. paletteLevels - 1, rounded, clamped.
    const double scale = (paletteLevels - 1) / (top - bottom);
    for (int32_t r = 0; r < s.rows; ++r) {
        const float* levelRow = s.db.data() + static_cast<size_t>(r) * s.columns;
        uint8_t* out =
            image.pixels.data() + static_cast<size_t>(tileTop + r) * image.width + tileLeft;
        for (int32_t c = 0; c < s.columns; ++c) {
            const double x = (levelRow[c] - bottom) * scale + 0.5;
            const uint8_t level = x <= 0.0                 ? 0
                                  : x >= paletteLevels - 1 ? static_cast<uint8_t>(paletteLevels - 1)
                                                           : static_cast<uint8_t>(x);
            out[c] = s.present[c] ? level : colourOutside;
        }
    }

    // Frequency axis: ticks and labels in kHz, the band as a bar beside it and dashed lines.
    // The pixel row that holds a frequency (row b from the bottom covers the bins b x binsPerRow
    // to (b + 1) x binsPerRow - 1, each a band of binHz around its centre).
    const double rowsPerHz = 1.0 / (s.binHz * s.binsPerRow);
    auto yOf = [&](double hz) {
        const double y = std::floor(s.rows - (hz / s.binHz + 0.5) / s.binsPerRow);
        return tileTop + static_cast<int32_t>(std::clamp(y, 0.0, s.rows - 1.0));
    };
    drawText(image, 1, 1, "kHz", colourText);
    const double kHzStep = tickStep({1, 2, 5, 10, 20, 50, 100}, rowsPerHz * 1000.0, 14.0);
    for (int32_t k = 0; k * kHzStep * 1000.0 <= s.nyquistHz + 1e-6; ++k) {
        const int32_t y = yOf(k * kHzStep * 1000.0);
        plot(image, tileLeft - 2, y, colourText);
        plot(image, tileLeft - 1, y, colourText);
        const std::string label = tickText(k * kHzStep, false);
        if (y - 3 >= tileTop) {
            drawText(image, tileLeft - 7 - textWidth(label), y - 3, label, colourText);
        }
    }
    if (bandLowHz < s.nyquistHz) {
        const int32_t yHigh = yOf(std::min(bandHighHz, s.nyquistHz));
        const int32_t yLow = yOf(bandLowHz);
        for (int32_t y = yHigh; y <= yLow; ++y) {
            plot(image, tileLeft - 5, y, colourBand);
            plot(image, tileLeft - 4, y, colourBand);
        }
        for (double hz : {bandLowHz, bandHighHz}) {
            if (hz >= s.nyquistHz) {
                continue;
            }
            for (int32_t c = 0; c < s.columns; c += 5) {
                plot(image, tileLeft + c, yOf(hz), colourBand);
                plot(image, tileLeft + c + 1, yOf(hz), colourBand);
            }
        }
    }

    // The detected span: a bar above the spectrogram and dashed lines at its ends.
    const uint8_t spanColour = statusColour(status);
    auto xOf = [&](double seconds) {
        return tileLeft +
               static_cast<int32_t>(std::lround((seconds - g.startSeconds) * g.columnsPerSecond));
    };
    const int32_t xBegin = xOf(g.spanBegin);
    const int32_t xEnd = std::max(xOf(g.spanEnd), xBegin + 1);
    for (int32_t x = xBegin; x < xEnd; ++x) {
        for (int32_t y = 2; y < 6; ++y) {
            plot(image, x, y, spanColour);
        }
    }
    for (int32_t y = 0; y < s.rows; y += 4) {
        for (int32_t x : {xBegin, xEnd - 1}) {
            plot(image, x, tileTop + y, spanColour);
            plot(image, x, tileTop + y + 1, spanColour);
        }
    }

    // Time axis: seconds from the detection's begin.
    const double step = tickStep({0.1, 0.2, 0.5, 1, 2, 5, 10, 20, 50, 100, 200, 500, 1000},
                                 g.columnsPerSecond, 40.0);
    const double endSeconds = g.startSeconds + s.columns / g.columnsPerSecond;
    const auto firstTick =
        static_cast<int64_t>(std::ceil((g.startSeconds - g.spanBegin) / step - 1e-9));
    const auto lastTick =
        static_cast<int64_t>(std::floor((endSeconds - g.spanBegin) / step + 1e-9));
    const int32_t axisY = tileTop + s.rows;
    for (int64_t k = firstTick; k <= lastTick; ++k) {
        const double t = static_cast<double>(k) * step;
        const int32_t x = std::min(xOf(g.spanBegin + t), tileLeft + s.columns - 1);
        plot(image, x, axisY, colourText);
        plot(image, x, axisY + 1, colourText);
        const std::string label = tickText(t, step < 1.0);
        const int32_t width = textWidth(label);
        const int32_t left = std::clamp(x - width / 2, tileLeft, image.width - width);
        drawText(image, left, axisY + 3, label, colourText);
    }
    drawText(image, tileLeft - 12, axisY + 3, "s", colourText);
    return image;
}

bool encodePng(const IndexedImage& image, std::string& bytes, std::string& problem) {
    bytes.clear();
    png_structp png =
        png_create_write_struct(PNG_LIBPNG_VER_STRING, &problem, onPngError, onPngWarning);
    if (png == nullptr) {
        problem = "libpng cannot start a PNG";
        return false;
    }
    png_infop info = png_create_info_struct(png);
    std::vector<png_bytep> rows(static_cast<size_t>(image.height));
    for (int32_t y = 0; y < image.height; ++y) {
        rows[y] = const_cast<png_bytep>(image.pixels.data() + static_cast<size_t>(y) * image.width);
    }
    std::array<png_color, paletteSize> colours{};
    for (int32_t i = 0; i < paletteSize; ++i) {
        colours[i] = {tilePalette()[i].r, tilePalette()[i].g, tilePalette()[i].b};
    }
    if (info == nullptr || setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        problem = "libpng cannot write the PNG" + (problem.empty() ? "" : ": " + problem);
        return false;
    }
    png_set_write_fn(png, &bytes, onPngWrite, onPngFlush);
    png_set_IHDR(png, info, static_cast<png_uint_32>(image.width),
                 static_cast<png_uint_32>(image.height), 8, PNG_COLOR_TYPE_PALETTE,
                 PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_set_PLTE(png, info, colours.data(), paletteSize);
    png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_NONE);
    // Runs of one colour are most of what repeats in a tile: run-length matching finds them
    // fastest and packs them smallest.
    png_set_compression_level(png, 6);
    png_set_compression_strategy(png, Z_RLE);
    png_set_rows(png, info, rows.data());
    png_write_png(png, info, PNG_TRANSFORM_IDENTITY, nullptr);
    png_destroy_write_struct(&png, &info);
    return true;
}

}  // namespace k9scan
