/*
 * Writes the fuzz bytes to a file, runs two From Wave File configurations over it with
 * runInstance, and then walks its chunks with visit. The probe stops at the first check that fails
 * and returns a message for it. Each instance passes only if its slots end empty after a failure
 * or after terminate, and if every sample it outputs lies in [-1, 1).
 */
#include "support/wave_input_probe.h"

#include <cstdio>

#include "riff/riff.h"
#include "support/wave_block.h"

namespace waveProbe {
namespace {

using waveBlock::WaveBlock;
using waveBlock::WaveParams;

// Start, frames, terminate on one instance; "" when every check held.
std::string runInstance(const WaveParams& params, int32_t maxFrames) {
    WaveBlock b(params);
    const std::string started = b.start();
    if (!started.empty()) {
        // A failed start is acceptable as long as it left no pointer slot set.
        return b.slotsEmpty() ? "" : "start failed (" + started + ") with a slot left set";
    }
    // Sample frames in the data chunk times the bytes of one.
    const int64_t align = b.intSlot(fromWaveFile::blockAlign);
    const int64_t dataBytes = b.intSlot(fromWaveFile::dataFrames) * align;
    const int64_t frameBytes = static_cast<int64_t>(params.frameSize) * align;
    // For example, 100 data frames with an alignment of 2 and a frame size of 8 give 200 / 16 + 3
    // = 15 frames. A zero frame size or alignment runs a single frame, and maxFrames still caps
    // the count.
    const int64_t frames = frameBytes > 0 ? dataBytes / frameBytes + 3 : 1;
    for (int64_t f = 0; f < frames && f < maxFrames; ++f) {
        b.step();
        const std::string status = b.status();
        if (!status.empty()) {
            return b.slotsEmpty() ? "" : "a frame failed (" + status + ") with a slot left set";
        }
        for (const double v : b.output()) {
            // The negated test also rejects NaN.
            if (!(v >= -1.0 && v < 1.0)) {
                return "a sample outside [-1, 1)";
            }
        }
    }
    b.terminate();
    return b.slotsEmpty() ? "" : "a slot left set after terminate";
}

// Enters every chunk inside `parent` in turn, descending into forms, to a depth of 8.
void visit(RiffFile* file, const RiffChunk* parent, int depth) {
    RiffChunk chunk{};
    // riffDescend returns 0 while another child chunk is found.
    while (riffDescend(file, &chunk, parent, 0) == 0) {
        const bool form = chunk.ckid == riffFourCC('R', 'I', 'F', 'F') ||
                          chunk.ckid == riffFourCC('L', 'I', 'S', 'T');
        // The depth limit of 8 bounds recursion on deeply nested forms.
        if (form && depth < 8) {
            visit(file, &chunk, depth + 1);
        } else {
            uint8_t bytes[64];
            // At most 64 bytes of a leaf chunk are read, and the result is not checked.
            riffRead(file, bytes, sizeof bytes);
        }
        // Stopping on a failed ascend keeps a broken chunk from being entered again and again.
        if (riffAscend(file, &chunk) != 0) {
            break;
        }
    }
}

}  // namespace

std::string probeWaveInput(const uint8_t* bytes, std::size_t size, const std::string& path) {
    std::FILE* out = std::fopen(path.c_str(), "wb");
    if (out == nullptr) {
        return "cannot write " + path;
    }
    const bool written = std::fwrite(bytes, 1, size, out) == size;
    if (std::fclose(out) != 0 || !written) {
        return "cannot write " + path;
    }

    WaveParams model;
    model.frameSize = 8192.0;
    model.fileName = path;
    std::string result = runInstance(model, 4);
    if (!result.empty()) {
        return "model frames: " + result;
    }

    WaveParams stereo;
    stereo.frameSize = 5.0;
    stereo.numChannels = 2.0;
    // The channel-major flag follows the parity of the input size, so different inputs exercise
    // both sample orders.
    stereo.channelMajor = static_cast<double>(size & 1);
    stereo.fileName = path;
    result = runInstance(stereo, 64);
    if (!result.empty()) {
        return "stereo frames: " + result;
    }

    // The chunk walk runs only if the RIFF reader can open the file.
    if (RiffFile* file = riffOpenRead(path.c_str())) {
        visit(file, nullptr, 0);
        riffClose(file);
    }
    return "";
}

}  // namespace waveProbe
