/*
 * Tests the File Exist block, which has no inputs and one output: 1 while the named path is an
 * existing file, 0 otherwise, read again on each outputs call. TempRoot with driveRoot makes
 * "c:\\" names resolve in a temporary folder, so the tests can create and remove the file between
 * calls.
 */
#include "blocks/file_exist.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "support/block_harness.h"
#include "support/event_harness.h"
#include "support/temp_root.h"

namespace {

using blockHarness::Harness;
using k9test::TempRoot;

// A File Exist instance with its output [1].
struct FileExist {
    Harness harness;

    explicit FileExist(const std::string& fileName, double existPeriod = 1.114557823129252)
        : harness(registerFileExist, {fileName, existPeriod}, 0) {
        harness.initConditions();
    }

    // Each call runs outputs, so it reflects the file as it is at that moment.
    double test() { return harness.outputs()[0]; }
};

TEST(FileExist, DeclaresItsSizesAndSlots) {
    FileExist block("c:\\stop.txt");
    const BlockRecord& r = block.harness.block();
    EXPECT_EQ(r.numParams, 2);
    EXPECT_EQ(r.numInputPorts, 0);
    EXPECT_EQ(r.numOutputPorts, 1);
    EXPECT_EQ(r.outputPorts[0].width, 1);
    EXPECT_EQ(r.sampleTimes[0], 1.114557823129252);
    EXPECT_EQ(r.offsetTimes[0], 0.0);
    // Of these method slots, only terminate is filled.
    EXPECT_EQ(r.methods.initConditions, nullptr);
    EXPECT_EQ(r.methods.start, nullptr);
    EXPECT_EQ(r.methods.update, nullptr);
    EXPECT_EQ(r.methods.derivatives, nullptr);
    EXPECT_NE(r.methods.terminate, nullptr);
}

TEST(FileExist, OneWhileTheFileIsThere) {
    TempRoot drive({.driveRoot = true, .clips = true});
    FileExist block("c:\\stop.txt");
    EXPECT_EQ(block.test(), 0.0);
    std::ofstream(drive.path("stop.txt")) << "stop";
    EXPECT_EQ(block.test(), 1.0);
    // A name differing only in letter case finds the same file.
    FileExist otherCase("C:\\STOP.TXT");
    EXPECT_EQ(otherCase.test(), 1.0);
    std::filesystem::remove(drive.path("stop.txt"));
    EXPECT_EQ(block.test(), 0.0);
    EXPECT_EQ(block.harness.errorStatus(), nullptr);
}

TEST(FileExist, FoldersAndOverlongNamesCountAsAbsent) {
    TempRoot drive({.driveRoot = true, .clips = true});
    // A folder with the file's name gives 0 and sets no error status.
    std::filesystem::create_directory(drive.path("stop.txt"));
    // The existing file has a 200-character name; the second case reaches it only if its name is
    // cut after the embedded zeros.
    std::ofstream(drive.path(std::string(200, 's'))) << "x";
    const std::string cases[] = {
        "c:\\stop.txt",
        // 600 characters whose first 511 would name an existing file once cut.
        "c:\\" + std::string(200, 's') + std::string(397, '\0'),
    };
    for (const std::string& name : cases) {
        FileExist block(name);
        EXPECT_EQ(block.test(), 0.0);
        EXPECT_EQ(block.harness.errorStatus(), nullptr);
    }
}

}  // namespace
