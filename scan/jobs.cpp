#include "scan/jobs.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cinttypes>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <set>

#include <sndfile.h>
#include <soxr.h>
#include <nlohmann/json.hpp>

#include "scan/conversion.h"
#include "scan/engine_run.h"
#include "scan/progress.h"
#include "scan/review.h"

namespace fs = std::filesystem;
using nlohmann::json;

namespace k9scan {

namespace {

// FNV-1a, 64 bits: names work folders and fingerprints the engine.
uint64_t fnv1a(const void* data, size_t size, uint64_t hash = 0xcbf29ce484222325ull) {
    const auto* bytes = static_cast<const unsigned char*>(data);
    for (size_t i = 0; i < size; ++i) {
        hash = (hash ^ bytes[i]) * 0x100000001b3ull;
    }
    return hash;
}

std::string hex64(uint64_t value) {
    char text[20];
    std::snprintf(text, sizeof text, "%016" PRIx64, value);
    return text;
}

// The engine's identity: a hash of its program file, so that a changed engine redoes every
// recording.
std::string engineIdentity(const fs::path& engine) {
    std::ifstream in(engine, std::ios::binary);
    if (!in) {
        return "missing";
    }
    uint64_t hash = 0xcbf29ce484222325ull;
    char buffer[1 << 16];
    while (in) {
        in.read(buffer, sizeof buffer);
        hash = fnv1a(buffer, static_cast<size_t>(in.gcount()), hash);
    }
    return hex64(hash);
}

fs::path workFolder(const fs::path& outDir, const std::string& key) {
    return stateFolder(outDir) / "work" / hex64(fnv1a(key.data(), key.size()));
}

std::string nowIso() {
    const std::time_t now = std::time(nullptr);
    std::tm utc{};
    gmtime_r(&now, &utc);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
    return text;
}

// What a recording's outputs depend on besides its audio: the program, the engine and the
// options that change tables or files. Another value means its result is stale.
std::string fingerprintOf(const std::string& path, const std::string& engineId,
                          const ScanOptions& options) {
    std::error_code ec;
    struct stat info {};
    const bool known = stat(path.c_str(), &info) == 0;
    const json j = {
        {"scanner", scanVersion},
        {"engine", engineId},
        {"channel", options.channel.text()},
        {"context", options.contextSeconds},
        {"utcOffset", options.utcOffsetMinutes ? json(*options.utcOffsetMinutes) : json(nullptr)},
        {"file", fs::weakly_canonical(path, ec).string()},
        {"size", known ? static_cast<int64_t>(info.st_size) : -1},
        {"modified",
         known ? static_cast<int64_t>(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec
               : -1},
    };
    return j.dump(-1, ' ', false, json::error_handler_t::replace);
}

// The channels a recording of `channels` channels is scanned in, or a problem.
std::vector<std::string> channelsToScan(const ChannelChoice& choice, int32_t channels,
                                        std::string& problem) {
    switch (choice.kind) {
    case ChannelChoice::Kind::mix:
        return {"mix"};
    case ChannelChoice::Kind::one:
        if (choice.channel > channels) {
            problem = "it has " + std::to_string(channels) + " channel" +
                      (channels == 1 ? "" : "s") + ", so there is no channel " +
                      std::to_string(choice.channel) +
                      " to scan (choose another --channel, or all or mix)";
            return {};
        }
        return {std::to_string(choice.channel)};
    case ChannelChoice::Kind::all:
        break;
    }
    std::vector<std::string> list;
    for (int32_t c = 1; c <= channels; ++c) {
        list.push_back(std::to_string(c));
    }
    return list;
}

// The folder of a channel's clips relative to the recording's folder: none for a mono recording
// or the mix, "chN" otherwise.
std::string channelSubfolder(const std::string& channel, int32_t channels) {
    return channel == "mix" || channels <= 1 ? "" : "ch" + channel;
}

// What the scan itself writes at the top of OUT: no recording's outputs may go there.
const std::set<std::string> topOfOut = {"review",         "review.html", "detections.csv",
                                        "recordings.csv", "levels.csv",  "run.json"};

// Output folders relative to OUT: the key without its extension; the key itself where two
// recordings would share that folder, or where it would hold the folder of another recording
// (a.wav beside a folder a/ of recordings), since a recording's folder is replaced whole when it
// is scanned again.
std::map<std::string, std::string> outputFolders(const std::vector<Recording>& recordings) {
    std::map<std::string, int> uses;
    std::set<std::string> parents;  // every folder that holds a recording, at any depth
    auto stemmed = [](const std::string& key) {
        const fs::path p(key);
        return (p.parent_path() / p.stem()).generic_string();
    };
    for (const Recording& r : recordings) {
        ++uses[stemmed(r.key)];
        for (fs::path p = fs::path(r.key).parent_path(); !p.empty(); p = p.parent_path()) {
            parents.insert(p.generic_string());
        }
    }
    std::map<std::string, std::string> folders;
    for (const Recording& r : recordings) {
        std::string folder = stemmed(r.key);
        if (uses[folder] > 1 || parents.count(folder) > 0) {
            folder = r.key;
        }
        while (parents.count(folder) > 0) {
            folder += ".out";
        }
        const size_t slash = folder.find('/');
        const std::string top = folder.substr(0, slash);
        if (topOfOut.count(top) > 0) {
            folder = top + ".out" + (slash == std::string::npos ? "" : folder.substr(slash));
        }
        folders[r.key] = folder;
    }
    return folders;
}

// One line of --list for a planned recording.
std::string listLine(const PlannedRecording& p, bool done) {
    if (!p.problem.empty()) {
        return p.key + "\trefused: " + p.problem;
    }
    const AudioInfo& a = p.info;
    char head[256];
    std::snprintf(head, sizeof head, "%s/%s\t%d Hz\t%d ch\t%d bit\t%.3f s", a.format.c_str(),
                  a.encoding.c_str(), a.sampleRate, a.channels, a.bits, a.seconds());
    std::string start =
        p.start.known() ? isoTime(p.start, 0.0) + " (" + p.start.source + ")" : "start unknown";
    std::string action;
    if (done) {
        action = "done already (--redo scans it again)";
    } else if (a.native && p.channels.size() == 1 && p.channels[0] == "1") {
        action = "scan as it is";
    } else {
        action = "scan ";
        for (size_t i = 0; i < p.channels.size(); ++i) {
            action += (i ? ", " : "") + (p.channels[i] == "mix" ? std::string("the mix")
                                                                : "channel " + p.channels[i]);
        }
        action += a.sampleRate == engineRate
                      ? " (to 16 bits)"
                      : " (resampled from " + std::to_string(a.sampleRate) + " Hz)";
    }
    std::string line = p.key + "\t" + head + "\t" + start + "\t" + action;
    if (!a.note.empty()) {
        line += "\tnote: " + a.note;
    }
    if (!p.start.note.empty()) {
        line += "\tnote: " + p.start.note;
    }
    return line;
}

json plannedToJson(const PlannedRecording& p) {
    return {{"recording", p.key}, {"path", p.path}, {"folder", p.folder}};
}

// A result for a recording that could not be scanned at all.
RecordingResult failedResult(const PlannedRecording& p, const std::string& message) {
    RecordingResult r;
    r.key = p.key;
    r.path = p.path;
    r.folder = "";
    r.status = "failed";
    r.message = message;
    r.info = p.info;
    r.start = p.start;
    r.fingerprint = p.fingerprint;
    return r;
}

// Removes a folder tree, ignoring what cannot be removed.
void removeTree(const fs::path& folder) {
    std::error_code ec;
    fs::remove_all(folder, ec);
}

// The versions of the libraries that read and resample.
json libraryVersions() {
    return {{"kestrel9", scanVersion},
            {"libsndfile", sf_version_string()},
            {"libsoxr", soxr_version()}};
}

// Reads the results of `plan` from OUT; a recording without a complete result gets a failed
// one that says so. Where the plan has a fingerprint, a result made from another version of the
// file or with other options (left by an earlier scan, when this one was stopped before it got
// there) is not this scan's and counts as not scanned.
std::vector<RecordingResult> collectResults(const fs::path& outDir,
                                            const std::vector<PlannedRecording>& plan) {
    std::vector<RecordingResult> results;
    for (const PlannedRecording& p : plan) {
        RecordingResult r;
        const bool read = readResult(resultFile(outDir, p.key), r) && r.key == p.key;
        if (read && (p.fingerprint.empty() || r.fingerprint == p.fingerprint)) {
            results.push_back(std::move(r));
        } else if (read) {
            results.push_back(failedResult(
                p,
                "not scanned with these options, or since the file changed, yet (the scan "
                "was stopped before it): run the scan again to complete it"));
            results.back().notYet = true;
        } else {
            results.push_back(failedResult(
                p, p.problem.empty() ? "not scanned yet (its job did not finish): run the scan "
                                       "again to complete it"
                                     : p.problem));
            results.back().notYet = p.problem.empty();
        }
    }
    return results;
}

// The combined tables, review page and run log of OUT from the results of `plan`.
bool writeCombined(const fs::path& outDir, const std::vector<RecordingResult>& results,
                   const ScanOptions& options, const json& runLog, std::string& problem) {
    if (!writeCombinedTables(outDir, results, problem)) {
        return false;
    }
    if (options.review && !writeReviewPage(outDir, results, problem)) {
        return false;
    }
    return writeFileAtomically(outDir / "run.json", jsonText(runLog, 2), problem);
}

json optionsToJson(const ScanOptions& o) {
    return {{"inputs", o.inputs},
            {"out", o.outDir},
            {"jobs", o.jobs},
            {"channel", o.channel.text()},
            {"filesFrom", o.filesFrom},
            {"shard", std::to_string(o.shardIndex) + "/" + std::to_string(o.shardCount)},
            {"utcOffset", o.utcOffsetText},
            {"context", o.contextSeconds},
            {"redo", o.redo},
            {"review", o.review}};
}

json totalsOf(const std::vector<RecordingResult>& results) {
    int64_t done = 0, failed = 0, detections = 0, saved = 0, suppressed = 0;
    double audio = 0.0;
    for (const RecordingResult& r : results) {
        (r.status == "done" ? done : failed) += 1;
        audio += r.info.seconds();
        for (const ChannelResult& c : r.channels) {
            for (const Detection& d : c.detections) {
                ++detections;
                saved += d.status == "saved";
                suppressed += d.status == "suppressed";
            }
        }
    }
    return {{"recordings", results.size()},
            {"done", done},
            {"failed", failed},
            {"audioSeconds", audio},
            {"detections", detections},
            {"saved", saved},
            {"suppressed", suppressed}};
}

// Why OUT must not be scanned into: a file, or a folder without a scan's state that already holds
// something this scan would replace (a recording's output folder, the tables, the review page).
// Other files (a log, lost+found) are left alone and are no reason. "" when it can be used.
std::string foreignOutput(const fs::path& outDir, const std::vector<PlannedRecording>& plan) {
    std::error_code ec;
    if (!fs::exists(outDir, ec)) {
        return "";
    }
    if (!fs::is_directory(outDir, ec)) {
        return "the output folder " + inQuotes(outDir) +
               " is a file; give a new or empty folder with -o";
    }
    if (holdsScanState(outDir)) {
        return "";
    }
    std::vector<std::string> names(topOfOut.begin(), topOfOut.end());
    for (const PlannedRecording& p : plan) {
        names.push_back(p.folder);
    }
    const auto taken = [&](const fs::path& path) {
        return "the output folder " + inQuotes(outDir) + " already holds " + inQuotes(path) +
               ", which this scan would replace, and is not the output of an earlier scan; give "
               "a new or empty folder with -o, or move that away";
    };
    for (const std::string& name : names) {
        if (fs::exists(fs::symlink_status(outDir / name, ec))) {
            return taken(outDir / name);
        }
        // A file where one of its folders goes.
        for (fs::path parent = fs::path(name).parent_path(); !parent.empty();
             parent = parent.parent_path()) {
            const fs::file_status status = fs::symlink_status(outDir / parent, ec);
            if (fs::exists(status) && !fs::is_directory(status)) {
                return taken(outDir / parent);
            }
        }
    }
    return "";
}

// True when the file system of `folder` has less than 16 MiB free for this user.
bool diskFull(const fs::path& folder) {
    struct statvfs space {};
    return statvfs(folder.c_str(), &space) == 0 &&
           static_cast<unsigned long long>(space.f_bavail) * space.f_frsize < (16ull << 20);
}

// Claims OUT for this process, for as long as it lives, against other runs that would remove its
// work folders or write its tables under it. A scan that is not sharded takes OUT for itself. The
// shards of a sharded run share it with one another, each taking its own shard, and so does a
// merge (which writes only the tables, which shards leave alone), so that the tables of what is
// done so far can be built while shards run. The locks are flock(2) locks, which the system drops
// with the process however it ends, so that nothing is left to clean up. "" when claimed; else
// why not, with the remedy. Where the file system has no locks a warning is printed and the run
// goes on unguarded.
std::string claimOutput(const fs::path& outDir, const ScanOptions& options) {
    const bool merge = !options.merge.empty();
    const bool sharded = !merge && options.shardCount > 1;
    const auto take = [&](const fs::path& file, int how, bool& busy) {
        busy = false;
        // Whoever shares the folder (a group) must be able to take the lock too: the umask
        // decides the file's mode, and a lock file that cannot be written is locked read-only.
        int fd = open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
        if (fd < 0 && errno == EACCES) {
            fd = open(file.c_str(), O_RDONLY | O_CLOEXEC);
        }
        if (fd < 0) {
            return "cannot create " + file.string() + ": " + std::strerror(errno) +
                   " (is the output folder writable?)";
        }
        if (flock(fd, how | LOCK_NB) != 0) {
            const int error = errno;
            close(fd);
            if (error == EWOULDBLOCK) {
                busy = true;
                return std::string();
            }
            std::fprintf(stderr,
                         "kestrel9-scan: warning: cannot lock %s (%s); make sure no other "
                         "scan writes into %s while this one runs\n",
                         inQuotes(file).c_str(), std::strerror(error), inQuotes(outDir).c_str());
        }
        return std::string();  // the descriptor stays open, and the lock held, until exit
    };
    bool busy = false;
    const bool shared = merge || sharded;
    std::string problem = take(stateFolder(outDir) / "lock", shared ? LOCK_SH : LOCK_EX, busy);
    if (problem.empty() && busy) {
        return std::string("another kestrel9-scan ") +
               (shared ? "(a scan that is not sharded)" : "(a scan, a shard or a merge)") +
               " is writing into " + inQuotes(outDir) +
               " now; wait for it to end, or give this one another output folder with -o";
    }
    if (problem.empty() && sharded) {
        const std::string shard =
            std::to_string(options.shardIndex) + "-of-" + std::to_string(options.shardCount);
        problem = take(stateFolder(outDir) / ("lock-shard-" + shard), LOCK_EX, busy);
        if (problem.empty() && busy) {
            return "shard " + std::to_string(options.shardIndex) + "/" +
                   std::to_string(options.shardCount) + " is being scanned into " +
                   inQuotes(outDir) + " by another kestrel9-scan now; wait for it to end";
        }
    }
    return problem;
}

// Set by SIGINT and SIGTERM: stop starting jobs, finish the bookkeeping, exit.
volatile std::sig_atomic_t interrupted = 0;

void onInterrupt(int) {
    interrupted = 1;
}

// Starts `self --job jobFile` with its output to `logFile`; the pid, or -1.
pid_t startJob(const std::string& self, const fs::path& jobFile, const fs::path& logFile) {
    const pid_t parent = getpid();
    const pid_t pid = fork();
    if (pid == 0) {
        // A group of its own, so that an interrupt reaches the job and its engine together;
        // and no job outlives the scan that started it (kill -9 of the scan included).
        setpgid(0, 0);
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (getppid() != parent) {
            _exit(1);
        }
        std::FILE* log = std::fopen(logFile.c_str(), "w");
        if (log != nullptr) {
            dup2(fileno(log), 1);
            dup2(fileno(log), 2);
        }
        signal(SIGINT, SIG_DFL);
        signal(SIGTERM, SIG_DFL);
        execl(self.c_str(), self.c_str(), "--job", jobFile.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    return pid;
}

// The plan of a run: every recording found (in key order), this shard's described.
struct Planning {
    std::vector<PlannedRecording> plan;
    std::vector<std::string> problems;  // INPUTs that could not be searched, key clashes
    std::vector<std::string> notes;     // what was left out on purpose
};

// What the scans in OUT wrote, from their results: tells their outputs from a user's files.
struct OwnOutputs {
    fs::path out;                // OUT, canonical
    std::set<fs::path> folders;  // the recordings' output folders
    std::set<fs::path> clips;    // the saved clips
    std::set<fs::path> parents;  // folders of OUT that hold output folders

    // True for a path (canonical) among the outputs. Files: the scan's state, the combined
    // tables, the review page's pictures, a saved clip, and in a recording's output folder its
    // context excerpts and tables (a recording elsewhere there, not named as a clip, is a
    // user's). Folders: the state, the review pictures' folders, a recording's output folder and
    // the folders in and above it (a list from find names them when their names end in .wav).
    bool contains(const fs::path& path, bool folder) const {
        const fs::path relative = path.lexically_relative(out);
        if (relative.empty() || relative == "." || *relative.begin() == "..") {
            return false;
        }
        const std::string top = relative.begin()->string();
        if (top == ".kestrel9" || (top == "review" && (folder || !hasRecordingExtension(path))) ||
            (!folder && topOfOut.count(relative.string()) > 0) || clips.count(path) > 0) {
            return true;
        }
        if (folder && parents.count(path) > 0) {
            return true;
        }
        for (fs::path at = folder ? path : path.parent_path(); at != out && at.has_relative_path();
             at = at.parent_path()) {
            if (folders.count(at) > 0) {
                return folder || !hasRecordingExtension(path) || within(at / "context", path);
            }
        }
        return false;
    }

    static bool within(const fs::path& folder, const fs::path& path) {
        const auto [folderEnd, pathAt] =
            std::mismatch(folder.begin(), folder.end(), path.begin(), path.end());
        return folderEnd == folder.end();
    }
};

OwnOutputs ownOutputs(const fs::path& outDir) {
    OwnOutputs own;
    std::error_code ec;
    own.out = fs::weakly_canonical(outDir, ec);
    for (auto it = fs::recursive_directory_iterator(stateFolder(outDir) / "results", ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        RecordingResult r;
        if (it->path().extension() != ".json" || !readResult(it->path(), r) || r.folder.empty()) {
            continue;
        }
        own.folders.insert(own.out / r.folder);
        for (fs::path parent = fs::path(r.folder).parent_path(); !parent.empty();
             parent = parent.parent_path()) {
            own.parents.insert(own.out / parent);
        }
        for (const ChannelResult& c : r.channels) {
            for (const Detection& d : c.detections) {
                if (!d.clip.empty()) {
                    own.clips.insert(own.out / d.clip);
                }
            }
        }
    }
    return own;
}

Planning makePlan(const ScanOptions& options, const std::string& engineId) {
    Planning planning;
    std::vector<fs::path> inputs(options.inputs.begin(), options.inputs.end());
    if (!options.filesFrom.empty()) {
        std::vector<fs::path> listed;
        std::string problem;
        if (!readFileList(options.filesFrom, listed, problem)) {
            planning.problems.push_back(problem);
        }
        inputs.insert(inputs.end(), listed.begin(), listed.end());
    }
    // Paths inside the output folder are not scanned. The scan's own outputs named one by one (a
    // list from find or a glob that takes in its clips) are set aside first, so that they do not
    // change the keys of the others, and only counted in a note; anything else there is a
    // problem.
    std::error_code ec;
    const fs::path outCanonical = fs::weakly_canonical(options.outDir, ec);
    const auto canonical = [](const fs::path& path) {
        std::error_code pathError;
        const fs::path at = fs::weakly_canonical(path, pathError);
        return pathError ? fs::path() : at;
    };
    const auto insideOut = [&](const fs::path& path) {
        const fs::path at = canonical(path);
        return !ec && !at.empty() && OwnOutputs::within(outCanonical, at);
    };
    std::optional<OwnOutputs> own;  // read from the results only when a path lies inside OUT
    const auto isOwn = [&](const fs::path& at, bool folder) {
        if (!own) {
            own = ownOutputs(options.outDir);
        }
        return own->contains(at, folder);
    };
    // Every path inside the output folder leaves the INPUTs here, so that none of them moves
    // the common folder by which files named one by one are keyed.
    int32_t ownFiles = 0;
    std::set<fs::path> reported;
    std::erase_if(inputs, [&](const fs::path& input) {
        if (!insideOut(input)) {
            return false;
        }
        std::error_code inputError;
        const bool folder = fs::is_directory(input, inputError);
        if (isOwn(canonical(input), folder)) {
            ++ownFiles;
            return true;
        }
        planning.problems.push_back(
            inQuotes(input) + " lies inside the output folder " + inQuotes(options.outDir) +
            (folder ? ", so nothing in it is scanned; give an output folder outside it with -o"
                    : " and is not scanned; move it out of the output folder, or give an output "
                      "folder outside it with -o"));
        reported.insert(canonical(input));
        return true;
    });
    if (ownFiles > 0) {
        planning.notes.push_back(std::to_string(ownFiles) +
                                 " of the paths named are outputs of the scans in " +
                                 inQuotes(options.outDir) + " and are not scanned");
    }

    FoundRecordings found = findRecordings(inputs);
    planning.problems.insert(planning.problems.end(), found.problems.begin(), found.problems.end());
    // Another scan's output folder inside an INPUT is left out with a note; this scan's quietly.
    for (const fs::path& folder : found.scanOutputs) {
        if (!insideOut(folder)) {
            planning.notes.push_back(
                inQuotes(folder) + " holds the outputs of a scan (its clips); it is not searched");
        }
    }
    // What a folder search found inside the output folder (which lies inside an INPUT): a
    // recording of the user's there is said.
    std::erase_if(found.recordings, [&](const Recording& r) {
        const fs::path at = canonical(r.path);
        if (ec || at.empty() || !OwnOutputs::within(outCanonical, at)) {
            return false;
        }
        if (!isOwn(at, false) &&
            std::none_of(reported.begin(), reported.end(),
                         [&](const fs::path& input) { return OwnOutputs::within(input, at); })) {
            planning.problems.push_back(inQuotes(r.path) + " lies inside the output folder " +
                                        inQuotes(options.outDir) +
                                        " and is not scanned; move it out of the output "
                                        "folder, or give an output folder outside it with -o");
        }
        return true;
    });
    const std::map<std::string, std::string> folders = outputFolders(found.recordings);
    for (size_t i = 0; i < found.recordings.size(); ++i) {
        const Recording& r = found.recordings[i];
        PlannedRecording p;
        p.key = r.key;
        p.path = r.path.string();
        p.folder = folders.at(r.key);
        p.inShard =
            static_cast<int32_t>(i % static_cast<size_t>(options.shardCount)) == options.shardIndex;
        if (p.inShard) {
            p.fingerprint = fingerprintOf(p.path, engineId, options);
            p.problem = describeRecording(r.path, p.info);
            if (p.problem.empty()) {
                p.start = findStartTime(r.path, options.utcOffsetMinutes);
                p.channels = channelsToScan(options.channel, p.info.channels, p.problem);
            }
            RecordingResult earlier;
            std::error_code folderError;
            if (!p.problem.empty() && readResult(resultFile(options.outDir, p.key), earlier) &&
                earlier.key == p.key && earlier.folder == p.folder &&
                fs::exists(fs::path(options.outDir) / p.folder, folderError)) {
                // Its tables list no detection now; what an earlier scan saved stays on disk.
                p.problem += " The outputs of an earlier scan of it in " +
                             inQuotes(fs::path(options.outDir) / p.folder) +
                             " are left as they were.";
            }
        }
        planning.plan.push_back(std::move(p));
    }
    return planning;
}

// True when OUT already holds a complete result of `p` made the same way, with the pictures of
// the review page when they are wanted (a scan with --no-review drew none).
bool alreadyDone(const fs::path& outDir, const PlannedRecording& p, bool wantImages) {
    RecordingResult r;
    return readResult(resultFile(outDir, p.key), r) && r.status == "done" &&
           r.fingerprint == p.fingerprint && (r.reviewImages || !wantImages);
}

json jobToJson(const PlannedRecording& p, const ScanOptions& options, const fs::path& outDir,
               const fs::path& engine) {
    return {
        {"recording", p.key},
        {"path", p.path},
        {"folder", p.folder},
        {"channels", p.channels},
        {"fingerprint", p.fingerprint},
        {"context", options.contextSeconds},
        {"review", options.review},
        {"utcOffset", options.utcOffsetMinutes ? json(*options.utcOffsetMinutes) : json(nullptr)},
        {"out", fs::absolute(outDir).string()},
        {"engine", engine.string()}};
}

}  // namespace

fs::path stateFolder(const fs::path& outDir) {
    return outDir / ".kestrel9";
}

fs::path resultFile(const fs::path& outDir, const std::string& key) {
    return stateFolder(outDir) / "results" / (key + ".json");
}

int runScan(const ScanOptions& options) {
    const auto started = std::chrono::steady_clock::now();
    const std::string startedAt = nowIso();
    const fs::path outDir = options.outDir;
    const fs::path engine = enginePath();
    std::error_code ec;
    if (!options.list && !fs::is_regular_file(engine, ec)) {
        std::fprintf(stderr,
                     "kestrel9-scan: the engine %s is missing: build it (it is built beside "
                     "kestrel9-scan) or name it with KESTREL9_ENGINE\n",
                     engine.c_str());
        return 1;
    }
    const std::string engineId = engineIdentity(engine);
    Planning planning = makePlan(options, engineId);
    for (const std::string& note : planning.notes) {
        std::fprintf(stderr, "kestrel9-scan: note: %s\n", note.c_str());
    }
    for (const std::string& problem : planning.problems) {
        std::fprintf(stderr, "kestrel9-scan: %s\n", problem.c_str());
    }
    if (planning.plan.empty()) {
        std::fprintf(
            stderr, "kestrel9-scan: no recordings to scan%s\n",
            planning.problems.empty() ? " (no file with a recording extension found)" : "");
        return 1;
    }

    // Checked for --list too, so that a submission that checks with it first is refused.
    if (const std::string foreign = foreignOutput(outDir, planning.plan); !foreign.empty()) {
        std::fprintf(stderr, "kestrel9-scan: %s\n", foreign.c_str());
        return 1;
    }

    if (options.list) {
        for (const PlannedRecording& p : planning.plan) {
            if (p.inShard) {
                std::printf(
                    "%s\n",
                    listLine(p, !options.redo && alreadyDone(outDir, p, options.review)).c_str());
            }
        }
        return planning.problems.empty() ? 0 : 1;
    }

    fs::create_directories(stateFolder(outDir) / "work", ec);
    if (ec) {
        std::fprintf(stderr, "kestrel9-scan: cannot create the output folder %s: %s\n",
                     inQuotes(outDir).c_str(), ec.message().c_str());
        return 1;
    }
    if (const std::string claim = claimOutput(outDir, options); !claim.empty()) {
        std::fprintf(stderr, "kestrel9-scan: %s\n", claim.c_str());
        return 1;
    }
    // The plan, for a later --merge. Every shard of a job array writes it, so it holds only what
    // all shards share: the number of shards, not this one's index nor its -j.
    json planOptions = optionsToJson(options);
    planOptions.erase("shard");
    planOptions.erase("jobs");
    planOptions["shards"] = options.shardCount;
    json planJson = {{"options", planOptions}, {"problems", planning.problems}};
    planJson["recordings"] = json::array();
    for (const PlannedRecording& p : planning.plan) {
        planJson["recordings"].push_back(plannedToJson(p));
    }
    std::string problem;
    if (!writeFileAtomically(stateFolder(outDir) / "plan.json", jsonText(planJson, 1), problem)) {
        std::fprintf(stderr, "kestrel9-scan: %s\n", problem.c_str());
        return 1;
    }

    // Saves a recording's result; one that cannot be saved (a full disk) is kept for the summary
    // of this run, with the reason.
    std::map<std::string, RecordingResult> unsaved;
    const auto saveResult = [&](const RecordingResult& result) {
        std::string why;
        if (!writeResult(resultFile(outDir, result.key), result, why)) {
            RecordingResult kept = result;
            kept.status = "failed";
            kept.message += std::string(kept.message.empty() ? "" : "; ") +
                            "its result could not be saved: " + why;
            unsaved[result.key] = kept;
        }
    };
    const auto withUnsaved = [&](std::vector<RecordingResult> results) {
        for (RecordingResult& r : results) {
            if (const auto kept = unsaved.find(r.key); kept != unsaved.end()) {
                r = kept->second;
            }
        }
        return results;
    };

    // What this run does: every recording of its shard not done already.
    std::vector<const PlannedRecording*> todo;
    double todoSeconds = 0.0;
    int skipped = 0;
    for (const PlannedRecording& p : planning.plan) {
        if (!p.inShard) {
            continue;
        }
        removeTree(workFolder(outDir, p.key));  // what an interrupted run left behind
        if (!p.problem.empty()) {
            saveResult(failedResult(p, p.problem));
            todo.push_back(&p);  // counted in the progress as finished at once
            continue;
        }
        if (!options.redo && alreadyDone(outDir, p, options.review)) {
            ++skipped;
            continue;
        }
        todo.push_back(&p);
        todoSeconds += p.info.seconds();
    }

    // Without SA_RESTART, so that the wait for jobs returns and the running jobs are stopped
    // too when only the scan itself gets the signal.
    struct sigaction interrupt {};
    interrupt.sa_handler = onInterrupt;
    sigemptyset(&interrupt.sa_mask);
    sigaction(SIGINT, &interrupt, nullptr);
    sigaction(SIGTERM, &interrupt, nullptr);
    Progress progress(stderr, isatty(2) != 0, static_cast<int>(todo.size()), todoSeconds);
    for (const PlannedRecording* p : todo) {
        if (!p->problem.empty()) {
            progress.finished(failedResult(*p, p->problem));
        }
    }
    todo.erase(std::remove_if(todo.begin(), todo.end(),
                              [](const PlannedRecording* p) { return !p->problem.empty(); }),
               todo.end());
    std::error_code selfError;
    const std::string self = fs::read_symlink("/proc/self/exe", selfError).string();
    std::map<pid_t, const PlannedRecording*> running;
    size_t next = 0;
    while ((next < todo.size() && interrupted == 0) || !running.empty()) {
        while (next < todo.size() && interrupted == 0 &&
               static_cast<int32_t>(running.size()) < options.jobs) {
            const PlannedRecording& p = *todo[next++];
            const fs::path work = workFolder(outDir, p.key);
            if (fs::exists(work, ec)) {
                // Left by an interrupted run and not removable: its staged files must not be
                // published as this run's.
                const RecordingResult failed =
                    failedResult(p, "its work folder " + work.string() +
                                        " is left from an earlier run and "
                                        "cannot be removed: remove it by hand and scan again");
                saveResult(failed);
                progress.finished(failed);
                continue;
            }
            fs::create_directories(work, ec);
            const fs::path jobFile = work / "job.json";
            std::string jobProblem;
            const json jobJson = jobToJson(p, options, outDir, engine);
            if (ec || !writeFileAtomically(jobFile, jsonText(jobJson, 1), jobProblem)) {
                const RecordingResult failed = failedResult(
                    p, "cannot prepare its work folder " + work.string() + ": " +
                           (ec ? ec.message() : jobProblem) + " (is the output folder writable?)");
                saveResult(failed);
                progress.finished(failed);
                continue;
            }
            const pid_t pid = startJob(self, jobFile, work / "job.log");
            if (pid < 0) {
                const RecordingResult failed =
                    failedResult(p, std::string("cannot start its job: ") + std::strerror(errno));
                saveResult(failed);
                progress.finished(failed);
                continue;
            }
            running[pid] = &p;
        }
        if (running.empty()) {
            break;
        }
        int status = 0;
        const pid_t pid = waitpid(-1, &status, 0);
        if (pid < 0) {
            if (errno == EINTR) {
                if (interrupted != 0) {
                    for (const auto& [child, unused] : running) {
                        kill(-child, SIGTERM);
                    }
                }
                continue;
            }
            break;
        }
        const auto found = running.find(pid);
        if (found == running.end()) {
            continue;
        }
        const PlannedRecording& p = *found->second;
        running.erase(found);
        const fs::path work = workFolder(outDir, p.key);
        const fs::path log = work / "job.log";
        RecordingResult result;
        const bool haveResult =
            readResult(resultFile(outDir, p.key), result) && result.fingerprint == p.fingerprint;
        if (!haveResult && interrupted == 0) {
            std::string reason = WIFSIGNALED(status)
                                     ? std::string("its job was stopped by signal ") +
                                           std::to_string(WTERMSIG(status)) + " (" +
                                           strsignal(WTERMSIG(status)) + ")"
                                     : "its job ended with status " +
                                           std::to_string(WEXITSTATUS(status)) + " and no result";
            std::string said = readWholeFile(log);
            while (!said.empty() && (said.back() == '\n' || said.back() == '\r')) {
                said.pop_back();
            }
            if (!said.empty()) {
                reason += ": " + said;
            }
            // What to do depends on the side that failed: the output folder, or the recording.
            const auto saidAny = [&](std::initializer_list<const char*> pieces) {
                return std::any_of(pieces.begin(), pieces.end(), [&](const char* piece) {
                    return said.find(piece) != std::string::npos;
                });
            };
            std::string remedy =
                "; the file may be damaged: check that it plays, convert it to WAV or FLAC, or "
                "report it";
            const std::string full = "; the disk of the output folder " + inQuotes(outDir) +
                                     " is full: free some space and run the same command again";
            if (saidAny({"No space left", "Disk quota"})) {
                remedy = full;
            } else if (saidAny({"cannot create ", "cannot write ", "cannot rename ",
                                "cannot move /"})) {
                remedy = "; the output folder " + inQuotes(outDir) +
                         " could not be written: check its permissions and free space, then "
                         "run the same command again";
            } else if (diskFull(outDir)) {
                remedy = full;
            }
            result = failedResult(p, reason + remedy);
            saveResult(result);
        }
        removeTree(work);
        if (interrupted == 0 || haveResult) {
            progress.finished(result);
        }
    }
    progress.close();

    const double wall =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    std::vector<PlannedRecording> mine;
    for (const PlannedRecording& p : planning.plan) {
        if (p.inShard) {
            mine.push_back(p);
        }
    }
    const std::vector<RecordingResult> shardResults = withUnsaved(collectResults(outDir, mine));
    int status = 0;
    for (const RecordingResult& r : shardResults) {
        status = r.status == "done" ? status : 1;
    }
    status = planning.problems.empty() ? status : 1;
    bool tablesWritten = false;
    if (options.shardCount == 1) {
        const std::vector<RecordingResult> results =
            withUnsaved(collectResults(outDir, planning.plan));
        json runLog = {{"versions", libraryVersions()},
                       {"options", optionsToJson(options)},
                       {"started", startedAt},
                       {"ended", nowIso()},
                       {"seconds", wall},
                       {"totals", totalsOf(results)},
                       {"problems", planning.problems}};
        if (writeCombined(outDir, results, options, runLog, problem)) {
            tablesWritten = true;
        } else {
            std::fprintf(stderr, "kestrel9-scan: the combined tables could not be written: %s\n",
                         problem.c_str());
            status = 1;
        }
    }
    std::fprintf(stderr, "%s", summaryText(shardResults, wall, skipped, planning.problems).c_str());
    if (interrupted != 0) {
        std::fprintf(stderr,
                     "interrupted: the recordings done so far are kept; run the same command "
                     "again%s to scan the rest\n",
                     options.redo ? " without --redo" : "");
        return 130;
    }
    if (options.shardCount > 1) {
        std::fprintf(stderr,
                     "shard %d/%d finished; run kestrel9-scan --merge %s once every "
                     "shard is done to build the combined tables\n",
                     options.shardIndex, options.shardCount, inQuotes(outDir).c_str());
    } else if (tablesWritten) {
        std::fprintf(stderr, "tables: %s\n", (outDir / "detections.csv").c_str());
    }
    return status;
}

int runMerge(const ScanOptions& options) {
    const auto started = std::chrono::steady_clock::now();
    const fs::path outDir = options.merge;
    // The whole plan is read in here: a damaged or foreign plan.json is a message, not a crash.
    json planOptions;
    std::vector<PlannedRecording> plan;
    std::vector<std::string> problems;
    try {
        const std::string planText = readWholeFile(stateFolder(outDir) / "plan.json");
        std::error_code planError;
        if (!fs::exists(stateFolder(outDir) / "plan.json", planError)) {
            std::fprintf(stderr,
                         "kestrel9-scan: %s holds no scan (no .kestrel9/plan.json): run a scan "
                         "into it first\n",
                         inQuotes(outDir).c_str());
            return 1;
        }
        const json planJson = json::parse(planText);
        planOptions = planJson.at("options");
        for (const json& r : planJson.at("recordings")) {
            PlannedRecording p;
            p.key = r.at("recording").get<std::string>();
            p.path = r.at("path").get<std::string>();
            p.folder = r.at("folder").get<std::string>();
            plan.push_back(p);
        }
        for (const json& text : planJson.at("problems")) {
            problems.push_back(text.get<std::string>());
        }
    } catch (const json::exception& e) {
        std::fprintf(stderr,
                     "kestrel9-scan: the plan of %s cannot be read (%s): run the scan "
                     "again to write it\n",
                     inQuotes(outDir).c_str(), e.what());
        return 1;
    }
    if (const std::string claim = claimOutput(outDir, options); !claim.empty()) {
        std::fprintf(stderr, "kestrel9-scan: %s\n", claim.c_str());
        return 1;
    }
    const std::vector<RecordingResult> results = collectResults(outDir, plan);
    const double wall =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    json runLog = {{"versions", libraryVersions()},
                   {"options", planOptions},
                   {"merged", nowIso()},
                   {"totals", totalsOf(results)},
                   {"problems", problems}};
    ScanOptions mergeOptions = options;
    std::string problem;
    if (!writeCombined(outDir, results, mergeOptions, runLog, problem)) {
        std::fprintf(stderr, "kestrel9-scan: the combined tables could not be written: %s\n",
                     problem.c_str());
        return 1;
    }
    std::fprintf(stderr, "%s", summaryText(results, wall, 0, problems).c_str());
    int status = problems.empty() ? 0 : 1;
    for (const RecordingResult& r : results) {
        status = r.status == "done" ? status : 1;
    }
    return status;
}

namespace {

// Moves `from` to `to`, creating the parents of `to`.
bool moveInto(const fs::path& from, const fs::path& to, std::string& problem) {
    std::error_code ec;
    fs::create_directories(to.parent_path(), ec);
    fs::rename(from, to, ec);
    if (ec) {
        problem = "cannot move " + from.string() + " to " + to.string() + ": " + ec.message();
        return false;
    }
    return true;
}

// The scan of one channel's prepared input: the engine run, its clips moved into the
// recording's output folder (built in `stage`), detections numbered.
ChannelResult scanChannel(const fs::path& engine, const fs::path& work, const fs::path& stage,
                          const std::string& folder, const std::string& channel,
                          int32_t recordingChannels, const fs::path& input, bool link,
                          int64_t samples) {
    ChannelResult result;
    result.channel = channel;
    result.engineSamples = samples;
    const fs::path root = work / ("root-" + channel);
    EngineOutcome outcome = runEngine(engine, root, input, link, samples);
    result.seconds = outcome.seconds;
    result.levels = outcome.levels;
    const std::string sub = channelSubfolder(channel, recordingChannels);
    const fs::path clipsTo = sub.empty() ? stage : stage / sub;
    std::error_code ec;
    fs::create_directories(clipsTo, ec);
    std::stable_sort(outcome.clips.begin(), outcome.clips.end(),
                     [](const EngineOutcome::Clip& a, const EngineOutcome::Clip& b) {
                         return a.first < b.first;
                     });
    std::string problem;
    int32_t selection = 0;
    for (const EngineOutcome::Clip& clip : outcome.clips) {
        Detection d;
        d.selection = ++selection;
        d.firstSample = clip.first;
        d.endSample = clip.end;
        d.status = clip.status;
        if (!clip.file.empty()) {
            const fs::path from = clipsFolder(root) / clip.file;
            if (fs::exists(from, ec) && moveInto(from, clipsTo / clip.file, problem) &&
                clip.status == "saved") {
                d.clip = folder + "/" + (sub.empty() ? "" : sub + "/") + clip.file;
            } else if (d.status == "saved") {
                d.status = "failed";
            }
        }
        result.detections.push_back(d);
    }
    // Clips the record does not name (the run failed) are kept too.
    for (const auto& entry : fs::directory_iterator(clipsFolder(root), ec)) {
        if (entry.path().filename() != "LogSwisk.txt") {
            moveInto(entry.path(), clipsTo / entry.path().filename(), problem);
        }
    }
    result.status = outcome.ok && problem.empty() ? "done" : "failed";
    result.message = outcome.ok ? problem : outcome.message;
    if (!outcome.ok && selection > 0) {
        result.message += "; the clips saved before it are kept";
    }
    return result;
}

// Excerpts of the original recording around every detection of the result, into
// stage/context/.
std::string cutContext(const RecordingResult& result, double contextSeconds,
                       const fs::path& stage) {
    const int32_t rate = result.info.sampleRate;
    const std::string stem = fs::path(result.path).stem().string();
    std::error_code ec;
    fs::create_directories(stage / "context", ec);
    for (const ChannelResult& c : result.channels) {
        for (const Detection& d : c.detections) {
            const auto toFrame = [rate](int64_t sample) { return sample * rate / engineRate; };
            const int64_t margin = static_cast<int64_t>(std::ceil(contextSeconds * rate));
            const int64_t begin = toFrame(d.firstSample) - margin;
            const int64_t end = (d.endSample * rate + engineRate - 1) / engineRate + margin;
            char name[64];
            std::snprintf(name, sizeof name, "_%s_%04d",
                          c.channel == "mix" ? "mix" : ("ch" + c.channel).c_str(), d.selection);
            fs::path written;
            const std::string problem = cutExcerpt(fs::path(result.path), begin < 0 ? 0 : begin,
                                                   end, stage / "context" / (stem + name), written);
            if (!problem.empty()) {
                return problem;
            }
        }
    }
    return "";
}

// Replaces the recording's published outputs with the staged ones and records the result:
// the result file goes last, so that a recording counts as done only when all is in place.
bool publish(const fs::path& outDir, const fs::path& work, const fs::path& stage,
             const RecordingResult& result, std::string& problem) {
    std::error_code ec;
    fs::remove(resultFile(outDir, result.key), ec);
    const fs::path target = outDir / result.folder;
    if (fs::exists(target, ec)) {
        if (!moveInto(target, work / "previous", problem)) {
            return false;
        }
    }
    if (!moveInto(stage, target, problem)) {
        return false;
    }
    if (!writeResult(resultFile(outDir, result.key), result, problem)) {
        return false;
    }
    removeTree(work / "previous");
    // Pictures of an earlier channel choice go only now: until this result is on file, the
    // earlier one (and the review page) may still show them.
    if (result.reviewImages) {
        std::vector<std::string> channels;
        for (const ChannelResult& c : result.channels) {
            channels.push_back(c.channel);
        }
        removeImagesOfOtherChannels(outDir, result.folder, channels);
    }
    return true;
}

}  // namespace

int runJob(const std::string& jobFile) {
    const auto started = std::chrono::steady_clock::now();
    json job;
    try {
        std::ifstream in(jobFile);
        job = json::parse(in);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "the job file %s cannot be read: %s\n", jobFile.c_str(), e.what());
        return 1;
    }
    const fs::path outDir = job.at("out").get<std::string>();
    const fs::path engine = job.at("engine").get<std::string>();
    RecordingResult result;
    result.key = job.at("recording").get<std::string>();
    result.path = job.at("path").get<std::string>();
    result.folder = job.at("folder").get<std::string>();
    result.fingerprint = job.at("fingerprint").get<std::string>();
    const double contextSeconds = job.at("context").get<double>();
    const bool review = job.at("review").get<bool>();
    std::optional<int32_t> utcOffset;
    if (!job.at("utcOffset").is_null()) {
        utcOffset = job.at("utcOffset").get<int32_t>();
    }
    const std::vector<std::string> channels = job.at("channels").get<std::vector<std::string>>();
    const fs::path work = fs::absolute(fs::path(jobFile)).parent_path();
    const fs::path stage = work / "out";
    std::error_code ec;
    fs::create_directories(stage, ec);

    // The header is read again: the file may have changed since the plan was made.
    result.message = describeRecording(result.path, result.info);
    result.start = findStartTime(result.path, utcOffset);
    auto finish = [&](int status) {
        result.seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        std::string problem;
        if (!publish(outDir, work, stage, result, problem)) {
            std::fprintf(stderr, "%s\n", problem.c_str());
            return 1;
        }
        removeTree(work);
        return status;
    };
    if (!result.message.empty()) {
        result.status = "failed";
        return finish(1);
    }
    std::vector<std::string> notes;
    if (!result.info.note.empty()) {
        notes.push_back(result.info.note);
    }
    if (!result.start.note.empty()) {
        notes.push_back(result.start.note);
    }

    // The engine's inputs: the recording itself where the engine reads it as it is, else one
    // converted file per channel from a single decoding.
    const bool asItIs = result.info.native && channels.size() == 1 && channels[0] == "1";
    std::vector<fs::path> inputs;
    int64_t samples = result.info.frames;
    double conversionSeconds = 0.0;
    if (asItIs) {
        inputs.push_back(result.path);
    } else {
        std::vector<int32_t> numbers;
        for (const std::string& c : channels) {
            numbers.push_back(c == "mix" ? mixChannel : std::stoi(c));
            inputs.push_back(work / ("input-" + c + ".wav"));
        }
        const auto convertStarted = std::chrono::steady_clock::now();
        const ConversionResult converted = convertForEngine(result.path, numbers, inputs);
        conversionSeconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - convertStarted)
                .count();
        if (!converted.error.empty()) {
            result.status = "failed";
            result.message = converted.error;
            return finish(1);
        }
        if (!converted.note.empty() && converted.note != result.info.note) {
            notes.push_back(converted.note);
        }
        samples = converted.samplesWritten;
        // An Ogg file cut short has no length but what could be decoded (see the note).
        if (result.info.format == "OGG" && converted.framesRead < result.info.frames) {
            result.info.frames = converted.framesRead;
        }
    }
    for (const std::string& note : notes) {
        result.message += (result.message.empty() ? "" : " ") + note;
    }

    result.status = "done";
    result.reviewImages = review;
    for (size_t i = 0; i < channels.size(); ++i) {
        ChannelResult channel = scanChannel(engine, work, stage, result.folder, channels[i],
                                            result.info.channels, inputs[i], asItIs, samples);
        channel.seconds += conversionSeconds / static_cast<double>(channels.size());
        if (review) {
            std::string problem;
            // With --context the pictures show the original recording, as the excerpts do.
            if (!renderReviewImages(
                    outDir, result, channel,
                    work / ("root-" + channels[i]) / "My Recordings" / "Soundfile.wav",
                    contextSeconds > 0.0, problem)) {
                channel.status = "failed";
                channel.message += (channel.message.empty() ? "" : " ") + problem;
            }
        }
        removeTree(work / ("root-" + channels[i]));
        if (channel.status != "done") {
            result.status = "failed";
        }
        result.channels.push_back(std::move(channel));
    }
    if (contextSeconds > 0.0) {
        const std::string problem = cutContext(result, contextSeconds, stage);
        if (!problem.empty()) {
            result.status = "failed";
            result.message += (result.message.empty() ? "" : " ") + problem;
        }
    }
    std::string problem;
    if (!writeRecordingTables(stage, result, problem)) {
        result.status = "failed";
        result.message += (result.message.empty() ? "" : " ") + problem;
    }
    return finish(result.status == "done" ? 0 : 1);
}

}  // namespace k9scan
