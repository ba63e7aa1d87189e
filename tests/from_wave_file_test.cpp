/*
 * Tests the From Wave File block against RIFF WAVE files built byte by byte in a temporary drive
 * root. start opens the file and checks the header: PCM, the expected channel count, 22050 Hz, 8
 * or 16 bits, and a block alignment that fits the frame. It leaves the file positioned at the
 * first sample, with header fields in integer slots and the handle, chunks and path in pointer
 * slots. Each step then converts one frame of samples to doubles, padding with silence past the
 * data, and terminate closes the file and empties the slots. On any start failure, every slot must
 * be empty and no descriptor may stay open.
 */
#include "blocks/from_wave_file.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "riff/riff.h"
#include "support/every_variant.h"
#include "support/riff_bytes.h"
#include "support/wave_block.h"

namespace {

using namespace riffTest;
using waveBlock::WaveBlock;
using waveBlock::WaveParams;
namespace fs = std::filesystem;

// Open descriptors of this process.
int openDescriptors() {
    int count = 0;
    // The listing includes the descriptor the iterator itself holds open. That entry is the same
    // in every call, so only differences between counts are meaningful.
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator("/proc/self/fd")) {
        ++count;
    }
    return count;
}

Bytes wave(const Bytes& format, const Bytes& data, const Bytes& before = {},
           const Bytes& after = {}) {
    // The parts are laid out in order: optional chunks before, the fmt chunk, the data chunk, then
    // optional chunks after, all inside one RIFF WAVE form.
    return form("RIFF", "WAVE",
                concat({before, chunk("fmt ", format), chunk("data", data), after}));
}

// The arguments are format tag 1, 1 channel, 22050 Hz, block alignment 2 and 16 bits, as the
// failure cases below show by varying each one.
const Bytes kMono16 = formatRecord(1, 1, 22050, 2, 16);

class FromWaveFile : public DriveRootTest {
protected:
    void put(const std::string& name, const Bytes& bytes) { writeBytes(root / name, bytes); }
};

TEST_F(FromWaveFile, DeclaresSizesAndSampleTime) {
    const struct {
        double channels;
        double frameSize;
        int32_t width;
    } cases[] = {{1, 8192, 8192}, {2, 4, 8}, {65537, 4, 4}, {1.5, 3.4, 6}};
    for (const auto& c : cases) {
        WaveParams p;
        p.numChannels = c.channels;
        p.frameSize = c.frameSize;
        WaveBlock b(p);
        EXPECT_EQ(b.block().outputPorts[0].width, c.width) << c.channels;
        EXPECT_EQ(b.block().numOutputPorts, 1);
        EXPECT_EQ(b.block().numInputPorts, 0);
        EXPECT_EQ(b.block().numParams, 5);
        EXPECT_EQ(b.block().numIWork, 8);
        EXPECT_EQ(b.block().numPWork, 5);
        EXPECT_EQ(b.block().numRWork, 0);
        EXPECT_EQ(b.block().numSampleTimes, 1);
    }
    WaveParams model;
    model.frameSize = 8192.4;
    WaveBlock b(model);
    // The frame size 8192.4 is rounded to 8192 before dividing by the 22050 Hz rate.
    EXPECT_EQ(b.block().sampleTimes[0], 8192.0 / 22050.0);
    EXPECT_NEAR(b.block().sampleTimes[0], 0.3715192743764172, 1e-16);
    EXPECT_EQ(b.block().offsetTimes[0], 0.0);
    EXPECT_EQ(b.block().methods.initConditions, nullptr);
    EXPECT_EQ(b.block().methods.update, nullptr);
    EXPECT_EQ(b.block().methods.derivatives, nullptr);
}

TEST_F(FromWaveFile, HeaderFailuresCloseTheFileAndFreeEverything) {
    const Bytes data = samples16({1, 2});
    Bytes truncatedFormat = wave(kMono16, data);
    // The file is cut to 30 bytes: the 12-byte RIFF header, the 8-byte fmt chunk header, and only
    // 10 of the 16 format bytes.
    truncatedFormat.resize(12 + 8 + 10);  // the file ends inside "fmt "
    const struct {
        const char* what;
        Bytes bytes;
        const char* message;
    } cases[] = {
        {"stereo file", wave(formatRecord(1, 2, 22050, 4, 16), data),
         "File contains wrong number of channels (2)"},
        {"44100 Hz file", wave(formatRecord(1, 1, 44100, 2, 16), data),
         "File has wrong sample rate (44100 Hz)"},
        {"both wrong", wave(formatRecord(1, 6, 44100, 12, 16), data),
         "File contains wrong number of channels (6)"},
        {"float format", wave(formatRecord(3, 1, 22050, 4, 32), data),
         "Wave file is not in PCM format"},
        {"float stereo", wave(formatRecord(3, 2, 44100, 8, 32), data),
         "Wave file is not in PCM format"},
        {"24-bit", wave(formatRecord(1, 1, 22050, 3, 24), data),
         "File has wrong sample size (24 bits)"},
        {"32-bit", wave(formatRecord(1, 1, 22050, 4, 32), data),
         "File has wrong sample size (32 bits)"},
        {"24-bit at 44100 Hz", wave(formatRecord(1, 1, 44100, 3, 24), data),
         "File has wrong sample rate (44100 Hz)"},
        {"not RIFF", concat({Bytes{'J', 'U', 'N', 'K'}, wave(kMono16, data)}),
         "Error reading file header"},
        {"RIFF of another form",
         form("RIFF", "AVI ", concat({chunk("fmt ", kMono16), chunk("data", data)})),
         "Error reading file header"},
        {"no fmt", form("RIFF", "WAVE", chunk("data", data)), "Error reading file header"},
        {"fmt after data",
         form("RIFF", "WAVE", concat({chunk("data", data), chunk("fmt ", kMono16)})),
         "Error reading file header"},
        {"short fmt",
         form("RIFF", "WAVE",
              concat({chunk("fmt ", Bytes(kMono16.begin(), kMono16.begin() + 14)),
                      chunk("data", data)})),
         "Error reading file header"},
        {"file ends in fmt", truncatedFormat, "Error reading file header"},
        {"no data", form("RIFF", "WAVE", chunk("fmt ", kMono16)), "Error reading file header"},
        {"data outside the form",
         concat({form("RIFF", "WAVE", chunk("fmt ", kMono16)), chunk("data", data)}),
         "Error reading file header"},
        {"empty file", Bytes{}, "Error reading file header"},
    };
    // Each failing start must release its descriptor, so the count has to return to this baseline
    // after every case.
    const int before = openDescriptors();
    for (const auto& c : cases) {
        put("in.wav", c.bytes);
        WaveBlock b(WaveParams{});
        EXPECT_EQ(b.start(), c.message) << c.what;
        EXPECT_TRUE(b.slotsEmpty()) << c.what;
        EXPECT_EQ(openDescriptors(), before) << c.what;
    }
    WaveBlock missing(WaveParams{.fileName = "c:\\missing.wav"});
    EXPECT_EQ(missing.start(), "Error opening file");
    EXPECT_TRUE(missing.slotsEmpty());
}

TEST_F(FromWaveFile, NameRules) {
    const std::string a120(120, 'a');
    const struct {
        std::string name;      // the fileName parameter
        std::string onDisk;    // file created in the drive root
        std::string message;   // "" = start succeeds
        std::string filePath;  // the name the block used
    } cases[] = {
        {"c:\\song", "song.wav", "", "c:\\song.wav"},
        {"c:\\song.wav", "song.wav", "", "c:\\song.wav"},
        {"c:\\SONG.WAV", "SONG.WAV", "", "c:\\SONG.WAV"},
        {"c:\\song.Wav", "song.Wav", "", "c:\\song.Wav"},
        {"c:\\song.wa", "song.wa.wav", "", "c:\\song.wa.wav"},
        {"c:\\song.wa", "song.wa", "Error opening file", ""},
        {".wav", ".wav.wav", "", ".wav.wav"},
        {"c:\\" + a120, a120 + ".wav", "", "c:\\" + a120 + ".wav"},       // 127 characters
        {"c:\\" + a120 + "a", a120 + "a.wav", "File name too long", ""},  // 128 only after ".wav"
        {"c:\\" + a120 + "a.wav", a120 + "a.wav", "File name too long", ""},
        {"c:\\a+b.wav", "a+b.wav", "File name must not contain a \"+\" character", ""},
        {"c:\\" + a120 + "+", a120 + "+.wav", "File name too long", ""},
    };
    const fs::path cwd = fs::current_path();
    // The working directory is switched to the temporary root so that a drive-less relative name
    // resolves there; it is restored after the loop.
    fs::current_path(root);  // ".wav" has no drive
    for (const auto& c : cases) {
        put(c.onDisk, wave(kMono16, samples16({1})));
        WaveBlock b(WaveParams{.fileName = c.name});
        EXPECT_EQ(b.start(), c.message) << c.name;
        if (c.message.empty()) {
            const void* path = b.pointerSlot(fromWaveFile::filePath);
            ASSERT_NE(path, nullptr) << c.name;
            EXPECT_EQ(std::string(static_cast<const char*>(path)), c.filePath) << c.name;
        } else {
            EXPECT_TRUE(b.slotsEmpty()) << c.name;
        }
        fs::remove(root / c.onDisk);
    }
    fs::current_path(cwd);
}

TEST_F(FromWaveFile, StartRecordsTheHeaderAndStandsAtTheFirstSample) {
    put("in.wav", wave(formatRecord(1, 2, 22050, 4, 16), samples16({1, 2, 3, 4, 5, 6})));
    WaveBlock b(WaveParams{.numChannels = 2.0});
    ASSERT_EQ(b.start(), "");
    using namespace fromWaveFile;
    const struct {
        int32_t slot;
        int32_t value;
    } slots[] = {{framesRead, 0},   {dataFrames, 3}, {bitsPerSample, 16}, {fileRate, 22050},
                 {fileChannels, 2}, {blockAlign, 4}, {inRiff, 1},         {inData, 1}};
    for (const auto& slot : slots) {
        EXPECT_EQ(b.intSlot(slot.slot), slot.value) << slot.slot;
    }
    for (int32_t slot = 0; slot < fromWaveFile::pointerSlotCount; ++slot) {
        EXPECT_NE(b.pointerSlot(slot), nullptr) << slot;
    }
    const RiffChunk* data = static_cast<const RiffChunk*>(b.pointerSlot(dataChunk));
    EXPECT_EQ(data->ckid, riffFourCC('d', 'a', 't', 'a'));
    EXPECT_EQ(data->cksize, 12u);
    const RiffChunk* riff = static_cast<const RiffChunk*>(b.pointerSlot(riffChunk));
    // The handle slot holds the open RIFF file, at the first sample.
    const RiffFile* file = static_cast<const RiffFile*>(b.pointerSlot(mmioHandle));
    // After start, the file position equals the data chunk's data offset, so the first step reads
    // the first sample.
    EXPECT_EQ(riffTell(file), static_cast<int64_t>(data->dwDataOffset));
    EXPECT_EQ(riff->fccType, riffFourCC('W', 'A', 'V', 'E'));
}

TEST_F(FromWaveFile, ChunkLayoutsAroundTheFormatAndData) {
    Bytes longFormat = kMono16;
    // Appending a zero extension size turns the 16-byte record into an 18-byte one.
    appendLe16(longFormat, 0);  // an 18-byte record with its extension size
    Bytes oddFormat = kMono16;
    // An odd-sized chunk is followed by a pad byte, and the reader has to skip it to find the next
    // chunk.
    oddFormat.push_back(0x5A);  // 17 bytes, followed by a pad byte
    const Bytes list = form("LIST", "INFO", chunk("INAM", {'x', 'y', 'z'}));
    const Bytes odd = chunk("junk", {9, 9, 9});
    const Bytes data = samples16({-2, 3, 4, 16384});
    const struct {
        const char* what;
        Bytes bytes;
    } cases[] = {
        {"18-byte fmt", wave(longFormat, data)},
        {"17-byte fmt with pad", wave(oddFormat, data)},
        {"LIST before fmt", wave(kMono16, data, list)},
        {"odd chunk before data",
         form("RIFF", "WAVE", concat({chunk("fmt ", kMono16), odd, chunk("data", data)}))},
        {"all of them",
         form("RIFF", "WAVE", concat({list, chunk("fmt ", oddFormat), odd, chunk("data", data)}))},
    };
    // Sixteen-bit samples are divided by 32768, so 16384 becomes 0.5.
    const std::vector<double> expected = {-2 / 32768.0, 3 / 32768.0, 4 / 32768.0, 0.5};
    for (const auto& c : cases) {
        put("in.wav", c.bytes);
        WaveBlock b(WaveParams{});
        ASSERT_EQ(b.start(), "") << c.what;
        EXPECT_EQ(b.step(), expected) << c.what;
    }
}

TEST_F(FromWaveFile, SilenceAfterTheEndOfTheFile) {
    const Bytes six = samples16({100, 200, 300, 400, 500, 600});
    const double q = 1.0 / 32768.0;
    const std::vector<double> zeros(4, 0.0);
    const std::vector<double> lastTwo{500 * q, 600 * q, 0, 0};
    Bytes cut = wave(kMono16, six);
    // Byte 40 is the low byte of the data size, after 12 RIFF, 8 fmt header, 16 format and 4
    // "data" bytes. The 12 becomes 255, which is 127 whole 2-byte frames.
    cut[40] = 0xFF;  // the data size field: 255 bytes, more than the file holds
    const struct {
        const char* what;
        Bytes file;
        int32_t dataFrames;                       // the data's length in sample frames
        std::vector<std::vector<double>> frames;  // the frames of consecutive steps
    } cases[] = {
        {"the data chunk ends the file",
         wave(kMono16, six),
         6,
         {{100 * q, 200 * q, 300 * q, 400 * q}, lastTwo, zeros, zeros}},
        {"a trailing chunk is not audio",
         wave(kMono16, six, {}, chunk("tail", samples16({1000, -1000}))),
         6,
         {{100 * q, 200 * q, 300 * q, 400 * q}, lastTwo, zeros}},
        {"a data size beyond the file: what is there, then silence",
         cut,
         127,  // as the header claims
         {{100 * q, 200 * q, 300 * q, 400 * q}, lastTwo, zeros}},
        {"8-bit silence is 0x80, which converts to 0.0",
         wave(formatRecord(1, 1, 22050, 1, 8), {0xFF, 0x40}),
         2,
         {{0.9921875, -0.5, 0.0, 0.0}, zeros}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        put("in.wav", c.file);
        WaveBlock b(WaveParams{});
        ASSERT_EQ(b.start(), "");
        for (const std::vector<double>& frame : c.frames) {
            EXPECT_EQ(b.step(), frame);
        }
        EXPECT_EQ(b.status(), "");
        // The frames read count on past the data; the data's own length stays.
        EXPECT_EQ(b.intSlot(fromWaveFile::framesRead), 4 * static_cast<int32_t>(c.frames.size()));
        EXPECT_EQ(b.intSlot(fromWaveFile::dataFrames), c.dataFrames);
    }
}

TEST_F(FromWaveFile, ConvertsEightAndSixteenBitSamples) {
    // The body runs once for each vector variant the helper provides, so each variant must convert
    // exactly the same values.
    forEachVectorVariant([&] {
        const struct {
            const char* what;
            Bytes format;
            Bytes data;
            std::vector<double> expected;
        } cases[] = {
            {"8-bit",
             formatRecord(1, 1, 22050, 1, 8),
             {0x80, 0xFF, 0x00, 0x01},
             {0.0, 0.9921875, -1.0, -0.9921875}},
            {"16-bit",
             kMono16,
             samples16({-32768, 32767, 0, -1}),
             {-1.0, 0.999969482421875, 0.0, -3.0517578125e-05}},
        };
        for (const auto& c : cases) {
            put("in.wav", wave(c.format, c.data));
            WaveBlock b(WaveParams{});
            ASSERT_EQ(b.start(), "") << c.what;
            EXPECT_EQ(b.step(), c.expected) << c.what;
        }
        // A frame of 37 16-bit samples: whole vectors of every width and a tail.
        Bytes pcm;
        std::vector<double> expected;
        for (int i = 0; i < 37; ++i) {
            // Every value fits 16 bits: the even-index values run from −32768 up to 30988, and the
            // odd-index values from 31466 down to −12768.
            const int value = i % 2 == 0 ? -32768 + 1771 * i : 32767 - 1301 * i;
            appendLe16(pcm, static_cast<uint16_t>(value));
            expected.push_back(value / 32768.0);
        }
        put("in.wav", wave(kMono16, pcm));
        WaveBlock b(WaveParams{.frameSize = 37.0});
        ASSERT_EQ(b.start(), "");
        EXPECT_EQ(b.step(), expected);
    });
}

TEST_F(FromWaveFile, BothChannelLayouts) {
    // Sample frames (L0,R0) ... (L3,R3) with Lk = 10 + k and Rk = 20 + k in sample units.
    Bytes eight;
    Bytes sixteen;
    for (int k = 0; k < 4; ++k) {
        for (int c = 0; c < 2; ++c) {
            // In 8 bits, the offset of 128 makes each stored byte convert to (10 + k)/128 for the
            // left channel and (20 + k)/128 for the right.
            eight.push_back(static_cast<uint8_t>(128 + 10 * (c + 1) + k));
            appendLe16(sixteen, static_cast<uint32_t>(10 * (c + 1) + k));
        }
    }
    const struct {
        int bits;
        Bytes data;
        double unit;
    } files[] = {{8, eight, 1.0 / 128.0}, {16, sixteen, 1.0 / 32768.0}};
    for (const auto& f : files) {
        const double u = f.unit;
        const struct {
            double channelMajor;
            std::vector<double> expected;
        } layouts[] = {
            {1.0, {10 * u, 11 * u, 12 * u, 13 * u, 20 * u, 21 * u, 22 * u, 23 * u}},
            {0.0, {10 * u, 20 * u, 11 * u, 21 * u, 12 * u, 22 * u, 13 * u, 23 * u}},
        };
        for (const auto& layout : layouts) {
            // Block alignment is bits / 4: 2 bytes for 8-bit stereo, 4 bytes for 16-bit stereo.
            put("in.wav", wave(formatRecord(1, 2, 22050, static_cast<uint32_t>(f.bits / 4),
                                            static_cast<uint32_t>(f.bits)),
                               f.data));
            WaveBlock b(WaveParams{.numChannels = 2.0, .channelMajor = layout.channelMajor});
            ASSERT_EQ(b.start(), "") << f.bits;
            EXPECT_EQ(b.step(), layout.expected)
                << f.bits << " bits, channelMajor " << layout.channelMajor;
        }
    }
}

TEST_F(FromWaveFile, TerminateClosesTheFile) {
    put("in.wav", wave(kMono16, samples16({1, 2, 3, 4, 5})));
    const int before = openDescriptors();
    WaveBlock b(WaveParams{});
    ASSERT_EQ(b.start(), "");
    // While the block is started, its open file adds exactly one descriptor.
    EXPECT_EQ(openDescriptors(), before + 1);
    b.step();
    b.terminate();
    EXPECT_EQ(b.status(), "");
    EXPECT_TRUE(b.slotsEmpty());
    EXPECT_EQ(b.intSlot(fromWaveFile::inRiff), 0);
    EXPECT_EQ(b.intSlot(fromWaveFile::inData), 0);
    EXPECT_EQ(openDescriptors(), before);
    // A second terminate finds nothing to do.
    b.terminate();
    EXPECT_EQ(b.status(), "");
}

TEST_F(FromWaveFile, RefusesFrameLayoutsThatWouldLeaveItsBuffers) {
    const struct {
        const char* what;
        Bytes format;
        WaveParams params;
    } cases[] = {
        {"blockAlign 0, 16-bit", formatRecord(1, 1, 22050, 0, 16), {}},
        {"blockAlign 0, 8-bit", formatRecord(1, 1, 22050, 0, 8), {}},
        {"blockAlign 0, 24-bit", formatRecord(1, 1, 22050, 0, 24), {}},
        {"blockAlign 1, 16-bit mono", formatRecord(1, 1, 22050, 1, 16), {}},
        {"blockAlign 3, 16-bit stereo", formatRecord(1, 2, 22050, 3, 16), {.numChannels = 2.0}},
        {"blockAlign 1, 8-bit stereo", formatRecord(1, 2, 22050, 1, 8), {.numChannels = 2.0}},
        {"blockAlign 4, 16-bit mono", formatRecord(1, 1, 22050, 4, 16), {}},
        {"blockAlign 65535, 16-bit mono", formatRecord(1, 1, 22050, 65535, 16), {}},
        {"blockAlign 3, 8-bit stereo", formatRecord(1, 2, 22050, 3, 8), {.numChannels = 2.0}},
        {"frame bytes overflow", formatRecord(1, 1, 22050, 2, 16), {.frameSize = 1073741824.0}},
    };
    for (const auto& c : cases) {
        put("in.wav", wave(c.format, Bytes(16, 0x11)));
        WaveBlock b(c.params);
        EXPECT_EQ(b.start(), "Error reading file header") << c.what;
        EXPECT_TRUE(b.slotsEmpty()) << c.what;
    }
    // An output port narrower than channels x frameSize.
    put("in.wav", wave(formatRecord(1, 2, 22050, 4, 16), Bytes(16, 0x11)));
    WaveBlock narrow(WaveParams{.numChannels = 2.0});
    // Narrowing the port after registration leaves room for only 4 of the 2 × 4 = 8 values a frame
    // needs, so start refuses the file.
    narrow.block().outputPorts[0].width = 4;
    EXPECT_EQ(narrow.start(), "Error reading file header");
    EXPECT_TRUE(narrow.slotsEmpty());
}

}  // namespace
