// libFuzzer target: arbitrary bytes as the input recording, through the wave input's start and
// frames and the RIFF reader (see waveProbe). Any check that does not hold aborts, so libFuzzer
// keeps the input. Built by tools/fuzz.sh with clang, AddressSanitizer and
// UndefinedBehaviorSanitizer.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <unistd.h>

#include "support/wave_input_probe.h"

namespace {

std::string inputPath;
std::string inputDir;

void removeInput() {
    unlink(inputPath.c_str());
    rmdir(inputDir.c_str());
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    char dir[] = "/tmp/k9fuzzXXXXXX";
    if (mkdtemp(dir) == nullptr) {
        std::perror("mkdtemp");
        std::abort();
    }
    inputDir = dir;
    inputPath = inputDir + "/in.wav";
    std::atexit(removeInput);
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
