// Finding recordings under the INPUTs, describing every format, wave headers that do not match
// their files, and start times from GUANO and file names.
#include <gtest/gtest.h>
#include <sndfile.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "scan/inputs.h"
#include "support/scan_fixtures.h"
#include "support/temp_root.h"

using k9test::TempRoot;

namespace {

namespace fs = std::filesystem;
using k9scan::AudioInfo;
using k9scan::StartTime;
using namespace k9scanTest;

// A short 16-bit mono recording at 22,050 Hz, written to `path`.
void writeShortWave(const fs::path& path) {
    // writeRecording returns an empty string on success and a message otherwise; a fatal assertion
    // here ends only this helper, so callers carry on even when the write fails.
    ASSERT_EQ(
        writeRecording(path, formatNamed("WAV PCM_16"), 1, 22050, {tone(100, 22050, 1000, 0.5)}),
        "");
}

// The keys of the recordings found.
std::vector<std::string> keysOf(const k9scan::FoundRecordings& found) {
    // Keys are copied in the order findRecordings returned them, so comparing against a vector
    // checks the sort order as well as the set.
    std::vector<std::string> keys;
    for (const k9scan::Recording& r : found.recordings) {
        keys.push_back(r.key);
    }
    return keys;
}

// True when `text` contains `piece`.
bool contains(const std::string& text, const std::string& piece) {
    return text.find(piece) != std::string::npos;
}

// Only the last suffix counts, and case is ignored. A name that is nothing but the suffix (".wav",
// "wav"), a trailing extra suffix (".bak") or a longer suffix (".wavx") is rejected.
TEST(ScanInputs, RecordingExtensionsMatchInAnyCase) {
    const std::vector<std::pair<std::string, bool>> cases = {
        {"a.wav", true},   {"a.WAV", true},      {"a.Wave", true},    {"b.flac", true},
        {"c.OGG", true},   {"d.oga", true},      {"e.opus", true},    {"f.Mp3", true},
        {"g.aif", true},   {"h.AIFF", true},     {"i.aifc", true},    {"j.w64", true},
        {"k.RF64", true},  {"l.caf", true},      {"dir/m.wav", true}, {"n.txt", false},
        {"wav", false},    {"o.wav.bak", false}, {"p.mp4", false},    {".wav", false},
        {"q.wavx", false}, {"r.", false},
    };
    // Streaming the name makes a failing case say which entry it was.
    for (const auto& [name, expected] : cases) {
        EXPECT_EQ(k9scan::hasRecordingExtension(name), expected) << name;
    }
}

// Keys are paths relative to the folder given, and the list comes back sorted by key.
TEST(ScanInputs, FolderIsSearchedRecursivelySortedAndKeyedRelativeToIt) {
    TempRoot temp;
    const fs::path root = temp / "root";
    writeShortWave(root / "site2" / "c.wav");
    writeShortWave(root / "site1" / "sub" / "b.FLAC");  // any content: found by extension
    writeShortWave(root / "site1" / "a.WAV");
    // Wave content under an ".mp3" name is still found, because only the extension is checked
    // here.
    writeShortWave(root / "z.mp3");
    writeShortWave(root / "notes.txt");
    // Hidden folders and hidden files are skipped without being reported as problems.
    writeShortWave(root / ".hidden" / "d.wav");
    writeShortWave(root / ".e.wav");
    // Only "site2/c.wav" appears among the expected keys, so the link that leads to a file already
    // inside the root is dropped, even though its name would sort earlier.
    fs::create_symlink(root / "site2" / "c.wav", root / "alias.wav");  // the same file again
    writeShortWave(temp / "outside" / "o.wav");
    // A link to a file outside the root is kept, and it is keyed by the link's own name.
    fs::create_symlink(temp / "outside" / "o.wav", root / "link-out.wav");

    const k9scan::FoundRecordings found = k9scan::findRecordings({root});
    // Byte-wise order puts "link-out.wav" before "site1/…", and "a.WAV" before "sub/…".
    EXPECT_EQ(keysOf(found),
              (std::vector<std::string>{"link-out.wav", "site1/a.WAV", "site1/sub/b.FLAC",
                                        "site2/c.wav", "z.mp3"}));
    // The message is streamed only when the assertion fails, so front() is never called on an
    // empty list.
    EXPECT_TRUE(found.problems.empty()) << found.problems.front();
    for (const k9scan::Recording& r : found.recordings) {
        // Each path found must be a regular file, links included.
        EXPECT_TRUE(fs::is_regular_file(r.path)) << r.path;
    }
}

TEST(ScanInputs, FilesGivenOneByOneAreKeyedFromTheirDeepestCommonFolder) {
    TempRoot temp;
    writeShortWave(temp / "d" / "site1" / "a.wav");
    writeShortWave(temp / "d" / "site2" / "a.wav");
    writeShortWave(temp / "d" / "site2" / "deep" / "notes.bin");

    // With one file the deepest common folder is its own folder, so the key is just its name.
    EXPECT_EQ(keysOf(k9scan::findRecordings({temp / "d" / "site1" / "a.wav"})),
              std::vector<std::string>{"a.wav"});
    // Any extension is taken when the file is named; "." and ".." are resolved.
    const k9scan::FoundRecordings found = k9scan::findRecordings(
        {temp / "d" / "site2" / "." / "a.wav", temp / "d" / "site1" / ".." / "site1" / "a.wav",
         temp / "d" / "site2" / "deep" / "notes.bin"});
    // The common folder of site1, site2 and site2/deep is "d", so each key starts with its site
    // folder. "notes.bin" is kept because it was named directly.
    EXPECT_EQ(keysOf(found),
              (std::vector<std::string>{"site1/a.wav", "site2/a.wav", "site2/deep/notes.bin"}));
    EXPECT_TRUE(found.problems.empty());
}

TEST(ScanInputs, AFileReachedTwiceIsTakenOnceAndAKeyCollisionIsReported) {
    TempRoot temp;
    writeShortWave(temp / "d" / "site1" / "a.wav");
    writeShortWave(temp / "d" / "site1" / "b.wav");
    writeShortWave(temp / "d" / "site2" / "a.wav");

    // The same folder twice and one of its files again: each file once, no problem.
    const k9scan::FoundRecordings same = k9scan::findRecordings(
        {temp / "d" / "site1", temp / "d" / "site1" / ".", temp / "d" / "site1" / "b.wav"});
    // "site1" and "site1/." are the same folder, and "b.wav" is also reached through it. Each file
    // is counted once, and repeats are not problems.
    EXPECT_EQ(keysOf(same), (std::vector<std::string>{"a.wav", "b.wav"}));
    EXPECT_TRUE(same.problems.empty());

    // Two folders of the same layout: the first keeps "a.wav", the second's is reported with
    // both paths and the folder to give instead.
    const k9scan::FoundRecordings clash =
        k9scan::findRecordings({temp / "d" / "site1", temp / "d" / "site2"});
    // The first input keeps "a.wav" and the second one's file with the same key is left out, so
    // only two recordings remain.
    ASSERT_EQ(keysOf(clash), (std::vector<std::string>{"a.wav", "b.wav"}));
    // Both sides are canonicalized because the stored path may be spelled differently from the one
    // built here.
    EXPECT_EQ(fs::canonical(clash.recordings[0].path), fs::canonical(temp / "d/site1/a.wav"));
    ASSERT_EQ(clash.problems.size(), 1u);
    const std::string& problem = clash.problems[0];
    EXPECT_TRUE(contains(problem, (temp / "d" / "site1" / "a.wav").string())) << problem;
    EXPECT_TRUE(contains(problem, (temp / "d" / "site2" / "a.wav").string())) << problem;
    // "d" is the suggested folder: keyed from it, the two files would become "site1/a.wav" and
    // "site2/a.wav", which no longer collide.
    EXPECT_TRUE(contains(problem, "\"" + (temp / "d").string() + "\" as the INPUT")) << problem;
}

TEST(ScanInputs, InputsThatCannotBeSearchedAreProblemsNotExceptions) {
    TempRoot temp;
    writeShortWave(temp / "root" / "a.wav");
    fs::create_directories(temp / "elsewhere");
    writeShortWave(temp / "elsewhere" / "b.wav");
    // A folder link that leads out of the root is reported as not followed, not searched.
    fs::create_directory_symlink(temp / "elsewhere", temp / "root" / "linked");
    fs::create_directory_symlink(temp / "root", temp / "root" / "loop");  // inside: not reported
    // A link whose target does not exist is reported as a problem rather than found.
    fs::create_symlink(temp / "gone.wav", temp / "root" / "broken.wav");

    const k9scan::FoundRecordings found = k9scan::findRecordings({temp / "missing", temp / "root"});
    EXPECT_EQ(keysOf(found), std::vector<std::string>{"a.wav"});
    // There are three problems: the missing input, the broken link and the outside folder link.
    // The loop back into the root adds none.
    ASSERT_EQ(found.problems.size(), 3u);
    std::vector<std::string> problems = found.problems;
    // Sorting gives these messages a fixed order, so the indices below pick the same problem on
    // every run.
    std::sort(problems.begin(), problems.end());
    EXPECT_TRUE(contains(problems[0], (temp / "missing").string()) &&
                contains(problems[0], "no such file or folder"))
        << problems[0];
    EXPECT_TRUE(contains(problems[1], "broken.wav") && contains(problems[1], "link"))
        << problems[1];
    EXPECT_TRUE(contains(problems[2], "linked") && contains(problems[2], "not followed") &&
                contains(problems[2], "elsewhere"))
        << problems[2];
}

TEST(ScanInputs, NamesThatAreNotUtf8AreProblemsThatSayWhatToDo) {
    // Names from a card or disk written in another character set: the tables and the scan's
    // state are UTF-8, so such a file is reported instead of being scanned under a wrong name.
    TempRoot temp;
    const std::vector<std::pair<std::string, bool>> cases = {
        {"caf\xc3\xa9.wav", true},        // UTF-8 "café"
        {"caf\xe9.wav", false},           // Latin-1 "café"
        {"r\xe9gion/a.wav", false},       // a folder named in Latin-1
        {"over\xc0\xaflong.wav", false},  // an overlong encoding of '/'
        {"surrogate\xed\xa0\x80.wav", false},
        {"cut\xe2\x82.wav", false},  // a sequence cut short
    };
    for (const auto& [name, valid] : cases) {
        writeShortWave(temp / "root" / name);
    }
    // A file given directly, not found by searching, is checked the same way.
    writeShortWave(temp / "one" / "\xe9t\xe9.wav");
    const k9scan::FoundRecordings found =
        k9scan::findRecordings({temp / "root", temp / "one" / "\xe9t\xe9.wav"});
    EXPECT_EQ(keysOf(found), std::vector<std::string>{"caf\xc3\xa9.wav"});
    // Six problems: five bad names under "root", counting the Latin-1 folder once through its
    // file, plus the file given directly.
    ASSERT_EQ(found.problems.size(), 6u);
    for (const std::string& problem : found.problems) {
        EXPECT_TRUE(contains(problem, "not UTF-8") && contains(problem, "rename")) << problem;
    }
}

TEST(ScanInputs, NamesWithControlCharactersAreProblemsThatSayWhatToDo) {
    // The selection tables are tab-separated lines, so a tab or a line break in a name would
    // shift or split their rows.
    TempRoot temp;
    // A space is not a control character, so "plain name.wav" is the only one taken. A line break
    // in a folder name is caught too.
    for (const char* name : {"tab\tname.wav", "new\nline.wav", "cr\r.wav", "bell\a.wav",
                             "del\x7f.wav", "sub\nfolder/a.wav", "plain name.wav"}) {
        writeShortWave(temp / "root" / name);
    }
    const k9scan::FoundRecordings found = k9scan::findRecordings({temp / "root"});
    EXPECT_EQ(keysOf(found), std::vector<std::string>{"plain name.wav"});
    ASSERT_EQ(found.problems.size(), 6u);
    for (const std::string& problem : found.problems) {
        EXPECT_TRUE(contains(problem, "control character") && contains(problem, "rename"))
            << problem;
        // Shown escaped: on one line, and nothing a terminal would act on.
        EXPECT_FALSE(std::any_of(problem.begin(), problem.end(), [](char c) {
            return static_cast<unsigned char>(c) < 0x20 || c == 0x7f;
        })) << problem;
    }
    // A tab is shown as a backslash and "t".
    EXPECT_TRUE(std::any_of(found.problems.begin(), found.problems.end(),
                            [](const auto& p) { return contains(p, "tab\\tname.wav"); }));
}

TEST(ScanInputs, PathsInMessagesShowTheirControlCharactersEscaped) {
    // A message stays on one line and writes nothing a terminal would act on.
    TempRoot temp;
    // The path holds an escape sequence and a line break, and it does not exist, so the only
    // problem is its message.
    const k9scan::FoundRecordings found = k9scan::findRecordings({temp / "gone\x1b[2J\nX.wav"});
    ASSERT_EQ(found.problems.size(), 1u);
    // ESC appears as "\x1b" and the line break as "\n", and the closing quote shows the path is
    // quoted whole.
    EXPECT_TRUE(contains(found.problems[0], "gone\\x1b[2J\\nX.wav\": no such file"))
        << found.problems[0];
}

TEST(ScanInputs, TheOutputFolderOfAScanIsNotSearched) {
    // Its clips are wave files; scanned as recordings they would multiply at every run.
    TempRoot temp;
    writeShortWave(temp / "rec" / "a.wav");
    // A ".kestrel9" folder holding "results" marks "out" as a scan's output, so its clip is not
    // searched.
    writeShortWave(temp / "rec" / "out" / "a" / "Swisk_000.00.02_00.wav");
    fs::create_directories(temp / "rec" / "out" / ".kestrel9" / "results");
    // A ".kestrel9" folder holding only "slurm" does not mark "logs", so "logs/c.wav" is found.
    fs::create_directories(temp / "rec" / "logs" / ".kestrel9" / "slurm");  // no scan's state
    writeShortWave(temp / "rec" / "logs" / "c.wav");
    writeShortWave(temp / "rec" / "notes" / "b.wav");  // an ordinary folder
    writeShortWave(temp / "old" / "a" / "Swisk_000.00.02_00.wav");
    fs::create_directories(temp / "old" / ".kestrel9");  // given as an INPUT itself
    // Holding "plan.json" marks "old" itself as a scan's output, so nothing under it is found.
    std::ofstream(temp / "old" / ".kestrel9" / "plan.json") << "{}";
    const k9scan::FoundRecordings found = k9scan::findRecordings({temp / "rec", temp / "old"});
    EXPECT_EQ(keysOf(found), (std::vector<std::string>{"a.wav", "logs/c.wav", "notes/b.wav"}));
    EXPECT_TRUE(found.problems.empty());
    // scanOutputs lists the skipped folders in the order the inputs were given, and skipping them
    // is not reported as a problem.
    EXPECT_EQ(found.scanOutputs, (std::vector<fs::path>{temp / "rec" / "out", temp / "old"}));
}

TEST(ScanInputs, FileListSkipsCommentsAndBlankLines) {
    TempRoot temp;
    // The list mixes CRLF and LF endings, a comment line, a blank line and a line with leading
    // spaces.
    std::ofstream(temp / "list.txt") << "# recordings\r\n/a/x.wav\r\n\nrel/y.flac\n  z.wav\n";
    std::vector<fs::path> paths;
    std::string problem;
    ASSERT_TRUE(k9scan::readFileList((temp / "list.txt").string(), paths, problem)) << problem;
    // The carriage returns are stripped, but leading spaces are kept as part of the path.
    EXPECT_EQ(paths, (std::vector<fs::path>{"/a/x.wav", "rel/y.flac", "  z.wav"}));

    paths.clear();
    // An unreadable list gives false, and the problem names the list file.
    EXPECT_FALSE(k9scan::readFileList((temp / "nope.txt").string(), paths, problem));
    EXPECT_TRUE(contains(problem, "nope.txt")) << problem;
}

// One format to write and what describeRecording should report for it. bits is 0 for the
// compressed encodings. native is true in these cases only for mono WAV at 22,050 Hz in PCM_U8 or
// PCM_16.
struct FormatCase {
    std::string testFormat;
    int32_t rate;
    int32_t channels;
    std::string format;
    std::string encoding;
    int32_t bits;
    bool native;
};

// "AIFC FLOAT" is reported as format "AIFF". Changing the rate or the channel count alone is
// enough to make a file not native.
TEST(ScanInputs, EveryFormatIsDescribed) {
    const std::vector<FormatCase> cases = {
        {"WAV PCM_U8", 22050, 1, "WAV", "PCM_U8", 8, true},
        {"WAV PCM_16", 22050, 1, "WAV", "PCM_16", 16, true},
        {"WAV PCM_16", 44100, 1, "WAV", "PCM_16", 16, false},
        {"WAV PCM_16", 22050, 2, "WAV", "PCM_16", 16, false},
        {"WAV PCM_24", 22050, 1, "WAV", "PCM_24", 24, false},
        {"WAV PCM_32", 48000, 2, "WAV", "PCM_32", 32, false},
        {"WAV FLOAT", 22050, 1, "WAV", "FLOAT", 32, false},
        {"WAVEX PCM_16", 22050, 1, "WAVEX", "PCM_16", 16, false},
        {"WAVEX PCM_24", 96000, 4, "WAVEX", "PCM_24", 24, false},
        {"RF64 PCM_16", 44100, 2, "RF64", "PCM_16", 16, false},
        {"W64 PCM_16", 22050, 1, "W64", "PCM_16", 16, false},
        {"FLAC PCM_16", 22050, 1, "FLAC", "PCM_16", 16, false},
        {"FLAC PCM_24", 48000, 2, "FLAC", "PCM_24", 24, false},
        {"OGG VORBIS", 44100, 2, "OGG", "VORBIS", 0, false},
        {"OGG OPUS", 48000, 1, "OGG", "OPUS", 0, false},
        {"MP3", 44100, 2, "MP3", "MPEG_III", 0, false},
        {"AIFF PCM_16", 22050, 1, "AIFF", "PCM_16", 16, false},
        {"AIFC FLOAT", 32000, 1, "AIFF", "FLOAT", 32, false},
        {"CAF PCM_24", 384000, 1, "CAF", "PCM_24", 24, false},
    };
    TempRoot temp;
    for (const FormatCase& c : cases) {
        SCOPED_TRACE(c.testFormat + " " + std::to_string(c.rate) + " Hz x" +
                     std::to_string(c.channels));
        const TestFormat testFormat = formatNamed(c.testFormat);
        // The file name is built from the rate, the channels and the extension, so no two cases
        // share a file.
        const fs::path path = temp / ("r" + std::to_string(c.rate) + "x" +
                                      std::to_string(c.channels) + testFormat.extension);
        // This is a quarter second plus 3 frames, so that the count is not a round number. At
        // 22,050 Hz that is 5512 + 3 = 5515 frames.
        const int64_t frames = c.rate / 4 + 3;
        // Every channel gets the same tone.
        const std::vector<std::vector<double>> samples(static_cast<std::size_t>(c.channels),
                                                       tone(frames, c.rate, 440, 0.5));
        ASSERT_EQ(writeRecording(path, testFormat, c.channels, c.rate, samples), "");
        AudioInfo info;
        ASSERT_EQ(k9scan::describeRecording(path, info), "");
        EXPECT_EQ(info.format, c.format);
        EXPECT_EQ(info.encoding, c.encoding);
        EXPECT_EQ(info.bits, c.bits);
        EXPECT_EQ(info.sampleRate, c.rate);
        EXPECT_EQ(info.channels, c.channels);
        EXPECT_EQ(info.frames, frames);
        EXPECT_EQ(info.native, c.native);
        // An empty note goes with every well-formed file.
        EXPECT_EQ(info.note, "");
    }
}

// One hand-built wave file and what describeRecording should make of it. note holds a fragment
// that must appear in the note, or "" when no note is expected.
struct HeaderCase {
    std::string name;
    WaveLayout layout;
    int64_t frames;
    std::string note;  // a piece of the note; "" for none
};

TEST(ScanInputs, WaveHeadersThatDoNotMatchTheFileAreReadAsFarAsTheFileGoes) {
    // There are 1000 equal 16-bit samples, so the last one read shows where reading stops.
    const std::vector<int16_t> values(1000, 1234);
    const Bytes data = pcm16Bytes(values);
    const Bytes info = riffChunk("LIST", Bytes{'I', 'N', 'F'});  // odd size: a pad byte follows
    // "truncated" keeps 1201 bytes past the first 44. That is 600 whole frames of the 1000 the
    // header claims, plus a stray byte, and the note gives the same ratio in seconds.
    const std::vector<HeaderCase> cases = {
        {"consistent", {}, 1000, ""},
        {"odd chunk before data", {.beforeData = info, .afterData = info}, 1000, ""},
        {"data size 0", {.dataSize = 0}, 1000, "never finalized (its data size is 0)"},
        {"RIFF size 0", {.riffSize = 0}, 1000, "never finalized (its RIFF size is 0)"},
        {"both 0", {.riffSize = 0, .dataSize = 0}, 1000, "RIFF and data sizes are 0"},
        {"truncated", {.keepBytes = 44 + 1201}, 600, "shorter than its header says"},
        {"truncated lengths", {.keepBytes = 44 + 1201}, 600, "0.027 s of 0.045 s"},
        {"data size past the end", {.dataSize = 0xFFFFFFFFu}, 1000, "shorter than its header"},
    };
    TempRoot temp;
    for (const HeaderCase& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path path = temp / (c.name + ".wav");
        ASSERT_EQ(writeBytes(path, waveBytes(c.layout, data)), "");
        AudioInfo described;
        ASSERT_EQ(k9scan::describeRecording(path, described), "");
        EXPECT_EQ(described.frames, c.frames);
        // Any note makes a file not native.
        EXPECT_EQ(described.native, c.note.empty());
        if (c.note.empty()) {
            EXPECT_EQ(described.note, "");
        } else {
            EXPECT_TRUE(contains(described.note, c.note)) << described.note;
        }
        // What libsndfile then reads is exactly the samples the file holds.
        k9scan::RecordingFile file;
        ASSERT_EQ(file.open(path), "");
        // The buffer asks for 2000 frames, more than any case holds, so the count returned is how
        // far the file really goes.
        std::vector<double> read(2000);
        EXPECT_EQ(file.readDouble(read.data(), 2000), c.frames);
        // libsndfile scales 16-bit samples to doubles by 1/32768, so the value 1234 reads back as
        // 1234/32768.
        EXPECT_EQ(read[static_cast<std::size_t>(c.frames - 1)], 1234 / 32768.0);
    }
}

TEST(ScanInputs, SamplesBeyondWhatAWaveHeaderCanDescribeAreNoted) {
    // Sparse files of 4.5 GiB: no disk space is used.
    const std::vector<std::pair<std::optional<uint32_t>, std::string>> cases = {
        {0u, "only the first 4 GiB can be read"},
        {0xFFFFFFFEu, "more than 4 GiB of samples"},
    };
    TempRoot temp;
    // Here a data size of 0 means the header was never finalized, while 0xFFFFFFFE claims nearly
    // the most a 32-bit size can hold. Each case gets its own note.
    for (const auto& [dataSize, note] : cases) {
        const fs::path path = temp / "long.wav";
        ASSERT_EQ(writeBytes(path, waveBytes({.dataSize = dataSize}, pcm16Bytes({1, 2}))), "");
        // 9 << 29 is 4,831,838,208 bytes, 4.5 GiB, which is past what a 32-bit chunk size can
        // describe.
        fs::resize_file(path, (uint64_t{9} << 29));
        AudioInfo info;
        ASSERT_EQ(k9scan::describeRecording(path, info), "");
        EXPECT_TRUE(contains(info.note, note)) << info.note;
        // The count is capped at 0x7FFFFFFF frames, which is about 4 GiB of 16-bit mono.
        EXPECT_EQ(info.frames, 0x7FFFFFFF);
        EXPECT_FALSE(info.native);
    }
}

TEST(ScanInputs, FilesThatCannotBeScannedGetASentence) {
    TempRoot temp;
    ASSERT_EQ(writeBytes(temp / "notes.wav", Bytes{'h', 'e', 'l', 'l', 'o'}), "");
    // This is a wave header with no samples at all.
    ASSERT_EQ(writeBytes(temp / "empty.wav", waveBytes({}, {})), "");
    // Here both facts are reported: the data size is 0 and there is no audio.
    ASSERT_EQ(writeBytes(temp / "unfinished-empty.wav", waveBytes({.dataSize = 0}, {})), "");
    // The content is a valid short wave, yet the triggered-recorder name alone makes it a problem,
    // with advice to expand the file.
    writeShortWave(temp / "S4U01234_20240305_053012T.WAV");
    // A folder with a ".wav" name is refused as not a regular file.
    fs::create_directories(temp / "folder.wav");
    const std::vector<std::pair<std::string, std::vector<std::string>>> cases = {
        {"notes.wav", {"notes.wav", "libsndfile cannot read it", "convert it"}},
        {"empty.wav", {"empty.wav", "holds no audio"}},
        {"unfinished-empty.wav", {"holds no audio", "never finalized"}},
        {"S4U01234_20240305_053012T.WAV", {"triggered", "compressed", "expand it"}},
        {"missing.wav", {"missing.wav", "no such file"}},
        {"folder.wav", {"not a regular file"}},
    };
    for (const auto& [name, pieces] : cases) {
        AudioInfo info;
        const std::string problem = k9scan::describeRecording(temp / name, info);
        for (const std::string& piece : pieces) {
            EXPECT_TRUE(contains(problem, piece)) << name << ": " << problem;
        }
    }
}

// The rule is a digit, then "T" in either case, right before a ".wav" extension in any case. "xT"
// has no digit, and a ".flac" or ".bak" ending fails.
TEST(ScanInputs, TriggeredRecorderFilesAreKnownByName) {
    const std::vector<std::pair<std::string, bool>> cases = {
        {"S4U01234_20240305_053012T.WAV", true},
        {"dir/x1t.wav", true},
        {"20240305_053012.WAV", false},
        {"xT.WAV", false},
        {"x1T.flac", false},
        {"x1T.WAV.bak", false},
    };
    for (const auto& [name, expected] : cases) {
        EXPECT_EQ(k9scan::isTriggeredRecorderFile(name), expected) << name;
    }
}

// A wave file with a GUANO block holding `guano`, after the data or before it.
fs::path guanoWave(const TempRoot& temp, const std::string& name, const std::string& guano,
                   bool afterData = true) {
    WaveLayout layout;
    (afterData ? layout.afterData : layout.beforeData) = guanoChunk(guano);
    const fs::path path = temp / name;
    // EXPECT is used, not ASSERT, because gtest's fatal assertions need a function that returns
    // void.
    EXPECT_EQ(writeBytes(path, waveBytes(layout, pcm16Bytes({1, 2, 3}))), "");
    return path;
}

TEST(ScanInputs, GuanoTimestampsAreRead) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"2024-03-05T05:30:12", "2024-03-05T05:30:12.000"},
        {"2024-03-05 05:30:12.5", "2024-03-05T05:30:12.500"},
        {"2024-03-05T05:30:12Z", "2024-03-05T05:30:12.000Z"},
        {"2024-03-05T05:30:12+02:00", "2024-03-05T05:30:12.000+02:00"},
        {"2024-03-05T05:30:12-0500", "2024-03-05T05:30:12.000-05:00"},
        {"2024-03-05T05:30:12.1235+05:30", "2024-03-05T05:30:12.124+05:30"},
        {"2024-03-05T05:30:12.1234", "2024-03-05T05:30:12.123"},
        {"2024-02-29T23:59:59.9996", "2024-03-01T00:00:00.000"},
    };
    TempRoot temp;
    int n = 0;
    for (const auto& [stamp, expected] : cases) {
        // Odd and even chunk sizes, CRLF lines, before and after the data.
        const std::string guano = "GUANO|Version: 1.0\r\nMake: Test\r\nTimestamp:  " + stamp +
                                  "\r\nNote: x" + std::string(n % 2, 'y') + "\n";
        // Every third case puts the block before the data, the rest after it.
        const fs::path path = guanoWave(temp, "g" + std::to_string(n) + ".wav", guano, n % 3 != 0);
        ++n;
        // The offset of 60 applies only to a time read from the name, and the GUANO time is used
        // here.
        const StartTime start = k9scan::findStartTime(path, 60);
        EXPECT_EQ(start.source, "guano") << stamp;
        // Fractions round to milliseconds: .1235 goes to .124 and .1234 to .123. A stamp ending in
        // .9996 carries into the next day and month. "-0500" is written back as "-05:00".
        EXPECT_EQ(k9scan::isoTime(start, 0.0), expected) << stamp;
        EXPECT_EQ(start.note, "") << stamp;
        AudioInfo info;
        EXPECT_EQ(k9scan::describeRecording(path, info), "");
        // The GUANO chunk is not counted as audio: all three frames are still there.
        EXPECT_EQ(info.frames, 3) << stamp;
    }
}

TEST(ScanInputs, FileNameTimesAreReadWhenValid) {
    struct NameCase {
        std::string name;
        std::optional<int32_t> offset;
        std::string expected;  // "" for none
    };
    // A valid date and time must be exactly eight digits, then "_" or "$", then exactly six
    // digits. An invalid first match, such as month 13, is passed over for a later valid one. A
    // non-leap year's February 29, hour 24 and minute 60 all give no time.
    const std::vector<NameCase> cases = {
        {"SM4_20240305_053012.wav", std::nullopt, "2024-03-05T05:30:12.000"},
        {"20240305$053012.wav", std::nullopt, "2024-03-05T05:30:12.000"},
        {"20240305_053012.wav", 60, "2024-03-05T05:30:12.000+01:00"},
        {"20240305_053012.wav", -330, "2024-03-05T05:30:12.000-05:30"},
        {"20240305_053012.wav", 0, "2024-03-05T05:30:12.000Z"},
        {"20240229_000000.wav", std::nullopt, "2024-02-29T00:00:00.000"},
        {"x_20241305_000000_20240305_053012.wav", std::nullopt, "2024-03-05T05:30:12.000"},
        {"12345678_20240305_053012.wav", std::nullopt, "2024-03-05T05:30:12.000"},
        {"20230229_000000.wav", std::nullopt, ""},
        {"20240230_053012.wav", std::nullopt, ""},
        {"20241305_053012.wav", std::nullopt, ""},
        {"20240305_243012.wav", std::nullopt, ""},
        {"20240305_056012.wav", std::nullopt, ""},
        {"120240305_053012.wav", std::nullopt, ""},
        {"20240305_0530123.wav", std::nullopt, ""},
        {"20240305-053012.wav", std::nullopt, ""},
    };
    TempRoot temp;
    for (const NameCase& c : cases) {
        writeShortWave(temp / c.name);
        const StartTime start = k9scan::findStartTime(temp / c.name, c.offset);
        EXPECT_EQ(start.source, c.expected.empty() ? "none" : "filename") << c.name;
        // The offset, when given, is appended: 0 is written as "Z", and -330 as "-05:30".
        EXPECT_EQ(k9scan::isoTime(start, 0.0), c.expected) << c.name;
    }
}

TEST(ScanInputs, GuanoWinsOverADisagreeingFileNameAndTheNoteGivesBoth) {
    struct Case {
        std::string stamp;
        std::optional<int32_t> nameOffset;
        std::string note;  // a piece of the note; "" for none
    };
    // When only one side carries a zone, civil times are compared. When both do, instants are
    // compared: 04:30Z and 05:30 at +01:00 agree, while 05:30Z does not.
    const std::vector<Case> cases = {
        {"2024-03-05T05:30:12.400", std::nullopt, ""},
        {"2024-03-05T06:30:12", std::nullopt,
         "2024-03-05T05:30:12.000 disagrees with the GUANO Timestamp 2024-03-05T06:30:12.000"},
        {"2024-03-05T05:30:12+01:00", std::nullopt, ""},   // one zone unknown: civil times agree
        {"2024-03-05T04:30:12Z", 60, ""},                  // the same instant
        {"2024-03-05T05:30:12Z", 60, "+01:00 disagrees"},  // same civil time, other instant
    };
    TempRoot temp;
    int n = 0;
    for (const Case& c : cases) {
        const fs::path path = guanoWave(temp, "rec" + std::to_string(n++) + "_20240305_053012.wav",
                                        "GUANO|Version: 1.0\nTimestamp: " + c.stamp + "\n");
        const StartTime start = k9scan::findStartTime(path, c.nameOffset);
        EXPECT_EQ(start.source, "guano") << c.stamp;
        if (c.note.empty()) {
            EXPECT_EQ(start.note, "") << c.stamp;
        } else {
            // Every disagreement note also says that the GUANO time was chosen.
            EXPECT_TRUE(contains(start.note, c.note) && contains(start.note, "GUANO time is used"))
                << start.note;
        }
    }
    // A Timestamp that is not a time: the name's time, and a note saying why.
    const StartTime fallback = k9scan::findStartTime(
        guanoWave(temp, "x_20240305_053012.wav", "GUANO|Version: 1.0\nTimestamp: yesterday\n"),
        std::nullopt);
    // A GUANO Timestamp that is not a time falls back to the name's time, and the note quotes the
    // unreadable text.
    EXPECT_EQ(fallback.source, "filename");
    EXPECT_TRUE(contains(fallback.note, "\"yesterday\"")) << fallback.note;
}

TEST(ScanInputs, IsoTimeCountsMillisecondsAcrossDaysMonthsAndYears) {
    struct Case {
        int64_t clockMs;
        std::optional<int32_t> offset;
        double seconds;
        std::string expected;
    };
    // The same clockMs prints the same wall time whatever offsetMinutes holds, so clockMs is the
    // clock reading itself and the offset is only appended. Seconds round to the millisecond:
    // 0.0004 adds nothing and 0.4996 adds 500 ms. The century cases check that a year divisible by
    // 400 has a leap day and one that is not does not.
    const std::vector<Case> cases = {
        {1709616612000, std::nullopt, 0.0, "2024-03-05T05:30:12.000"},
        {1709616612000, std::nullopt, 0.0004, "2024-03-05T05:30:12.000"},
        {1709616612000, std::nullopt, 0.4996, "2024-03-05T05:30:12.500"},
        {1709616612000, std::nullopt, 0.25, "2024-03-05T05:30:12.250"},
        {1709616612000, 120, 3 * 86400.0 + 0.001, "2024-03-08T05:30:12.001+02:00"},
        {1709616612000, -330, 1.0, "2024-03-05T05:30:13.000-05:30"},
        {1709616612000, 0, 1.0, "2024-03-05T05:30:13.000Z"},
        {1709164799500, std::nullopt, 0.5, "2024-02-29T00:00:00.000"},
        {1677628799000, std::nullopt, 1.0, "2023-03-01T00:00:00.000"},
        {1735689599999, std::nullopt, 0.001, "2025-01-01T00:00:00.000"},
        {951739200000, std::nullopt, 86400.0, "2000-02-29T12:00:00.000"},
        {4107499200000, std::nullopt, 86400.0, "2100-03-01T12:00:00.000"},
        {0, std::nullopt, -0.5, "1969-12-31T23:59:59.500"},
    };
    for (const Case& c : cases) {
        StartTime start;
        start.source = "filename";
        start.clockMs = c.clockMs;
        start.offsetMinutes = c.offset;
        EXPECT_EQ(k9scan::isoTime(start, c.seconds), c.expected) << c.clockMs << " + " << c.seconds;
    }
    // A StartTime with no source gives an empty string whatever seconds are added.
    EXPECT_EQ(k9scan::isoTime(StartTime(), 12.0), "");
}

TEST(ScanInputs, UtcOffsetsParse) {
    // Accepted forms are "Z", or a sign with a two-digit hour and two-digit minutes, with or
    // without a colon. The hour must stay below 25, the minutes below 60, and no text may follow.
    const std::vector<std::pair<std::string, std::optional<int32_t>>> cases = {
        {"+02:00", 120},          {"-05:30", -330},          {"Z", 0},
        {"+0200", 120},           {"-0500", -300},           {"+00:00", 0},
        {"+14:00", 840},          {"2:00", std::nullopt},    {"+2:00", std::nullopt},
        {"+25:00", std::nullopt}, {"+02:60", std::nullopt},  {"", std::nullopt},
        {"UTC", std::nullopt},    {"+02:00x", std::nullopt},
    };
    for (const auto& [text, expected] : cases) {
        // The start value is no real offset, so a success that left it unwritten would show.
        int32_t minutes = 9999;
        EXPECT_EQ(k9scan::parseUtcOffset(text, minutes), expected.has_value()) << text;
        if (expected) {
            EXPECT_EQ(minutes, *expected) << text;
        }
    }
}

}  // namespace
