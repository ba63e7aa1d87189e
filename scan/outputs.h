// What a scan gives users: the result of each recording (kept as a small JSON file so that runs
// can resume and merge), its Raven selection table and Audacity labels, and the combined tables
// built from all results.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "scan/inputs.h"

namespace k9scan {

// One detection of one channel: a saved clip or a detection the overload guard held back whole,
// or a clip the engine failed to write completely.
struct Detection {
    int32_t selection = 0;    // from 1 within the recording and channel, in order of begin
    int64_t firstSample = 0;  // audio under the clip, in samples of the engine's 22,050 Hz
    int64_t endSample = 0;    // exclusive
    std::string status;       // "saved", "suppressed" or "failed"
    std::string clip;         // path relative to OUT; empty unless saved
};

// The engine's hourly mean level: the hour that ends at endSample (a multiple of 9690 frames).
struct Level {
    int64_t endSample = 0;
    double levelDb = 0.0;  // -inf for an hour of silence
};

// The scan of one channel (or the mix) of a recording.
struct ChannelResult {
    std::string channel;        // "1", "2", ... or "mix"
    std::string status;         // "done" or "failed"
    std::string message;        // empty or a sentence
    int64_t engineSamples = 0;  // samples the engine read (at 22,050 Hz)
    double seconds = 0.0;       // wall time of the engine run
    std::vector<Detection> detections;
    std::vector<Level> levels;
};

// Everything known about one recording after its scan (or its failure).
struct RecordingResult {
    std::string key;      // the `recording` column
    std::string path;     // the file scanned
    std::string folder;   // its outputs, relative to OUT ("" when it has none)
    std::string status;   // "done" when every channel is done, else "failed"
    std::string message;  // empty or a sentence (the recording's own problems)
    AudioInfo info;
    StartTime start;
    double seconds = 0.0;       // wall time of the whole recording's job
    std::string fingerprint;    // what the result was made from; another one means "do it again"
    bool reviewImages = false;  // its pictures for the review page were drawn
    std::vector<ChannelResult> channels;
    bool notYet = false;  // no result of this scan yet (a run stopped before it); not stored
};

// Reads and writes the JSON form of a result. readResult returns false (and leaves `result`
// unspecified) when the file is missing or not a complete result.
bool readResult(const std::filesystem::path& file, RecordingResult& result);
// Written under a temporary name and renamed, so that a reader never sees half a file.
bool writeResult(const std::filesystem::path& file, const RecordingResult& result,
                 std::string& problem);

// Seconds of a sample position of the engine's 22,050 Hz timeline, printed with 6 decimals.
std::string secondsText(int64_t sample);

// Writes the recording's Raven selection table and Audacity labels into `folder` (the folder of
// its outputs), named after the recording's file; clip paths in them are relative to `folder`.
bool writeRecordingTables(const std::filesystem::path& folder, const RecordingResult& result,
                          std::string& problem);

// The combined tables in `outDir`, rebuilt from `results` (in key order): detections.csv,
// recordings.csv and levels.csv, each written under a temporary name and renamed.
bool writeCombinedTables(const std::filesystem::path& outDir,
                         const std::vector<RecordingResult>& results, std::string& problem);

// One row of a CSV file (RFC 4180: fields with a comma, quote, CR or LF are quoted, quotes
// doubled), ended by CRLF.
std::string csvRow(const std::vector<std::string>& fields);

// The JSON text of `value` and a line end. Text that is not UTF-8 (a file name or a recorder's
// metadata in another character set) is written with U+FFFD in place of each bad byte, where
// nlohmann::json would throw.
std::string jsonText(const nlohmann::json& value, int indent);

// The whole of `file`, or "" when it cannot be read (missing, a folder, a read error).
std::string readWholeFile(const std::filesystem::path& file);

// Writes `text` to `file` under a temporary name in the same folder, then renames it. `synced`:
// the bytes reach the disk before the rename (off for files rebuilt from others, such as the
// review pictures, where a sync per file would cost more than redrawing them).
bool writeFileAtomically(const std::filesystem::path& file, const std::string& text,
                         std::string& problem, bool synced = true);

}  // namespace k9scan
