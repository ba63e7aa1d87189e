// A From Wave File instance on the block harness, for the tests and the fuzz target: its five
// parameters by name, start and a frame returning what the tests compare.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "blocks/from_wave_file.h"
#include "support/block_harness.h"

namespace waveBlock {

// Parameters of one From Wave File instance.
struct WaveParams {
    double sampleRate = 22050.0;
    double frameSize = 4.0;
    double numChannels = 1.0;
    double channelMajor = 1.0;
    std::string fileName = "c:\\in.wav";
};

// The port keeps its declared width, but a test with an absurd frame size gets a small buffer:
// its start must fail before anything is written.
inline blockHarness::Options waveBlockOptions() {
    blockHarness::Options options;
    options.largestBuffer = 65536;
    return options;
}

class WaveBlock : public blockHarness::Harness {
public:
    explicit WaveBlock(const WaveParams& p)
        : Harness(registerFromWaveFile,
                  {p.sampleRate, p.frameSize, p.numChannels, p.channelMajor, p.fileName}, 0,
                  waveBlockOptions()) {}

    // Runs start; the error status ("" when healthy).
    std::string start() {
        Harness::start();
        return status();
    }
    // Runs outputs; the output port afterwards.
    std::vector<double> step() { return outputs(); }
    // True when every pointer slot is empty (nothing open or allocated).
    bool slotsEmpty() const {
        for (int32_t i = 0; i < block().numPWork; ++i) {
            if (block().pWork[i] != nullptr) {
                return false;
            }
        }
        return true;
    }
    int32_t intSlot(int32_t slot) const { return block().iWork[slot]; }
    void* pointerSlot(int32_t slot) const { return block().pWork[slot]; }
};

}  // namespace waveBlock
