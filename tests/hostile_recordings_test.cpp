// The built kestrel9 program run over damaged, unusual and hostile recordings: each one is either
// refused at start with its exact message, or read without fault, with what it holds coming out
// as the model's audio.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "support/e2e_run.h"
#include "support/riff_bytes.h"
#include "support/synth_recording.h"
#include "support/temp_root.h"

using k9test::driveFolders;
using k9test::TempRoot;

using namespace k9e2e;
using namespace riffTest;

namespace {

// 1.2 s of quiet noise (sigma 0: silence) with one in-band call just after the start-up
// hold-off; its clip is saved in step 2, well inside a run of final time 3.
std::vector<double> callRecording(double sigma = 0.004) {
    std::vector<double> audio = noiseRecording(1.2, sigma);
    addSound(audio, SynthSound{10500, 3000, 8500.0, 7000.0, 0.2});
    return audio;
}

Bytes pcm16Bytes(const std::vector<double>& audio) {
    Bytes out;
    for (int16_t s : toPcm16(audio)) {
        appendLe16(out, static_cast<uint16_t>(s));
    }
    return out;
}

// Unsigned 8-bit samples: 128 + round(v x 128), clamped.
Bytes pcm8Bytes(const std::vector<double>& audio) {
    Bytes out;
    for (double v : audio) {
        const double b = std::floor(v * 128.0 + 0.5) + 128.0;
        out.push_back(static_cast<uint8_t>(b < 0.0 ? 0.0 : (b > 255.0 ? 255.0 : b)));
    }
    return out;
}

// Signed 24-bit little-endian samples: round(v x 2^23), clamped.
Bytes pcm24Bytes(const std::vector<double>& audio) {
    Bytes out;
    for (double v : audio) {
        double s = std::floor(v * 8388608.0 + 0.5);
        s = s < -8388608.0 ? -8388608.0 : (s > 8388607.0 ? 8388607.0 : s);
        const uint32_t bits = static_cast<uint32_t>(static_cast<int32_t>(s));
        out.push_back(static_cast<uint8_t>(bits));
        out.push_back(static_cast<uint8_t>(bits >> 8));
        out.push_back(static_cast<uint8_t>(bits >> 16));
    }
    return out;
}

const Bytes mono16 = formatRecord(1, 1, 22050, 2, 16);

// A RIFF/WAVE file: `before`, "fmt " with `format`, `between`, "data" with `data`, `after`.
Bytes waveFile(const Bytes& format, const Bytes& data, const Bytes& before = {},
               const Bytes& between = {}, const Bytes& after = {}) {
    return form("RIFF", "WAVE",
                concat({before, chunk("fmt ", format), between, chunk("data", data), after}));
}

// Offset of the first sample: the data after the first "data" chunk header.
size_t dataOffset(const Bytes& file) {
    for (size_t at = 12; at + 8 <= file.size(); ++at) {
        if (file[at] == 'd' && file[at + 1] == 'a' && file[at + 2] == 't' && file[at + 3] == 'a') {
            return at + 8;
        }
    }
    return file.size();
}

void setLe32(Bytes& file, size_t at, uint32_t value) {
    for (int i = 0; i < 4; ++i) {
        file[at + static_cast<size_t>(i)] = static_cast<uint8_t>(value >> (8 * i));
    }
}

// The audio the model reads from a file of `bits`-bit mono samples: the bytes of the data chunk
// (to the end of the file when its size claims more, or is 0: never written), then silence
// (`silence` samples).
std::vector<double> audioAsRead(const Bytes& file, int bits, size_t silence) {
    std::vector<double> audio;
    const size_t first = dataOffset(file);
    size_t end = file.size();
    if (first >= 8 && first <= file.size()) {
        uint64_t size = 0;
        for (int i = 3; i >= 0; --i) {
            size = (size << 8) | file[first - 4 + static_cast<size_t>(i)];
        }
        if (size != 0 && first + size < end) {
            end = first + static_cast<size_t>(size);
        }
    }
    for (size_t at = first; at < end;) {
        if (bits == 8) {
            audio.push_back((file[at] - 128) * 0.0078125);
            at += 1;
        } else {
            const uint32_t low = file[at];
            const uint32_t high = at + 1 < end ? file[at + 1] : 0u;
            const int16_t s = static_cast<int16_t>(static_cast<uint16_t>(low | (high << 8)));
            audio.push_back(s * 3.0517578125e-05);
            at += 2;
        }
    }
    audio.insert(audio.end(), silence, 0.0);
    return audio;
}

// True when clip [n] is a stretch of `audio` as the clip writer turns it into 16-bit values.
bool clipIsPartOf(const std::vector<int16_t>& clip, const std::vector<double>& audio) {
    std::vector<int16_t> values;
    for (double v : audio) {
        values.push_back(static_cast<int16_t>(static_cast<int32_t>(std::floor(v * 32767.0 + 0.5))));
    }
    for (size_t o = 0; o + clip.size() <= values.size(); ++o) {
        size_t i = 0;
        while (i < clip.size() && clip[i] == values[o + i]) {
            ++i;
        }
        if (i == clip.size()) {
            return true;
        }
    }
    return false;
}

// What stands at the recording path.
enum class Entry { file, folder, namedPipe };

struct Case {
    std::string name;
    Bytes file;
    Entry entry;
    const char* err;  // refused: the message as the program prints it; accepted: null
    int bits;         // accepted: the file's sample width (8 or 16)
    size_t clips;     // accepted: clips the run saves
};

Case refused(const std::string& name, const Bytes& file, const char* err) {
    return Case{name, file, Entry::file, err, 0, 0};
}

Case accepted(const std::string& name, const Bytes& file, int bits, size_t clips) {
    return Case{name, file, Entry::file, nullptr, bits, clips};
}

// The first `length` bytes of `file`.
Bytes prefix(const Bytes& file, size_t length) {
    return Bytes(file.begin(), file.begin() + static_cast<std::ptrdiff_t>(length));
}

Bytes textBytes(const std::string& text) {
    Bytes out;
    appendText(out, text);
    return out;
}

std::vector<Case> cases() {
    const std::vector<double> call = callRecording();
    const Bytes call16 = pcm16Bytes(call);
    const Bytes good = waveFile(mono16, call16);
    const char* header = "Error reading file header\n";
    const char* notPcm = "Wave file is not in PCM format\n";

    Bytes hugeFormat = good;
    setLe32(hugeFormat, 16, 0xFFFFFFFFu);
    Bytes hugeData = good;
    setLe32(hugeData, 4, 0xFFFFFFFFu);
    setLe32(hugeData, dataOffset(hugeData) - 4, 0xFFFFFFFFu);
    // Sizes a recorder had not written yet when it stopped: 0 means "to the end of the file".
    Bytes zeroData = good;
    setLe32(zeroData, dataOffset(zeroData) - 4, 0);
    Bytes zeroRiff = good;
    setLe32(zeroRiff, 4, 0);
    Bytes zeroBoth = zeroData;
    setLe32(zeroBoth, 4, 0);

    // A trailing chunk is not audio: its header and text, read as samples, would be a loud burst
    // after the recording and a second clip.
    const Bytes comment = textBytes("Recorded at the pond, dusk, light wind from the west.");
    const Bytes trailing = chunk("LIST", concat({textBytes("INFO"), chunk("ICMT", comment)}));
    // Odd sizes with pad bytes everywhere before the samples, and a decoy "fmt " inside a LIST
    // that the search must step over.
    const Bytes decoy = concat({textBytes("INFO"), chunk("fmt ", formatRecord(1, 1, 44100, 2, 16)),
                                chunk("INAM", Bytes{'a', 'b', 0})});
    const Bytes padded = concat({chunk("junk", Bytes{1, 2, 3}), chunk("LIST", decoy)});
    Bytes oddFormat = mono16;
    oddFormat.push_back(0x55);
    // The extensible record: cbSize 22, valid bits, channel mask and the PCM sub-format.
    Bytes extensible = formatRecord(0xFFFE, 1, 22050, 2, 16);
    appendLe16(extensible, 22);
    appendLe16(extensible, 16);
    appendLe32(extensible, 4);
    extensible.insert(extensible.end(),
                      {1, 0, 0, 0, 0, 0, 0x10, 0, 0x80, 0, 0, 0xAA, 0, 0x38, 0x9B, 0x71});

    std::vector<Case> list = {
        // Files that are no wave recording at all.
        refused("empty file", {}, header),
        refused("text file", textBytes("These are my field notes, not a recording.\n"), header),
        refused("RIFF form of type AVI",
                form("RIFF", "AVI ", concat({chunk("fmt ", mono16), chunk("data", call16)})),
                header),
        // Cut short, or sized beyond the file.
        refused("only \"RIFF\"", prefix(good, 4), header),
        refused("\"RIFF\", size, \"WA\"", prefix(good, 10), header),
        refused("\"RIFF\", size, \"WAVE\" and nothing more", prefix(good, 12), header),
        refused("\"fmt \" cut in its record", prefix(good, 26), header),
        refused("\"fmt \" of 14 bytes", waveFile(prefix(mono16, 14), call16), header),
        refused("\"fmt \" size beyond the file", hugeFormat, header),
        accepted("RIFF and data sizes 0xFFFFFFFF", hugeData, 16, 1),
        accepted("data size 0", zeroData, 16, 1),
        accepted("RIFF size 0", zeroRiff, 16, 1),
        accepted("RIFF and data sizes 0", zeroBoth, 16, 1),
        // Chunk layouts.
        refused(
            "no \"data\" chunk",
            form("RIFF", "WAVE", concat({chunk("fmt ", mono16), chunk("LIST", Bytes(10, 'x'))})),
            header),
        refused("\"data\" before \"fmt \"",
                form("RIFF", "WAVE", concat({chunk("data", call16), chunk("fmt ", mono16)})),
                header),
        accepted("LIST chunk after \"data\"", waveFile(mono16, call16, {}, {}, trailing), 16, 1),
        accepted("odd-sized chunks and pad bytes before \"fmt \" and \"data\"",
                 waveFile(oddFormat, call16, padded, chunk("fact", Bytes{7})), 16, 1),
        // Format records.
        refused("blockAlign 0", waveFile(formatRecord(1, 1, 22050, 0, 16), call16), header),
        refused("blockAlign 1 for 16-bit mono", waveFile(formatRecord(1, 1, 22050, 1, 16), call16),
                header),
        refused("blockAlign 65535 for 16-bit mono",
                waveFile(formatRecord(1, 1, 22050, 65535, 16), call16), header),
        refused("format tag 3 (float)",
                waveFile(formatRecord(3, 1, 22050, 4, 32), Bytes(4 * 22050, 0)), notPcm),
        refused("format tag 0xFFFE (extensible)", waveFile(extensible, call16), notPcm),
        refused("44100 Hz", waveFile(formatRecord(1, 1, 44100, 2, 16), call16),
                "File has wrong sample rate (44100 Hz)\n"),
        refused("stereo", waveFile(formatRecord(1, 2, 22050, 4, 16), call16),
                "File contains wrong number of channels (2)\n"),
        refused("0 channels", waveFile(formatRecord(1, 0, 22050, 2, 16), call16),
                "File contains wrong number of channels (0)\n"),
        // 8-bit samples are converted; other widths are refused rather than run as silence.
        accepted("8-bit mono", waveFile(formatRecord(1, 1, 22050, 1, 8), pcm8Bytes(call)), 8, 1),
        refused("24-bit mono",
                waveFile(formatRecord(1, 1, 22050, 3, 24), pcm24Bytes(callRecording(0.0))),
                "File has wrong sample size (24 bits)\n"),
    };
    list.push_back(
        Case{"folder at the recording path", {}, Entry::folder, "Error opening file\n", 0, 0});
    // Nothing will ever write into the pipe: the run must not wait for it.
    list.push_back(Case{
        "named pipe at the recording path", {}, Entry::namedPipe, "Error opening file\n", 0, 0});
    return list;
}

// Runs kestrel9 over the recording of `c` and checks the outcome; a failed assertion ends only
// this case.
void checkCase(const Case& c) {
    TempRoot drive(driveFolders);
    switch (c.entry) {
    case Entry::file:
        writeBytes(drive.recordingPath(), c.file);
        break;
    case Entry::folder:
        std::filesystem::create_directories(drive.recordingPath());
        break;
    case Entry::namedPipe:
        ASSERT_EQ(mkfifo(drive.recordingPath().c_str(), 0600), 0);
        break;
    }
    const RunResult run = runKestrel9({"3"}, drive.path(), 120.0);
    EXPECT_EQ(run.out, "");
    if (c.err != nullptr) {
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.err, c.err);
        // Refused at start: no step ran, so nothing was logged or saved.
        EXPECT_TRUE(drive.logLines().empty());
        EXPECT_TRUE(drive.clipNames().empty());
        return;
    }
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.err, "");
    // Step 0 writes the first log line.
    EXPECT_EQ(drive.logLines().size(), 1u);
    const std::vector<std::string> names = drive.clipNames();
    ASSERT_EQ(names.size(), c.clips);
    // Every clip holds audio the model read from the file.
    const std::vector<double> audio = audioAsRead(c.file, c.bits, 4 * 8192);
    for (const std::string& name : names) {
        SCOPED_TRACE(name);
        WaveContent clip;
        ASSERT_TRUE(readWave16(drive.clipsPath() + "/" + name, clip));
        EXPECT_GT(clip.samples.size(), 5000u);
        EXPECT_TRUE(clipIsPartOf(clip.samples, audio));
    }
}

TEST(HostileRecordings, EachIsRefusedWithItsMessageOrReadWithoutFault) {
    for (const Case& c : cases()) {
        SCOPED_TRACE(c.name);
        checkCase(c);
    }
}

}  // namespace
