// The fuzz target's seed corpus and every input it once failed on, replayed through the same
// checks in the ordinary test build (and so under the sanitizers in CI).
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "support/temp_root.h"
#include "support/wave_input_probe.h"

namespace {

namespace fs = std::filesystem;

std::vector<fs::path> inputsIn(const fs::path& dir) {
    std::vector<fs::path> files;
    if (fs::is_directory(dir)) {
        for (const auto& entry : fs::directory_iterator(dir)) {
            if (entry.is_regular_file()) {
                files.push_back(entry.path());
            }
        }
    }
    return files;
}

TEST(FuzzInputs, SeedsAndRegressionsPassEveryCheck) {
    const fs::path fuzzDir = fs::path(KESTREL9_SOURCE_DIR) / "tests" / "fuzz";
    std::vector<fs::path> files = inputsIn(fuzzDir / "corpus");
    const std::vector<fs::path> regressions = inputsIn(fuzzDir / "regressions");
    files.insert(files.end(), regressions.begin(), regressions.end());
    ASSERT_GE(files.size(), 10u) << "the seed corpus is missing";

    const k9test::TempRoot dir;
    const std::string path = dir.path("in.wav");
    for (const fs::path& file : files) {
        std::ifstream in(file, std::ios::binary);
        const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)),
                                         std::istreambuf_iterator<char>());
        EXPECT_EQ(waveProbe::probeWaveInput(bytes.data(), bytes.size(), path), "") << file;
    }
}

}  // namespace
