// Entry point of kestrel9.
#include <cstdio>
#include <cstdlib>

#include "logging/detection_log.h"
#include "model/kestrel9_model.h"
#include "platform/host_fs.h"
#include "shell/main_program.h"

int main(int argc, char** argv) {
    // A full disk (or a file size limit) must show as "Error writing ..." and status 1, not as
    // the process killed by a signal.
    hostIgnoreFileSizeSignal();
    // A driving program (kestrel9-scan) asks for the exact positions of every clip and held-back
    // detection by naming a file here.
    const char* record = std::getenv("KESTREL9_DETECTIONS");
    if (record != nullptr && record[0] != '\0' && !detectionLogOpen(record, clipAudioDelay)) {
        std::fprintf(stderr, "Error opening detection record\n");
        return 1;
    }
    const int status = runMain(argc, argv, kestrel9Model);
    if (!detectionLogClose() && status == 0) {
        std::fprintf(stderr, "%s\n", detectionRecordError);
        return 1;
    }
    return status;
}
