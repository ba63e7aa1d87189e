// Running a scan: the plan of recordings and what each needs, one job per recording in a process
// of its own (so that a crash or a bad file never stops another), side by side, resumable; and
// the merge that rebuilds the combined outputs from the recordings done.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "scan/inputs.h"
#include "scan/options.h"
#include "scan/outputs.h"

namespace k9scan {

// Where a scan keeps its state under OUT: the per-recording results that say what is done, the
// plan of the last run, and the work folders of jobs under way.
std::filesystem::path stateFolder(const std::filesystem::path& outDir);
std::filesystem::path resultFile(const std::filesystem::path& outDir, const std::string& key);

// One recording of the plan and what will be done with it.
struct PlannedRecording {
    std::string key;
    std::string path;
    std::string folder;   // its outputs, relative to OUT
    bool inShard = true;  // scanned by this run (else only listed, for the merge)
    std::string problem;  // why it cannot be scanned (unreadable, a triggered file, ...)
    AudioInfo info;
    StartTime start;
    std::vector<std::string> channels;  // "1", "2", ... or "mix"
    std::string fingerprint;
};

// Entry points of the program: a scan, a merge of OUT, and the job of one recording (run by the
// scan in a child process). Each returns the exit status.
int runScan(const ScanOptions& options);
int runMerge(const ScanOptions& options);
int runJob(const std::string& jobFile);

}  // namespace k9scan
