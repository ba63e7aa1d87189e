// The one temporary folder of the tests and benchmarks: a fresh folder removed with everything
// in it when the object goes, optionally laid out and used as a drive root.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace k9test {

// What the folder holds and is beyond a fresh empty folder.
struct TempRootOptions {
    bool driveRoot = false;   // KESTREL9_ROOT names it while it lives (the old value comes back)
    bool recordings = false;  // with the folder "My Recordings", where the model's input lies
    bool clips = false;       // with the folder "temp/calls", where the model saves its clips
    bool workDir = false;     // the working folder while it lives (the old one comes back)
};

// The folders of a drive root, for runs of the built programs (the runner gives the program
// KESTREL9_ROOT).
inline constexpr TempRootOptions driveFolders{.recordings = true, .clips = true};

class TempRoot {
public:
    // Makes the folder under $TMPDIR (else /tmp); a folder that cannot be made stops the program.
    explicit TempRoot(const TempRootOptions& options = {});
    ~TempRoot();
    TempRoot(const TempRoot&) = delete;
    TempRoot& operator=(const TempRoot&) = delete;

    const std::string& path() const { return root_; }
    // The host path of `relative` ("temp/calls/Swisk_00.wav") under the folder.
    std::string path(const std::string& relative) const { return root_ + "/" + relative; }
    std::filesystem::path operator/(const std::filesystem::path& relative) const {
        return std::filesystem::path(root_) / relative;
    }
    // Names of the regular files in the folder `relative`, sorted.
    std::vector<std::string> files(const std::string& relative) const;

    // The model's input recording and clip folder in a drive root.
    std::string recordingPath() const { return root_ + "/My Recordings/Soundfile.wav"; }
    std::string clipsPath() const { return root_ + "/temp/calls"; }
    // The entries of temp/calls but the log, sorted by name.
    std::vector<std::string> clipNames() const;
    // The lines of temp/calls/LogSwisk.txt (empty when it does not exist).
    std::vector<std::string> logLines() const;

private:
    std::string root_;
    TempRootOptions options_;
    std::string savedRoot_;
    bool hadRoot_ = false;
    std::string savedWorkDir_;
};

// Sets the environment variable `name` to `value` for its lifetime (unset with a null value).
class ScopedEnv {
public:
    ScopedEnv(const char* name, const char* value);
    ~ScopedEnv();
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    std::string name_;
    std::string saved_;
    bool had_ = false;
};

}  // namespace k9test
