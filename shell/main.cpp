// Entry point of kestrel9.
#include "model/kestrel9_model.h"
#include "platform/host_fs.h"
#include "shell/main_program.h"

int main(int argc, char** argv) {
    // A full disk (or a file size limit) must show as "Error writing ..." and status 1, not as
    // the process killed by a signal.
    hostIgnoreFileSizeSignal();
    return runMain(argc, argv, kestrel9Model);
}
