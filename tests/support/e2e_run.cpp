/*
 * Runs a program as a child process in a given root and collects how it ended. runProgram forks.
 * The child enters the root, sets KESTREL9_ROOT, sends standard output and error to .stdout and
 * .stderr files in the root, optionally sets a file-size limit, and then execs the program. The
 * parent polls until the child exits or the timeout passes, then reads both files with
 * readTextFile and deletes them.
 */
#include "support/e2e_run.h"

#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace fs = std::filesystem;

namespace k9e2e {

std::string readTextFile(const std::string& path) {
    // An unopened stream leaves the text empty, so a missing file yields "".
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

RunResult runProgram(const std::string& program, const std::vector<std::string>& args,
                     const std::string& root, double timeoutSeconds, int64_t fileSizeLimit) {
    RunResult result;
    // Both capture files sit in the root itself, so two runs sharing one root at the same time
    // would overwrite each other's output.
    const std::string outPath = root + "/.stdout";
    const std::string errPath = root + "/.stderr";
    const auto started = std::chrono::steady_clock::now();
    // Unwritten output of this process would otherwise be written again by the child.
    std::fflush(nullptr);
    const pid_t child = fork();
    if (child == 0) {
        // A failed setup step ends the child with status 127, and so does a failed execv below.
        // The parent then sees an ordinary exit with status 127.
        if (chdir(root.c_str()) != 0 || setenv("KESTREL9_ROOT", root.c_str(), 1) != 0 ||
            std::freopen(outPath.c_str(), "w", stdout) == nullptr ||
            std::freopen(errPath.c_str(), "w", stderr) == nullptr) {
            // _exit skips atexit handlers and does not flush the stdio buffers copied from the
            // parent.
            _exit(127);
        }
        if (fileSizeLimit >= 0) {
            // An ignored SIGXFSZ would be inherited through exec and hide a program that dies of
            // it.
            const rlimit limit{static_cast<rlim_t>(fileSizeLimit),
                               static_cast<rlim_t>(fileSizeLimit)};
            if (signal(SIGXFSZ, SIG_DFL) == SIG_ERR || setrlimit(RLIMIT_FSIZE, &limit) != 0) {
                _exit(127);
            }
        }
        std::vector<char*> argv;
        // argv[0] is the program path. The pointers refer into program and args, which stay alive
        // until execv replaces the process.
        argv.push_back(const_cast<char*>(program.c_str()));
        for (const std::string& a : args) {
            argv.push_back(const_cast<char*>(a.c_str()));
        }
        argv.push_back(nullptr);
        execv(program.c_str(), argv.data());
        _exit(127);
    }
    int status = 0;
    pid_t done = 0;
    // If fork failed, child is -1 and this loop is skipped, so the result keeps status -1 and
    // termSignal 0. Otherwise the parent polls every 2 ms.
    while (child > 0 && (done = waitpid(child, &status, WNOHANG)) == 0) {
        const double elapsed =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        if (elapsed > timeoutSeconds) {
            kill(child, SIGKILL);
            waitpid(child, &status, 0);
            // Setting done to -1 keeps status at -1 after a timeout, while the WIFSIGNALED branch
            // below records SIGKILL as termSignal.
            done = -1;
            break;
        }
        usleep(2000);
    }
    if (done == child && WIFEXITED(status)) {
        result.status = WEXITSTATUS(status);
    } else if (WIFSIGNALED(status)) {
        result.termSignal = WTERMSIG(status);
    }
    result.seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    result.out = readTextFile(outPath);
    result.err = readTextFile(errPath);
    std::remove(outPath.c_str());
    std::remove(errPath.c_str());
    return result;
}

}  // namespace k9e2e
