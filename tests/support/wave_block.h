// A From Wave File block record built by hand, for the tests and the fuzz target: a root that is
// its own root, ModelInfo, the five parameters, one output port, iWork [8] and pWork [5].
#pragma once

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "blocks/from_wave_file.h"
#include "model/block.h"
#include "riff/riff.h"

namespace waveBlock {

// Parameters of one From Wave File instance.
struct WaveParams {
    double sampleRate = 22050.0;
    double frameSize = 4.0;
    double numChannels = 1.0;
    double channelMajor = 1.0;
    std::string fileName = "c:\\in.wav";
};

// A From Wave File block record built by hand: a root that is its own root, ModelInfo, the five
// parameters (the name as character codes, 1 x n), one output port, iWork [8] and pWork [5].
struct WaveBlock {
    explicit WaveBlock(const WaveParams& p) {
        values = {p.sampleRate, p.frameSize, p.numChannels, p.channelMajor};
        nameCodes.assign(p.fileName.begin(), p.fileName.end());
        for (int i = 0; i < 4; ++i) params[i] = ParamValue{1.0, 1.0, &values[static_cast<std::size_t>(i)]};
        params[4] = ParamValue{1.0, static_cast<double>(nameCodes.size()), nameCodes.data()};
        for (int i = 0; i < 5; ++i) paramPtrs[i] = &params[i];

        root.typeName = "kestrel9";
        root.path = "kestrel9";
        root.root = &root;
        root.info = &info;
        block.typeName = "S-Function";
        block.path = "kestrel9/From Wave File/S-Function";
        block.parent = &root;
        block.root = &root;
        block.info = &info;
        block.numParamsGiven = 5;
        block.params = paramPtrs;
        block.outputPorts = &port;
        block.iWork = iWork;
        block.pWork = pWork;
        block.sampleTimes = &sampleTime;
        block.offsetTimes = &offsetTime;
        block.sampleTimeTaskIds = &taskId;
        registerFromWaveFile(&block);
        block.methods.initSizes(&block);
        block.methods.initSampleTimes(&block);
        // The port keeps its declared width; a test with an absurd frame size gets a small buffer
        // (its start must fail before anything is written).
        const int32_t width = port.width > 0 ? (port.width < 65536 ? port.width : 65536) : 0;
        signal.assign(static_cast<std::size_t>(width), 0.0);
        port.signal = signal.data();
    }
    WaveBlock(const WaveBlock&) = delete;
    WaveBlock& operator=(const WaveBlock&) = delete;
    ~WaveBlock() {
        // Release what a test left open.
        using namespace fromWaveFile;
        if (pWork[mmioHandle] != nullptr) riffClose(static_cast<RiffFile*>(pWork[mmioHandle]));
        for (int32_t slot : {frameBuffer, filePath, dataChunk, riffChunk}) std::free(pWork[slot]);
    }

    // Runs start; the error status ("" when healthy).
    std::string start() {
        block.methods.start(&block);
        return status();
    }
    // Runs outputs; the output port afterwards.
    std::vector<double> step() {
        block.methods.outputs(&block, 0);
        return signal;
    }
    std::string status() const { return root.errorStatus == nullptr ? "" : root.errorStatus; }
    bool slotsEmpty() const {
        for (void* slot : pWork) {
            if (slot != nullptr) return false;
        }
        return true;
    }

    std::vector<double> values;
    std::vector<double> nameCodes;
    ParamValue params[5]{};
    const ParamValue* paramPtrs[5]{};
    BlockRecord root{};
    BlockRecord block{};
    ModelInfo info{};
    OutputPort port{};
    std::vector<double> signal;
    int32_t iWork[fromWaveFile::intSlotCount]{};
    void* pWork[fromWaveFile::pointerSlotCount]{};
    double sampleTime = 0.0;
    double offsetTime = 0.0;
    int32_t taskId = 0;
};

}  // namespace waveBlock
