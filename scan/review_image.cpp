#include "scan/review_image.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <csetjmp>
#include <cstdio>
#include <cstring>

#include <png.h>

#include "scan/conversion.h"

namespace fs = std::filesystem;

namespace k9scan {

namespace {

constexpr double pi = 3.14159265358979323846;

// An in-place radix-2 complex FFT of a fixed power-of-two length, with its twiddles and
// bit-reversal permutation computed once.
class SmallFft {
public:
    // Tables for length n: twiddles [n/2], permutation [n].
    explicit SmallFft(int32_t n) : size(n), cosines(n / 2), sines(n / 2), reversed(n) {
        for (int32_t k = 0; k < n / 2; ++k) {
            cosines[k] = std::cos(2.0 * pi * k / n);
            sines[k] = -std::sin(2.0 * pi * k / n);
        }
        int32_t bits = 0;
        while ((1 << bits) < n) {
            ++bits;
        }
        for (int32_t i = 0; i < n; ++i) {
            int32_t r = 0;
            for (int32_t b = 0; b < bits; ++b) {
                r |= ((i >> b) & 1) << (bits - 1 - b);
            }
            reversed[i] = r;
        }
    }

    // Forward transform of re [n] and im [n] in place.
    void transform(std::vector<double>& re, std::vector<double>& im) const {
        for (int32_t i = 0; i < size; ++i) {
            const int32_t r = reversed[i];
            if (r > i) {
                std::swap(re[i], re[r]);
                std::swap(im[i], im[r]);
            }
        }
        for (int32_t length = 2; length <= size; length *= 2) {
            const int32_t half = length / 2;
            const int32_t stride = size / length;
            for (int32_t start = 0; start < size; start += length) {
                for (int32_t k = 0; k < half; ++k) {
                    const double wr = cosines[k * stride];
                    const double wi = sines[k * stride];
                    const int32_t a = start + k;
                    const int32_t b = a + half;
                    const double tr = re[b] * wr - im[b] * wi;
                    const double ti = re[b] * wi + im[b] * wr;
                    re[b] = re[a] - tr;
                    im[b] = im[a] - ti;
                    re[a] += tr;
                    im[a] += ti;
                }
            }
        }
    }

private:
    int32_t size;
    std::vector<double> cosines;
    std::vector<double> sines;
    std::vector<int32_t> reversed;
};

// The recording frame at the centre of column `column`.
int64_t columnCentre(const TileGeometry& g, int32_t rate, int32_t column) {
    return std::llround((g.startSeconds + (column + 0.5) / g.columnsPerSecond) * rate);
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
void drawText(IndexedImage& image, int32_t x, int32_t y, const std::string& text,
              uint8_t colour) {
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

void onPngWarning(png_structp, png_const_charp) {}

// libpng's writer: appends to the byte string.
void onPngWrite(png_structp png, png_bytep data, png_size_t size) {
    static_cast<std::string*>(png_get_io_ptr(png))->append(reinterpret_cast<const char*>(data),
                                                           size);
}

void onPngFlush(png_structp) {}

}  // namespace

TileGeometry tileGeometry(int64_t firstSample, int64_t endSample) {
    TileGeometry g;
    g.spanBegin = static_cast<double>(firstSample) / engineRate;
    g.spanEnd = static_cast<double>(std::max(endSample, firstSample)) / engineRate;
    g.startSeconds = g.spanBegin - tileContextSeconds;
    const double seconds = g.spanEnd - g.spanBegin + 2.0 * tileContextSeconds;
    g.columnsPerSecond = std::min(tileColumnsPerSecond, tileMaxColumns / seconds);
    g.columns = std::clamp(static_cast<int32_t>(std::ceil(seconds * g.columnsPerSecond - 1e-9)),
                           1, tileMaxColumns);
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
    return 512 << shift;
}

void tileFrames(const TileGeometry& geometry, int32_t rate, int64_t& begin, int64_t& end) {
    const int32_t half = fftLengthFor(rate) / 2;
    begin = columnCentre(geometry, rate, 0) - half;
    end = columnCentre(geometry, rate, geometry.columns - 1) + half;
}

Spectrogram spectrogramOf(const AudioWindow& audio, const TileGeometry& geometry) {
    const int32_t n = fftLengthFor(audio.rate);
    const int32_t half = n / 2;
    const int32_t binsPerRow = half / spectrogramRows;
    Spectrogram s;
    s.columns = geometry.columns;
    s.rows = spectrogramRows;
    s.nyquistHz = audio.rate / 2.0;
    s.db.assign(static_cast<size_t>(s.rows) * s.columns, 0.0f);
    s.present.assign(s.columns, 0);

    const SmallFft fft(n);
    std::vector<double> window(n);
    for (int32_t i = 0; i < n; ++i) {
        window[i] = 0.5 - 0.5 * std::cos(2.0 * pi * i / n);
    }
    // A full-scale sine peaks at n/4 in the Hann-windowed spectrum: that is 0 dB.
    const double fullScale = (n / 4.0) * (n / 4.0);
    const int64_t available = static_cast<int64_t>(audio.samples.size());
    std::vector<double> re(n);
    std::vector<double> im(n);
    for (int32_t c = 0; c < s.columns; ++c) {
        const int64_t centre = columnCentre(geometry, audio.rate, c);
        s.present[c] = centre >= 0 && centre < audio.recordingFrames ? 1 : 0;
        for (int32_t i = 0; i < n; ++i) {
            const int64_t frame = centre - half + i;
            const int64_t at = frame - audio.firstFrame;
            const bool inside = frame >= 0 && frame < audio.recordingFrames && at >= 0 &&
                                at < available;
            re[i] = inside ? audio.samples[static_cast<size_t>(at)] * window[i] : 0.0;
            im[i] = 0.0;
        }
        fft.transform(re, im);
        for (int32_t row = 0; row < s.rows; ++row) {
            const int32_t firstBin = (s.rows - 1 - row) * binsPerRow;
            double peak = 0.0;
            for (int32_t k = firstBin; k < firstBin + binsPerRow; ++k) {
                peak = std::max(peak, re[k] * re[k] + im[k] * im[k]);
            }
            const double level = 10.0 * std::log10(std::max(peak / fullScale, 1e-20));
            s.db[static_cast<size_t>(row) * s.columns + c] = static_cast<float>(level);
        }
    }
    return s;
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
    // bottom lies a little under the median cell, the noise floor, so that noise stays dark
    // and a call stands out; at least tileMinimumRangeDb apart.
    std::vector<float> levels;
    levels.reserve(s.db.size());
    double top = -100.0;
    for (int32_t r = 0; r < s.rows; ++r) {
        for (int32_t c = 0; c < s.columns; ++c) {
            if (s.present[c]) {
                levels.push_back(s.db[static_cast<size_t>(r) * s.columns + c]);
                top = std::max(top, static_cast<double>(levels.back()));
            }
        }
    }
    double bottom = top - tileMinimumRangeDb;
    if (!levels.empty()) {
        auto middle = levels.begin() + static_cast<std::ptrdiff_t>(levels.size() / 2);
        std::nth_element(levels.begin(), middle, levels.end());
        bottom = std::min(bottom, static_cast<double>(*middle) - tileFloorMarginDb);
    }
    const double range = top - bottom;
    for (int32_t r = 0; r < s.rows; ++r) {
        for (int32_t c = 0; c < s.columns; ++c) {
            uint8_t colour = colourOutside;
            if (s.present[c]) {
                const double x = (s.db[static_cast<size_t>(r) * s.columns + c] - bottom) /
                                 range * (paletteLevels - 1);
                colour = static_cast<uint8_t>(std::clamp(std::lround(x), 0L,
                                                         static_cast<long>(paletteLevels - 1)));
            }
            plot(image, tileLeft + c, tileTop + r, colour);
        }
    }

    // Frequency axis: ticks and labels in kHz, the band as a bar beside it and dashed lines.
    const double rowsPerHz = s.rows / s.nyquistHz;
    auto yOf = [&](double hz) {
        return tileTop + static_cast<int32_t>(std::lround(s.rows - hz * rowsPerHz));
    };
    drawText(image, 1, 1, "kHz", colourText);
    const double kHzStep = tickStep({1, 2, 5, 10, 20, 50, 100}, rowsPerHz * 1000.0, 14.0);
    for (int32_t k = 0; k * kHzStep * 1000.0 <= s.nyquistHz + 1e-6; ++k) {
        const int32_t y = std::min(yOf(k * kHzStep * 1000.0), tileTop + s.rows - 1);
        plot(image, tileLeft - 2, y, colourText);
        plot(image, tileLeft - 1, y, colourText);
        const std::string label = tickText(k * kHzStep, false);
        if (y - 3 >= tileTop) {
            drawText(image, tileLeft - 7 - textWidth(label), y - 3, label, colourText);
        }
    }
    if (bandLowHz < s.nyquistHz) {
        const int32_t yHigh = std::max(yOf(std::min(bandHighHz, s.nyquistHz)), tileTop);
        const int32_t yLow = yOf(bandLowHz);
        for (int32_t y = yHigh; y < yLow; ++y) {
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
    const auto firstTick = static_cast<int64_t>(std::ceil((g.startSeconds - g.spanBegin) / step - 1e-9));
    const auto lastTick = static_cast<int64_t>(std::floor((endSeconds - g.spanBegin) / step + 1e-9));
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
    png_set_compression_level(png, 6);
    png_set_rows(png, info, rows.data());
    png_write_png(png, info, PNG_TRANSFORM_IDENTITY, nullptr);
    png_destroy_write_struct(&png, &info);
    return true;
}

bool writeBytes(const fs::path& file, const std::string& bytes, std::string& problem) {
    const fs::path temporary = file.string() + ".tmp-" + std::to_string(getpid());
    std::FILE* out = std::fopen(temporary.c_str(), "wb");
    if (out == nullptr) {
        problem = "cannot create " + temporary.string() + ": " + std::strerror(errno) +
                  "; check the folder's permissions and free space";
        return false;
    }
    const bool written = std::fwrite(bytes.data(), 1, bytes.size(), out) == bytes.size();
    const int writeError = errno;
    const bool closed = std::fclose(out) == 0;
    std::error_code ec;
    if (!written || !closed) {
        problem = "cannot write " + temporary.string() + ": " +
                  std::strerror(written ? errno : writeError) + "; check the free space";
        fs::remove(temporary, ec);
        return false;
    }
    fs::rename(temporary, file, ec);
    if (ec) {
        problem = "cannot rename " + temporary.string() + " to " + file.string() + ": " +
                  ec.message();
        fs::remove(temporary, ec);
        return false;
    }
    return true;
}

}  // namespace k9scan
