// What a scan tells the user while it works: on a terminal one line on standard error, rewritten
// as recordings finish (recordings and hours of audio done of the total, speed as a multiple of
// real time, time left); otherwise one line per finished recording. And the summary at the end.
#pragma once

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "scan/outputs.h"

namespace k9scan {

class Progress {
public:
    // `recordings` and `audioSeconds` are what this run will scan.
    Progress(std::FILE* stream, bool terminal, int recordings, double audioSeconds);
    // A recording finished (done or failed).
    void finished(const RecordingResult& result);
    // Ends the terminal line before other output.
    void close();

private:
    void drawLine();

    std::FILE* stream;
    bool terminal;
    int total;
    double totalSeconds;
    int done = 0;
    double doneSeconds = 0.0;
    std::chrono::steady_clock::time_point started;
    bool lineOpen = false;
};

// Why a recording failed: its own message and that of each failed channel.
std::string failureReason(const RecordingResult& result);

// "1 h 02 min", "4 min 05 s", "12 s".
std::string durationText(double seconds);

// The summary of a run over `results`: recordings done, failed and not scanned yet (`skipped` of
// them were done before this run), hours of audio, detections, saved and suppressed, then each
// failure with its reason, the first twenty of those not scanned yet (a run stopped early would
// list thousands), and each file or folder of the INPUTs that was not scanned at all
// (`notScanned`).
std::string summaryText(const std::vector<RecordingResult>& results, double wallSeconds,
                        int skipped = 0, const std::vector<std::string>& notScanned = {});

}  // namespace k9scan
