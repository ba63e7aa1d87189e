// The command line of kestrel9-scan.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace k9scan {

// Which channels of each recording are scanned.
struct ChannelChoice {
    enum class Kind { all, one, mix };
    Kind kind = Kind::all;
    int32_t channel = 0;       // Kind::one: numbered from 1
    std::string text() const;  // "all", "mix" or the number
};

struct ScanOptions {
    std::vector<std::string> inputs;
    std::string outDir = "kestrel9-out";
    int32_t jobs = 0;  // 0: the number of cores
    ChannelChoice channel;
    std::string filesFrom;  // "" when not given; "-" is standard input
    int32_t shardIndex = 0;
    int32_t shardCount = 1;
    bool list = false;
    std::optional<int32_t> utcOffsetMinutes;
    std::string utcOffsetText;
    double contextSeconds = 0.0;  // 0: no context excerpts
    bool redo = false;
    bool review = true;
    std::string merge;  // --merge OUT: rebuild the combined outputs of OUT
    std::string job;    // internal: run the one recording job described in this file
};

// What parsing gave: options to run with, or a text to print and the exit status.
struct ParsedCommandLine {
    ScanOptions options;
    bool exit = false;   // print `output` and exit with `status`
    int status = 0;      // 0 for --help and --version, 2 for a usage error
    std::string output;  // for standard output (help, version) or standard error (errors)
};

ParsedCommandLine parseCommandLine(int argc, const char* const* argv);

// The version of kestrel9-scan and of the engine it drives (one build).
extern const char* const scanVersion;

}  // namespace k9scan
