// The built kestrel9-scan run over folders of generated recordings as a user runs it: formats and
// channel choices, exact positions against a direct engine run, start times, damaged headers,
// the overload guard, resuming after a kill, --redo, shards and parallel jobs.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "scan/review.h"
#include "support/e2e_run.h"
#include "support/scan_fixtures.h"
#include "support/synth_recording.h"
#include "support/temp_root.h"

using k9test::driveFolders;

namespace fs = std::filesystem;
using k9e2e::RunResult;
using k9scanTest::Call;
using k9scanTest::sceneAt;
using k9test::TempRoot;

namespace {

// One row of a CSV file as fields (RFC 4180 quoting).
std::vector<std::string> csvFields(const std::string& line) {
    std::vector<std::string> fields(1);
    bool quoted = false;
    for (size_t i = 0; i < line.size(); ++i) {
        const char c = line[i];
        if (quoted) {
            if (c == '"' && i + 1 < line.size() && line[i + 1] == '"') {
                fields.back() += '"';
                ++i;
            } else if (c == '"') {
                quoted = false;
            } else {
                fields.back() += c;
            }
        } else if (c == '"') {
            quoted = true;
        } else if (c == ',') {
            fields.emplace_back();
        } else if (c != '\r') {
            fields.back() += c;
        }
    }
    return fields;
}

// A CSV table read back as a list of rows keyed by the header's column names.
using Row = std::map<std::string, std::string>;

std::vector<Row> readCsv(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::string line;
    std::vector<Row> rows;
    if (!std::getline(in, line)) {
        return rows;
    }
    const std::vector<std::string> header = csvFields(line);
    while (std::getline(in, line)) {
        const std::vector<std::string> fields = csvFields(line);
        EXPECT_EQ(fields.size(), header.size()) << line;
        Row row;
        for (size_t i = 0; i < header.size() && i < fields.size(); ++i) {
            row[header[i]] = fields[i];
        }
        rows.push_back(row);
    }
    return rows;
}

std::vector<Row> rowsOf(const std::vector<Row>& rows, const std::string& recording) {
    std::vector<Row> out;
    for (const Row& r : rows) {
        if (r.at("recording") == recording) {
            out.push_back(r);
        }
    }
    return out;
}

// A folder for one test: recordings under in/, outputs under out/, the scanner run from it.
class ScanFolder {
public:
    fs::path in() const { return folder / "in"; }
    fs::path out() const { return folder / "out"; }
    fs::path path() const { return folder.path(); }

    // Writes a recording under in/ with one channel per sample list.
    void add(const std::string& name, const std::string& format, int32_t rate,
             const std::vector<std::vector<double>>& channels) {
        const fs::path file = in() / name;
        fs::create_directories(file.parent_path());
        ASSERT_EQ(k9scanTest::writeRecording(file, k9scanTest::formatNamed(format),
                                             static_cast<int32_t>(channels.size()), rate, channels),
                  "");
    }

    // Runs kestrel9-scan with `args` (the output folder and the input folder added unless given).
    RunResult scan(std::vector<std::string> args, bool addFolders = true) const {
        if (addFolders) {
            args.insert(args.begin(), {"-o", out().string()});
            args.push_back(in().string());
        }
        return k9e2e::runProgram(KESTREL9_SCAN_BINARY, args, folder.path(), 600.0);
    }

private:
    TempRoot folder;
};

std::string readAll(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Every file a scan leaves for users under `out` (not its state, not the run log with its
// times), by path relative to `out`.
std::map<std::string, std::string> userFiles(const fs::path& out) {
    std::map<std::string, std::string> files;
    for (const auto& entry : fs::recursive_directory_iterator(out)) {
        const std::string relative = fs::relative(entry.path(), out).generic_string();
        if (relative.rfind(".kestrel9", 0) == 0 || relative == "run.json" ||
            !entry.is_regular_file()) {
            continue;
        }
        files[relative] = readAll(entry.path());
    }
    return files;
}

double number(const Row& row, const std::string& column) {
    return std::stod(row.at(column));
}

TEST(ScanEndToEnd, EveryFormatIsReadAndItsCallsFound) {
    struct Case {
        const char* format;
        const char* extension;
        int32_t rate;
    };
    const Case cases[] = {
        {"WAV PCM_U8", "wav", 22050},   {"WAV PCM_16", "wav", 48000},
        {"WAV PCM_24", "wav", 44100},   {"WAV PCM_32", "wav", 96000},
        {"WAV FLOAT", "wav", 32000},    {"WAV DOUBLE", "wav", 22050},
        {"WAVEX PCM_24", "wav", 48000}, {"RF64 PCM_16", "rf64", 44100},
        {"W64 PCM_16", "w64", 48000},   {"FLAC PCM_16", "flac", 44100},
        {"FLAC PCM_24", "flac", 48000}, {"OGG VORBIS", "ogg", 44100},
        {"OGG OPUS", "opus", 48000},    {"MP3", "mp3", 44100},
        {"AIFF PCM_16", "aiff", 48000}, {"AIFC FLOAT", "aifc", 44100},
        {"CAF PCM_24", "caf", 48000},
    };
    ScanFolder folder;
    const std::vector<Call> calls = {{2.0, 0.2}, {4.4, 0.2}};
    for (const Case& c : cases) {
        std::string name = c.format;
        std::replace(name.begin(), name.end(), ' ', '_');
        folder.add(name + "." + c.extension, c.format, c.rate, {sceneAt(c.rate, 6.0, calls)});
    }
    const RunResult run = folder.scan({"-j", "2"});
    ASSERT_EQ(run.status, 0) << run.err;
    const std::vector<Row> recordings = readCsv(folder.out() / "recordings.csv");
    const std::vector<Row> detections = readCsv(folder.out() / "detections.csv");
    ASSERT_EQ(recordings.size(), std::size(cases));
    for (const Case& c : cases) {
        std::string name = c.format;
        std::replace(name.begin(), name.end(), ' ', '_');
        const std::string key = name + "." + c.extension;
        SCOPED_TRACE(key);
        const std::vector<Row> rows = rowsOf(detections, key);
        ASSERT_EQ(rows.size(), calls.size());
        for (size_t i = 0; i < rows.size(); ++i) {
            EXPECT_EQ(rows[i].at("status"), "saved");
            EXPECT_EQ(rows[i].at("channel"), "1");
            EXPECT_EQ(rows[i].at("selection"), std::to_string(i + 1));
            // The clip's audio starts 3000 samples ahead of the detection, a little after the
            // call's onset.
            EXPECT_NEAR(number(rows[i], "begin_s"), calls[i].onset - 3000.0 / 22050.0, 0.03);
            EXPECT_TRUE(fs::is_regular_file(folder.out() / rows[i].at("clip")));
        }
        const Row info = rowsOf(recordings, key).at(0);
        EXPECT_EQ(info.at("status"), "done");
        EXPECT_EQ(info.at("sample_rate"), std::to_string(c.rate));
        EXPECT_NEAR(number(info, "duration_s"), 6.0, 0.1);
        EXPECT_NEAR(number(info, "seconds"), 6.0, 0.1);
    }
}

TEST(ScanEndToEnd, ChannelChoicesScanWhatTheyName) {
    // A call on the left at 2 s and on the right at 4.4 s.
    ScanFolder folder;
    const std::vector<double> left = sceneAt(48000, 6.0, {{2.0, 0.2}}, 1);
    const std::vector<double> right = sceneAt(48000, 6.0, {{4.4, 0.2}}, 2);
    folder.add("pair.flac", "FLAC PCM_24", 48000, {left, right});
    struct Case {
        const char* option;
        std::vector<std::pair<std::string, double>> rows;  // channel and call onset
        std::string clipFolder;
    };
    const Case cases[] = {
        {"all", {{"1", 2.0}, {"2", 4.4}}, "pair/ch"},
        {"2", {{"2", 4.4}}, "pair/ch2"},
        {"mix", {{"mix", 2.0}, {"mix", 4.4}}, "pair/Swisk"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.option);
        const RunResult run = folder.scan({"--channel", c.option, "--no-review"});
        ASSERT_EQ(run.status, 0) << run.err;
        const std::vector<Row> rows = readCsv(folder.out() / "detections.csv");
        ASSERT_EQ(rows.size(), c.rows.size());
        for (size_t i = 0; i < rows.size(); ++i) {
            EXPECT_EQ(rows[i].at("channel"), c.rows[i].first);
            EXPECT_NEAR(number(rows[i], "begin_s"), c.rows[i].second - 0.136, 0.03);
            EXPECT_EQ(rows[i].at("clip").rfind(c.clipFolder, 0), 0u) << rows[i].at("clip");
        }
    }
    const RunResult third = folder.scan({"--channel", "3"});
    EXPECT_EQ(third.status, 1);
    EXPECT_NE(third.err.find("no channel 3"), std::string::npos) << third.err;
}

TEST(ScanEndToEnd, ANativeRecordingGivesTheClipsOfADirectEngineRun) {
    // 22,050 Hz mono 16-bit: handed to the engine as it is.
    std::vector<double> audio = k9e2e::noiseRecording(30.0, 0.004, 3);
    for (double onset : {2.0, 7.4, 11.0, 25.2}) {
        k9e2e::addSound(audio, k9e2e::SynthSound{static_cast<int64_t>(onset * 22050), 3000, 8800.0,
                                                 7200.0, 0.1});
    }
    const std::vector<int16_t> pcm = k9e2e::toPcm16(audio);
    ScanFolder folder;
    fs::create_directories(folder.in());
    ASSERT_TRUE(k9e2e::writeWave16((folder.in() / "native.wav").string(), pcm));

    // The direct run, with the final time the README tells users to give.
    TempRoot drive(driveFolders);
    fs::copy_file(folder.in() / "native.wav", drive.recordingPath());
    const RunResult direct = k9e2e::runKestrel9({"32"}, drive.path());
    ASSERT_EQ(direct.status, 0) << direct.err;
    const std::vector<std::string> directClips = drive.clipNames();
    ASSERT_EQ(directClips.size(), 4u);

    const RunResult run = folder.scan({});
    ASSERT_EQ(run.status, 0) << run.err;
    const std::vector<Row> rows = readCsv(folder.out() / "detections.csv");
    ASSERT_EQ(rows.size(), directClips.size());
    for (size_t i = 0; i < rows.size(); ++i) {
        SCOPED_TRACE(directClips[i]);
        EXPECT_EQ(rows[i].at("clip"), "native/" + directClips[i]);
        EXPECT_EQ(readAll(folder.out() / rows[i].at("clip")),
                  readAll(drive.clipsPath() + "/" + directClips[i]));
        // begin_s x 22,050 is the clip's first sample in the recording, to the sample.
        k9e2e::WaveContent clip;
        ASSERT_TRUE(k9e2e::readWave16((folder.out() / rows[i].at("clip")).string(), clip));
        const double first = number(rows[i], "begin_s") * 22050.0;
        const int64_t firstSample = std::llround(first);
        EXPECT_NEAR(first, static_cast<double>(firstSample), 0.03);
        EXPECT_NEAR((number(rows[i], "end_s") - number(rows[i], "begin_s")) * 22050.0,
                    static_cast<double>(clip.samples.size()), 0.05);
        for (size_t k = 0; k < clip.samples.size(); ++k) {
            ASSERT_EQ(clip.samples[k],
                      k9e2e::clipValueOf(pcm[static_cast<size_t>(firstSample) + k]))
                << "sample " << k;
        }
    }
    // The Raven table and the Audacity labels beside the clips.
    const std::string raven = readAll(folder.out() / "native" / "native.selections.txt");
    EXPECT_EQ(raven.substr(0, raven.find('\n')),
              "Selection\tView\tChannel\tBegin Time (s)\tEnd Time (s)\tLow Freq (Hz)\t"
              "High Freq (Hz)\tBegin File\tFile Offset (s)\tBegin Clock Time\tStatus\tClip");
    EXPECT_NE(raven.find("1\tSpectrogram 1\t1\t" + rows[0].at("begin_s") + "\t" +
                         rows[0].at("end_s") + "\t6000.0\t10000.0\tnative.wav\t"),
              std::string::npos)
        << raven;
    const std::string labels = readAll(folder.out() / "native" / "native.labels.txt");
    EXPECT_EQ(
        labels.substr(0, labels.find('\n', labels.find('\n') + 1)),
        rows[0].at("begin_s") + "\t" + rows[0].at("end_s") + "\tch1 #1 saved\n\\\t6000.0\t10000.0");
}

TEST(ScanEndToEnd, StartTimesComeFromGuanoOrTheFileName) {
    ScanFolder folder;
    const std::vector<double> scene = sceneAt(22050, 4.0, {{2.0, 0.2}});
    std::vector<int16_t> pcm;
    for (double v : scene) {
        pcm.push_back(static_cast<int16_t>(std::lround(v * 32768.0)));
    }
    fs::create_directories(folder.in());
    k9scanTest::WaveLayout layout;
    layout.afterData =
        k9scanTest::guanoChunk("GUANO|Version: 1.0\nTimestamp: 2024-03-05T23:59:59.500-05:00\n");
    ASSERT_EQ(k9scanTest::writeBytes(folder.in() / "tagged_20230101_000000.wav",
                                     k9scanTest::waveBytes(layout, k9scanTest::pcm16Bytes(pcm))),
              "");
    // A damaged GUANO block whose Timestamp holds a byte that is not UTF-8 (Latin-1 'é').
    layout.afterData =
        k9scanTest::guanoChunk("GUANO|Version: 1.0\nTimestamp: 2024-06-01 \xe9t\xe9\n");
    ASSERT_EQ(k9scanTest::writeBytes(folder.in() / "garbled_20240601_041500.wav",
                                     k9scanTest::waveBytes(layout, k9scanTest::pcm16Bytes(pcm))),
              "");
    folder.add("SITE3_20240601$041500.flac", "FLAC PCM_16", 44100,
               {sceneAt(44100, 4.0, {{2.0, 0.2}})});
    folder.add("untimed.flac", "FLAC PCM_16", 44100, {sceneAt(44100, 4.0, {{2.0, 0.2}})});

    const RunResult run = folder.scan({"--utc-offset", "+02:00"});
    ASSERT_EQ(run.status, 0) << run.err;
    const std::vector<Row> detections = readCsv(folder.out() / "detections.csv");
    const std::vector<Row> recordings = readCsv(folder.out() / "recordings.csv");
    struct Case {
        const char* key;
        const char* source;
        const char* start;
        const char* beginPrefix;  // the detection's begin_time up to the seconds
    };
    const Case cases[] = {
        // GUANO wins over the name, with its own zone; 1.864 s later is the next day.
        {"tagged_20230101_000000.wav", "guano", "2024-03-05T23:59:59.500-05:00",
         "2024-03-06T00:00:01."},
        {"SITE3_20240601$041500.flac", "filename", "2024-06-01T04:15:00.000+02:00",
         "2024-06-01T04:15:01."},
        {"untimed.flac", "none", "", ""},
        // A Timestamp that cannot be read leaves the name's time.
        {"garbled_20240601_041500.wav", "filename", "2024-06-01T04:15:00.000+02:00",
         "2024-06-01T04:15:01."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key);
        const Row info = rowsOf(recordings, c.key).at(0);
        EXPECT_EQ(info.at("time_source"), c.source);
        EXPECT_EQ(info.at("start_time"), c.start);
        const Row first = rowsOf(detections, c.key).at(0);
        EXPECT_EQ(first.at("time_source"), c.source);
        EXPECT_EQ(first.at("begin_time").substr(0, std::string(c.beginPrefix).size()),
                  c.beginPrefix);
        if (*c.start != '\0') {
            EXPECT_EQ(first.at("begin_time").size(), std::string(c.start).size());
        } else {
            EXPECT_EQ(first.at("begin_time"), "");
        }
    }
    // The name and GUANO disagree: the message says so.
    EXPECT_NE(rowsOf(recordings, "tagged_20230101_000000.wav").at(0).at("message").find("GUANO"),
              std::string::npos);
    EXPECT_NE(rowsOf(recordings, "garbled_20240601_041500.wav").at(0).at("message").find("GUANO"),
              std::string::npos);
}

TEST(ScanEndToEnd, DamagedHeadersAreScannedAsFarAsTheAudioGoesOrRefusedWithAReason) {
    // A call near the end of 8 s: it is found only if the whole recording is read.
    const std::vector<double> scene = sceneAt(22050, 8.0, {{2.0, 0.2}, {7.5, 0.2}});
    std::vector<int16_t> pcm;
    for (double v : scene) {
        pcm.push_back(static_cast<int16_t>(std::lround(v * 32768.0)));
    }
    const k9scanTest::Bytes data = k9scanTest::pcm16Bytes(pcm);
    struct Case {
        const char* name;
        k9scanTest::WaveLayout layout;
        const char* status;
        size_t detections;
        const char* message;  // a part of recordings.csv's message
    };
    k9scanTest::WaveLayout zeroData;
    zeroData.dataSize = 0;
    k9scanTest::WaveLayout zeroBoth;
    zeroBoth.dataSize = 0;
    zeroBoth.riffSize = 0;
    k9scanTest::WaveLayout longer;
    longer.dataSize = static_cast<uint32_t>(data.size() * 2);
    k9scanTest::WaveLayout cut;
    cut.keepBytes = 44 + 2 * 22050 * 5;  // the header says 8 s, the file holds 5
    k9scanTest::WaveLayout garbled;
    garbled.formatTag = 0x1234;
    const Case cases[] = {
        {"data_size_0.wav", zeroData, "done", 2, "never finalized"},
        {"riff_and_data_size_0.wav", zeroBoth, "done", 2, "never finalized"},
        {"data_size_too_big.wav", longer, "done", 2, ""},
        {"truncated.wav", cut, "done", 1, "truncated"},
        {"unknown_format.wav", garbled, "failed", 0, "libsndfile cannot read it"},
    };
    ScanFolder folder;
    for (const Case& c : cases) {
        ASSERT_EQ(
            k9scanTest::writeBytes(folder.in() / c.name, k9scanTest::waveBytes(c.layout, data)),
            "");
    }
    ASSERT_EQ(k9scanTest::writeBytes(folder.in() / "notes.wav",
                                     k9scanTest::Bytes{'h', 'e', 'l', 'l', 'o'}),
              "");
    const RunResult run = folder.scan({});
    EXPECT_EQ(run.status, 1);
    const std::vector<Row> recordings = readCsv(folder.out() / "recordings.csv");
    const std::vector<Row> detections = readCsv(folder.out() / "detections.csv");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Row info = rowsOf(recordings, c.name).at(0);
        EXPECT_EQ(info.at("status"), c.status);
        EXPECT_NE(info.at("message").find(c.message), std::string::npos) << info.at("message");
        EXPECT_EQ(rowsOf(detections, c.name).size(), c.detections);
        // Every failure names its file and says what to do; the summary lists it.
        if (std::string(c.status) == "failed") {
            EXPECT_NE(info.at("message").find(c.name), std::string::npos);
            EXPECT_NE(run.err.find(c.name), std::string::npos);
        }
    }
    EXPECT_EQ(rowsOf(recordings, "notes.wav").at(0).at("status"), "failed");
}

TEST(ScanEndToEnd, ACutOggFileHasTheLengthOfWhatItHolds) {
    // Ogg states no length in a header: libsndfile takes it from the last page, which in a file
    // cut short (a copy that stopped) is itself cut, and can give any number.
    ScanFolder folder;
    for (const char* format : {"OGG VORBIS", "OGG OPUS"}) {
        const std::string name = std::string(format) == "OGG OPUS" ? "cut.opus" : "cut.ogg";
        folder.add(name, format, 48000, {sceneAt(48000, 8.0, {{2.0, 0.2}})});
        fs::resize_file(folder.in() / name, fs::file_size(folder.in() / name) * 6 / 10);
    }
    const RunResult run = folder.scan({});
    ASSERT_EQ(run.status, 0) << run.err;
    for (const Row& row : readCsv(folder.out() / "recordings.csv")) {
        SCOPED_TRACE(row.at("recording"));
        EXPECT_EQ(row.at("status"), "done");
        EXPECT_GT(number(row, "seconds"), 2.0);
        EXPECT_LT(number(row, "duration_s"), 8.0);
        EXPECT_NEAR(number(row, "duration_s"), number(row, "seconds"), 0.05);
        EXPECT_NE(row.at("message").find("ends early"), std::string::npos) << row.at("message");
    }
    EXPECT_NE(run.err.find("0.00 h of audio"), std::string::npos) << run.err;
}

TEST(ScanEndToEnd, DetectionsTheOverloadGuardHeldBackAreInTheTable) {
    // 18 calls a second apart: the 15th to the 18th are held back.
    std::vector<Call> calls;
    for (int i = 0; i < 18; ++i) {
        calls.push_back({2.0 + i, 0.2});
    }
    ScanFolder folder;
    folder.add("chorus.flac", "FLAC PCM_16", 44100, {sceneAt(44100, 22.0, calls)});
    const RunResult run = folder.scan({});
    ASSERT_EQ(run.status, 0) << run.err;
    const std::vector<Row> rows = readCsv(folder.out() / "detections.csv");
    ASSERT_EQ(rows.size(), calls.size());
    for (size_t i = 0; i < rows.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(rows[i].at("status"), i < 14 ? "saved" : "suppressed");
        EXPECT_EQ(rows[i].at("clip").empty(), i >= 14);
        EXPECT_NEAR(number(rows[i], "begin_s"), calls[i].onset - 0.136, 0.03);
    }
    const Row info = readCsv(folder.out() / "recordings.csv").at(0);
    EXPECT_EQ(info.at("saved"), "14");
    EXPECT_EQ(info.at("suppressed"), "4");
    EXPECT_NE(run.err.find("14 saved, 4 suppressed"), std::string::npos) << run.err;
}

TEST(ScanEndToEnd, ContextExcerptsAreCutFromTheOriginalInItsOwnFormat) {
    // A saved call and, in a burst, held-back ones: every row gets its excerpt.
    std::vector<Call> calls;
    for (int i = 0; i < 16; ++i) {
        calls.push_back({2.0 + i, 0.2});
    }
    ScanFolder folder;
    folder.add("burst.flac", "FLAC PCM_24", 48000,
               {sceneAt(48000, 20.0, calls, 1), sceneAt(48000, 20.0, {}, 2)});
    const RunResult run = folder.scan({"--context", "1.5", "--channel", "1"});
    ASSERT_EQ(run.status, 0) << run.err;
    const std::vector<Row> rows = readCsv(folder.out() / "detections.csv");
    ASSERT_EQ(rows.size(), 16u);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.at("selection"));
        char name[64];
        std::snprintf(name, sizeof name, "burst_ch1_%04d.flac", std::stoi(row.at("selection")));
        k9scanTest::Decoded excerpt;
        ASSERT_EQ(k9scanTest::readRecording(folder.out() / "burst" / "context" / name, excerpt),
                  "");
        EXPECT_EQ(excerpt.rate, 48000);
        EXPECT_EQ(excerpt.channels, 2);
        const double seconds = static_cast<double>(excerpt.samples.size() / 2) / 48000.0;
        EXPECT_NEAR(seconds, number(row, "end_s") - number(row, "begin_s") + 3.0, 0.001);
    }
    EXPECT_EQ(rows.back().at("status"), "suppressed");
}

// Starts the scanner in `folder` without waiting; its pid.
pid_t startScan(const ScanFolder& folder, const std::vector<std::string>& extra) {
    std::vector<std::string> args = {KESTREL9_SCAN_BINARY, "-o", folder.out().string()};
    args.insert(args.end(), extra.begin(), extra.end());
    args.push_back(folder.in().string());
    std::fflush(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        freopen("/dev/null", "w", stderr);
        std::vector<char*> argv;
        for (std::string& a : args) {
            argv.push_back(a.data());
        }
        argv.push_back(nullptr);
        execv(argv[0], argv.data());
        _exit(127);
    }
    return pid;
}

// Results present in OUT's state.
size_t resultCount(const fs::path& out) {
    size_t count = 0;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(out / ".kestrel9" / "results", ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        count += it->path().extension() == ".json" ? 1 : 0;
    }
    return count;
}

// A folder of six recordings of several kinds for the resume, shard and parallel tests.
void addSixRecordings(ScanFolder& folder) {
    for (int i = 0; i < 6; ++i) {
        const std::vector<Call> calls = {{2.0 + 0.4 * i, 0.2}, {9.0, 0.15}};
        const std::string name = "site" + std::to_string(i % 2) + "/rec" + std::to_string(i);
        if (i % 3 == 0) {
            folder.add(name + ".wav", "WAV PCM_16", 22050, {sceneAt(22050, 40.0, calls, i)});
        } else if (i % 3 == 1) {
            folder.add(name + ".flac", "FLAC PCM_24", 48000,
                       {sceneAt(48000, 40.0, calls, i), sceneAt(48000, 40.0, {}, i + 7)});
        } else {
            folder.add(name + ".wav", "WAV PCM_24", 44100, {sceneAt(44100, 40.0, calls, i)});
        }
    }
}

TEST(ScanEndToEnd, ARunStoppedInTheMiddleAndStartedAgainGivesTheSameOutputs) {
    ScanFolder whole;
    addSixRecordings(whole);
    const RunResult uninterrupted = whole.scan({"-j", "1"});
    ASSERT_EQ(uninterrupted.status, 0) << uninterrupted.err;

    // kill -9, and a SIGTERM sent to the scan alone (not to its jobs): either way its jobs stop
    // with it, and the next run scans only what was not done.
    for (const int signal : {SIGKILL, SIGTERM}) {
        SCOPED_TRACE(strsignal(signal));
        ScanFolder stopped;
        addSixRecordings(stopped);
        // An engine that, once the hold file exists, hangs instead of scanning: the job under
        // way when the scan is stopped stays under way.
        const fs::path hold = stopped.path() / "hold";
        const fs::path engine = stopped.path() / "holding-engine.sh";
        std::ofstream(engine) << "#!/bin/sh\nif [ -e '" << hold.string()
                              << "' ]; then exec sleep 60; fi\nexec '" KESTREL9_BINARY "' \"$@\"\n";
        fs::permissions(engine, fs::perms::owner_all);
        setenv("KESTREL9_ENGINE", engine.c_str(), 1);
        const pid_t pid = startScan(stopped, {"-j", "1"});
        unsetenv("KESTREL9_ENGINE");
        const auto started = std::chrono::steady_clock::now();
        while (resultCount(stopped.out()) < 2 &&
               std::chrono::steady_clock::now() - started < std::chrono::seconds(120)) {
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        std::ofstream(hold) << "\n";
        std::this_thread::sleep_for(std::chrono::milliseconds(1500));
        const size_t atStop = resultCount(stopped.out());
        ASSERT_GE(atStop, 2u);
        ASSERT_LT(atStop, 6u);
        kill(pid, signal);
        int status = 0;
        waitpid(pid, &status, 0);
        // The scan ended at once, without waiting for the held job, and took it along.
        EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(50));
        if (signal == SIGTERM) {
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 130) << status;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        EXPECT_NE(system("pgrep -f '^sleep 60$' >/dev/null"), 0) << "the held engine still runs";
        const size_t afterStop = resultCount(stopped.out());
        EXPECT_EQ(afterStop, atStop);
        fs::remove(hold);

        // The same engine (another one would have every recording scanned again).
        setenv("KESTREL9_ENGINE", engine.c_str(), 1);
        const RunResult resumed = stopped.scan({"-j", "1"});
        unsetenv("KESTREL9_ENGINE");
        ASSERT_EQ(resumed.status, 0) << resumed.err;
        size_t scannedAgain = 0;
        for (size_t at = resumed.err.find("] done "); at != std::string::npos;
             at = resumed.err.find("] done ", at + 1)) {
            ++scannedAgain;
        }
        EXPECT_EQ(scannedAgain, 6 - afterStop);
        EXPECT_EQ(userFiles(stopped.out()), userFiles(whole.out()));
        for (const auto& entry : fs::directory_iterator(stopped.out() / ".kestrel9" / "work")) {
            ADD_FAILURE() << "left behind: " << entry.path();
        }
    }
}

TEST(ScanEndToEnd, AScanStoppedUnderNewOptionsListsNoResultOfTheOldOnes) {
    // Scanned per channel, then again as the mix and stopped while the second recording is under
    // way: its result per channel is not this scan's, so the tables must not show it as done.
    ScanFolder folder;
    for (const char* name : {"a.flac", "b.flac"}) {
        const double seconds = name[0] == 'a' ? 4.0 : 12.0;
        folder.add(name, "FLAC PCM_16", 44100,
                   {sceneAt(44100, seconds, {{2.0, 0.2}}, 1), sceneAt(44100, seconds, {}, 2)});
    }
    // An engine that, once the hold file exists, hangs on the longer recording.
    const fs::path hold = folder.path() / "hold";
    const fs::path held = folder.path() / "held.pid";
    const fs::path engine = folder.path() / "holding-engine.sh";
    std::ofstream(engine) << "#!/bin/sh\n"
                          << "if [ -e '" << hold.string() << "' ] && "
                          << "[ \"$(stat -L -c %s 'My Recordings/Soundfile.wav')\" -gt 300000 ]; "
                          << "then echo $$ > '" << held.string() << "'; exec sleep 60; fi\n"
                          << "exec '" KESTREL9_BINARY "' \"$@\"\n";
    fs::permissions(engine, fs::perms::owner_all);
    setenv("KESTREL9_ENGINE", engine.c_str(), 1);
    const RunResult perChannel = folder.scan({});
    ASSERT_EQ(perChannel.status, 0) << perChannel.err;

    std::ofstream(hold) << "\n";
    const pid_t pid = startScan(folder, {"-j", "1", "--channel", "mix"});
    unsetenv("KESTREL9_ENGINE");
    const auto started = std::chrono::steady_clock::now();
    while (!fs::exists(held) &&
           std::chrono::steady_clock::now() - started < std::chrono::seconds(60)) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_TRUE(fs::exists(held));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    kill(pid, SIGINT);
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 130) << status;

    for (const Row& row : readCsv(folder.out() / "detections.csv")) {
        EXPECT_EQ(row.at("channel"), "mix") << row.at("recording");
    }
    const std::vector<Row> recordings = readCsv(folder.out() / "recordings.csv");
    EXPECT_EQ(rowsOf(recordings, "a.flac").at(0).at("channel"), "mix");
    const std::vector<Row> b = rowsOf(recordings, "b.flac");
    ASSERT_EQ(b.size(), 1u);
    EXPECT_EQ(b[0].at("status"), "failed");
    EXPECT_NE(b[0].at("message").find("run the scan again"), std::string::npos)
        << b[0].at("message");

    // Back to the first options: b.flac's result per channel still stands, and so must every
    // picture of it that the review page shows.
    setenv("KESTREL9_ENGINE", engine.c_str(), 1);
    const RunResult back = folder.scan({});
    unsetenv("KESTREL9_ENGINE");
    ASSERT_EQ(back.status, 0) << back.err;
    size_t pictures = 0;
    for (const Row& row : rowsOf(readCsv(folder.out() / "detections.csv"), "b.flac")) {
        const fs::path picture =
            folder.out() /
            k9scan::reviewImagePath("b", row.at("channel"), std::stoi(row.at("selection")));
        EXPECT_TRUE(fs::exists(picture)) << picture;
        ++pictures;
    }
    EXPECT_GT(pictures, 0u);
}

TEST(ScanEndToEnd, DoneRecordingsAreSkippedUnlessRedoneOrChanged) {
    ScanFolder folder;
    addSixRecordings(folder);
    auto scannedIn = [](const RunResult& run) {
        size_t count = 0;
        for (size_t at = run.err.find("] done "); at != std::string::npos;
             at = run.err.find("] done ", at + 1)) {
            ++count;
        }
        return count;
    };
    const RunResult first = folder.scan({});
    ASSERT_EQ(first.status, 0) << first.err;
    EXPECT_EQ(scannedIn(first), 6u);
    const std::map<std::string, std::string> outputs = userFiles(folder.out());

    const RunResult again = folder.scan({});
    EXPECT_EQ(again.status, 0);
    EXPECT_EQ(scannedIn(again), 0u);

    const RunResult redo = folder.scan({"--redo"});
    EXPECT_EQ(redo.status, 0);
    EXPECT_EQ(scannedIn(redo), 6u);
    EXPECT_EQ(userFiles(folder.out()), outputs);

    // A changed input file is scanned again; so is every recording under a changed option,
    // and the old outputs do not mix with the new ones.
    const fs::path changed = folder.in() / "site1" / "rec3.wav";
    fs::last_write_time(changed, fs::last_write_time(changed) + std::chrono::seconds(5));
    EXPECT_EQ(scannedIn(folder.scan({})), 1u);
    const RunResult mixed = folder.scan({"--channel", "mix"});
    EXPECT_EQ(scannedIn(mixed), 6u);
    for (const Row& row : readCsv(folder.out() / "detections.csv")) {
        EXPECT_EQ(row.at("channel"), "mix");
    }
    EXPECT_FALSE(fs::exists(folder.out() / "site0" / "rec1" / "ch1"));
}

TEST(ScanEndToEnd, AnOutputFolderInsideTheInputHoldsNoRecordings) {
    // Its clips are wave files: scanned as recordings they would multiply at every run.
    ScanFolder folder;
    folder.add("a.wav", "WAV PCM_16", 22050, {sceneAt(22050, 4.0, {{2.0, 0.2}})});
    const std::string out = (folder.in() / "results").string();
    for (int run = 0; run < 2; ++run) {
        const RunResult scan = folder.scan({"-o", out, folder.in().string()}, false);
        ASSERT_EQ(scan.status, 0) << scan.err;
        EXPECT_EQ(readCsv(folder.in() / "results" / "recordings.csv").size(), 1u);
    }
}

TEST(ScanEndToEnd, AFolderThatIsNotAScansOwnIsNotWrittenIntoOrScannedFromInside) {
    ScanFolder folder;
    folder.add("a.wav", "WAV PCM_16", 22050, {sceneAt(22050, 4.0, {{2.0, 0.2}}, 1)});
    folder.add("b.wav", "WAV PCM_16", 22050, {sceneAt(22050, 4.0, {{2.0, 0.2}}, 2)});
    folder.add("site/c.wav", "WAV PCM_16", 22050, {sceneAt(22050, 4.0, {{2.0, 0.2}}, 3)});
    // Beside a folder of the same stem: its outputs go to a folder named x.wav.
    folder.add("x.wav", "WAV PCM_16", 22050, {sceneAt(22050, 4.0, {{2.0, 0.2}}, 4)});
    folder.add("x/y.wav", "WAV PCM_16", 22050, {sceneAt(22050, 4.0, {{2.0, 0.2}}, 5)});

    // An existing output folder without a scan's plan or results: refused (and by --list, which
    // a cluster submission checks with first) when it holds something the scan would replace,
    // used when it holds only other files.
    struct Case {
        const char* what;
        std::vector<std::string> files;  // relative to the output folder
        bool refused;
    };
    const Case cases[] = {
        {"a folder of the user's named like a.wav's outputs", {"a/notes.txt"}, true},
        {"a table of the user's", {"detections.csv"}, true},
        {"a file where site/c.wav's outputs go", {"site"}, true},
        {"the same beside the cluster's log folder", {".kestrel9/slurm/x.out", "b/x.txt"}, true},
        {"only the scan's own log", {"scan.log"}, false},
        {"a fresh disk's lost+found", {"lost+found/x"}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempRoot outRoot;
        const fs::path out = outRoot / "out";
        for (const std::string& file : c.files) {
            fs::create_directories((out / file).parent_path());
            std::ofstream(out / file) << "mine\n";
        }
        for (const bool list : {true, false}) {
            std::vector<std::string> args = {"-o", out.string(), folder.in().string()};
            if (list) {
                args.insert(args.begin(), "--list");
            }
            const RunResult run = folder.scan(args, false);
            EXPECT_EQ(run.status, c.refused ? 1 : 0) << run.err;
            EXPECT_EQ(run.err.find("is not the output of an earlier scan") != std::string::npos,
                      c.refused)
                << run.err;
        }
        for (const std::string& file : c.files) {
            EXPECT_EQ(readAll(out / file), "mine\n") << file;
        }
        EXPECT_EQ(fs::exists(out / ".kestrel9" / "plan.json"), !c.refused);
    }

    // The scan's own outputs named one by one with the recordings (a list from find, run again,
    // which also names the output folder x.wav) are counted in a note; nothing is scanned again
    // and no recording changes its name, also when a user's recording in the output folder is
    // named with them.
    ASSERT_EQ(folder.scan({}).status, 0);
    ASSERT_TRUE(fs::is_directory(folder.out() / "x.wav"));
    const std::map<std::string, std::string> outputs = userFiles(folder.out());
    const auto doneKeys = [&] {
        std::set<std::string> keys;
        for (const Row& row : readCsv(folder.out() / "recordings.csv")) {
            if (row.at("status") == "done") {
                keys.insert(row.at("recording"));
            }
        }
        return keys;
    };
    const std::set<std::string> keys = doneKeys();
    EXPECT_EQ(keys.size(), 5u);
    std::vector<std::string> named = {"-o", folder.out().string()};
    size_t own = 0;
    for (const auto& entry : fs::recursive_directory_iterator(folder.path())) {
        if (entry.path().extension() == ".wav") {  // as find . -name '*.wav' lists them
            named.push_back(entry.path().string());
            own += fs::weakly_canonical(entry.path())
                               .string()
                               .rfind(fs::weakly_canonical(folder.out()).string() + "/", 0) == 0
                       ? 1
                       : 0;
        }
    }
    ASSERT_GT(own, 5u);
    const RunResult again = folder.scan(named, false);
    EXPECT_EQ(again.status, 0) << again.err;
    EXPECT_NE(again.err.find(std::to_string(own) + " of the paths named are outputs of the scans"),
              std::string::npos)
        << again.err;
    EXPECT_EQ(again.err.find("] done "), std::string::npos) << again.err;
    EXPECT_EQ(userFiles(folder.out()), outputs);

    fs::copy_file(folder.in() / "b.wav", folder.out() / "mine.wav");
    named.push_back((folder.out() / "mine.wav").string());
    const RunResult withMine = folder.scan(named, false);
    EXPECT_EQ(withMine.status, 1) << withMine.err;
    EXPECT_NE(withMine.err.find("mine.wav\" lies inside the output folder"), std::string::npos)
        << withMine.err;
    EXPECT_EQ(withMine.err.find("] done "), std::string::npos) << withMine.err;
    EXPECT_EQ(doneKeys(), keys);
    fs::remove(folder.out() / "mine.wav");

    // Recordings of the user's inside the output folder, named or found: said, and the run is
    // not a success.
    fs::copy_file(folder.in() / "b.wav", folder.out() / "a" / "mine.wav");
    fs::create_directories(folder.out() / "later");
    fs::copy_file(folder.in() / "b.wav", folder.out() / "later" / "c.wav");
    for (const fs::path& input : {folder.out() / "a" / "mine.wav", folder.out() / "later"}) {
        SCOPED_TRACE(input.string());
        const RunResult inside =
            folder.scan({"-o", folder.out().string(), input.string(), folder.in().string()}, false);
        EXPECT_EQ(inside.status, 1) << inside.err;
        EXPECT_NE(inside.err.find("lies inside the output folder"), std::string::npos)
            << inside.err;
        EXPECT_EQ(doneKeys(), keys);
    }
    ScanFolder nested;
    nested.add("a.wav", "WAV PCM_16", 22050, {sceneAt(22050, 4.0, {{2.0, 0.2}}, 1)});
    nested.add("sub/x.wav", "WAV PCM_16", 22050, {sceneAt(22050, 4.0, {{2.0, 0.2}}, 2)});
    const RunResult found =
        nested.scan({"-o", (nested.in() / "sub").string(), nested.in().string()}, false);
    EXPECT_EQ(found.status, 1) << found.err;
    EXPECT_NE(found.err.find("sub/x.wav\" lies inside the output folder"), std::string::npos)
        << found.err;
}

TEST(ScanEndToEnd, ARescanLeavesNoStalePictureAndSaysWhatItLeavesOnDisk) {
    ScanFolder folder;
    folder.add("a.wav", "WAV PCM_16", 22050,
               {sceneAt(22050, 6.0, {{2.0, 0.2}}, 1), sceneAt(22050, 6.0, {{3.0, 0.2}}, 2)});
    const auto pictures = [&] {
        std::set<std::string> prefixes;
        for (const auto& entry : fs::directory_iterator(folder.out() / "review" / "a")) {
            const std::string name = entry.path().filename().string();
            prefixes.insert(name.substr(0, name.find('_')));
        }
        return prefixes;
    };
    // Pictures of the mix, then of each channel: those of the mix are gone.
    ASSERT_EQ(folder.scan({"--channel", "mix"}).status, 0);
    EXPECT_EQ(pictures(), (std::set<std::string>{"mix"}));
    ASSERT_EQ(folder.scan({}).status, 0);
    EXPECT_EQ(pictures(), (std::set<std::string>{"ch1", "ch2"}));

    // The recording replaced by a file that cannot be read: it fails, and the message says that
    // the earlier scan's clips, which the tables no longer list, are still there.
    const std::map<std::string, std::string> before = userFiles(folder.out() / "a");
    ASSERT_FALSE(before.empty());
    std::ofstream(folder.in() / "a.wav", std::ios::trunc) << "garbage\n";
    const RunResult damaged = folder.scan({});
    EXPECT_EQ(damaged.status, 1) << damaged.err;
    EXPECT_NE(damaged.err.find("are left as they were"), std::string::npos) << damaged.err;
    EXPECT_EQ(userFiles(folder.out() / "a"), before);

    // Another recording that cannot be read, whose outputs would go to the same folder: those
    // outputs are not its own, and its message does not claim them.
    fs::rename(folder.in() / "a.wav", folder.in() / "a.aif");
    const RunResult other = folder.scan({});
    EXPECT_EQ(other.status, 1) << other.err;
    EXPECT_NE(other.err.find("a.aif"), std::string::npos) << other.err;
    EXPECT_EQ(other.err.find("are left as they were"), std::string::npos) << other.err;
}

TEST(ScanEndToEnd, TheOutputFolderLockFollowsTheUmaskSoThatAGroupCanShareIt) {
    ScanFolder folder;
    folder.add("a.wav", "WAV PCM_16", 22050, {sceneAt(22050, 4.0, {{2.0, 0.2}}, 1)});
    const mode_t before = umask(002);
    const RunResult run = folder.scan({});
    umask(before);
    ASSERT_EQ(run.status, 0) << run.err;
    struct stat info {};
    ASSERT_EQ(stat((folder.out() / ".kestrel9" / "lock").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0664u);
}

TEST(ScanEndToEnd, WhatCouldNotBeSavedIsSaidAndNotPointedTo) {
    // OUT's tables and one recording's result cannot be written (folders stand in their way):
    // the summary says so, lists the recording as failed and names no tables file.
    ScanFolder folder;
    folder.add("a.wav", "WAV PCM_16", 22050, {sceneAt(22050, 4.0, {{2.0, 0.2}}, 1)});
    folder.add("b.wav", "WAV PCM_16", 22050, {sceneAt(22050, 4.0, {{2.0, 0.2}}, 2)});
    fs::create_directories(folder.out() / ".kestrel9" / "results" / "b.wav.json" / "x");
    fs::create_directories(folder.out() / "detections.csv" / "x");
    const RunResult run = folder.scan({});
    EXPECT_EQ(run.status, 1) << run.err;
    EXPECT_NE(run.err.find("the combined tables could not be written"), std::string::npos)
        << run.err;
    EXPECT_EQ(run.err.find("tables: "), std::string::npos) << run.err;
    const size_t failedList = run.err.find("failed:\n  b.wav:");
    ASSERT_NE(failedList, std::string::npos) << run.err;
    EXPECT_NE(run.err.find("its result could not be saved", failedList), std::string::npos)
        << run.err;
    EXPECT_NE(run.err.find("could not be written: check its permissions", failedList),
              std::string::npos)
        << run.err;
    EXPECT_EQ(run.err.find("the file may be damaged"), std::string::npos) << run.err;
}

TEST(ScanEndToEnd, AMergeTakesNoOptionOfAScan) {
    ScanFolder folder;
    for (const std::vector<std::string>& extra : {std::vector<std::string>{"--list"},
                                                  {"-o", "elsewhere"},
                                                  {"--channel", "mix"},
                                                  {"--shard", "0/2"},
                                                  {"--redo"},
                                                  {"--utc-offset", "+01:00"}}) {
        std::vector<std::string> args = {"--merge", folder.out().string()};
        args.insert(args.end(), extra.begin(), extra.end());
        const RunResult merged = k9e2e::runProgram(KESTREL9_SCAN_BINARY, args, folder.path());
        EXPECT_EQ(merged.status, 2) << extra[0] << ": " << merged.err;
        EXPECT_NE(merged.err.find("--merge takes no"), std::string::npos) << merged.err;
    }
}

TEST(ScanEndToEnd, ARecordingBesideAFolderOfTheSameNameKeepsItsOutputsApart) {
    // dawn.wav and the folder dawn/ with recordings in it: scanning dawn.wav again must not
    // replace the outputs of dawn/east.wav.
    ScanFolder folder;
    folder.add("dawn.wav", "WAV PCM_16", 22050, {sceneAt(22050, 4.0, {{2.0, 0.2}}, 1)});
    folder.add("dawn/east.wav", "WAV PCM_16", 22050, {sceneAt(22050, 4.0, {{2.0, 0.2}}, 2)});
    ASSERT_EQ(folder.scan({}).status, 0);
    const std::map<std::string, std::string> first = userFiles(folder.out());
    const fs::path changed = folder.in() / "dawn.wav";
    fs::last_write_time(changed, fs::last_write_time(changed) + std::chrono::seconds(5));
    ASSERT_EQ(folder.scan({}).status, 0);
    EXPECT_EQ(userFiles(folder.out()), first);
    for (const Row& row : readCsv(folder.out() / "detections.csv")) {
        EXPECT_TRUE(fs::is_regular_file(folder.out() / row.at("clip"))) << row.at("clip");
    }
    EXPECT_EQ(readCsv(folder.out() / "detections.csv").size(), 2u);
}

TEST(ScanEndToEnd, FilesThatCannotBeTakenAreInTheSummary) {
    // Two INPUTs of the same layout: the second site/a.wav cannot keep its name, so it is not
    // scanned. With thousands of lines of progress above it, the summary at the end must say so.
    ScanFolder folder;
    folder.add("north/site/a.wav", "WAV PCM_16", 22050, {sceneAt(22050, 4.0, {{2.0, 0.2}}, 1)});
    folder.add("south/site/a.wav", "WAV PCM_16", 22050, {sceneAt(22050, 4.0, {{2.0, 0.2}}, 2)});
    const RunResult run =
        folder.scan({"-o", folder.out().string(), (folder.in() / "north").string(),
                     (folder.in() / "south").string()},
                    false);
    EXPECT_EQ(run.status, 1);
    const size_t summary = run.err.rfind("recordings done");
    ASSERT_NE(summary, std::string::npos) << run.err;
    EXPECT_NE(run.err.find((folder.in() / "south" / "site" / "a.wav").string(), summary),
              std::string::npos)
        << run.err;
    EXPECT_EQ(readCsv(folder.out() / "recordings.csv").size(), 1u);

    // The merge of that OUT says it too.
    const RunResult merged =
        k9e2e::runProgram(KESTREL9_SCAN_BINARY, {"--merge", folder.out().string()}, folder.path());
    EXPECT_EQ(merged.status, 1);
    EXPECT_NE(merged.err.find((folder.in() / "south" / "site" / "a.wav").string()),
              std::string::npos)
        << merged.err;
}

TEST(ScanEndToEnd, RecordingsNamedLikeTheScansOwnOutputsKeepTheirOwnFolders) {
    // A folder "review" and a file "run.json.wav" would otherwise share OUT/review with the
    // pictures and OUT/run.json with the run log.
    ScanFolder folder;
    folder.add("review/a.wav", "WAV PCM_16", 22050, {sceneAt(22050, 4.0, {{2.0, 0.2}}, 1)});
    folder.add("run.json.wav", "WAV PCM_16", 22050, {sceneAt(22050, 4.0, {{2.0, 0.2}}, 2)});
    folder.add("a.wav", "WAV PCM_16", 22050, {sceneAt(22050, 4.0, {{2.0, 0.2}}, 3)});
    for (const char* option : {"", "--redo"}) {
        SCOPED_TRACE(option);
        const RunResult run = folder.scan(*option != '\0' ? std::vector<std::string>{option}
                                                          : std::vector<std::string>{});
        ASSERT_EQ(run.status, 0) << run.err;
        const std::vector<Row> rows = readCsv(folder.out() / "detections.csv");
        ASSERT_EQ(rows.size(), 3u);
        for (const Row& row : rows) {
            EXPECT_TRUE(fs::is_regular_file(folder.out() / row.at("clip"))) << row.at("clip");
        }
        EXPECT_TRUE(fs::is_regular_file(folder.out() / "run.json"));
        EXPECT_TRUE(fs::is_directory(folder.out() / "review"));
    }
}

TEST(ScanEndToEnd, AScanWithoutThePicturesIsDoneAgainWhenThePageWantsThem) {
    ScanFolder folder;
    addSixRecordings(folder);
    auto scannedIn = [](const RunResult& run) {
        size_t count = 0;
        for (size_t at = run.err.find("] done "); at != std::string::npos;
             at = run.err.find("] done ", at + 1)) {
            ++count;
        }
        return count;
    };
    EXPECT_EQ(scannedIn(folder.scan({"--no-review"})), 6u);
    EXPECT_EQ(scannedIn(folder.scan({"--no-review"})), 0u);
    EXPECT_EQ(scannedIn(folder.scan({})), 6u);
    EXPECT_EQ(scannedIn(folder.scan({})), 0u);
    EXPECT_EQ(scannedIn(folder.scan({"--no-review"})), 0u);
}

TEST(ScanEndToEnd, ShardsCoverEveryRecordingOnceAndMergeToTheSameTables) {
    ScanFolder whole;
    addSixRecordings(whole);
    ASSERT_EQ(whole.scan({}).status, 0);

    ScanFolder sharded;
    addSixRecordings(sharded);
    std::vector<std::string> listed;
    for (int i = 0; i < 4; ++i) {
        const std::string shard = std::to_string(i) + "/4";
        const RunResult list = sharded.scan({"--list", "--shard", shard});
        ASSERT_EQ(list.status, 0) << list.err;
        std::istringstream lines(list.out);
        for (std::string line; std::getline(lines, line);) {
            listed.push_back(line.substr(0, line.find('\t')));
        }
        const RunResult run = sharded.scan({"--shard", shard});
        ASSERT_EQ(run.status, 0) << run.err;
        EXPECT_NE(run.err.find("--merge"), std::string::npos);
    }
    std::sort(listed.begin(), listed.end());
    const std::vector<std::string> all = {"site0/rec0.wav",  "site0/rec2.wav", "site0/rec4.flac",
                                          "site1/rec1.flac", "site1/rec3.wav", "site1/rec5.wav"};
    EXPECT_EQ(listed, all);
    const RunResult merged = k9e2e::runProgram(
        KESTREL9_SCAN_BINARY, {"--merge", sharded.out().string()}, sharded.path().string());
    ASSERT_EQ(merged.status, 0) << merged.err;
    EXPECT_EQ(userFiles(sharded.out()), userFiles(whole.out()));
}

TEST(ScanEndToEnd, AScanIntoAFolderAnotherScanIsWritingIsRefusedAndHarmsNothing) {
    // A first run is held with its first recording under way; a second run into the same output
    // folder must not remove the first one's work or write its tables under it. Only the other
    // shard of the same sharded run, or a merge beside shards (the tables of what is done so far),
    // may go on beside it.
    struct Case {
        std::vector<std::string> first;
        std::vector<std::string> second;  // {"--merge"}: a merge of the folder
        const char* refusal;              // nullptr: the second run goes ahead
        int status;                       // of the second run
    };
    const Case cases[] = {
        {{}, {}, "another kestrel9-scan (a scan, a shard or a merge) is writing into", 1},
        {{}, {"--shard", "1/2"}, "another kestrel9-scan (a scan that is not sharded)", 1},
        {{}, {"--merge"}, "another kestrel9-scan (a scan that is not sharded)", 1},
        {{"--shard", "0/2"}, {}, "another kestrel9-scan (a scan, a shard or a merge)", 1},
        {{"--shard", "0/2"}, {"--shard", "0/2"}, "shard 0/2 is being scanned", 1},
        {{"--shard", "0/2"}, {"--shard", "1/2"}, nullptr, 0},
        // Both recordings are listed as not done yet (one under way, one in the other shard).
        {{"--shard", "0/2"}, {"--merge"}, nullptr, 1},
    };
    const auto addTwo = [](ScanFolder& folder) {
        folder.add("a.wav", "WAV PCM_16", 22050, {sceneAt(22050, 6.0, {{2.0, 0.2}}, 1)});
        folder.add("b.wav", "WAV PCM_16", 22050, {sceneAt(22050, 6.0, {{3.0, 0.2}}, 2)});
    };
    ScanFolder alone;
    addTwo(alone);
    ASSERT_EQ(alone.scan({}).status, 0);
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.first) + " then " +
                     ::testing::PrintToString(c.second));
        ScanFolder folder;
        addTwo(folder);
        // An engine that says it started, then waits while the hold file exists.
        const fs::path hold = folder.path() / "hold";
        const fs::path started = folder.path() / "started";
        const fs::path engine = folder.path() / "holding-engine.sh";
        std::ofstream(engine) << "#!/bin/sh\n: > '" << started.string() << "'\nwhile [ -e '"
                              << hold.string() << "' ]; do sleep 0.05; done\nexec '" KESTREL9_BINARY
                              << "' \"$@\"\n";
        fs::permissions(engine, fs::perms::owner_all);
        std::ofstream(hold) << "\n";
        setenv("KESTREL9_ENGINE", engine.c_str(), 1);
        const pid_t first = startScan(folder, c.first);
        unsetenv("KESTREL9_ENGINE");
        const auto since = std::chrono::steady_clock::now();
        while (!fs::exists(started) &&
               std::chrono::steady_clock::now() - since < std::chrono::seconds(60)) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        ASSERT_TRUE(fs::exists(started));

        const RunResult second =
            c.second == std::vector<std::string>{"--merge"}
                ? k9e2e::runProgram(KESTREL9_SCAN_BINARY, {"--merge", folder.out().string()},
                                    folder.path())
                : folder.scan(c.second);
        EXPECT_EQ(second.status, c.status) << second.err;
        if (c.refusal != nullptr) {
            EXPECT_NE(second.err.find(c.refusal), std::string::npos) << second.err;
            EXPECT_NE(second.err.find(folder.out().string()), std::string::npos) << second.err;
        } else {
            EXPECT_EQ(second.err.find("another kestrel9-scan"), std::string::npos) << second.err;
        }
        if (c.refusal == nullptr && c.second == std::vector<std::string>{"--merge"}) {
            // The tables of what is done so far: nothing yet, and the summary counts those
            // still to come apart from failures.
            EXPECT_NE(second.err.find("0 recordings done, 0 failed, 2 not scanned yet"),
                      std::string::npos)
                << second.err;
            const std::vector<Row> rows = readCsv(folder.out() / "recordings.csv");
            EXPECT_EQ(rows.size(), 2u);
            for (const Row& row : rows) {
                EXPECT_EQ(row.at("status"), "failed") << row.at("recording");
            }
        }
        fs::remove(hold);
        int status = 0;
        waitpid(first, &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;

        // What the first run did is intact: a plain scan completes the folder to a scan alone.
        const RunResult rest = folder.scan({});
        ASSERT_EQ(rest.status, 0) << rest.err;
        EXPECT_EQ(userFiles(folder.out()), userFiles(alone.out()));
    }
}

TEST(ScanEndToEnd, AMergeOfADamagedPlanSaysSoInsteadOfCrashing) {
    const std::vector<std::string> plans = {
        "{\"opt",  // cut short
        "[1, 2]",
        "{\"options\": {}}",
        "{\"options\": {}, \"problems\": [], \"recordings\": [{\"recording\": 1}]}",
    };
    for (const std::string& plan : plans) {
        SCOPED_TRACE(plan);
        ScanFolder folder;
        fs::create_directories(folder.out() / ".kestrel9");
        std::ofstream(folder.out() / ".kestrel9" / "plan.json") << plan;
        const RunResult merged = k9e2e::runProgram(
            KESTREL9_SCAN_BINARY, {"--merge", folder.out().string()}, folder.path());
        EXPECT_EQ(merged.status, 1) << merged.err;
        EXPECT_NE(merged.err.find("plan"), std::string::npos) << merged.err;
        EXPECT_NE(merged.err.find("run the scan again"), std::string::npos) << merged.err;
    }
}

TEST(ScanEndToEnd, OneAndTwoJobsGiveTheSameOutputs) {
    ScanFolder one;
    ScanFolder two;
    addSixRecordings(one);
    addSixRecordings(two);
    ASSERT_EQ(one.scan({"-j", "1"}).status, 0);
    ASSERT_EQ(two.scan({"-j", "2"}).status, 0);
    const std::map<std::string, std::string> files = userFiles(one.out());
    EXPECT_GT(files.size(), 20u);
    EXPECT_EQ(userFiles(two.out()), files);
}

TEST(ScanEndToEnd, ACrashingJobStopsNoOther) {
    // An engine that crashes on the smaller of two recordings and runs the real one otherwise.
    ScanFolder folder;
    folder.add("small.wav", "WAV PCM_16", 22050, {sceneAt(22050, 4.0, {{2.0, 0.2}})});
    folder.add("large.wav", "WAV PCM_16", 22050, {sceneAt(22050, 12.0, {{2.0, 0.2}})});
    const fs::path fake = folder.path() / "crashing-engine.sh";
    std::ofstream(fake) << "#!/bin/sh\n"
                           "if [ \"$(stat -L -c %s 'My Recordings/Soundfile.wav')\" -lt 300000 ]; "
                           "then kill -SEGV $$; fi\n"
                           "exec '" KESTREL9_BINARY "' \"$@\"\n";
    fs::permissions(fake, fs::perms::owner_all);
    setenv("KESTREL9_ENGINE", fake.c_str(), 1);
    const RunResult run = folder.scan({"-j", "2"});
    unsetenv("KESTREL9_ENGINE");
    EXPECT_EQ(run.status, 1);
    const std::vector<Row> recordings = readCsv(folder.out() / "recordings.csv");
    EXPECT_EQ(rowsOf(recordings, "large.wav").at(0).at("status"), "done");
    const Row small = rowsOf(recordings, "small.wav").at(0);
    EXPECT_EQ(small.at("status"), "failed");
    EXPECT_NE(small.at("message").find("signal 11"), std::string::npos) << small.at("message");
    EXPECT_EQ(rowsOf(readCsv(folder.out() / "detections.csv"), "large.wav").size(), 1u);
    EXPECT_NE(run.err.find("small.wav"), std::string::npos);
}

TEST(ScanEndToEnd, AnEngineThatLeavesNoRecordOrAStrayClipFailsItsRecording) {
    // Either would lose detections while the engine's status says all went well.
    struct Case {
        const char* name;
        const char* script;
        const char* message;
    };
    const Case cases[] = {
        {"no record", "#!/bin/sh\nexit 0\n", "wrote no detection record"},
        {"a clip the record does not name",
         "#!/bin/sh\n'" KESTREL9_BINARY "' \"$@\" && : > temp/calls/Swisk_000.00.01_00.wav\n",
         "its record names"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScanFolder folder;
        folder.add("a.wav", "WAV PCM_16", 22050, {sceneAt(22050, 4.0, {{2.0, 0.2}})});
        const fs::path fake = folder.path() / "engine.sh";
        std::ofstream(fake) << c.script;
        fs::permissions(fake, fs::perms::owner_all);
        setenv("KESTREL9_ENGINE", fake.c_str(), 1);
        const RunResult run = folder.scan({});
        unsetenv("KESTREL9_ENGINE");
        EXPECT_EQ(run.status, 1);
        const Row row = readCsv(folder.out() / "recordings.csv").at(0);
        EXPECT_EQ(row.at("status"), "failed");
        EXPECT_NE(row.at("message").find(c.message), std::string::npos) << row.at("message");
        const bool strayKept = fs::exists(folder.out() / "a" / "Swisk_000.00.01_00.wav");
        EXPECT_EQ(strayKept, std::string(c.name) != "no record");
    }
}

TEST(ScanEndToEnd, AnEngineThatCannotWriteFailsWithItsOwnMessage) {
    // As on a full disk: every file the engine writes fails, its standard error included when
    // that is a file on the same disk. The engine's message must still reach the tables.
    ScanFolder folder;
    folder.add("a.wav", "WAV PCM_16", 22050, {sceneAt(22050, 4.0, {{2.0, 0.2}})});
    const fs::path fake = folder.path() / "full-disk-engine.sh";
    std::ofstream(fake) << "#!/bin/sh\nulimit -f 0\nexec '" KESTREL9_BINARY "' \"$@\"\n";
    fs::permissions(fake, fs::perms::owner_all);
    setenv("KESTREL9_ENGINE", fake.c_str(), 1);
    const RunResult run = folder.scan({});
    unsetenv("KESTREL9_ENGINE");
    EXPECT_EQ(run.status, 1);
    const Row row = readCsv(folder.out() / "recordings.csv").at(0);
    EXPECT_EQ(row.at("status"), "failed");
    EXPECT_NE(row.at("message").find("Error writing"), std::string::npos) << row.at("message");
    EXPECT_NE(row.at("message").find("free some space"), std::string::npos) << row.at("message");
}

TEST(ScanEndToEnd, UsageErrorsExitWithTwoAndAMissingInputWithOne) {
    ScanFolder folder;
    folder.add("a.wav", "WAV PCM_16", 22050, {sceneAt(22050, 2.0, {})});
    struct Case {
        std::vector<std::string> args;
        int status;
        const char* says;
    };
    const Case cases[] = {
        {{}, 2, "no INPUT"},
        {{"--shard", "4/4", "in"}, 2, "--shard"},
        {{"--shard", "x", "in"}, 2, "--shard"},
        {{"--channel", "0", "in"}, 2, "--channel"},
        {{"--utc-offset", "2", "in"}, 2, "--utc-offset"},
        {{"--jobs", "0", "in"}, 2, "--jobs"},
        {{"--bogus", "in"}, 2, "--bogus"},
        {{"-o", "out", "no-such-folder"}, 1, "no-such-folder"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.says);
        const RunResult run = folder.scan(c.args, false);
        EXPECT_EQ(run.status, c.status);
        EXPECT_NE(run.err.find(c.says), std::string::npos) << run.err;
    }
    const RunResult help = folder.scan({"--help"}, false);
    EXPECT_EQ(help.status, 0);
    EXPECT_NE(help.out.find("--channel"), std::string::npos);
    const RunResult version = folder.scan({"--version"}, false);
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.out.rfind("kestrel9-scan ", 0), 0u);
}

}  // namespace
