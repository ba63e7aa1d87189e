// Running the engine, kestrel9, over one prepared input: a drive root of its own with the input
// at "My Recordings/Soundfile.wav", a final time that covers the whole input and the silence
// after it that every detection starting in it needs, and the detection record; then reading
// back its clips, its record and its hourly levels.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "scan/outputs.h"

namespace k9scan {

// The engine beside the running program (or $KESTREL9_ENGINE when set).
std::filesystem::path enginePath();

// Seconds of signal the engine must run for an input of `samples` samples: the input, then
// enough silence that a detection starting at its last sample is saved (a pulse of at most 8820
// samples stretched by 3000, the filter's and envelope's delays, and the frame that saves it).
double engineFinalTime(int64_t samples);

// What one engine run gave.
struct EngineOutcome {
    bool ok = false;
    std::string message;  // why it failed: the engine's own message, or the system's reason
    double seconds = 0.0;
    struct Clip {
        int64_t first = 0;
        int64_t end = 0;
        std::string status;  // "saved", "suppressed", or "failed" (the file is missing or short)
        std::string file;    // the clip's file name in the clips folder; empty when suppressed
    };
    std::vector<Clip> clips;  // in the engine's order
    std::vector<Level> levels;
};

// Makes the drive root `root` (which must not exist) holding `input` (linked when `link`, else
// moved there) and runs the engine over its first `samples` samples. The clips stay in
// root/temp/calls.
EngineOutcome runEngine(const std::filesystem::path& engine, const std::filesystem::path& root,
                        const std::filesystem::path& input, bool link, int64_t samples);

// The clips folder of a drive root.
std::filesystem::path clipsFolder(const std::filesystem::path& root);

// The hourly levels in the text of an engine log: the line written at the start of the run is
// skipped, line k after it ends the hour at k x 9690 frames. Only hours that end within the
// input's `samples` samples are kept: the engine runs on over silence after the input.
std::vector<Level> levelsFromLog(const std::string& logText, int64_t samples);

// The lines of a detection record; false with `problem` set on a malformed line.
bool parseDetectionRecord(const std::string& text, std::vector<EngineOutcome::Clip>& clips,
                          std::string& problem);

}  // namespace k9scan
