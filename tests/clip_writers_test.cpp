/*
 * Checks the clip writers byte for byte. Each test builds an audio port over a buffer through
 * ClipFixture and runs the writer that clipWriterFor picks for a file type from 1 to 8. It then
 * reads the host file back and compares it with bytes composed by ByteBuilder or with codes
 * recovered by decode. TempRoot maps drive names such as c:\temp\calls\x onto host paths such as
 * temp/calls/x under its root, so a test writes through one name and reads through the other. The
 * fixture resets the error status before each write and returns it after, so one fixture can serve
 * many writes in a row.
 */
#include "blocks/clipwriters/clip_writer.h"

#include <gtest/gtest.h>

#include <sys/resource.h>

#include <csignal>
#include <cstdint>
#include <cstring>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "support/event_harness.h"
#include "support/temp_root.h"

namespace {

using eventHarness::readBytes;
using k9test::TempRoot;
using Bytes = std::vector<uint8_t>;

// Expected file contents, composed byte by byte.
struct ByteBuilder {
    // Bytes appended so far; a test takes this member after the last call of a chain.
    Bytes bytes;
    ByteBuilder& text(const std::string& s) {
        bytes.insert(bytes.end(), s.begin(), s.end());
        return *this;
    }
    ByteBuilder& raw(std::initializer_list<uint8_t> list) {
        bytes.insert(bytes.end(), list);
        return *this;
    }
    // Appends the low `size` bytes of value, least significant first; bits above those bytes are
    // dropped, so le(42, 4) gives 2A 00 00 00.
    ByteBuilder& le(uint64_t value, int size) {
        for (int i = 0; i < size; ++i) {
            bytes.push_back(static_cast<uint8_t>(value >> (8 * i)));
        }
        return *this;
    }
    // Same bytes as le but most significant first, as the AIFF fields need; be(52, 4) gives 00 00
    // 00 34.
    ByteBuilder& be(uint64_t value, int size) {
        for (int i = size - 1; i >= 0; --i) {
            bytes.push_back(static_cast<uint8_t>(value >> (8 * i)));
        }
        return *this;
    }
    // Copies the IEEE bit pattern through memcpy and emits it little-endian, matching a double
    // stored on a little-endian host.
    ByteBuilder& leDouble(double value) {
        uint64_t bits = 0;
        std::memcpy(&bits, &value, sizeof bits);
        return le(bits, 8);
    }
};

// An audio buffer port of N samples per channel and the clip request that reads it. The port's
// references are strided (element k at place 2k, NaN between), so a writer must follow each one.
struct ClipFixture {
    // Holds the request's error status; the constructor points its root at itself.
    BlockRecord root{};
    // Twice the buffer's length: sample k sits at 2k and NaN fills the odd places, so reading past
    // a reference picks up NaN, not the next sample.
    std::vector<double> values;
    // One pointer per buffer element, to values[2k]; port.signalPtrs points into this vector, so
    // neither vector may grow after construction.
    std::vector<const double*> ptrs;
    InputPort port{};
    ClipRequest clip{};

    ClipFixture(const std::vector<double>& buffer, int32_t channels, bool channelMajor,
                int32_t first, int32_t end, double sampleRate = 22050.0)
        : values(2 * buffer.size(), std::numeric_limits<double>::quiet_NaN()) {
        root.root = &root;
        for (size_t k = 0; k < buffer.size(); ++k) {
            values[2 * k] = buffer[k];
            ptrs.push_back(&values[2 * k]);
        }
        port.width = static_cast<int32_t>(buffer.size());
        port.signalPtrs = ptrs.data();
        clip.block = &root;
        clip.numChannels = channels;
        clip.first = first;
        clip.end = end;
        clip.audio = &port;
        // Integer quotient, so channels must divide the buffer's length: 8 values over 2 channels
        // give 4 samples per channel, and [first, end) indexes within each channel.
        clip.bufferSize = port.width / channels;
        clip.channelMajor = channelMajor;
        clip.sampleRate = sampleRate;
    }

    // Runs the writer of `fileType` on `fileName`; returns the error status.
    const char* write(int32_t fileType, const char* fileName) {
        // Cleared first so an error from an earlier write cannot show through a later success.
        root.errorStatus = nullptr;
        clip.fileName = fileName;
        // fileType must be 1 to 8: clipWriterFor returns null otherwise, and the result is called
        // unchecked.
        clipWriterFor(fileType)(clip);
        return root.errorStatus;
    }
};

// 16-bit code n as the audio value that converts back to it.
double code(int n) {
    return n / 32767.0;
}

TEST(ClipToInt16, RoundsWithoutSaturation) {
    struct Case {
        double value;
        int16_t sample;
    };
    // A tiny negative value of -0.5 after scaling rounds to 0, not -1; the NaN and 1e10 rows
    // expect 0 rather than a clamped value.
    const Case cases[] = {
        {0.0, 0},
        {0.5, 16384},
        {1.0, 32767},
        {-1.0, -32767},
        {1.0001, -32766},
        {2.0, -2},
        {-0.5 / 32767.0, 0},
        {std::numeric_limits<double>::quiet_NaN(), 0},  // the x86 conversion gives INT32_MIN
        {1e10, 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(clipToInt16(c.value), c.sample) << c.value;
    }
}

// Types 4 and 5 share the .txt extension; 0, 9 and -1 yield null from both lookups.
TEST(ClipWriterFor, CoversTypesOneToEight) {
    const char* const extensions[] = {".wav", ".mac", ".grx", ".txt",
                                      ".txt", ".flt", ".bin", ".aif"};
    const ClipWriterFn writers[] = {writeWavClip,     writeMacClip, writeGrxClip, writeTextClip,
                                    writeIntTextClip, writeFltClip, writeBinClip, writeAifClip};
    for (int32_t t = 1; t <= 8; ++t) {
        EXPECT_EQ(clipWriterFor(t), writers[t - 1]) << t;
        EXPECT_STREQ(clipExtensionFor(t), extensions[t - 1]) << t;
    }
    for (const int32_t t : {0, 9, -1}) {
        EXPECT_EQ(clipWriterFor(t), nullptr) << t;
        EXPECT_EQ(clipExtensionFor(t), nullptr) << t;
    }
}

// The mono clip 0.0, 0.5, -1.0 at 22050 Hz in every format.
TEST(ClipWriters, MonoClipByteForByte) {
    // The options prepare the drive root and the temp/calls folder that every write below goes
    // into.
    TempRoot drive({.driveRoot = true, .clips = true});
    // One line per value: scientific form with 15 decimals and a three-digit exponent, then a
    // blank before the newline.
    const std::string text4 =
        "0.000000000000000e+000 \n5.000000000000000e-001 \n-1.000000000000000e+000 \n";
    // Integer codes right-aligned in six columns, then a blank and a newline.
    const std::string text5 = "     0 \n 16384 \n-32767 \n";
    struct Case {
        int32_t fileType;
        Bytes bytes;
    };
    // Codes are 0, 16384 (0x4000) and -32767 (0x8001). Type 1 is a 44-byte wave header with RIFF
    // size 50 - 8 = 42, byte rate 22050 x 2 = 44100, block align 2 and data size 3 x 2 = 6, then
    // the samples little-endian. Types 2 and 7 are the bare samples big- and little-endian; type 6
    // is the raw doubles.
    const Case cases[] = {
        {1, ByteBuilder()
                .text("RIFF")
                .le(42, 4)
                .text("WAVE")
                .text("fmt ")
                .le(16, 4)
                .le(1, 2)
                .le(1, 2)
                .le(22050, 4)
                .le(44100, 4)
                .le(2, 2)
                .le(16, 2)
                .text("data")
                .le(6, 4)
                .raw({0x00, 0x00, 0x00, 0x40, 0x01, 0x80})
                .bytes},
        {2, {0x00, 0x00, 0x40, 0x00, 0x80, 0x01}},
        {3, ByteBuilder()
                .le(0, 4)
                .le(1, 4)
                .le(3, 4)
                .le(0, 4)
                .le(10, 4)
                .text("soundData")
                .raw({0})
                .leDouble(0.0)
                .leDouble(0.5)
                .leDouble(-1.0)
                .le(0, 4)
                .le(1, 4)
                .le(1, 4)
                .le(0, 4)
                .le(3, 4)
                .text("fs")
                .raw({0})
                .leDouble(22050.0)
                .bytes},
        {4, Bytes(text4.begin(), text4.end())},
        {5, Bytes(text5.begin(), text5.end())},
        {6, ByteBuilder().leDouble(0.0).leDouble(0.5).leDouble(-1.0).bytes},
        {7, {0x00, 0x00, 0x00, 0x40, 0x01, 0x80}},
        {8, ByteBuilder()
                .text("FORM")
                .be(52, 4)
                .text("AIFF")
                .text("COMM")
                .be(18, 4)
                .be(1, 2)
                .be(3, 4)
                .be(16, 2)
                .raw({0x40, 0x0D, 0xAC, 0x44, 0, 0, 0, 0, 0, 0})
                .text("SSND")
                .be(14, 4)
                .be(0, 4)
                .be(0, 4)
                .raw({0x00, 0x00, 0x40, 0x00, 0x80, 0x01})
                .bytes},
    };
    // Type 3: a 20-byte header with 1 row, 3 columns and name length 10, the terminated name
    // soundData, 24 bytes of values and a 31-byte fs record, 85 in all. Type 8: FORM size 60 - 8 =
    // 52, COMM with 1 channel, 3 frames and 16 bits, SSND size 6 + 8 for its offset and block-size
    // words.
    const size_t sizes[] = {50, 6, 85, text4.size(), text5.size(), 24, 6, 60};
    // Junk before and after the clip: only [first, end) is written.
    ClipFixture fixture({0.25, 0.0, 0.5, -1.0, 0.75}, 1, false, 1, 4);
    for (const Case& c : cases) {
        // Drive-style name for the writer; the host path read below is the same file inside the
        // TempRoot.
        const std::string name = "c:\\temp\\calls\\mono" + std::to_string(c.fileType);
        EXPECT_EQ(fixture.write(c.fileType, name.c_str()), nullptr) << c.fileType;
        const Bytes written = readBytes(drive.path("temp/calls/mono" + std::to_string(c.fileType)));
        EXPECT_EQ(written.size(), sizes[c.fileType - 1]) << c.fileType;
        EXPECT_EQ(written, c.bytes) << c.fileType;
    }
}

// The old 34-byte content must not outlast the new 6 bytes: the writer has to truncate, not
// overwrite in place.
TEST(ClipWriters, ReplaceAnExistingFile) {
    TempRoot drive({.driveRoot = true, .clips = true});
    ClipFixture fixture({0.0, 0.5, -1.0}, 1, false, 0, 3);
    std::FILE* old = std::fopen(drive.path("temp/calls/old.bin").c_str(), "wb");
    ASSERT_NE(old, nullptr);
    std::fputs("a longer file that was here before", old);
    std::fclose(old);
    EXPECT_EQ(fixture.write(7, "c:\\temp\\calls\\old.bin"), nullptr);
    EXPECT_EQ(readBytes(drive.path("temp/calls/old.bin")),
              (Bytes{0x00, 0x00, 0x00, 0x40, 0x01, 0x80}));
}

// -99999 lies outside the int16 range, so it can never equal a decoded code.
constexpr int lineEndMarker = -99999;

// Decodes a written clip into the 16-bit codes it holds, in file order.
std::vector<int> decode(int32_t fileType, const Bytes& b) {
    std::vector<int> codes;
    // The cast to int16_t turns the unsigned 16-bit pattern back into a signed code; for example,
    // bytes 01 80 give 0x8001 = -32767.
    auto le16 = [&](size_t at) { return static_cast<int16_t>(b[at] | (b[at + 1] << 8)); };
    auto be16 = [&](size_t at) { return static_cast<int16_t>((b[at] << 8) | b[at + 1]); };
    // Doubles go back through clipToInt16, so types 3, 4 and 6 compare as codes just like the
    // integer formats.
    auto leDouble = [&](size_t at) {
        uint64_t bits = 0;
        for (int i = 0; i < 8; ++i) {
            bits |= static_cast<uint64_t>(b[at + static_cast<size_t>(i)]) << (8 * i);
        }
        double v = 0.0;
        std::memcpy(&v, &bits, sizeof v);
        return static_cast<int>(clipToInt16(v));
    };
    switch (fileType) {
    case 1:
        for (size_t at = 44; at + 1 < b.size(); at += 2) {
            codes.push_back(le16(at));
        }
        break;
    case 2:
        for (size_t at = 0; at + 1 < b.size(); at += 2) {
            codes.push_back(be16(at));
        }
        break;
    case 3:  // soundData values only: they follow its 20-byte header and 10-byte name
        // The bound b.size() - 31 keeps the fs record out: for the 85-byte mono file the last
        // value read starts at 46.
        for (size_t at = 30; at + 8 <= b.size() - 31; at += 8) {
            codes.push_back(leDouble(at));
        }
        break;
    case 4:
    case 5: {
        // One code per blank-separated item, and a marker for each line end.
        std::istringstream lines(std::string(b.begin(), b.end()));
        std::string line;
        while (std::getline(lines, line)) {
            std::istringstream items(line);
            std::string item;
            while (items >> item) {
                // Type 4 items are doubles converted as the writer's input was; type 5 items are
                // already codes.
                codes.push_back(fileType == 4 ? clipToInt16(std::stod(item)) : std::stoi(item));
            }
            codes.push_back(lineEndMarker);
        }
        break;
    }
    case 6:
        for (size_t at = 0; at + 8 <= b.size(); at += 8) {
            codes.push_back(leDouble(at));
        }
        break;
    case 7:
        for (size_t at = 0; at + 1 < b.size(); at += 2) {
            codes.push_back(le16(at));
        }
        break;
    case 8:
        for (size_t at = 54; at + 1 < b.size(); at += 2) {
            codes.push_back(be16(at));
        }
        break;
    default:
        break;
    }
    return codes;
}

// Two channels, the clip [1, 4) of a 4-sample buffer; sample s of channel c holds the code
// 10 c + s, so each written value names its own place.
TEST(ClipWriters, StereoOrderInBothLayouts) {
    TempRoot drive({.driveRoot = true, .clips = true});
    constexpr int lineEnd = lineEndMarker;
    const std::vector<int> channelAfterChannel = {1, 2, 3, 11, 12, 13};
    const std::vector<int> interleaved = {1, 11, 2, 12, 3, 13};
    const std::vector<int> lines = {1, 11, lineEnd, 2, 12, lineEnd, 3, 13, lineEnd};
    struct Case {
        int32_t fileType;
        std::vector<int> interleavedBuffer;   // order written for an interleaved buffer
        std::vector<int> channelMajorBuffer;  // order written for a channel-major buffer
    };
    // Types 1 and 8 always write frames interleaved and type 2 always channel after channel,
    // whatever the buffer. Types 3, 6 and 7 keep the buffer's own order, and the text types write
    // one line per frame.
    const Case cases[] = {
        {1, interleaved, interleaved},
        {2, channelAfterChannel, channelAfterChannel},
        {3, interleaved, channelAfterChannel},
        {4, lines, lines},
        {5, lines, lines},
        {6, interleaved, channelAfterChannel},
        {7, interleaved, channelAfterChannel},
        {8, interleaved, interleaved},
    };
    // Interleaved storage keeps frame s at 2s and 2s + 1; channel-major storage holds all of
    // channel 0, then channel 1. Both give bufferSize 8 / 2 = 4 and clip frames 1 to 3.
    ClipFixture interleavedFixture(
        {code(0), code(10), code(1), code(11), code(2), code(12), code(3), code(13)}, 2, false, 1,
        4);
    ClipFixture channelMajorFixture(
        {code(0), code(1), code(2), code(3), code(10), code(11), code(12), code(13)}, 2, true, 1,
        4);
    for (const Case& c : cases) {
        // Every case rewrites the same file, so each read sees only the current writer's output.
        const std::string host = drive.path("temp/calls/stereo");
        EXPECT_EQ(interleavedFixture.write(c.fileType, "c:\\temp\\calls\\stereo"), nullptr);
        EXPECT_EQ(decode(c.fileType, readBytes(host)), c.interleavedBuffer) << c.fileType;
        EXPECT_EQ(channelMajorFixture.write(c.fileType, "c:\\temp\\calls\\stereo"), nullptr);
        EXPECT_EQ(decode(c.fileType, readBytes(host)), c.channelMajorBuffer) << c.fileType;
    }
}

// A wave clip longer than the writer's chunk, ending inside one, in both layouts: every sample
// in its place and the data chunk's size in the header.
TEST(ClipWriters, LongWaveClipInBothLayouts) {
    TempRoot drive({.driveRoot = true, .clips = true});
    // Clip [3, 4998) holds 4995 stereo frames of 4 bytes: 19980 data bytes after the 44-byte
    // header.
    const int32_t length = 5001;
    const int32_t first = 3;
    const int32_t end = 4998;
    std::vector<double> interleavedBuffer;
    std::vector<double> channelMajorBuffer(2 * static_cast<size_t>(length));
    std::vector<int> expected;
    for (int32_t s = 0; s < length; ++s) {
        // Both ramps stay within 16 bits: left runs over -15000..14999 and right over
        // -19999..20000, and the different steps 7 and 13 keep the channels distinct.
        const int left = (s * 7) % 30000 - 15000;
        const int right = 20000 - (s * 13) % 40000;
        interleavedBuffer.push_back(code(left));
        interleavedBuffer.push_back(code(right));
        channelMajorBuffer[static_cast<size_t>(s)] = code(left);
        channelMajorBuffer[static_cast<size_t>(length + s)] = code(right);
        if (s >= first && s < end) {
            expected.push_back(left);
            expected.push_back(right);
        }
    }
    for (const bool channelMajor : {false, true}) {
        // A fresh fixture per layout, since ClipFixture copies the buffer into its own strided
        // storage.
        ClipFixture fixture(channelMajor ? channelMajorBuffer : interleavedBuffer, 2, channelMajor,
                            first, end);
        ASSERT_EQ(fixture.write(1, "c:\\temp\\calls\\long"), nullptr);
        const Bytes b = readBytes(drive.path("temp/calls/long"));
        ASSERT_EQ(b.size(), 44u + 4u * static_cast<size_t>(end - first)) << channelMajor;
        // Bytes 40 to 43 are the data chunk's size field.
        EXPECT_EQ(Bytes(b.begin() + 40, b.begin() + 44),
                  ByteBuilder().le(4u * static_cast<uint32_t>(end - first), 4).bytes);
        EXPECT_EQ(decode(1, b), expected) << channelMajor;
    }
}

// Header fields that depend on the channel count and the layout of the matrix.
TEST(ClipWriters, StereoHeaders) {
    TempRoot drive({.driveRoot = true, .clips = true});
    // Eight zeros over two channels give bufferSize 4 and a clip of 3 frames: 12 data bytes in
    // wave and AIFF.
    ClipFixture fixture({0, 0, 0, 0, 0, 0, 0, 0}, 2, true, 1, 4);
    const std::string host = drive.path("temp/calls/h");
    ASSERT_EQ(fixture.write(1, "c:\\temp\\calls\\h"), nullptr);
    Bytes b = readBytes(host);
    ASSERT_EQ(b.size(), 44u + 12u);
    // RIFF size 56 - 8 = 48; then 2 channels, rate 22050, byte rate 22050 x 2 x 2 = 88200, block
    // align 4 and 16 bits.
    EXPECT_EQ(Bytes(b.begin() + 4, b.begin() + 8), ByteBuilder().le(48, 4).bytes);
    EXPECT_EQ(Bytes(b.begin() + 22, b.begin() + 36),
              ByteBuilder().le(2, 2).le(22050, 4).le(88200, 4).le(4, 2).le(16, 2).bytes);
    EXPECT_EQ(Bytes(b.begin() + 40, b.begin() + 44), ByteBuilder().le(12, 4).bytes);

    ASSERT_EQ(fixture.write(8, "c:\\temp\\calls\\h"), nullptr);
    b = readBytes(host);
    ASSERT_EQ(b.size(), 54u + 12u);
    // FORM size 66 - 8 = 58; COMM holds 2 channels, 3 frames and 16 bits; SSND size is 12 + 8 =
    // 20.
    EXPECT_EQ(Bytes(b.begin() + 4, b.begin() + 8), ByteBuilder().be(58, 4).bytes);
    EXPECT_EQ(Bytes(b.begin() + 20, b.begin() + 28),
              ByteBuilder().be(2, 2).be(3, 4).be(16, 2).bytes);
    EXPECT_EQ(Bytes(b.begin() + 42, b.begin() + 46), ByteBuilder().be(20, 4).bytes);

    // soundData is L x C (3 x 2) channel-major and C x L (2 x 3) interleaved.
    ASSERT_EQ(fixture.write(3, "c:\\temp\\calls\\h"), nullptr);
    b = readBytes(host);
    // Six doubles, 48 bytes, lie between the 30-byte header and the 31-byte fs record; bytes 4 to
    // 11 are the row and column counts.
    EXPECT_EQ(b.size(), 30u + 48u + 31u);
    EXPECT_EQ(Bytes(b.begin() + 4, b.begin() + 12), ByteBuilder().le(3, 4).le(2, 4).bytes);
    // Only the layout flag changes, so only the two dimensions should swap.
    fixture.clip.channelMajor = false;
    ASSERT_EQ(fixture.write(3, "c:\\temp\\calls\\h"), nullptr);
    b = readBytes(host);
    EXPECT_EQ(Bytes(b.begin() + 4, b.begin() + 12), ByteBuilder().le(2, 4).le(3, 4).bytes);
}

TEST(ClipWriters, FullScaleOverflowWraps) {
    TempRoot drive({.driveRoot = true, .clips = true});
    // One sample at 1.0001 converts to -32766, as in the ClipToInt16 cases; type 5 prints it and
    // type 2 stores it as 0x8002 big-endian.
    ClipFixture fixture({1.0001}, 1, false, 0, 1);
    ASSERT_EQ(fixture.write(5, "c:\\temp\\calls\\w.txt"), nullptr);
    EXPECT_EQ(eventHarness::readText(drive.path("temp/calls/w.txt")), "-32766 \n");
    ASSERT_EQ(fixture.write(2, "c:\\temp\\calls\\w.mac"), nullptr);
    EXPECT_EQ(readBytes(drive.path("temp/calls/w.mac")), (Bytes{0x80, 0x02}));
}

// The wave header carries the rounded rate, the AIFF header the exact one as an 80-bit real.
TEST(ClipWriters, SampleRateInTheHeaders) {
    TempRoot drive({.driveRoot = true, .clips = true});
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        double rate;
        Bytes extended;
    };
    const Case cases[] = {
        {22050.0, {0x40, 0x0D, 0xAC, 0x44, 0, 0, 0, 0, 0, 0}},
        {22050.5, {0x40, 0x0D, 0xAC, 0x45, 0, 0, 0, 0, 0, 0}},
        {0.0, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
        {-1.0, {0xBF, 0xFF, 0x80, 0, 0, 0, 0, 0, 0, 0}},
        {inf, {0x7F, 0xFF, 0, 0, 0, 0, 0, 0, 0, 0}},
        {std::numeric_limits<double>::quiet_NaN(), {0x7F, 0xFF, 0x40, 0, 0, 0, 0, 0, 0, 0}},
        {std::numeric_limits<double>::denorm_min(), {0x3C, 0x00, 0, 0, 0, 0, 0, 0, 0x08, 0x00}},
    };
    for (const Case& c : cases) {
        ClipFixture fixture({0.0}, 1, false, 0, 1, c.rate);
        ASSERT_EQ(fixture.write(8, "c:\\temp\\calls\\r.aif"), nullptr);
        const Bytes b = readBytes(drive.path("temp/calls/r.aif"));
        // A 54-byte AIFF header plus one 2-byte sample. Bytes 28 to 37 are the COMM rate field,
        // after 12 bytes of FORM, 8 of COMM header and 8 of channels, frames and bits.
        ASSERT_EQ(b.size(), 56u);
        EXPECT_EQ(Bytes(b.begin() + 28, b.begin() + 38), c.extended) << c.rate;
    }
    ClipFixture fixture({0.0}, 1, false, 0, 1, 22050.5);
    ASSERT_EQ(fixture.write(1, "c:\\temp\\calls\\r.wav"), nullptr);
    const Bytes b = readBytes(drive.path("temp/calls/r.wav"));
    // 22050.5 rounds up to 22051 in the rate field at offset 24, and the byte rate is 22051 x 2 =
    // 44102 for mono 16-bit.
    EXPECT_EQ(Bytes(b.begin() + 24, b.begin() + 32), ByteBuilder().le(22051, 4).le(44102, 4).bytes);
    // The matrix file keeps the exact rate too.
    ASSERT_EQ(fixture.write(3, "c:\\temp\\calls\\r.grx"), nullptr);
    const Bytes m = readBytes(drive.path("temp/calls/r.grx"));
    // The fs record's double ends the file.
    EXPECT_EQ(Bytes(m.end() - 8, m.end()), ByteBuilder().leDouble(22050.5).bytes);
}

TEST(ClipWriters, AiffRefusesThreeChannels) {
    TempRoot drive({.driveRoot = true, .clips = true});
    // bufferSize is 3 / 3 = 1 sample per channel, and the clip is [0, 1).
    ClipFixture fixture({0, 0, 0}, 3, false, 0, 1);
    EXPECT_STREQ(fixture.write(8, "c:\\temp\\calls\\three.aif"),
                 "AIFF clip file can only save up to two channels.");
    // The channel check runs before the file is created, so the folder stays empty.
    EXPECT_TRUE(drive.files("temp/calls").empty());
}

TEST(ClipWriters, MissingFolderIsACreateError) {
    TempRoot drive({.driveRoot = true, .clips = true});
    ClipFixture fixture({0.0, 0.5, -1.0}, 1, false, 0, 3);
    for (int32_t t = 1; t <= 8; ++t) {
        // Each type fails at the open and reports the create error; the missing folder is not
        // made.
        EXPECT_STREQ(fixture.write(t, "c:\\temp\\nothere\\clip"), "Error creating clip file") << t;
    }
    EXPECT_FALSE(eventHarness::hostPathExists(drive.path("temp/nothere")));
}

// /dev/full accepts the open and fails every write that reaches it: a short clip fails only
// when its buffered bytes are flushed at the close, a long one already while it is written.
TEST(ClipWriters, WriteFailureOnAFullDevice) {
    // Rooting the drive at /dev makes c:\Full name the host's /dev/full.
    k9test::ScopedEnv drive("KESTREL9_ROOT", "/dev");
    // Checked before anything is written: a wrong mapping must not create a file in /dev.
    ASSERT_EQ(eventHarness::hostMapped("c:\\Full"), "/dev/full");
    for (const int32_t length : {3, 20000}) {
        const std::vector<double> samples(static_cast<size_t>(length), 0.25);
        ClipFixture fixture(samples, 1, false, 0, length);
        for (int32_t t = 1; t <= 8; ++t) {
            // Every type must notice the failure, whether a write reports it or only the close
            // does.
            EXPECT_STREQ(fixture.write(t, "c:\\Full"), "Error writing clip file")
                << "type " << t << ", " << length << " samples";
        }
    }
}

// A file size limit makes the disk "full" after a number of bytes: the writer reports the
// failure and the partial file stays, holding the start of the clip.
TEST(ClipWriters, WriteFailureKeepsThePartialFile) {
    TempRoot drive({.driveRoot = true, .clips = true});
    // Below every type's full-length output, as the ASSERT_GT below checks, so each limited write
    // runs into it.
    constexpr rlim_t limit = 1000;
    const int32_t length = 5000;
    std::vector<double> samples;
    for (int32_t s = 0; s < length; ++s) {
        samples.push_back(code(s));
    }
    ClipFixture fixture(samples, 1, false, 0, length);
    for (int32_t t = 1; t <= 8; ++t) {
        // The whole clip, written with no limit, is the reference for the partial file's start.
        ASSERT_EQ(fixture.write(t, "c:\\temp\\calls\\whole"), nullptr) << t;
        const Bytes whole = readBytes(drive.path("temp/calls/whole"));
        ASSERT_GT(whole.size(), limit) << t;

        rlimit saved{};
        ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
        rlimit small = saved;
        small.rlim_cur = limit;
        // Ignoring SIGXFSZ makes an over-limit write return an error instead of terminating the
        // test process.
        auto* oldHandler = std::signal(SIGXFSZ, SIG_IGN);
        ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
        const char* error = fixture.write(t, "c:\\temp\\calls\\partial");
        // Limit and handler are restored right after the write, so readBytes and the next type run
        // unrestricted.
        setrlimit(RLIMIT_FSIZE, &saved);
        std::signal(SIGXFSZ, oldHandler);

        EXPECT_STREQ(error, "Error writing clip file") << t;
        const Bytes partial = readBytes(drive.path("temp/calls/partial"));
        // Exactly limit bytes reach the disk and they equal the whole file's start, so the header
        // already carries the final sizes.
        EXPECT_EQ(partial.size(), limit) << t;
        const Bytes start(whole.begin(), whole.begin() + static_cast<long>(partial.size()));
        EXPECT_EQ(partial, start) << t;
    }
}

}  // namespace
