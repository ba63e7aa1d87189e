/*
 * Reports a scan's progress on one stream. The constructor takes the totals and the start time.
 * Each call to finished adds one recording and its audio, then either redraws a single terminal
 * line in place, with failures printed above it, or prints one line for that recording. close ends
 * an open terminal line so that later output starts on a line of its own. summaryText totals a
 * whole run's results into the closing text, using failureReason and durationText as the progress
 * lines do.
 */
#include "scan/progress.h"

#include <cmath>

namespace k9scan {

Progress::Progress(std::FILE* stream, bool terminal, int recordings, double audioSeconds)
    : stream(stream),
      terminal(terminal),
      total(recordings),
      totalSeconds(audioSeconds),
      started(std::chrono::steady_clock::now()) {
    // With no recordings nothing is drawn at the start, though finished still draws the line on a
    // terminal.
    if (terminal && total > 0) {
        drawLine();
    }
}

std::string failureReason(const RecordingResult& result) {
    std::string reason = result.message;
    for (const ChannelResult& c : result.channels) {
        if (c.status != "done" && !c.message.empty()) {
            // The separator goes only between parts: a recording with no message and two failed
            // channels gives "channel 1: x; channel 2: y". Channels that are done, or that have no
            // message, add nothing.
            reason += (reason.empty() ? "" : "; ") + ("channel " + c.channel + ": ") + c.message;
        }
    }
    return reason;
}

std::string durationText(double seconds) {
    // Negative times count as 0, and the rest round to whole seconds. For example 3725.4 s becomes
    // 3725, which prints as 1 h 02 min (3725 / 3600 = 1 and 3725 / 60 % 60 = 2); the seconds are
    // dropped.
    const long long s = std::llround(seconds < 0 ? 0 : seconds);
    char text[48];
    if (s >= 3600) {
        std::snprintf(text, sizeof text, "%lld h %02lld min", s / 3600, s / 60 % 60);
    } else if (s >= 60) {
        std::snprintf(text, sizeof text, "%lld min %02lld s", s / 60, s % 60);
    } else {
        std::snprintf(text, sizeof text, "%lld s", s);
    }
    return text;
}

void Progress::drawLine() {
    const double elapsed =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    // Speed is seconds of audio scanned per second of wall time, so 7200 s of audio in 60 s is
    // 120x. Until some audio is done the speed is 0 and the time left stays "-".
    const double speed = elapsed > 0.0 ? doneSeconds / elapsed : 0.0;
    std::string eta = "-";
    if (speed > 0.0) {
        // The rest of the audio is assumed to go at the speed so far: 3600 s left at 120x gives 30
        // s.
        eta = durationText((totalSeconds - doneSeconds) / speed);
    }
    // \r goes back to the start of the line and \033[K clears it, so each draw replaces the last
    // instead of adding a line.
    std::fprintf(stream, "\r\033[K%d/%d recordings, %.2f/%.2f h of audio, %.0fx real time, %s left",
                 done, total, doneSeconds / 3600.0, totalSeconds / 3600.0, speed, eta.c_str());
    std::fflush(stream);
    // The cursor now sits at the end of an unfinished line, which close has to end.
    lineOpen = true;
}

void Progress::finished(const RecordingResult& result) {
    ++done;
    doneSeconds += result.info.seconds();
    // On a terminal the counts appear only in the redrawn line. Otherwise each recording gets a
    // line of its own.
    if (terminal) {
        if (result.status != "done") {
            // Failures stay visible above the progress line.
            std::fprintf(stream, "\r\033[Kfailed: %s: %s\n", result.key.c_str(),
                         failureReason(result).c_str());
        }
        drawLine();
        return;
    }
    int64_t saved = 0;
    int64_t suppressed = 0;
    for (const ChannelResult& c : result.channels) {
        for (const Detection& d : c.detections) {
            // Only detections with status saved or suppressed are counted; any other status adds
            // to neither.
            saved += d.status == "saved" ? 1 : 0;
            suppressed += d.status == "suppressed" ? 1 : 0;
        }
    }
    const std::string reason = failureReason(result);
    if (result.status == "done") {
        std::fprintf(
            stream, "[%d/%d] done %s: %.1f s of audio, %lld saved, %lld suppressed (%.1f s)\n",
            done, total, result.key.c_str(), result.info.seconds(), static_cast<long long>(saved),
            static_cast<long long>(suppressed), result.seconds);
    } else {
        std::fprintf(stream, "[%d/%d] failed %s: %s\n", done, total, result.key.c_str(),
                     reason.c_str());
    }
    std::fflush(stream);
}

// Writes the newline only when a line was drawn since the last close, so a second call, or a call
// when not on a terminal, prints nothing.
void Progress::close() {
    if (lineOpen) {
        std::fprintf(stream, "\n");
        std::fflush(stream);
        lineOpen = false;
    }
}

std::string summaryText(const std::vector<RecordingResult>& results, double wallSeconds,
                        int skipped, const std::vector<std::string>& notScanned) {
    int doneCount = 0;
    double audio = 0.0;
    int64_t detections = 0;
    int64_t saved = 0;
    int64_t suppressed = 0;
    std::string failures;
    int failed = 0;
    int notYet = 0;
    constexpr int notYetListed = 20;
    std::string notYetList;
    for (const RecordingResult& r : results) {
        // Each result falls into exactly one group: anything neither done nor flagged notYet
        // counts as failed.
        if (r.status == "done") {
            ++doneCount;
        } else if (r.notYet) {
            // Listed up to a point: a run stopped early would list thousands.
            if (++notYet <= notYetListed) {
                notYetList += "  " + r.key + ": not scanned yet\n";
            }
        } else {
            ++failed;
            failures += "  " + r.key + ": " + failureReason(r) + "\n";
        }
        // Audio and detections are summed over every result, failed and not-yet-scanned ones
        // included.
        audio += r.info.seconds();
        for (const ChannelResult& c : r.channels) {
            for (const Detection& d : c.detections) {
                ++detections;
                saved += d.status == "saved" ? 1 : 0;
                suppressed += d.status == "suppressed" ? 1 : 0;
            }
        }
    }
    char line[320];
    const std::string notYetText =
        notYet > 0 ? ", " + std::to_string(notYet) + " not scanned yet" : std::string();
    std::snprintf(line, sizeof line,
                  "%d recordings done, %d failed%s; %.2f h of audio in %s; %lld detections: %lld "
                  "saved, %lld suppressed\n",
                  doneCount, failed, notYetText.c_str(), audio / 3600.0,
                  durationText(wallSeconds).c_str(), static_cast<long long>(detections),
                  static_cast<long long>(saved), static_cast<long long>(suppressed));
    std::string text = line;
    if (skipped > 0) {
        text += std::to_string(skipped) +
                " of them were done before this run and not scanned "
                "again (--redo scans them again)\n";
    }
    if (failed > 0) {
        text += "failed:\n" + failures;
    }
    if (notYet > 0) {
        text += "not scanned yet (run the scan, or its unfinished shards, again):\n" + notYetList;
        // With 25 not scanned yet, 20 are listed and the text adds "... and 5 more".
        if (notYet > notYetListed) {
            text += "  ... and " + std::to_string(notYet - notYetListed) + " more\n";
        }
    }
    if (!notScanned.empty()) {
        text += "not scanned:\n";
        for (const std::string& problem : notScanned) {
            text += "  " + problem + "\n";
        }
    }
    return text;
}

}  // namespace k9scan
