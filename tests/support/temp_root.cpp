/*
 * TempRoot creates a unique folder with mkdtemp and applies its options in order: it builds the
 * layout folders, points KESTREL9_ROOT at the folder and then makes it the working folder. The
 * destructor restores the working folder and the variable, then deletes the tree. ScopedEnv saves
 * and restores a single environment variable in the same way.
 */
#include "support/temp_root.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <system_error>

namespace fs = std::filesystem;

namespace k9test {

TempRoot::TempRoot(const TempRootOptions& options) : options_(options) {
    const char* base = std::getenv("TMPDIR");
    std::string pattern =
        std::string(base != nullptr && base[0] != '\0' ? base : "/tmp") + "/kestrel9-test-XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) {
        std::perror("kestrel9 tests: cannot make a temporary folder");
        std::abort();
    }
    // After mkdtemp the pattern holds the name of the folder that was actually created.
    root_ = pattern;
    if (options_.recordings) {
        fs::create_directories(root_ + "/My Recordings");
    }
    if (options_.clips) {
        fs::create_directories(root_ + "/temp/calls");
    }
    if (options_.driveRoot) {
        const char* old = std::getenv("KESTREL9_ROOT");
        hadRoot_ = old != nullptr;
        // The old value is copied because the pointer from getenv may not survive setenv.
        savedRoot_ = hadRoot_ ? old : "";
        setenv("KESTREL9_ROOT", root_.c_str(), 1);
    }
    if (options_.workDir) {
        savedWorkDir_ = fs::current_path().string();
        fs::current_path(root_);
    }
}

TempRoot::~TempRoot() {
    std::error_code ignored;
    if (options_.workDir) {
        // The error_code overloads keep the destructor from throwing.
        fs::current_path(savedWorkDir_, ignored);
    }
    if (options_.driveRoot) {
        if (hadRoot_) {
            setenv("KESTREL9_ROOT", savedRoot_.c_str(), 1);
        } else {
            unsetenv("KESTREL9_ROOT");
        }
    }
    // Removal comes last, after the process has left the tree being deleted.
    fs::remove_all(root_, ignored);
}

std::vector<std::string> TempRoot::files(const std::string& relative) const {
    std::vector<std::string> names;
    std::error_code error;
    // A missing folder sets error and leaves the loop empty, so the result is an empty list.
    for (const auto& entry : fs::directory_iterator(path(relative), error)) {
        if (entry.is_regular_file()) {
            names.push_back(entry.path().filename().string());
        }
    }
    std::sort(names.begin(), names.end());
    return names;
}

std::vector<std::string> TempRoot::clipNames() const {
    // Every entry counts, links too (a test may put one where a clip is to be written).
    std::vector<std::string> names;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(clipsPath(), error)) {
        const std::string name = entry.path().filename().string();
        if (name != "LogSwisk.txt") {
            names.push_back(name);
        }
    }
    std::sort(names.begin(), names.end());
    return names;
}

std::vector<std::string> TempRoot::logLines() const {
    std::vector<std::string> lines;
    // A missing log opens as a failed stream and gives no lines.
    std::ifstream in(clipsPath() + "/LogSwisk.txt");
    std::string line;
    while (std::getline(in, line)) {
        lines.push_back(line);
    }
    return lines;
}

ScopedEnv::ScopedEnv(const char* name, const char* value) : name_(name) {
    const char* old = std::getenv(name);
    had_ = old != nullptr;
    // The old value is saved before setenv can change what getenv returned.
    saved_ = had_ ? old : "";
    if (value != nullptr) {
        setenv(name, value, 1);
    } else {
        unsetenv(name);
    }
}

ScopedEnv::~ScopedEnv() {
    if (had_) {
        setenv(name_.c_str(), saved_.c_str(), 1);
    } else {
        unsetenv(name_.c_str());
    }
}

}  // namespace k9test
