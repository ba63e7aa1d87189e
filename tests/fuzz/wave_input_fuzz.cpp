// libFuzzer target: arbitrary bytes as the input recording, through the wave input's start and
// frames and the RIFF reader (see waveProbe). Any check that does not hold aborts, so libFuzzer
// keeps the input. Built by tools/fuzz.sh with clang, AddressSanitizer and
// UndefinedBehaviorSanitizer.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "support/temp_root.h"
#include "support/wave_input_probe.h"

namespace {

// The folder of the input file, removed with it when the fuzzer exits.
std::unique_ptr<k9test::TempRoot> inputFolder;
std::string inputPath;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    inputFolder = std::make_unique<k9test::TempRoot>();
    inputPath = inputFolder->path("in.wav");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string failure = waveProbe::probeWaveInput(data, size, inputPath);
    if (!failure.empty()) {
        std::fprintf(stderr, "wave input check failed: %s\n", failure.c_str());
        std::abort();
    }
    return 0;
}
