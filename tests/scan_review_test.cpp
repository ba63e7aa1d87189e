// The review page: the spectrogram (its transform against a direct DFT, a tone's row and level,
// columns outside the recording), tile images read back through libpng, images drawn from the
// engine's audio and from the original's channels, the page's tiles and links, and the built
// kestrel9-scan with and without --no-review.
#include <gtest/gtest.h>

#include <png.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "scan/conversion.h"
#include "scan/outputs.h"
#include "scan/review.h"
#include "scan/review_image.h"
#include "scan/review_page.h"
#include "support/e2e_run.h"
#include "support/random_values.h"
#include "support/scan_fixtures.h"
#include "support/temp_root.h"

namespace fs = std::filesystem;
using k9scan::AudioWindow;
using k9scan::Detection;
using k9scan::Spectrogram;
using k9scan::TileGeometry;
using k9test::TempRoot;

namespace {

constexpr double pi = 3.14159265358979323846;

using testData::randomValues;

// The audio a tile reads: a sine of `hz` and `amplitude` over the whole recording of
// `recordingFrames` frames (the frames the tile reads past its ends stay 0).
AudioWindow toneWindow(const TileGeometry& g, int32_t rate, double hz, double amplitude,
                       int64_t recordingFrames) {
    AudioWindow w;
    w.rate = rate;
    w.recordingFrames = recordingFrames;
    int64_t end = 0;
    k9scan::tileFrames(g, rate, w.firstFrame, end);
    for (int64_t f = w.firstFrame; f < end; ++f) {
        const bool inside = f >= 0 && f < recordingFrames;
        w.samples.push_back(inside ? amplitude * std::sin(2.0 * pi * hz * f / rate) : 0.0);
    }
    return w;
}

// The row with the highest level in column c.
int32_t loudestRow(const Spectrogram& s, int32_t c) {
    int32_t best = 0;
    for (int32_t r = 1; r < s.rows; ++r) {
        if (s.db[static_cast<size_t>(r) * s.columns + c] >
            s.db[static_cast<size_t>(best) * s.columns + c]) {
            best = r;
        }
    }
    return best;
}

// A PNG read back through libpng as palette indices of the tile palette (-1 for a colour that
// is not in it).
struct Picture {
    int32_t width = 0;
    int32_t height = 0;
    std::vector<int32_t> index;  // [height x width]
    int32_t at(int32_t x, int32_t y) const { return index[static_cast<size_t>(y) * width + x]; }
};

std::string readPicture(const fs::path& file, Picture& picture) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (png_image_begin_read_from_file(&image, file.c_str()) == 0) {
        return std::string("libpng cannot read ") + file.string() + ": " + image.message;
    }
    image.format = PNG_FORMAT_RGB;
    std::vector<uint8_t> rgb(PNG_IMAGE_SIZE(image));
    if (png_image_finish_read(&image, nullptr, rgb.data(), 0, nullptr) == 0) {
        png_image_free(&image);
        return std::string("libpng cannot decode ") + file.string() + ": " + image.message;
    }
    std::map<std::tuple<int, int, int>, int32_t> indexOf;
    for (int32_t i = 0; i < k9scan::paletteSize; ++i) {
        const k9scan::Rgb c = k9scan::tilePalette()[i];
        indexOf.emplace(std::make_tuple(c.r, c.g, c.b), i);
    }
    picture.width = static_cast<int32_t>(image.width);
    picture.height = static_cast<int32_t>(image.height);
    picture.index.clear();
    for (size_t p = 0; p + 2 < rgb.size(); p += 3) {
        const auto found = indexOf.find(std::make_tuple(rgb[p], rgb[p + 1], rgb[p + 2]));
        picture.index.push_back(found == indexOf.end() ? -1 : found->second);
    }
    return "";
}

// The level (palette index of the colour map) of pixel (x, y), or -1 for a colour of the axes,
// band or span drawn over the spectrogram.
int32_t levelAt(const Picture& p, int32_t x, int32_t y) {
    const int32_t index = p.at(x, y);
    return index < k9scan::paletteLevels ? index : -1;
}

// The spectrogram row (from the top) of the brightest level in image column x.
int32_t brightestRow(const Picture& p, int32_t x) {
    int32_t best = 0;
    for (int32_t r = 1; r < k9scan::spectrogramRows; ++r) {
        if (levelAt(p, x, k9scan::tileTop + r) > levelAt(p, x, k9scan::tileTop + best)) {
            best = r;
        }
    }
    return best;
}

std::string readAll(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Checks `WindowedSpectrum::power` against a long-double DFT of the same frame, weighted by a
// periodic Hann window (dividing by n, not n-1). For n = 4 the weights are 0, 0.5, 1, 0.5. Only
// the n/2 bins from 0 up to, but not including, Nyquist are compared. The tolerance scales with
// the largest bin, not with each bin, because bins far below the peak lose most of their relative
// precision in single precision.
TEST(ReviewSpectrum, PowersMatchADirectDftOfTheHannWindowedFrame) {
    for (int32_t n : {4, 8, 256, 2048}) {
        SCOPED_TRACE("n = " + std::to_string(n));
        // A fixed seed, 7, so every size sees reproducible random samples and a failing bin can be
        // rerun exactly.
        const std::vector<double> frame = randomValues(static_cast<size_t>(n), 7);
        std::vector<double> power(static_cast<size_t>(n / 2));
        k9scan::WindowedSpectrum spectrum(n);
        spectrum.power(frame.data(), power.data());
        double largest = 0.0;
        std::vector<double> expected(power.size());
        for (int32_t k = 0; k < n / 2; ++k) {
            // Unnormalised |X_k|², summed in long double so that the reference's own rounding is
            // far below the tolerance.
            long double re = 0.0L;
            long double im = 0.0L;
            for (int32_t j = 0; j < n; ++j) {
                const long double w = 0.5L - 0.5L * std::cos(2.0L * pi * j / n);
                const long double angle = -2.0L * pi * static_cast<long double>(j) * k / n;
                re += frame[j] * w * std::cos(angle);
                im += frame[j] * w * std::sin(angle);
            }
            expected[k] = static_cast<double>(re * re + im * im);
            largest = std::max(largest, expected[k]);
        }
        for (int32_t k = 0; k < n / 2; ++k) {
            // Single precision: within a millionth of the largest bin or so.
            EXPECT_NEAR(power[k], expected[k], 2e-6 * largest) << "bin " << k;
        }
    }
}

// Runs a pure tone through `spectrogramOf` at several sample rates. In every column checked, the
// loudest row must be within half a row of the tone. Where the tone sits exactly on a bin's
// centre, its level must be 20 log10(0.25), about -12.04 dB. The far end of the spectrum must lie
// more than 60 dB below the peak. The products are 22050/256 × 93 ≈ 8010.35 Hz, 48000/512 × 75 =
// 7031.25 Hz, 93.75 × 100 = 9375 Hz and 31.25 × 50 = 1562.5 Hz.
TEST(ReviewSpectrum, AToneIsLoudestInTheRowOfItsFrequencyAtItsLevel) {
    struct Case {
        int32_t rate;
        double hz;
        bool binCentred;  // then the level is exact: 20 log10(amplitude)
    };
    const Case cases[] = {
        {.rate = 22050, .hz = 86.1328125 * 93, .binCentred = true},  // 8010 Hz
        {.rate = 22050, .hz = 3000.0, .binCentred = false},
        {.rate = 22050, .hz = 10900.0, .binCentred = false},
        {.rate = 48000, .hz = 93.75 * 75, .binCentred = true},  // 7031 Hz, 2 bins a row
        {.rate = 44100, .hz = 15000.0, .binCentred = false},
        {.rate = 96000, .hz = 93.75 * 100, .binCentred = true},  // 4 bins a row
        {.rate = 8000, .hz = 31.25 * 50, .binCentred = true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.rate) + " Hz, tone " + std::to_string(c.hz));
        // One geometry, given in 22,050 Hz frames, serves every rate. `toneWindow` turns it into
        // frames of `c.rate` through `tileFrames`. A detection 5 s into a 20 s recording keeps the
        // whole tile inside the audio.
        const TileGeometry g = k9scan::tileGeometry(5 * 22050, 5 * 22050 + 6000);
        const double amplitude = 0.25;
        const Spectrogram s =
            k9scan::spectrogramOf(toneWindow(g, c.rate, c.hz, amplitude, int64_t{20} * c.rate), g);
        ASSERT_EQ(s.rows, k9scan::spectrogramRows);
        ASSERT_EQ(s.columns, g.columns);
        EXPECT_DOUBLE_EQ(s.nyquistHz, c.rate / 2.0);
        // Each row covers an equal share of 0 to Nyquist. At 22,050 Hz the Nyquist is 11,025 Hz,
        // so a row spans 11,025 / `rows` Hz.
        const double rowHz = s.nyquistHz / s.rows;
        // The first and last columns are included because they read audio furthest from the
        // detection and so test the tile's edges.
        for (int32_t col : {0, s.columns / 2, s.columns - 1}) {
            const int32_t row = loudestRow(s, col);
            EXPECT_LE(std::fabs(s.centreHz(row) - c.hz), rowHz / 2 + 1e-9)
                << "column " << col << " peaks at row " << row << " (" << s.centreHz(row) << " Hz)";
            const double peak = s.db[static_cast<size_t>(row) * s.columns + col];
            if (c.binCentred) {
                EXPECT_NEAR(peak, 20.0 * std::log10(amplitude), 0.01);
            }
            // Far from the tone only the window's side lobes remain.
            const int32_t far = row < s.rows / 2 ? s.rows - 1 : 0;
            EXPECT_LT(s.db[static_cast<size_t>(far) * s.columns + col], peak - 60.0);
        }
    }
}

// 6615 frames are 0.3 s at 22,050 Hz. A column counts as absent exactly when its centre, rounded
// to a frame, falls before frame 0. About 0.7 s worth of columns must be absent, give or take one
// for rounding.
TEST(ReviewSpectrum, ColumnsBeforeTheRecordingAreAbsentAndDrawnGrey) {
    // A detection 0.3 s into the recording: its tile starts 0.7 s before the recording does.
    const TileGeometry g = k9scan::tileGeometry(6615, 6615 + 5205);
    const Spectrogram s = k9scan::spectrogramOf(toneWindow(g, 22050, 8000.0, 0.1, 22050 * 4), g);
    int32_t absent = 0;
    for (int32_t c = 0; c < s.columns; ++c) {
        // Column centre in seconds, the same formula the test expects `present` to follow. For
        // example, column 0 sits at `startSeconds` plus half a column.
        const double centre = g.startSeconds + (c + 0.5) / g.columnsPerSecond;
        EXPECT_EQ(s.present[c] != 0, std::llround(centre * 22050) >= 0) << "column " << c;
        absent += s.present[c] == 0;
    }
    EXPECT_NEAR(absent, 0.7 * g.columnsPerSecond, 1.0);
    const k9scan::IndexedImage image = k9scan::drawTile(s, g, "saved");
    for (int32_t c = 0; c < s.columns; ++c) {
        // Row 100 of the spectrogram area, below the span and band bars. Absent columns must show
        // `colourOutside` there, and present ones must show something else.
        const size_t row = static_cast<size_t>(k9scan::tileTop + 100) * image.width;
        const uint8_t pixel = image.pixels[row + k9scan::tileLeft + c];
        EXPECT_EQ(pixel == k9scan::colourOutside, s.present[c] == 0) << "column " << c;
    }
}

// Builds 48 kHz noise low-passed at 10 kHz, with a 0.2 s 8 kHz call starting 0.1 s after
// `spanBegin`. It then counts the bright spectrogram pixels between 6.5 and 9.5 kHz. Fewer than a
// fifth may fall in the upper half of the colour levels. Otherwise the drawing would let faint
// noise near the band look as loud as a call.
TEST(ReviewTile, NoiseInTheBandStaysDarkWhenTheRecordingHoldsNothingHigher) {
    // 48 kHz audio with sound only below about 10 kHz (as from a recorder's low-pass filter):
    // white noise through a Hann-windowed sinc of 101 taps, the top half of the picture all but
    // empty; and a 0.2 s call at 8 kHz where the detection is.
    const int32_t rate = 48000;
    const TileGeometry g = k9scan::tileGeometry(3 * 22050, 3 * 22050 + 6000);
    AudioWindow w;
    w.rate = rate;
    w.recordingFrames = int64_t{10} * rate;
    int64_t end = 0;
    k9scan::tileFrames(g, rate, w.firstFrame, end);
    // The 100 extra samples let the 101-tap filter read `white[f + 100]` for the last output frame
    // without running past the end.
    const std::vector<double> white =
        randomValues(static_cast<size_t>(end - w.firstFrame + 100), 11);
    std::vector<double> taps(101);
    for (int32_t i = 0; i < 101; ++i) {
        const double x = i - 50;
        // The cutoff as a fraction of the sample rate: 10,000 / 48,000 ≈ 0.208 cycles per sample.
        // The zero tap uses the sinc's limit, 2 × cutoff, to avoid dividing by zero.
        const double cutoff = 10000.0 / rate;
        const double sinc = x == 0 ? 2.0 * cutoff : std::sin(2.0 * pi * cutoff * x) / (pi * x);
        // A Hann taper over i = 0..100, dividing by 100, so the first and last taps are exactly 0.
        taps[i] = sinc * (0.5 - 0.5 * std::cos(2.0 * pi * i / 100.0));
    }
    for (int64_t f = 0; f < end - w.firstFrame; ++f) {
        double v = 0.0;
        for (int32_t i = 0; i < 101; ++i) {
            v += 0.02 * taps[i] * white[static_cast<size_t>(f + i)];
        }
        // Time relative to `spanBegin` (in seconds) plus 0.1 s, so the call fills 0.1 s to 0.3 s
        // of the span.
        const double t = static_cast<double>(f + w.firstFrame) / rate - g.spanBegin - 0.1;
        if (t >= 0.0 && t < 0.2) {
            v += 0.1 * std::sin(2.0 * pi * 8000.0 * t);
        }
        w.samples.push_back(v);
    }
    const Spectrogram s = k9scan::spectrogramOf(w, g);
    const k9scan::IndexedImage image = k9scan::drawTile(s, g, "saved");
    int32_t bright = 0;
    int32_t cells = 0;
    for (int32_t r = 0; r < s.rows; ++r) {
        if (s.centreHz(r) < 6500.0 || s.centreHz(r) > 9500.0) {
            continue;
        }
        for (int32_t c = 0; c < s.columns; ++c) {
            const uint8_t pixel =
                image.pixels[static_cast<size_t>(k9scan::tileTop + r) * image.width +
                             k9scan::tileLeft + c];
            // Only colour-map indices count as bright. Indices at `paletteLevels` and above are
            // overlay colours and are left out.
            bright += pixel >= k9scan::paletteLevels / 2 && pixel < k9scan::paletteLevels;
            ++cells;
        }
    }
    EXPECT_LT(bright, cells / 5) << bright << " of " << cells << " band pixels are bright";
}

// For each status, draws the same 8 kHz tile and encodes it twice. The test requires identical
// bytes, writes the file and reads it back through libpng. It then checks the size, that every
// pixel lies on the palette, the span bar's colour and ends, the band bar's extent and where the
// tone lands.
TEST(ReviewTile, ThePngReadsBackWithItsSizeSpanBandAndTone) {
    struct Case {
        std::string status;
        uint8_t spanColour;
    };
    const Case cases[] = {{"saved", k9scan::colourSaved},
                          {"suppressed", k9scan::colourSuppressed},
                          {"failed", k9scan::colourFailed}};
    TempRoot folder;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.status);
        const int64_t first = 10 * 22050;
        const int64_t end = first + 9000;
        // A detection 10 s into a 30 s recording, 9000 frames long, so the whole tile reads real
        // audio.
        const TileGeometry g = k9scan::tileGeometry(first, end);
        const double toneHz = 86.1328125 * 93;
        const Spectrogram s =
            k9scan::spectrogramOf(toneWindow(g, 22050, toneHz, 0.2, 22050 * 30), g);
        std::string bytes;
        std::string again;
        std::string problem;
        ASSERT_TRUE(k9scan::encodePng(k9scan::drawTile(s, g, c.status), bytes, problem)) << problem;
        ASSERT_TRUE(k9scan::encodePng(k9scan::drawTile(s, g, c.status), again, problem));
        EXPECT_EQ(bytes, again) << "the same tile must give the same bytes";
        const fs::path file = folder / (c.status + ".png");
        ASSERT_TRUE(k9scan::writeFileAtomically(file, bytes, problem, false)) << problem;

        Picture p;
        ASSERT_EQ(readPicture(file, p), "");
        EXPECT_EQ(p.width, k9scan::tileWidth(g));
        EXPECT_EQ(p.height, k9scan::tileHeight());
        ASSERT_EQ(std::count(p.index.begin(), p.index.end(), -1), 0) << "colours off the palette";
        // The span bar above the spectrogram, from a second in to a second before the end.
        const int32_t spanBegin = k9scan::tileLeft + static_cast<int32_t>(g.columnsPerSecond);
        const int32_t spanEnd =
            k9scan::tileLeft + g.columns - static_cast<int32_t>(g.columnsPerSecond);
        EXPECT_EQ(p.at(spanBegin + 2, 3), c.spanColour);
        EXPECT_EQ(p.at(spanEnd - 2, 3), c.spanColour);
        EXPECT_EQ(p.at(spanBegin - 3, 3), k9scan::colourMargin);
        EXPECT_EQ(p.at(spanEnd + 3, 3), k9scan::colourMargin);
        // The band bar at the left: from the row of 10 kHz down to that of 6 kHz.
        const auto rowOf = [&](double hz) {
            int32_t best = 0;
            for (int32_t r = 0; r < s.rows; ++r) {
                if (std::fabs(s.centreHz(r) - hz) < std::fabs(s.centreHz(best) - hz)) {
                    best = r;
                }
            }
            return k9scan::tileTop + best;
        };
        // Five pixels left of the spectrogram, inside the band bar's column. It is probed at 6.1,
        // 8 and 9.9 kHz inside the band, and at 5.5 and 10.5 kHz outside it.
        const int32_t barX = k9scan::tileLeft - 5;
        EXPECT_EQ(p.at(barX, rowOf(8000.0)), k9scan::colourBand);
        EXPECT_EQ(p.at(barX, rowOf(6100.0)), k9scan::colourBand);
        EXPECT_EQ(p.at(barX, rowOf(9900.0)), k9scan::colourBand);
        EXPECT_EQ(p.at(barX, rowOf(5500.0)), k9scan::colourMargin);
        EXPECT_EQ(p.at(barX, rowOf(10500.0)), k9scan::colourMargin);
        // The tone is the loudest, top colour, at the row of its frequency.
        // (A column clear of the dashes of the band's lines.)
        const int32_t x = k9scan::tileLeft + (g.columns / 2) / 5 * 5 + 3;
        EXPECT_EQ(k9scan::tileTop + brightestRow(p, x), rowOf(toneHz));
        EXPECT_EQ(p.at(x, rowOf(toneHz)), k9scan::paletteLevels - 1);
    }
}

// Writes a 16-bit recording with one sine per channel (0 Hz for silence) over `seconds`.
void writeTones(const fs::path& file, const std::string& format, int32_t rate, double seconds,
                const std::vector<double>& hz) {
    // Each non-zero frequency gets amplitude 0.3, and a 0 Hz entry gives an all-zero channel. The
    // channel count written is the number of frequencies given.
    std::vector<std::vector<double>> channels;
    for (double f : hz) {
        channels.push_back(
            k9scanTest::tone(static_cast<int64_t>(seconds * rate), rate, f, f > 0 ? 0.3 : 0.0));
    }
    fs::create_directories(file.parent_path());
    // In gtest, a failed ASSERT here returns from this helper only; the calling test then carries
    // on.
    ASSERT_EQ(k9scanTest::writeRecording(file, k9scanTest::formatNamed(format),
                                         static_cast<int32_t>(hz.size()), rate, channels),
              "");
}

// A result of one recording with `count` saved detections a second apart from 2 s on.
k9scan::RecordingResult resultWith(const std::string& key, const std::string& folder,
                                   const fs::path& path, const std::string& channel,
                                   int32_t count) {
    // Detection i spans frames (2 + i) × 22050 to that plus 6000, numbered from 1, with status
    // "saved" and no clip. With count 3 they start at 44100, 66150 and 88200. The recording and
    // its one channel are both "done".
    k9scan::RecordingResult r;
    r.key = key;
    r.folder = folder;
    r.path = path.string();
    r.status = "done";
    k9scan::ChannelResult c;
    c.channel = channel;
    c.status = "done";
    for (int32_t i = 0; i < count; ++i) {
        const int64_t first = (2 + i) * int64_t{22050};
        c.detections.push_back(Detection{i + 1, first, first + 6000, "saved", ""});
    }
    r.channels.push_back(c);
    return r;
}

// Renders images for four sources: the engine's 22,050 Hz mono audio, either channel of a 48 kHz
// stereo original, and their mix. In the middle image column, rows within a row's width of each
// expected tone must reach one of the top 12 levels. Rows more than 2 kHz from every tone must
// stay in the lower half.
TEST(ReviewImages, AreDrawnFromTheEngineAudioOrTheOriginalChannelAtItsRate) {
    struct Case {
        std::string channel;
        bool fromOriginal;
        std::vector<double> loudHz;  // where the brightest rows must be
    };
    // The engine's input: 22,050 Hz mono at 5 kHz. The original: 48 kHz stereo, 7 kHz on the
    // left and 15 kHz on the right.
    const Case cases[] = {
        {.channel = "1", .fromOriginal = false, .loudHz = {5000.0}},
        {.channel = "1", .fromOriginal = true, .loudHz = {7000.0}},
        {.channel = "2", .fromOriginal = true, .loudHz = {15000.0}},
        {.channel = "mix", .fromOriginal = true, .loudHz = {7000.0, 15000.0}},
    };
    TempRoot folder;
    const fs::path engineAudio = folder / "engine.wav";
    const fs::path original = folder / "in" / "rec.flac";
    writeTones(engineAudio, "WAV PCM_16", 22050, 8.0, {5000.0});
    writeTones(original, "FLAC PCM_16", 48000, 8.0, {7000.0, 15000.0});
    for (const Case& c : cases) {
        SCOPED_TRACE("channel " + c.channel + (c.fromOriginal ? " of the original" : ""));
        const fs::path out = folder / ("out-" + c.channel + (c.fromOriginal ? "-o" : ""));
        const k9scan::RecordingResult r = resultWith("rec.flac", "rec", original, c.channel, 2);
        std::string problem;
        ASSERT_TRUE(
            k9scan::renderReviewImages(out, r, r.channels[0], engineAudio, c.fromOriginal, problem))
            << problem;
        // The spectrogram's top frequency follows the audio drawn: 24 kHz for the 48 kHz original
        // and 11,025 Hz for the engine's 22,050 Hz input.
        const double nyquist = c.fromOriginal ? 24000.0 : 11025.0;
        for (const Detection& d : r.channels[0].detections) {
            Picture p;
            ASSERT_EQ(readPicture(out / k9scan::reviewImagePath("rec", c.channel, d.selection), p),
                      "");
            const int32_t x = k9scan::tileLeft + p.width / 2;
            const double rowHz = nyquist / k9scan::spectrogramRows;
            std::vector<int32_t> loudest(c.loudHz.size(), -1);
            for (int32_t row = 0; row < k9scan::spectrogramRows; ++row) {
                // Row 0 is the top of the image and the highest frequency. The row's centre is
                // (rows − 1 − row + 0.5) × `rowHz`.
                const double hz = (k9scan::spectrogramRows - 1 - row + 0.5) * rowHz;
                const int32_t level = levelAt(p, x, k9scan::tileTop + row);
                // Starts at Nyquist, which is above any real distance, and shrinks to the distance
                // to the nearest expected tone.
                double distance = nyquist;
                for (size_t i = 0; i < c.loudHz.size(); ++i) {
                    distance = std::min(distance, std::fabs(hz - c.loudHz[i]));
                    if (std::fabs(hz - c.loudHz[i]) < rowHz) {
                        loudest[i] = std::max(loudest[i], level);
                    }
                }
                if (distance > 2000.0) {
                    // Overlay pixels give level -1, so a band line or axis crossing this column
                    // passes the quiet check.
                    EXPECT_LT(level, k9scan::paletteLevels / 2) << hz << " Hz is loud";
                }
            }
            for (size_t i = 0; i < c.loudHz.size(); ++i) {
                EXPECT_GE(loudest[i], k9scan::paletteLevels - 12) << c.loudHz[i] << " Hz is quiet";
            }
        }
    }
}

// Renders channels 1 and 2 with three detections each, then renders channel 1 again with two. The
// third image of channel 1 must be gone, while channel 2's three images stay untouched.
TEST(ReviewImages, ADetectionNoLongerThereLosesItsImageAndOtherChannelsKeepTheirs) {
    TempRoot folder;
    const fs::path audio = folder / "engine.wav";
    writeTones(audio, "WAV PCM_16", 22050, 10.0, {7000.0});
    const fs::path out = folder / "out";
    std::string problem;
    const k9scan::RecordingResult one = resultWith("r.wav", "r", audio, "1", 3);
    const k9scan::RecordingResult two = resultWith("r.wav", "r", audio, "2", 3);
    ASSERT_TRUE(k9scan::renderReviewImages(out, one, one.channels[0], audio, false, problem));
    ASSERT_TRUE(k9scan::renderReviewImages(out, two, two.channels[0], audio, false, problem));
    const k9scan::RecordingResult fewer = resultWith("r.wav", "r", audio, "1", 2);
    ASSERT_TRUE(k9scan::renderReviewImages(out, fewer, fewer.channels[0], audio, false, problem));
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(out / "review" / "r")) {
        names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"ch1_0001.png", "ch1_0002.png", "ch2_0001.png",
                                               "ch2_0002.png", "ch2_0003.png"}));
}

// Four detections half a second apart, each starting 7 frames later than the last on top of that,
// and each 900 frames longer. Each image rendered in the group must be byte-identical to the same
// detection rendered on its own. This holds however columns are shared between neighbouring tiles.
TEST(ReviewImages, ATileDrawnWithTheColumnsOfTheOneBeforeIsTheTileDrawnAlone) {
    // Noise with a tone: detections 0.5 s apart share most of their columns.
    TempRoot folder;
    const fs::path audio = folder / "engine.wav";
    std::vector<double> samples = randomValues(22050 * 10, 3);
    for (size_t i = 0; i < samples.size(); ++i) {
        samples[i] = 0.01 * samples[i] + 0.2 * std::sin(2.0 * pi * 7500.0 * i / 22050.0);
    }
    ASSERT_EQ(k9scanTest::writeRecording(audio, k9scanTest::formatNamed("WAV PCM_16"), 1, 22050,
                                         {samples}),
              "");
    // Starts from a result with no detections so that the loop below can add its own uneven ones.
    k9scan::RecordingResult burst = resultWith("r.wav", "r", audio, "1", 0);
    for (int32_t i = 0; i < 4; ++i) {
        const int64_t first = 44100 + i * 11025 + i * 7;  // not on the grid of columns
        burst.channels[0].detections.push_back(
            Detection{i + 1, first, first + 5205 + 900 * i, "saved", ""});
    }
    std::string problem;
    ASSERT_TRUE(k9scan::renderReviewImages(folder / "burst", burst, burst.channels[0], audio, false,
                                           problem))
        << problem;
    for (const Detection& d : burst.channels[0].detections) {
        k9scan::RecordingResult alone = burst;
        alone.channels[0].detections = {d};
        const fs::path out = folder / ("alone" + std::to_string(d.selection));
        ASSERT_TRUE(
            k9scan::renderReviewImages(out, alone, alone.channels[0], audio, false, problem));
        const std::string image = k9scan::reviewImagePath("r", "1", d.selection);
        EXPECT_EQ(readAll(folder / "burst" / image), readAll(out / image))
            << "selection " << d.selection;
        // Guards against both reads being empty: if neither file exists, the equality check above
        // would pass.
        EXPECT_GT(readAll(out / image).size(), 1000u);
    }
}

// Each failure must make `renderReviewImages` return false with a message that contains "review
// images" and the case's own fragments. The cases are a missing engine file, a channel the
// original lacks, and an output folder whose "review" path is a regular file.
TEST(ReviewImages, FailuresNameTheFileAndTheCause) {
    TempRoot folder;
    const fs::path audio = folder / "engine.wav";
    writeTones(audio, "WAV PCM_16", 22050, 10.0, {7000.0});
    const fs::path mono = folder / "mono.wav";
    writeTones(mono, "WAV PCM_16", 44100, 10.0, {7000.0});
    const fs::path blocked = folder / "blocked";
    fs::create_directories(blocked);
    // A regular file named "review" stands where the images' folder must be created, so creating
    // that folder fails.
    std::ofstream(blocked / "review") << "a file where the images' folder goes";
    struct Case {
        std::string name;
        fs::path out;
        fs::path audio;
        fs::path original;
        std::string channel;
        bool fromOriginal;
        std::vector<std::string> said;
    };
    const Case cases[] = {
        {"the engine's audio is gone",
         folder / "o1",
         folder / "gone.wav",
         mono,
         "1",
         false,
         {"channel 1", "gone.wav", "no such file"}},
        {"the original has no such channel",
         folder / "o2",
         audio,
         mono,
         "2",
         true,
         {"channel 2", "mono.wav", "no channel 2"}},
        {"the images' folder cannot be made",
         blocked,
         audio,
         mono,
         "1",
         false,
         {"cannot create", "review"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const k9scan::RecordingResult r = resultWith("m.wav", "m", c.original, c.channel, 1);
        std::string problem;
        EXPECT_FALSE(
            k9scan::renderReviewImages(c.out, r, r.channels[0], c.audio, c.fromOriginal, problem));
        EXPECT_NE(problem.find("review images"), std::string::npos) << problem;
        for (const std::string& part : c.said) {
            EXPECT_NE(problem.find(part), std::string::npos) << problem;
        }
    }
}

// &amp; &lt; &gt; &quot; &#39; back to their characters.
std::string htmlUnescape(const std::string& text) {
    std::string out;
    const std::pair<const char*, char> entities[] = {
        {"&amp;", '&'}, {"&lt;", '<'}, {"&gt;", '>'}, {"&quot;", '"'}, {"&#39;", '\''}};
    for (size_t i = 0; i < text.size();) {
        bool replaced = false;
        for (const auto& [name, ch] : entities) {
            // `compare` clamps the length at the end of the text, so an entity cut short there
            // simply does not match.
            if (text.compare(i, std::strlen(name), name) == 0) {
                out += ch;
                i += std::strlen(name);
                replaced = true;
                break;
            }
        }
        if (!replaced) {
            out += text[i++];
        }
    }
    return out;
}

// Turns each "%XY" into one byte. '+' stays '+'. A '%' without two characters after it is copied
// as is. `std::stoi` throws on non-hex digits.
std::string urlDecode(const std::string& url) {
    std::string out;
    for (size_t i = 0; i < url.size(); ++i) {
        if (url[i] == '%' && i + 2 < url.size()) {
            out += static_cast<char>(std::stoi(url.substr(i + 1, 2), nullptr, 16));
            i += 2;
        } else {
            out += url[i];
        }
    }
    return out;
}

// A tile of the page as the browser's script reads it.
struct PageTile {
    std::string status;
    std::string recording;
    std::string channel;
    std::string selection;
    std::string html;  // the whole figure
};

// Matches each figure only in this exact attribute order with single spaces. A reordered page
// yields fewer tiles, and the count and order checks then fail. `[\s\S]*?` spans newlines, which
// '.' does not, and stops at the first </figure>. The recording and channel are entity-decoded.
// The selection stays a string, to compare with `std::to_string`.
std::vector<PageTile> tilesOf(const std::string& page) {
    std::vector<PageTile> tiles;
    const std::regex figure(
        "<figure class=\"tile ([a-z]+)\" id=\"[^\"]+\" data-r=\"([^\"]*)\" data-c=\"([^\"]*)\" "
        "data-s=\"([0-9]+)\"[^>]*>([\\s\\S]*?)</figure>");
    for (auto it = std::sregex_iterator(page.begin(), page.end(), figure);
         it != std::sregex_iterator(); ++it) {
        tiles.push_back(
            {(*it)[1], htmlUnescape((*it)[2]), htmlUnescape((*it)[3]), (*it)[4], (*it)[5]});
    }
    return tiles;
}

// The decoded values of attribute `name` of the elements that start with `element` (a name and
// maybe attributes before `name`), in order.
std::vector<std::string> attributes(const std::string& html, const std::string& element,
                                    const std::string& name) {
    std::vector<std::string> values;
    // `element` may carry attributes, such as `a class="play"`. `name` must follow a space, so
    // "data-src" does not match "src". Values are entity-decoded first, then percent-decoded.
    const std::regex pattern("<" + element + "[^>]* " + name + "=\"([^\"]*)\"");
    for (auto it = std::sregex_iterator(html.begin(), html.end(), pattern);
         it != std::sregex_iterator(); ++it) {
        values.push_back(urlDecode(htmlUnescape((*it)[1])));
    }
    return values;
}

// Writes the page for three recordings. One has a key full of characters that need escaping, with
// two channels of saved, suppressed and failed detections. One is a single-channel "mix" copy, and
// one failed with no channels. The test checks the tiles' order and keys, each link against the
// files that exist, the percent-encoding of links, the hourly levels, the failure's reason, that
// no outside resource is used, and that writing again gives the same page.
TEST(ReviewPage, ListsEveryDetectionWithItsKeysAndLinksWhatExists) {
    TempRoot folder;
    const fs::path out = folder / "out";
    // Two recordings: one whose key needs escaping everywhere, with two channels, and a mix.
    k9scan::RecordingResult odd;
    // A space, slash, comma, quotes, angle brackets, ampersand and '#' all in one key, which must
    // survive HTML escaping, percent-encoding and the script's attributes.
    odd.key = "site 2/a, \"b\" <c>&d#1.flac";
    odd.folder = "site 2/a, \"b\" <c>&d#1";
    odd.path = "/in/site 2/a, \"b\" <c>&d#1.flac";
    odd.status = "done";
    odd.info.sampleRate = 44100;
    odd.info.channels = 2;
    odd.info.frames = 44100 * 60;
    for (const std::string ch : {"1", "2"}) {
        k9scan::ChannelResult c;
        c.channel = ch;
        c.status = "done";
        c.engineSamples = 22050 * 60;
        c.detections = {
            {1, 22050, 28000, "saved", odd.folder + "/ch" + ch + "/Swisk_000.00.02_00.wav"},
            {2, 22050 * 30, 22050 * 30 + 5205, "suppressed", ""},
            {3, 22050 * 40, 22050 * 40 + 5205, "failed", ""},
        };
        odd.channels.push_back(c);
    }
    const double silence = -std::numeric_limits<double>::infinity();
    // Only channel 1 gets levels. The second hour is minus infinity, which the page must show as
    // silence with an empty bar.
    odd.channels[0].levels = {{79380480, -40.25}, {158760960, silence}};
    // Copies `odd` and then keeps one channel, so the mix inherits channel 1's detections and
    // levels. Only its clip is moved to the "z" folder.
    k9scan::RecordingResult mix = odd;
    mix.key = "z.wav";
    mix.folder = "z";
    mix.path = "/in/z.wav";
    mix.channels.resize(1);
    mix.channels[0].channel = "mix";
    mix.channels[0].detections[0].clip = "z/Swisk_000.00.02_00.wav";
    k9scan::RecordingResult failed;
    failed.key = "broken.wav";
    failed.status = "failed";
    failed.message = "\"broken.wav\": libsndfile cannot read it.";

    // Files: clips, images of the first recording only, context excerpts of channel 1 (FLAC,
    // which browsers play) and of the mix (AIFF, which they do not).
    for (const auto& r : {odd, mix}) {
        for (const auto& c : r.channels) {
            fs::create_directories((out / c.detections[0].clip).parent_path());
            std::ofstream(out / c.detections[0].clip) << "clip";
        }
    }
    for (const auto& c : odd.channels) {
        for (const Detection& d : c.detections) {
            const fs::path image =
                out / k9scan::reviewImagePath(odd.folder, c.channel, d.selection);
            fs::create_directories(image.parent_path());
            std::ofstream(image) << "png";
        }
    }
    // Excerpts exist only for selection 2: FLAC for channel 1 of `odd` and AIFF for the mix.
    // Channel 2 has none.
    fs::create_directories(out / odd.folder / "context");
    std::ofstream(out / odd.folder / "context" / "a, \"b\" <c>&d#1_ch1_0002.flac") << "x";
    fs::create_directories(out / "z" / "context");
    std::ofstream(out / "z" / "context" / "z_mix_0002.aiff") << "x";

    std::string problem;
    ASSERT_TRUE(k9scan::writeReviewPage(out, {odd, mix, failed}, problem)) << problem;
    const std::string page = readAll(out / "review.html");

    const std::vector<PageTile> tiles = tilesOf(page);
    // The page must list detections in input order: recording, then channel, then selection. The
    // failed recording adds no tiles, which gives 3 + 3 + 3 = 9.
    std::vector<std::tuple<std::string, std::string, std::string, std::string>> expected;
    for (const auto& r : {odd, mix}) {
        for (const auto& c : r.channels) {
            for (const Detection& d : c.detections) {
                expected.emplace_back(r.key, c.channel, std::to_string(d.selection), d.status);
            }
        }
    }
    std::vector<std::tuple<std::string, std::string, std::string, std::string>> listed;
    for (const PageTile& t : tiles) {
        listed.emplace_back(t.recording, t.channel, t.selection, t.status);
    }
    EXPECT_EQ(listed, expected);
    ASSERT_EQ(tiles.size(), 9u);

    // Links are relative to OUT and name the files as they are.
    EXPECT_EQ(attributes(tiles[0].html, "img", "src"),
              std::vector<std::string>{k9scan::reviewImagePath(odd.folder, "1", 1)});
    EXPECT_EQ(attributes(tiles[0].html, "a class=\"play\"", "href"),
              std::vector<std::string>{odd.channels[0].detections[0].clip});
    EXPECT_EQ(attributes(tiles[1].html, "a class=\"play\"", "href"),
              std::vector<std::string>{odd.folder + "/context/a, \"b\" <c>&d#1_ch1_0002.flac"});
    EXPECT_TRUE(attributes(tiles[4].html, "a class=\"play\"", "href").empty())
        << "no excerpt of channel 2";
    EXPECT_NE(tiles[4].html.find("--context"), std::string::npos);
    EXPECT_NE(tiles[5].html.find("did not write this clip"), std::string::npos);
    // The mix has no images: each tile says so; its AIFF excerpt is a link, not a player.
    for (size_t i = 6; i < 9; ++i) {
        EXPECT_TRUE(attributes(tiles[i].html, "img", "src").empty());
        EXPECT_NE(tiles[i].html.find("--redo"), std::string::npos);
    }
    EXPECT_TRUE(attributes(tiles[7].html, "a class=\"play\"", "href").empty());
    EXPECT_EQ(attributes(tiles[7].html, "a class=\"context\"", "href"),
              std::vector<std::string>{"z/context/z_mix_0002.aiff"});
    // As written in the page, links to files are percent-encoded: a '#', space or quote would
    // cut them.
    const std::regex source("(?: src|class=\"(?:play|context)\" href)=\"([^\"]*)\"");
    for (auto it = std::sregex_iterator(page.begin(), page.end(), source);
         it != std::sregex_iterator(); ++it) {
        EXPECT_TRUE(std::regex_match((*it)[1].str(), std::regex("[A-Za-z0-9%/._~-]+"))) << (*it)[1];
    }
    // The hourly levels of channel 1: a bar each, the hour of silence empty.
    EXPECT_NE(page.find("hourly level: -40.2 dB, silence</p>"), std::string::npos);
    EXPECT_NE(page.find("height=\"0.000\"><title>hour to 7200.043537 s: silence</title>"),
              std::string::npos);
    // A recording that failed is there with its reason.
    EXPECT_NE(page.find("libsndfile cannot read it"), std::string::npos);
    // Nothing is fetched from elsewhere: no absolute URL, no outside script or style sheet.
    EXPECT_EQ(page.find("http:"), std::string::npos);
    EXPECT_EQ(page.find("https:"), std::string::npos);
    EXPECT_EQ(page.find("<script src"), std::string::npos);
    EXPECT_EQ(page.find("stylesheet"), std::string::npos);
    // The same results and files give the same page.
    ASSERT_TRUE(k9scan::writeReviewPage(out, {odd, mix, failed}, problem));
    EXPECT_EQ(readAll(out / "review.html"), page);
}

// `scanIdentity` must give the same string for the same results. It must change when one
// detection's end moves by a single sample, or when only the key changes while the folder and path
// stay the same.
TEST(ReviewPage, TheScanIdentityFollowsTheDetections) {
    TempRoot folder;
    k9scan::RecordingResult r = resultWith("a.wav", "a", folder / "a.wav", "1", 3);
    const std::string identity = k9scan::scanIdentity({r});
    EXPECT_EQ(k9scan::scanIdentity({r}), identity);
    r.channels[0].detections[1].endSample += 1;
    EXPECT_NE(k9scan::scanIdentity({r}), identity);
    r = resultWith("b.wav", "a", folder / "a.wav", "1", 3);
    EXPECT_NE(k9scan::scanIdentity({r}), identity);
}

// --- The built scanner -------------------------------------------------------------------

// `seconds` of low noise at `rate` with calls at `onsets`.
std::vector<double> callsAt(int32_t rate, double seconds, const std::vector<double>& onsets,
                            uint64_t seed) {
    // Each onset becomes a call for `sceneAt`. Callers pass different seeds so that channels and
    // files get different noise.
    std::vector<k9scanTest::Call> calls;
    for (double onset : onsets) {
        calls.push_back({onset});
    }
    return k9scanTest::sceneAt(rate, seconds, calls, seed);
}

// Every file under `out` but the scan's state and run log, by path relative to `out`.
std::map<std::string, std::string> filesUnder(const fs::path& out) {
    // Keys are paths relative to `out` with '/' separators, and values are the files' full
    // contents. Anything starting with ".kestrel9" is skipped, and so is "run.json" at the top
    // level only; `rfind(prefix, 0) == 0` tests for a prefix.
    std::map<std::string, std::string> files;
    for (const auto& entry : fs::recursive_directory_iterator(out)) {
        const std::string relative = fs::relative(entry.path(), out).generic_string();
        if (entry.is_regular_file() && relative.rfind(".kestrel9", 0) != 0 &&
            relative != "run.json") {
            files[relative] = readAll(entry.path());
        }
    }
    return files;
}

// Runs the built scanner three times over the same input: by default, with --no-review, and with
// one job. Without the review, the output must be the default run minus review.html and review/.
// With one job, it must match the default byte for byte. The page must then list one tile per row
// of detections.csv, and each image and clip link must name a file of the run.
TEST(ReviewScan, TablesAndClipsAreTheSameWithoutTheReviewAndThePageIsReproducible) {
    TempRoot folder;
    const fs::path in = folder / "in";
    // A burst of 18 calls a second apart (the overload guard holds the last back), a stereo
    // FLAC at 44.1 kHz and a name to escape.
    std::vector<double> burst;
    // 18 onsets at 3 s to 20 s inside a 26 s mono recording, so the last calls still lie well
    // before the end.
    for (int i = 0; i < 18; ++i) {
        burst.push_back(3.0 + i);
    }
    fs::create_directories(in / "b");
    ASSERT_EQ(k9scanTest::writeRecording(in / "a.wav", k9scanTest::formatNamed("WAV PCM_16"), 1,
                                         22050, {callsAt(22050, 26.0, burst, 1)}),
              "");
    ASSERT_EQ(k9scanTest::writeRecording(
                  in / "b" / "x, y #2.flac", k9scanTest::formatNamed("FLAC PCM_16"), 2, 44100,
                  {callsAt(44100, 12.0, {2.0, 6.4}, 2), callsAt(44100, 12.0, {4.0}, 3)}),
              "");
    // Each run writes to its own folder under `folder` and lists the input folder last, after any
    // extra options.
    const auto scan = [&](const std::string& out, std::vector<std::string> extra) {
        std::vector<std::string> args = {"-o", (folder / out).string()};
        args.insert(args.end(), extra.begin(), extra.end());
        args.push_back(in.string());
        return k9e2e::runProgram(KESTREL9_SCAN_BINARY, args, folder.path(), 600.0);
    };
    const k9e2e::RunResult reviewed = scan("reviewed", {});
    ASSERT_EQ(reviewed.status, 0) << reviewed.err;
    const k9e2e::RunResult plain = scan("plain", {"--no-review"});
    ASSERT_EQ(plain.status, 0) << plain.err;
    const k9e2e::RunResult again = scan("again", {"-j", "1"});
    ASSERT_EQ(again.status, 0) << again.err;

    const std::map<std::string, std::string> withReview = filesUnder(folder / "reviewed");
    std::map<std::string, std::string> withoutPage = withReview;
    std::erase_if(withoutPage, [](const auto& file) {
        return file.first == "review.html" || file.first.rfind("review/", 0) == 0;
    });
    // More than ten files, so the comparison below cannot pass on two nearly empty outputs.
    EXPECT_GT(withoutPage.size(), 10u);
    EXPECT_EQ(filesUnder(folder / "plain"), withoutPage);
    EXPECT_EQ(filesUnder(folder / "again"), withReview);

    // The page: a tile per row of detections.csv with its keys, every link a file.
    std::vector<std::tuple<std::string, std::string, std::string, std::string>> rows;
    std::istringstream csv(withReview.at("detections.csv"));
    std::string line;
    std::getline(csv, line);
    // The first field is either a quoted key with "" for each quote, or plain text without commas.
    // Fields 2 and 3 are the channel and selection, and field 8 is the status. A trailing '\r' is
    // allowed, so CRLF lines parse too.
    const std::regex row(
        "^(\"(?:[^\"]|\"\")*\"|[^,]*),([^,]*),([^,]*),[^,]*,[^,]*,[^,]*,[^,]*,"
        "([^,]*),.*\r?$");
    while (std::getline(csv, line)) {
        std::smatch m;
        ASSERT_TRUE(std::regex_match(line, m, row)) << line;
        std::string key = m[1];
        // Strips the surrounding quotes and turns each "" back into ", so the key matches the
        // page's decoded data-r.
        if (!key.empty() && key.front() == '"') {
            key = std::regex_replace(key.substr(1, key.size() - 2), std::regex("\"\""), "\"");
        }
        rows.emplace_back(key, m[2], m[3], m[4]);
    }
    const std::string page = withReview.at("review.html");
    std::vector<std::tuple<std::string, std::string, std::string, std::string>> listed;
    for (const PageTile& t : tilesOf(page)) {
        listed.emplace_back(t.recording, t.channel, t.selection, t.status);
    }
    EXPECT_EQ(listed, rows);
    // At least one row must be "suppressed", so the burst really reaches that case.
    EXPECT_TRUE(std::any_of(rows.begin(), rows.end(),
                            [](const auto& r) { return std::get<3>(r) == "suppressed"; }));
    const std::vector<std::string> images = attributes(page, "img", "src");
    // In a real scan, every detection, whatever its status, gets an image.
    EXPECT_EQ(images.size(), rows.size());
    std::vector<std::string> links = images;
    for (const std::string& clip : attributes(page, "a class=\"play\"", "href")) {
        links.push_back(clip);
    }
    for (const std::string& link : links) {
        // Links are decoded before the lookup, so a name such as "x, y #2" must come back with its
        // spaces and '#' intact.
        EXPECT_TRUE(withReview.count(link) == 1) << link << " is not a file of the scan";
    }
}

}  // namespace
