// The pictures of the review page: the spectrogram of a detection with a second of audio on each
// side, drawn with its axes, the detector's band and the detected span into an indexed-colour
// image, and that image as a PNG file.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace k9scan {

// Rows of every spectrogram: 0 Hz at the bottom to the Nyquist frequency at the top.
inline constexpr int32_t spectrogramRows = 128;
// Seconds of audio shown before and after a detection.
inline constexpr double tileContextSeconds = 1.0;
// Columns per second of audio; fewer for a detection so long that it would pass tileMaxColumns.
inline constexpr double tileColumnsPerSecond = 120.0;
inline constexpr int32_t tileMaxColumns = 1200;
// Margins of a tile image around the spectrogram, in pixels.
inline constexpr int32_t tileLeft = 26;
inline constexpr int32_t tileTop = 9;
inline constexpr int32_t tileRight = 4;
inline constexpr int32_t tileBottom = 11;
// The detector's band, marked on every tile.
inline constexpr double bandLowHz = 6000.0;
inline constexpr double bandHighHz = 10000.0;

// Where a tile lies in time: from a second before the detection to a second after it, on the
// grid of columns of its channel (column j spans [j, j + 1) / columnsPerSecond seconds), so that
// tiles that overlap share the columns where they do.
struct TileGeometry {
    double startSeconds = 0.0;  // the left edge of the spectrogram, in recording time
    double columnsPerSecond = tileColumnsPerSecond;
    int64_t firstColumn = 0;  // on the grid
    int32_t columns = 0;
    double spanBegin = 0.0;  // the detection, in recording seconds
    double spanEnd = 0.0;
};

// The geometry of the tile of a detection of engine samples [firstSample, endSample) (22,050 Hz).
TileGeometry tileGeometry(int64_t firstSample, int64_t endSample);

// Width and height in pixels of the image of a tile.
int32_t tileWidth(const TileGeometry& geometry);
int32_t tileHeight();

// Audio around a tile: samples [n] of one channel from recording frame `firstFrame` on, of a
// recording of `recordingFrames` frames at `rate` (frames outside it read as 0 and are absent).
struct AudioWindow {
    std::vector<double> samples;
    int64_t firstFrame = 0;
    int64_t recordingFrames = 0;
    int32_t rate = 0;
};

// The recording frames [begin, end) that a tile's spectrogram reads at `rate`; those that its
// columns [from, to) read.
void tileFrames(const TileGeometry& geometry, int32_t rate, int64_t& begin, int64_t& end);
void columnFrames(const TileGeometry& geometry, int32_t rate, int32_t from, int32_t to,
                  int64_t& begin, int64_t& end);

// Power spectra of Hann-windowed frames, in dB relative to a full-scale sine.
struct Spectrogram {
    int32_t columns = 0;
    int32_t rows = 0;
    double nyquistHz = 0.0;
    double binHz = 0.0;            // the FFT's frequency step
    int32_t binsPerRow = 1;        // FFT bins in a row
    std::vector<float> db;         // [rows x columns], row 0 the highest frequencies
    std::vector<uint8_t> present;  // [columns]: 0 where the frame's centre is outside the recording

    // The frequency at the middle of a row: the middle of the centres of the bins it covers.
    double centreHz(int32_t row) const {
        return ((rows - 1 - row) * binsPerRow + (binsPerRow - 1) / 2.0) * binHz;
    }
};

// FFT length at a sample rate: the power of two nearest to 256 x rate / 22,050 (at least 256),
// so that every frame spans about 12 ms and gives a bin of about 86 Hz per row.
int32_t fftLengthFor(int32_t rate);

// The power spectrum of Hann-windowed frames of one length n (a power of two, at least 4): a
// complex FFT of length n/2 over the even and odd samples, split into the bins of the real frame;
// in single precision, plenty for a picture.
class WindowedSpectrum {
public:
    explicit WindowedSpectrum(int32_t n);
    int32_t length() const { return 2 * half; }
    // |X[k]|^2 [n/2] for bins k = 0 .. n/2 - 1 of the windowed frame [n].
    void power(const double* frame, double* out);

private:
    int32_t half;
    std::vector<double> window;    // [n]
    std::vector<float> twiddleRe;  // [n/2 - 4]: the stages of length 8 and more
    std::vector<float> twiddleIm;
    std::vector<float> splitRe;  // [n/2]
    std::vector<float> splitIm;
    std::vector<int32_t> reversed;  // [n/2]
    std::vector<float> re;          // [n/2] working
    std::vector<float> im;
};

// The spectrogram of a tile: column c is the frame centred on the time of the middle of the
// column; each row is the largest of the FFT bins it covers (bins 0 to N/2 - 1).
Spectrogram spectrogramOf(const AudioWindow& audio, const TileGeometry& geometry);

// A tile's spectrogram at `rate` with every column still to compute.
Spectrogram emptySpectrogram(const TileGeometry& geometry, int32_t rate);

// Computes columns [from, to) of a tile's spectrogram `s` (made by emptySpectrogram) from
// `audio`, which holds at least the frames that columnFrames names.
void computeColumns(const AudioWindow& audio, const TileGeometry& geometry, int32_t from,
                    int32_t to, Spectrogram& s);

// Copies into `to` the columns it shares with `from` (same grid and rate) and sets [first, end)
// to where they are in `to` (empty when none).
void copyColumns(const Spectrogram& from, const TileGeometry& fromGeometry, Spectrogram& to,
                 const TileGeometry& toGeometry, int32_t& first, int32_t& end);

// An image of palette indices [height x width], row 0 at the top.
struct IndexedImage {
    int32_t width = 0;
    int32_t height = 0;
    std::vector<uint8_t> pixels;
};

struct Rgb {
    uint8_t r = 0;
    uint8_t g = 0;
    uint8_t b = 0;
};

// Palette of the tiles: a perceptual colour map (dark blue-violet to yellow) for the levels,
// then the colours of the margins, text, band and statuses.
inline constexpr int32_t paletteLevels = 240;
inline constexpr uint8_t colourOutside = 240;  // spectrogram columns outside the recording
inline constexpr uint8_t colourMargin = 241;
inline constexpr uint8_t colourText = 242;
inline constexpr uint8_t colourBand = 243;
inline constexpr uint8_t colourSaved = 244;
inline constexpr uint8_t colourSuppressed = 245;
inline constexpr uint8_t colourFailed = 246;
inline constexpr int32_t paletteSize = 247;
const std::array<Rgb, paletteSize>& tilePalette();

// Colour scale of a tile: its loudest cell is the top colour; the bottom colour is this many dB
// over the median cell of the detector's band, so that most of the noise floor is dark and calls
// stand out, and at least tileMinimumRangeDb under the top.
inline constexpr double tileFloorOverMedianDb = 3.0;
inline constexpr double tileMinimumRangeDb = 30.0;

// Draws the tile of a detection with status `status` ("saved", "suppressed" or "failed"): the
// spectrogram in colour, the frequency axis in kHz with the band marked at the left, the time
// axis in seconds from the detection's begin below, and the detected span above.
IndexedImage drawTile(const Spectrogram& spectrogram, const TileGeometry& geometry,
                      const std::string& status);

// The PNG file of an indexed image with the tile palette (8-bit palette, no time stamp); false
// with `problem` set when libpng fails.
bool encodePng(const IndexedImage& image, std::string& bytes, std::string& problem);

}  // namespace k9scan
