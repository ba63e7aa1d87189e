// Running the built kestrel9 program the way a user does: in a drive root (a k9test::TempRoot with
// "My Recordings" and "temp/calls"), with KESTREL9_ROOT pointing at it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace k9e2e {

struct RunResult {
    int status = -1;     // exit status, or -1 when the program did not exit normally (or timed out)
    int termSignal = 0;  // the signal that ended the program, 0 when it exited
    std::string out;
    std::string err;
    double seconds = 0.0;  // wall-clock run time
};

inline constexpr int64_t noFileSizeLimit = -1;

// Runs `program` with `args` in `root` (as its current directory and KESTREL9_ROOT); a run
// still going after timeoutSeconds is killed. A fileSizeLimit of 0 or more bytes is set as the
// child's RLIMIT_FSIZE (its standard output and error files count too), with SIGXFSZ at its
// default action, so that a program which does not ignore the signal is killed by it.
RunResult runProgram(const std::string& program, const std::vector<std::string>& args,
                     const std::string& root, double timeoutSeconds = 300.0,
                     int64_t fileSizeLimit = noFileSizeLimit);

#ifdef KESTREL9_BINARY
// Runs the built kestrel9 with `args` in `root` (KESTREL9_BINARY is defined for each test).
inline RunResult runKestrel9(const std::vector<std::string>& args, const std::string& root,
                             double timeoutSeconds = 300.0,
                             int64_t fileSizeLimit = noFileSizeLimit) {
    return runProgram(KESTREL9_BINARY, args, root, timeoutSeconds, fileSizeLimit);
}
#endif

// The whole content of a text file ("" when missing).
std::string readTextFile(const std::string& path);

}  // namespace k9e2e
