#include "model/detection_runs.h"

#include "blocks/run_scan.h"
#include "logging/detection_log.h"

namespace {

// The run of detection samples still on at the end of the last frame, if any, and whether any
// of its samples passed the guard. Positions count samples of the detection stream.
struct OpenRun {
    bool open = false;
    bool passed = false;
    int64_t start = 0;
};

OpenRun run;
int64_t frameStart = 0;  // stream position of the next frame's first sample

}  // namespace

void resetDetectionRuns() {
    run = OpenRun{};
    frameStart = 0;
}

bool followDetectionRuns(const double* detection, const double* clipTrigger, int32_t frameSize,
                         int32_t bufferSize) {
    bool written = true;
    int32_t k = 0;
    while (k < frameSize) {
        if (!run.open) {
            k = firstNonZero(detection, k, frameSize);
            if (k == frameSize) {
                break;
            }
            run = OpenRun{true, false, frameStart + k};
        }
        int32_t end = k;
        while (end < frameSize && detection[end] != 0.0) {
            ++end;
        }
        if (!run.passed) {
            run.passed = firstNonZero(clipTrigger, k, end) < end;
        }
        if (end == frameSize) {
            break;  // still on: followed into the next frame
        }
        if (!run.passed) {
            // Clip & Save saves a run in the step whose newest frame holds its end, from a buffer
            // that reaches bufferSize - frameSize samples before that frame.
            const int64_t stop = frameStart + end;
            const int64_t bufferStart = stop / frameSize * frameSize - (bufferSize - frameSize);
            written =
                detectionLogSuppressed(run.start > bufferStart ? run.start : bufferStart, stop) &&
                written;
        }
        run.open = false;
        k = end;
    }
    frameStart += frameSize;
    return written;
}
