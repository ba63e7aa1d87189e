#include "scan/engine_run.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <limits>
#include <sstream>

#include "scan/conversion.h"
#include "scan/outputs.h"

namespace fs = std::filesystem;

namespace k9scan {

namespace {

constexpr int64_t frameSamples = 8192;
constexpr int64_t framesPerHour = 9690;
// The longest a detection can go on after the last sample of the input: the longest pulse and
// its stretch, plus the filter (100 taps) and the envelope (2000 samples) still ringing.
constexpr int64_t longestTail = 8820 + 3001 + 100 + 2000;

// The engine's messages without their line ends.
std::string trimmed(std::string text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) {
        text.pop_back();
    }
    for (char& c : text) {
        if (c == '\n') {
            c = ' ';
        }
    }
    return text;
}

// Runs `engine finalTime` in `root` with the detection record at `record`. What the engine
// prints goes into `said` through a pipe, not a file, so that its message survives a full disk.
// Returns the wait status, or -1 when it could not be started.
int runProcess(const fs::path& engine, const fs::path& root, const std::string& finalTime,
               const fs::path& record, std::string& said, std::string& startProblem) {
    const std::string engineText = engine.string();
    const std::string rootText = root.string();
    const std::string recordText = record.string();
    int output[2];
    if (pipe2(output, O_CLOEXEC) != 0) {
        startProblem = std::string("cannot start a process: ") + std::strerror(errno);
        return -1;
    }
    const pid_t pid = fork();
    if (pid < 0) {
        startProblem = std::string("cannot start a process: ") + std::strerror(errno);
        close(output[0]);
        close(output[1]);
        return -1;
    }
    if (pid == 0) {
        prctl(PR_SET_PDEATHSIG, SIGKILL);  // the engine goes when its job goes
        const int in = open("/dev/null", O_RDONLY);
        if (in < 0 || dup2(output[1], 1) < 0 || dup2(output[1], 2) < 0 || dup2(in, 0) < 0 ||
            chdir(rootText.c_str()) != 0) {
            _exit(126);
        }
        setenv("KESTREL9_ROOT", rootText.c_str(), 1);
        setenv("KESTREL9_DETECTIONS", recordText.c_str(), 1);
        execl(engineText.c_str(), engineText.c_str(), finalTime.c_str(),
              static_cast<char*>(nullptr));
        std::fprintf(stderr, "cannot run %s: %s\n", engineText.c_str(), std::strerror(errno));
        _exit(127);
    }
    close(output[1]);
    // Until the engine ends and the pipe closes; a few lines at most, kept up to 64 KiB.
    char buffer[4096];
    for (;;) {
        const ssize_t got = read(output[0], buffer, sizeof buffer);
        if (got > 0) {
            said.append(buffer, static_cast<size_t>(got));
            if (said.size() > 65536) {
                said.resize(65536);
            }
        } else if (got == 0 || errno != EINTR) {
            break;
        }
    }
    close(output[0]);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) {
            startProblem = std::string("lost the engine process: ") + std::strerror(errno);
            return -1;
        }
    }
    return status;
}

// True when the clip file holds a complete 16-bit mono wave of `samples` samples.
bool clipComplete(const fs::path& file, int64_t samples) {
    std::error_code ec;
    const auto size = fs::file_size(file, ec);
    return !ec && static_cast<int64_t>(size) == 44 + 2 * samples;
}

}  // namespace

fs::path enginePath() {
    if (const char* forced = std::getenv("KESTREL9_ENGINE"); forced != nullptr && *forced != '\0') {
        return forced;
    }
    std::error_code ec;
    const fs::path self = fs::read_symlink("/proc/self/exe", ec);
    return ec ? fs::path("kestrel9") : self.parent_path() / "kestrel9";
}

double engineFinalTime(int64_t samples) {
    // Whole frames, plus one, so that the step whose newest frame holds the end of the longest
    // possible detection runs; the engine then runs one step more.
    const int64_t frames = (samples + longestTail) / frameSamples + 2;
    return std::ceil(static_cast<double>(frames * frameSamples) / engineRate);
}

fs::path clipsFolder(const fs::path& root) {
    return root / "temp" / "calls";
}

std::vector<Level> levelsFromLog(const std::string& logText, int64_t samples) {
    std::vector<Level> levels;
    std::istringstream lines(logText);
    std::string line;
    int64_t index = 0;
    while (std::getline(lines, line)) {
        if (index++ == 0) {
            continue;  // the line of the run's start: the empty hour before it
        }
        // "Tue Mar 05 14:07:09 2024 -4.250000000000000e+001 ": the value follows the date.
        const std::string value = line.size() > 25 ? line.substr(25) : "";
        double db = -std::numeric_limits<double>::infinity();
        if (value.find("#INF") == std::string::npos) {
            db = std::strtod(value.c_str(), nullptr);
        } else if (value[0] != '-') {
            db = std::numeric_limits<double>::infinity();
        }
        const int64_t end = (index - 1) * framesPerHour * frameSamples;
        if (end <= samples) {
            levels.push_back(Level{end, db});
        }
    }
    return levels;
}

bool parseDetectionRecord(const std::string& text, std::vector<EngineOutcome::Clip>& clips,
                          std::string& problem) {
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream fields(line);
        std::string status, first, end, file;
        std::getline(fields, status, '\t');
        std::getline(fields, first, '\t');
        std::getline(fields, end, '\t');
        std::getline(fields, file);
        char* firstEnd = nullptr;
        char* endEnd = nullptr;
        EngineOutcome::Clip clip;
        clip.status = status;
        clip.first = std::strtoll(first.c_str(), &firstEnd, 10);
        clip.end = std::strtoll(end.c_str(), &endEnd, 10);
        clip.file = file;
        const bool numbers = !first.empty() && *firstEnd == '\0' && !end.empty() && *endEnd == '\0';
        const bool known =
            (status == "saved" && !file.empty()) || (status == "suppressed" && file.empty());
        if (!numbers || !known || clip.end <= clip.first) {
            problem = "the engine's detection record has a malformed line: \"" + line + "\"";
            return false;
        }
        clips.push_back(clip);
    }
    return true;
}

EngineOutcome runEngine(const fs::path& engine, const fs::path& rootGiven, const fs::path& input,
                        bool link, int64_t samples) {
    EngineOutcome outcome;
    std::error_code ec;
    const fs::path root = fs::absolute(rootGiven, ec);
    const fs::path recordings = root / "My Recordings";
    fs::create_directories(recordings, ec);
    if (!ec) {
        fs::create_directories(clipsFolder(root), ec);
    }
    const fs::path soundFile = recordings / "Soundfile.wav";
    if (!ec) {
        if (link) {
            fs::create_symlink(fs::absolute(input), soundFile, ec);
        } else {
            fs::rename(input, soundFile, ec);
        }
    }
    if (ec) {
        outcome.message = "cannot prepare the engine's folder " + root.string() + ": " +
                          ec.message() + " (is the output folder writable and not full?)";
        return outcome;
    }

    char finalTime[32];
    std::snprintf(finalTime, sizeof finalTime, "%.0f", engineFinalTime(samples));
    const fs::path record = root / "detections.txt";
    std::string startProblem;
    std::string said;
    const auto started = std::chrono::steady_clock::now();
    const int status = runProcess(engine, root, finalTime, record, said, startProblem);
    outcome.seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    if (status == -1) {
        outcome.message = startProblem;
        return outcome;
    }

    const std::string err = trimmed(said);
    std::string problem;
    bool recordRead = parseDetectionRecord(readWholeFile(record), outcome.clips, problem);
    if (!fs::exists(record, ec)) {
        recordRead = false;
        problem = "the engine " + engine.string() +
                  " wrote no detection record (an older "
                  "kestrel9?): use the kestrel9 built with this kestrel9-scan";
    }
    // Every clip file the engine left must be one the record names: a clip the tables do not
    // list would be lost to the user.
    size_t clipFiles = 0;
    for (const auto& entry : fs::directory_iterator(clipsFolder(root), ec)) {
        clipFiles += entry.path().filename() != "LogSwisk.txt" ? 1 : 0;
    }
    size_t named = 0;
    for (const EngineOutcome::Clip& clip : outcome.clips) {
        named += clip.file.empty() ? 0 : 1;
    }
    if (recordRead && clipFiles != named) {
        recordRead = false;
        problem = "the engine saved " + std::to_string(clipFiles) + " clips but its record names " +
                  std::to_string(named) + "; the clips are kept, run the scan again";
    }
    outcome.levels = levelsFromLog(readWholeFile(clipsFolder(root) / "LogSwisk.txt"), samples);
    for (EngineOutcome::Clip& clip : outcome.clips) {
        if (clip.status == "saved" &&
            !clipComplete(clipsFolder(root) / clip.file, clip.end - clip.first)) {
            clip.status = "failed";
        }
    }

    if (WIFSIGNALED(status)) {
        outcome.message = std::string("the engine was stopped by signal ") +
                          std::to_string(WTERMSIG(status)) + " (" + strsignal(WTERMSIG(status)) +
                          ")" + (err.empty() ? "" : ": " + err);
    } else if (WEXITSTATUS(status) == 127 || WEXITSTATUS(status) == 126) {
        outcome.message = err.empty() ? "the engine " + engine.string() + " could not be run" : err;
        outcome.message += " (build it beside kestrel9-scan, or name it with KESTREL9_ENGINE)";
    } else if (WEXITSTATUS(status) != 0) {
        outcome.message = "the engine stopped with \"" + (err.empty() ? "no message" : err) +
                          "\" (status " + std::to_string(WEXITSTATUS(status)) + ")";
        // Its messages about the clips, the log and the record are about the output folder.
        for (const char* output :
             {"Error creating", "Error writing", "Error opening log", "Error opening detection"}) {
            if (err.rfind(output, 0) == 0) {
                outcome.message +=
                    ": the output folder is full or cannot be written; free "
                    "some space (or make it writable) and scan again";
                break;
            }
        }
    } else if (!recordRead) {
        outcome.message = problem;
    } else {
        outcome.ok = true;
        for (const EngineOutcome::Clip& clip : outcome.clips) {
            if (clip.status == "failed") {
                outcome.ok = false;
                outcome.message = "the clip " + clip.file + " is missing or incomplete";
            }
        }
    }
    return outcome;
}

}  // namespace k9scan
