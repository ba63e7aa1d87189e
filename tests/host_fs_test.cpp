/*
 * Checks the layer that maps drive-letter paths, written with backslashes or slashes, onto a host
 * folder tree. "c:" stands for the drive root, while other drives and drive-relative forms map to
 * nothing, and each component matches an existing name ignoring case. When a component has no
 * exact match, the existing variant first in byte order is used; a name that is not found keeps
 * its written case. hostOpen, hostFileExists and hostRemove all go through this mapping, refuse
 * folders and named pipes, and never create folders. The fixture restores the working directory,
 * which several tests change.
 */
#include "platform/host_fs.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "support/temp_root.h"

namespace {

namespace fs = std::filesystem;

// A temporary drive root in $KESTREL9_ROOT for each test; the current directory comes back
// afterwards.
class HostFs : public ::testing::Test {
protected:
    // The current directory belongs to the whole process; without this, later tests would resolve
    // relative paths from a folder left over from an earlier test.
    void TearDown() override { fs::current_path(oldCwd); }

    void writeFile(const fs::path& path, const std::string& text) {
        // Unlike hostOpen, this creates any missing parent folders, so tests can lay out trees
        // directly on the host.
        fs::create_directories(path.parent_path());
        std::ofstream(path, std::ios::binary) << text;
    }

    // Whole content read through hostOpen; "<null>" when it cannot be opened.
    static std::string readThrough(const char* path) {
        // Binary mode and reading until fread returns 0 gather the whole content, zero bytes
        // included.
        std::FILE* file = hostOpen(path, "rb");
        if (file == nullptr) {
            return "<null>";
        }
        std::string text;
        char buffer[64];
        std::size_t got;
        while ((got = std::fread(buffer, 1, sizeof buffer, file)) > 0) {
            text.append(buffer, got);
        }
        std::fclose(file);
        return text;
    }

    // Sorted names in a host folder.
    static std::vector<std::string> listing(const fs::path& dir) {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(dir)) {
            names.push_back(entry.path().filename());
        }
        // Directory order is unspecified, so the names are sorted before they are compared.
        std::sort(names.begin(), names.end());
        return names;
    }

    // Members are set up in declaration order, so this is taken before the drive root is made and
    // before any test changes directory.
    const fs::path oldCwd = fs::current_path();
    k9test::TempRoot drive{{.driveRoot = true}};
    const fs::path root{drive.path()};
};

TEST_F(HostFs, FindsExistingComponentsIgnoringCase) {
    writeFile(root / "My Recordings" / "Soundfile.WAV", "wave");
    // Mixed separators and a doubled backslash must all resolve to the one file, and the mapped
    // path keeps the case used on disk.
    const char* spellings[] = {
        "c:\\My Recordings\\Soundfile.WAV",  "C:\\my recordings\\soundfile.wav",
        "c:/MY RECORDINGS/SOUNDFILE.wav",    "c:\\My Recordings/Soundfile.wav",
        "C:/my recordings\\\\soundFILE.Wav",
    };
    for (const char* path : spellings) {
        EXPECT_EQ(readThrough(path), "wave") << path;
        EXPECT_TRUE(hostFileExists(path)) << path;
        char mapped[4096];
        ASSERT_TRUE(hostMapPath(path, mapped, sizeof mapped)) << path;
        EXPECT_EQ(fs::path(mapped), root / "My Recordings" / "Soundfile.WAV") << path;
    }
}

TEST_F(HostFs, TwoSpellingsReachOneFolder) {
    fs::create_directories(root / "temp" / "calls");
    std::FILE* a = hostOpen("c:\\temp\\calls\\a.txt", "w");
    // The second spelling must find the folders used by the first rather than make "Temp" or
    // "Calls" beside them.
    std::FILE* b = hostOpen("c:\\Temp\\Calls\\b.txt", "w");
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    std::fclose(a);
    std::fclose(b);
    EXPECT_EQ(listing(root), std::vector<std::string>{"temp"});
    EXPECT_EQ(listing(root / "temp"), std::vector<std::string>{"calls"});
    EXPECT_EQ(listing(root / "temp" / "calls"), (std::vector<std::string>{"a.txt", "b.txt"}));
}

TEST_F(HostFs, CreatedFileKeepsItsWrittenCase) {
    fs::create_directories(root / "Temp" / "Calls");
    std::FILE* file = hostOpen("c:\\TEMP\\calls\\Swisk_000.00.04_00.Wav", "wb");
    ASSERT_NE(file, nullptr);
    std::fputs("x", file);
    std::fclose(file);
    // A new name takes the case it was written in, even inside folders matched by other spellings.
    EXPECT_EQ(listing(root / "Temp" / "Calls"), std::vector<std::string>{"Swisk_000.00.04_00.Wav"});
    // Appending through another spelling reaches the same file instead of making a second one.
    file = hostOpen("c:\\temp\\calls\\swisk_000.00.04_00.wav", "a");
    ASSERT_NE(file, nullptr);
    std::fputs("y", file);
    std::fclose(file);
    EXPECT_EQ(listing(root / "Temp" / "Calls"), std::vector<std::string>{"Swisk_000.00.04_00.Wav"});
    EXPECT_EQ(readThrough("c:\\temp\\calls\\Swisk_000.00.04_00.Wav"), "xy");
}

TEST_F(HostFs, FoldersAreNeverCreated) {
    // The missing folder stays missing, and the open fails.
    EXPECT_EQ(hostOpen("c:\\missing\\new.txt", "w"), nullptr);
    EXPECT_TRUE(listing(root).empty());
}

TEST_F(HostFs, ExactSpellingWinsAndVariantsResolveInByteOrder) {
    writeFile(root / "abc.txt", "lower");
    writeFile(root / "ABC.txt", "upper");
    writeFile(root / "Abc.txt", "mixed");
    writeFile(root / "data" / "f", "lower folder");
    writeFile(root / "Data" / "f", "mixed folder");
    // Upper-case letters sort before lower-case ones in byte order. A spelling with no exact match
    // among "ABC.txt", "Abc.txt" and "abc.txt" therefore takes "ABC.txt", and "DATA" takes "Data".
    const struct {
        const char* path;
        const char* content;
    } cases[] = {
        {"c:\\abc.txt", "lower"},
        {"c:\\ABC.txt", "upper"},
        {"c:\\Abc.txt", "mixed"},
        {"c:\\aBC.TXT", "upper"},  // no exact match: "ABC.txt" is first in byte order
        {"c:\\data\\f", "lower folder"},
        {"c:\\Data\\F", "mixed folder"},
        {"c:\\DATA\\f", "mixed folder"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(readThrough(c.path), c.content) << c.path;
    }
}

TEST_F(HostFs, PathWithoutDriveIsRelativeToTheCurrentDirectory) {
    writeFile(root / "work" / "Sub" / "x.txt", "here");
    fs::current_path(root / "work");
    EXPECT_EQ(readThrough("sub\\X.TXT"), "here");
    EXPECT_EQ(readThrough("./SUB/x.txt"), "here");
    EXPECT_TRUE(hostFileExists("Sub/x.txt"));
    // The relative path starts inside "work" itself, so a leading "work" component is looked for
    // there and is not found.
    EXPECT_EQ(readThrough("work\\sub\\x.txt"), "<null>");
}

TEST_F(HostFs, DriveRootFallsBackToTheCurrentDirectory) {
    writeFile(root / "here" / "stop.txt", "cwd");
    writeFile(root / "stop.txt", "root");
    fs::current_path(root / "here");
    // While KESTREL9_ROOT names the temporary root, "c:" maps there and not to the current
    // directory.
    EXPECT_EQ(readThrough("c:\\stop.txt"), "root");
    EXPECT_EQ(readThrough("\\stop.txt"), "root");  // rooted on the current drive, C:
    unsetenv("KESTREL9_ROOT");
    // When the variable is unset or empty, the drive root falls back to the current directory,
    // here the folder "here".
    EXPECT_EQ(readThrough("c:\\stop.txt"), "cwd");
    setenv("KESTREL9_ROOT", "", 1);
    EXPECT_EQ(readThrough("C:/STOP.TXT"), "cwd");
}

TEST_F(HostFs, OtherDrivesAndDriveRelativePathsDoNotExist) {
    writeFile(root / "stop.txt", "root");
    writeFile(root / "d" / "stop.txt", "folder d");
    fs::current_path(root);
    // "c:stop.txt" and a bare "C:" name a drive's current directory, which has no mapping. The
    // folder named "d" must not make "d:" resolve into it.
    const char* paths[] = {"d:\\stop.txt", "D:/stop.txt", "c:stop.txt", "C:", "z:\\d\\stop.txt"};
    for (const char* path : paths) {
        char mapped[4096];
        EXPECT_FALSE(hostMapPath(path, mapped, sizeof mapped)) << path;
        EXPECT_EQ(hostOpen(path, "rb"), nullptr) << path;
        EXPECT_EQ(hostOpen(path, "w"), nullptr) << path;
        EXPECT_FALSE(hostFileExists(path)) << path;
        EXPECT_NE(hostRemove(path), 0) << path;
    }
    // The refused writes left the root as it was.
    EXPECT_EQ(listing(root), (std::vector<std::string>{"d", "stop.txt"}));
}

TEST_F(HostFs, FoldersAreRefusedByOpenExistsAndRemove) {
    fs::create_directories(root / "Temp" / "Calls");
    // Every read, update, write and append mode is refused, with or without a trailing separator
    // and for the drive root itself.
    for (const char* mode : {"r", "rb", "r+", "w", "wb", "a", "ab"}) {
        EXPECT_EQ(hostOpen("c:\\temp\\calls", mode), nullptr) << mode;
        EXPECT_EQ(hostOpen("c:\\temp\\calls\\", mode), nullptr) << mode;
        EXPECT_EQ(hostOpen("c:\\", mode), nullptr) << mode;
    }
    EXPECT_FALSE(hostFileExists("c:\\temp\\calls"));
    EXPECT_FALSE(hostFileExists("c:\\"));
    EXPECT_NE(hostRemove("c:\\temp\\calls"), 0);
    // The refused remove left the folder in place.
    EXPECT_TRUE(fs::is_directory(root / "Temp" / "Calls"));
}

// A named pipe is no file: opening it would wait for a peer for ever (the peer held here makes
// a wrong open succeed at once instead of hanging the test).
TEST_F(HostFs, NamedPipesAreRefusedByOpenAndExists) {
    const fs::path pipe = root / "Soundfile.wav";
    ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
    const int peer = open(pipe.c_str(), O_RDWR | O_NONBLOCK);
    ASSERT_GE(peer, 0);
    for (const char* mode : {"r", "rb", "r+", "w", "wb", "a", "ab"}) {
        std::FILE* file = hostOpen("c:\\soundfile.wav", mode);
        EXPECT_EQ(file, nullptr) << mode;
        if (file != nullptr) {
            std::fclose(file);
        }
    }
    EXPECT_FALSE(hostFileExists("c:\\soundfile.wav"));
    close(peer);
    // The refusals left the pipe itself in place.
    EXPECT_TRUE(fs::is_fifo(pipe));
}

TEST_F(HostFs, ExistsOnlyForReadableRegularFiles) {
    writeFile(root / "plain.txt", "x");
    writeFile(root / "locked.txt", "x");
    // Removing every permission bit makes the file unreadable for an ordinary user.
    fs::permissions(root / "locked.txt", fs::perms::none);
    EXPECT_TRUE(hostFileExists("c:\\PLAIN.txt"));
    EXPECT_FALSE(hostFileExists("c:\\missing.txt"));
    // A file used as a folder partway along a path does not exist.
    EXPECT_FALSE(hostFileExists("c:\\plain.txt\\inner"));
    // The root user reads files whatever their permission bits, so this check holds only for other
    // users.
    if (geteuid() != 0) {
        EXPECT_FALSE(hostFileExists("c:\\locked.txt"));
    }
}

TEST_F(HostFs, RemoveDeletesTheFileFoundIgnoringCase) {
    writeFile(root / "Temp" / "Stop.TXT", "x");
    EXPECT_EQ(hostRemove("c:\\temp\\stop.txt"), 0);
    EXPECT_FALSE(fs::exists(root / "Temp" / "Stop.TXT"));
    // The second remove finds nothing and reports failure.
    EXPECT_NE(hostRemove("c:\\temp\\stop.txt"), 0);
}

// Each lookup sees every change made to a folder since the one before, by this process or any
// other: names made, removed and renamed, case variants, the folder or a folder above it
// replaced, a folder of more names than the layer keeps track of, and lookups in two folders
// taking turns. Each step gives the spelling a name resolves to ("" when none) and whether it
// exists as a file, in the calls folder and in the drive root.
TEST_F(HostFs, LookupsSeeEveryChangeSinceTheLastOne) {
    const fs::path calls = root / "Temp" / "Calls";
    fs::create_directories(calls);
    // The last component of the mapped path when it differs from the written one, else "".
    const auto resolved = [](const char* path, const char* written) {
        char mapped[4096];
        EXPECT_TRUE(hostMapPath(path, mapped, sizeof mapped));
        const std::string name = fs::path(mapped).filename();
        return name == written ? std::string() : name;
    };
    // "SWISK_00.WAV" sorts before "Swisk_00.wav", so the later variant does not take over until
    // the first is removed. In the root, "Stop.txt" sorts before "stop.txt" and wins until it is
    // removed. A folder named "SWisk_00.wav" sorts before "sWisk_00.wav", so the name resolves to
    // the folder and does not exist as a file.
    const struct {
        const char* label;
        std::function<void()> change;
        const char* call;  // what "swisk_00.wav" in the calls folder resolves to
        bool callExists;
        const char* stop;  // what "STOP.TXT" in the drive root resolves to
    } steps[] = {
        {"empty", [] {}, "", false, ""},
        {"made", [&] { writeFile(calls / "SWISK_00.WAV", "x"); }, "SWISK_00.WAV", true, ""},
        {"a variant made, later in byte order",
         [&] {
             writeFile(calls / "Swisk_00.wav", "x");
             writeFile(root / "stop.txt", "x");
         },
         "SWISK_00.WAV", true, "stop.txt"},
        {"removed",
         [&] {
             fs::remove(calls / "SWISK_00.WAV");
             writeFile(root / "Stop.txt", "x");
         },
         "Swisk_00.wav", true, "Stop.txt"},
        {"renamed",
         [&] {
             fs::rename(calls / "Swisk_00.wav", calls / "sWisk_00.wav");
             fs::remove(root / "Stop.txt");
         },
         "sWisk_00.wav", true, "stop.txt"},
        {"moved in as a folder's name",
         [&] {
             fs::create_directories(root / "elsewhere");
             fs::rename(root / "elsewhere", calls / "SWisk_00.wav");
         },
         "SWisk_00.wav", false, "stop.txt"},
        {"the folder replaced",
         [&] {
             fs::rename(calls, root / "Temp" / "Calls.old");
             writeFile(calls / "SwisK_00.wav", "x");
         },
         "SwisK_00.wav", true, "stop.txt"},
        {"a folder above replaced",
         [&] {
             fs::rename(root / "Temp", root / "Temp.old");
             writeFile(calls / "swIsk_00.wav", "x");
         },
         "swIsk_00.wav", true, "stop.txt"},
        {"more names than are kept track of",
         [&] {
             // These 400 names of about 200 characters each go beyond what the layer keeps track
             // of for the folder; the one change made among them must still be seen.
             for (int i = 0; i < 400; ++i) {
                 writeFile(calls / (std::string(200, 'n') + std::to_string(i)), "");
             }
             writeFile(calls / "swiSk_00.wav", "x");
             fs::remove(calls / "swIsk_00.wav");
         },
         "swiSk_00.wav", true, "stop.txt"},
        {"and one more", [&] { writeFile(calls / "SWisk_00.wav", "x"); }, "SWisk_00.wav", true,
         "stop.txt"},
    };
    for (const auto& step : steps) {
        step.change();
        // An empty result means the mapped name is the one written, as when nothing matches and
        // the name keeps its written case.
        EXPECT_EQ(resolved("c:\\temp\\calls\\swisk_00.wav", "swisk_00.wav"), step.call)
            << step.label;
        EXPECT_EQ(hostFileExists("c:\\temp\\calls\\swisk_00.wav"), step.callExists) << step.label;
        // Lookups alternate between the calls folder and the root at every step, so what is kept
        // for one folder must not hide changes in the other.
        EXPECT_EQ(resolved("c:\\STOP.TXT", "STOP.TXT"), step.stop) << step.label;
    }
}

TEST_F(HostFs, OverlongPathsFailCleanly) {
    const std::string longName(5000, 'a');
    const std::string path = "c:\\" + longName;
    char mapped[4096];
    // A 5000-character name cannot fit in 4096 bytes, and open and exists must fail too.
    EXPECT_FALSE(hostMapPath(path.c_str(), mapped, sizeof mapped));
    EXPECT_EQ(hostOpen(path.c_str(), "w"), nullptr);
    EXPECT_FALSE(hostFileExists(path.c_str()));
    // A path that fits a large buffer but not a small one.
    char small[8];
    // The mapped path is longer than 8 bytes even though nothing exists there, so the call must
    // report failure rather than fill the buffer with part of the path.
    EXPECT_FALSE(hostMapPath("c:\\temp\\calls", small, sizeof small));
    // None of the failed calls created anything in the root.
    EXPECT_TRUE(listing(root).empty());
}

}  // namespace
