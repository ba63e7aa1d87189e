#include "riff/riff.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "support/riff_bytes.h"

namespace {

using namespace riffTest;
namespace fs = std::filesystem;

// Four-character codes the tests compare against chunk ids and form types; riffFourCC builds each
// from the four characters given.
constexpr uint32_t idRiff = riffFourCC('R', 'I', 'F', 'F');
constexpr uint32_t idList = riffFourCC('L', 'I', 'S', 'T');
constexpr uint32_t idWave = riffFourCC('W', 'A', 'V', 'E');
constexpr uint32_t idFmt = riffFourCC('f', 'm', 't', ' ');
constexpr uint32_t idData = riffFourCC('d', 'a', 't', 'a');

// The 16-byte record placed in every "fmt " chunk; walk and the writer tests compare it byte for
// byte.
const Bytes kFormat = formatRecord(1, 1, 22050, 2, 16);

// RIFF/WAVE { LIST/INFO { INAM "abc" + pad }, "fmt " [16], "odd " [3] + pad, "data" [4] },
// then a trailing chunk "tail" [2] outside the form. Offsets: LIST 12, fmt data 44, odd data 68,
// data data 80, tail 84, end 94.
Bytes sampleFile() {
    // INAM and "odd " each hold 3 bytes, so both are followed by a pad byte; this is what the
    // ascend and search tests must step over.
    return concat(
        {form("RIFF", "WAVE",
              concat({form("LIST", "INFO", chunk("INAM", {'a', 'b', 'c'})), chunk("fmt ", kFormat),
                      chunk("odd ", {1, 2, 3}), chunk("data", {10, 11, 12, 13})})),
         chunk("tail", {20, 21})});
}

class Riff : public DriveRootTest {
protected:
    // Writes `bytes` as c:\in.wav and opens it.
    RiffFile* openBytes(const Bytes& bytes) {
        writeBytes(root / "in.wav", bytes);
        return riffOpenRead("c:\\in.wav");
    }
};

// The walk of the wave reader: RIFF/WAVE, "fmt " (read 16 bytes, ascend), "data". Returns how
// many of its five steps succeeded; `rest` gets what a long read after "data" delivers.
int walk(RiffFile* file, Bytes* rest) {
    RiffChunk riff{};
    riff.fccType = idWave;
    if (riffDescend(file, &riff, nullptr, riffFindRiff) != 0) {
        return 0;
    }
    RiffChunk format{};
    format.ckid = idFmt;
    if (riffDescend(file, &format, &riff, riffFindChunk) != 0) {
        return 1;
    }
    uint8_t record[16];
    // A short read and a different record both stop at step 2; the record is the 16 bytes just
    // after the "fmt " header.
    if (riffRead(file, record, 16) != 16 || Bytes(record, record + 16) != kFormat) {
        return 2;
    }
    // Ascending from "fmt " must leave the position where a search for the next chunk can begin.
    if (riffAscend(file, &format) != 0) {
        return 3;
    }
    RiffChunk data{};
    data.ckid = idData;
    if (riffDescend(file, &data, &riff, riffFindChunk) != 0) {
        return 4;
    }
    uint8_t buffer[256];
    const int32_t got = riffRead(file, buffer, sizeof buffer);
    // A failing read after "data" also scores 4, so 5 means the data chunk was entered and read
    // without error, even when the read delivered no bytes.
    if (got < 0) {
        return 4;
    }
    rest->assign(buffer, buffer + got);
    return 5;
}

TEST_F(Riff, FindsChunksPastListAndOddSizedChunks) {
    RiffFile* file = openBytes(sampleFile());
    ASSERT_NE(file, nullptr);
    RiffChunk riff{};
    riff.fccType = idWave;
    ASSERT_EQ(riffDescend(file, &riff, nullptr, riffFindRiff), 0);
    EXPECT_EQ(riff.ckid, idRiff);
    // 76 is 94 bytes minus the 8-byte RIFF header minus the 10-byte "tail" that lies after the
    // form; the data offset 8 is just past that header.
    EXPECT_EQ(riff.cksize, 76u);
    EXPECT_EQ(riff.dwDataOffset, 8u);

    RiffChunk format{};
    format.ckid = idFmt;
    ASSERT_EQ(riffDescend(file, &format, &riff, riffFindChunk), 0);
    EXPECT_EQ(format.cksize, 16u);
    // 44 = 12 (RIFF header and WAVE) + 24 (the LIST with its pad byte) + 8 (the "fmt " header).
    EXPECT_EQ(format.dwDataOffset, 44u);
    uint8_t record[16];
    ASSERT_EQ(riffRead(file, record, 16), 16);
    EXPECT_EQ(Bytes(record, record + 16), kFormat);
    ASSERT_EQ(riffAscend(file, &format), 0);

    RiffChunk data{};
    data.ckid = idData;
    // The search starts after the ascended "fmt " and skips "odd " with its pad: 60 + 8 + 3 + 1 =
    // 72, so the "data" bytes begin at 80.
    ASSERT_EQ(riffDescend(file, &data, &riff, riffFindChunk), 0);
    EXPECT_EQ(data.cksize, 4u);
    EXPECT_EQ(data.dwDataOffset, 80u);
    // Reads run on past the data chunk into the trailing chunk, up to the end of the file.
    uint8_t rest[64];
    ASSERT_EQ(riffRead(file, rest, 64), 14);
    EXPECT_EQ(Bytes(rest, rest + 14),
              (Bytes{10, 11, 12, 13, 't', 'a', 'i', 'l', 2, 0, 0, 0, 20, 21}));
    // At the end of the file a read returns 0, not an error.
    EXPECT_EQ(riffRead(file, rest, 64), 0);
    EXPECT_EQ(riffClose(file), 0);
}

TEST_F(Riff, AscendSkipsPadBytesAndListTypes) {
    RiffFile* file = openBytes(sampleFile());
    ASSERT_NE(file, nullptr);
    RiffChunk riff{};
    riff.fccType = idWave;
    ASSERT_EQ(riffDescend(file, &riff, nullptr, riffFindRiff), 0);
    // Without a find flag each descend enters the next chunk.
    RiffChunk list{};
    ASSERT_EQ(riffDescend(file, &list, &riff, 0), 0);
    EXPECT_EQ(list.ckid, idList);
    // A LIST's form type is reported in fccType, as WAVE is for the RIFF form.
    EXPECT_EQ(list.fccType, riffFourCC('I', 'N', 'F', 'O'));
    RiffChunk name{};
    ASSERT_EQ(riffDescend(file, &name, &list, 0), 0);
    EXPECT_EQ(name.ckid, riffFourCC('I', 'N', 'A', 'M'));
    EXPECT_EQ(name.cksize, 3u);
    // Ascending from the 3-byte INAM must also pass its pad byte, ending at the LIST's end, 36.
    ASSERT_EQ(riffAscend(file, &name), 0);
    RiffChunk none{};
    EXPECT_NE(riffDescend(file, &none, &list, 0), 0);  // the LIST holds nothing more
    ASSERT_EQ(riffAscend(file, &list), 0);

    const struct {
        uint32_t id;
        uint32_t size;
    } expected[] = {{idFmt, 16}, {riffFourCC('o', 'd', 'd', ' '), 3}, {idData, 4}};
    for (const auto& e : expected) {
        RiffChunk next{};
        ASSERT_EQ(riffDescend(file, &next, &riff, 0), 0);
        EXPECT_EQ(next.ckid, e.id);
        EXPECT_EQ(next.cksize, e.size);
        ASSERT_EQ(riffAscend(file, &next), 0);
    }
    RiffChunk after{};
    // Under the form nothing follows "data"; with no parent the same descend runs on to the file's
    // end and enters "tail".
    EXPECT_NE(riffDescend(file, &after, &riff, 0), 0);
    ASSERT_EQ(riffDescend(file, &after, nullptr, 0), 0);
    EXPECT_EQ(after.ckid, riffFourCC('t', 'a', 'i', 'l'));
    riffClose(file);
}

TEST_F(Riff, SearchStopsAtTheParentsEnd) {
    // "tail" lies after the form: not found within it, found without a parent.
    RiffFile* file = openBytes(sampleFile());
    ASSERT_NE(file, nullptr);
    RiffChunk riff{};
    riff.fccType = idWave;
    ASSERT_EQ(riffDescend(file, &riff, nullptr, riffFindRiff), 0);
    RiffChunk list{};
    ASSERT_EQ(riffDescend(file, &list, &riff, 0), 0);
    RiffChunk format{};
    format.ckid = idFmt;
    EXPECT_NE(riffDescend(file, &format, &list, riffFindChunk), 0);  // "fmt " follows the LIST
    riffClose(file);

    // Reopening starts again at offset 0; riff is reused and still carries fccType WAVE for the
    // riffFindRiff search.
    file = riffOpenRead("c:\\in.wav");
    ASSERT_NE(file, nullptr);
    ASSERT_EQ(riffDescend(file, &riff, nullptr, riffFindRiff), 0);
    RiffChunk tail{};
    tail.ckid = riffFourCC('t', 'a', 'i', 'l');
    // The form ends at 8 + 76 = 84, where "tail" begins, so a search bounded by riff can't reach
    // it.
    EXPECT_NE(riffDescend(file, &tail, &riff, riffFindChunk), 0);
    riffClose(file);

    file = riffOpenRead("c:\\in.wav");
    ASSERT_NE(file, nullptr);
    ASSERT_EQ(riffDescend(file, &riff, nullptr, riffFindRiff), 0);
    ASSERT_EQ(riffDescend(file, &tail, nullptr, riffFindChunk), 0);
    // 92 = 84 + 8, the first byte after the "tail" header.
    EXPECT_EQ(tail.dwDataOffset, 92u);
    riffClose(file);

    // A form whose size ends before its "data" chunk.
    Bytes shortForm = sampleFile();
    // Byte 4 is the low byte of the RIFF size; 52 ends the form at 8 + 52 = 60, right after the
    // "fmt " record, so walk finds no "data" and scores 4.
    shortForm[4] = 52;  // LIST and "fmt " only
    file = openBytes(shortForm);
    ASSERT_NE(file, nullptr);
    Bytes rest;
    EXPECT_EQ(walk(file, &rest), 4);
    riffClose(file);
}

TEST_F(Riff, FindRiffMatchesTheFormType) {
    const Bytes avi = form("RIFF", "AVI ", chunk("fmt ", kFormat));
    const Bytes wave =
        form("RIFF", "WAVE", concat({chunk("fmt ", kFormat), chunk("data", {7, 8})}));
    RiffFile* file = openBytes(avi);
    ASSERT_NE(file, nullptr);
    Bytes rest;
    // A lone AVI form offers no WAVE form, so walk stops at step 0.
    EXPECT_EQ(walk(file, &rest), 0);
    riffClose(file);

    // riffFindRiff passes over the AVI form to the WAVE form behind it; rest holds the 2 data
    // bytes because the file ends there.
    file = openBytes(concat({avi, wave}));
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(walk(file, &rest), 5);
    EXPECT_EQ(rest, (Bytes{7, 8}));
    riffClose(file);
}

TEST_F(Riff, TruncatedFilesFailWhereTheirBytesEnd) {
    // Every prefix of the sample file: each step succeeds exactly when its bytes are present.
    const Bytes whole = sampleFile();
    for (std::size_t n = 0; n <= whole.size(); ++n) {
        RiffFile* file =
            openBytes(Bytes(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(n)));
        ASSERT_NE(file, nullptr) << n;
        Bytes rest;
        const int steps = walk(file, &rest);
        // From sampleFile's offsets: 12 bytes hold the RIFF header and type, the "fmt " header
        // ends at 44, its record at 60 and the "data" header at 80; 3 never occurs, since every
        // prefix that yields the record also lets the ascend succeed.
        const int expected = n < 12 ? 0 : n < 44 ? 1 : n < 60 ? 2 : n < 80 ? 4 : 5;
        EXPECT_EQ(steps, expected) << n;
        if (steps == 5) {
            // The long read returns exactly the prefix's bytes from offset 80 on, so reads stop at
            // the file's end rather than at the data chunk's.
            EXPECT_EQ(rest,
                      Bytes(whole.begin() + 80, whole.begin() + static_cast<std::ptrdiff_t>(n)))
                << n;
        }
        riffClose(file);
    }
}

TEST_F(Riff, HostileSizesNeverLeadOutsideTheFile) {
    const Bytes fmt = chunk("fmt ", kFormat);
    const Bytes data = chunk("data", {1, 2});
    // steps is walk's score: a junk chunk claiming about 4 GiB hides the "fmt " behind it (1);
    // oversized data or RIFF sizes are bounded by the file, so reads return only the two bytes
    // present (5); a RIFF size below 4 can't hold its type (0); size 4 holds only the type,
    // leaving "fmt " outside (1); a LIST of size 1 is passed with one pad byte (5); an oversized
    // "fmt " is entered but its 16 bytes can't be read (2).
    const struct {
        const char* what;
        Bytes bytes;
        int steps;
    } cases[] = {
        {"huge chunk before fmt",
         form("RIFF", "WAVE", concat({chunkHeader("junk", 0xFFFFFFFFu), fmt, data})), 1},
        {"huge even chunk before fmt",
         form("RIFF", "WAVE", concat({chunkHeader("junk", 0xFFFFFFFEu), fmt, data})), 1},
        {"huge data size",
         form("RIFF", "WAVE", concat({fmt, chunkHeader("data", 0xFFFFFFFFu), Bytes{1, 2}})), 5},
        {"huge RIFF size",
         concat({chunkHeader("RIFF", 0xFFFFFFFFu), Bytes{'W', 'A', 'V', 'E'}, fmt, data}), 5},
        {"RIFF too small for its type",
         concat({chunkHeader("RIFF", 2), Bytes{'W', 'A', 'V', 'E'}, fmt, data}), 0},
        {"RIFF of size 4", concat({chunkHeader("RIFF", 4), Bytes{'W', 'A', 'V', 'E'}, fmt, data}),
         1},
        {"LIST too small for its type",
         form("RIFF", "WAVE", concat({chunkHeader("LIST", 1), Bytes{0, 0}, fmt, data})), 5},
        {"fmt larger than the form", form("RIFF", "WAVE", chunkHeader("fmt ", 0x7FFFFFF0u)), 2},
    };
    for (const auto& c : cases) {
        RiffFile* file = openBytes(c.bytes);
        ASSERT_NE(file, nullptr) << c.what;
        Bytes rest;
        EXPECT_EQ(walk(file, &rest), c.steps) << c.what;
        if (c.steps == 5) {
            EXPECT_EQ(rest, (Bytes{1, 2})) << c.what;
        }
        riffClose(file);
    }
}

TEST_F(Riff, AnyBufferSizeReadsTheSameBytes) {
    const Bytes whole = sampleFile();
    writeBytes(root / "in.wav", whole);
    // Sizes cover zero, one, odd sizes, one below and exactly the file's 94 bytes, and far beyond
    // it; each must give the same walk and the same 14 bytes from offset 80.
    for (int32_t size : {0, 1, 3, 7, 16, 93, 94, 4096}) {
        RiffFile* file = riffOpenRead("c:\\in.wav");
        ASSERT_NE(file, nullptr);
        ASSERT_EQ(riffSetBuffer(file, size), 0) << size;
        Bytes rest;
        ASSERT_EQ(walk(file, &rest), 5) << size;
        EXPECT_EQ(rest, Bytes(whole.begin() + 80, whole.end())) << size;
        riffClose(file);
    }
    // Changing the buffer keeps the position.
    RiffFile* file = riffOpenRead("c:\\in.wav");
    ASSERT_NE(file, nullptr);
    uint8_t head[5];
    ASSERT_EQ(riffRead(file, head, 5), 5);
    // The buffer changes after 5 bytes have been read; the next read must continue at offset 5.
    ASSERT_EQ(riffSetBuffer(file, 2), 0);
    uint8_t next[3];
    ASSERT_EQ(riffRead(file, next, 3), 3);
    EXPECT_EQ(Bytes(next, next + 3), Bytes(whole.begin() + 5, whole.begin() + 8));
    // A negative size is refused and the reader stays at offset 8.
    EXPECT_NE(riffSetBuffer(file, -1), 0);
    ASSERT_EQ(riffRead(file, next, 3), 3);
    EXPECT_EQ(Bytes(next, next + 3), Bytes(whole.begin() + 8, whole.begin() + 11));
    riffClose(file);
}

// Writes RIFF/WAVE { "fmt " [16], "data" [payload] } declaring the given sizes in the headers.
int32_t writeWave(const char* path, uint32_t riffSize, uint32_t dataSize, const Bytes& payload) {
    // Returns -100 when the open fails, -1 when the close fails, and otherwise the count of failed
    // steps; each failure adds 1 instead of stopping, so later steps run on whatever state earlier
    // ones left.
    RiffFile* file = riffOpenWrite(path);
    if (file == nullptr) {
        return -100;
    }
    RiffChunk riff{};
    riff.fccType = idWave;
    riff.cksize = riffSize;
    RiffChunk format{};
    format.ckid = idFmt;
    format.cksize = 16;
    RiffChunk data{};
    data.ckid = idData;
    data.cksize = dataSize;
    int32_t failures = 0;
    failures += riffCreateChunk(file, &riff, riffCreateRiff) != 0;
    failures += riffCreateChunk(file, &format, 0) != 0;
    failures += riffWrite(file, kFormat.data(), 16) != 16;
    failures += riffAscend(file, &format) != 0;
    failures += riffCreateChunk(file, &data, 0) != 0;
    failures += riffWrite(file, payload.data(), static_cast<int32_t>(payload.size())) !=
                static_cast<int32_t>(payload.size());
    failures += riffAscend(file, &data) != 0;
    failures += riffAscend(file, &riff) != 0;
    // After ascend, cksize must be the payload length, neither the declared dataSize nor the
    // padded length: 3 for a 3-byte payload though 4 bytes reach the file.
    failures += data.cksize != payload.size();
    return riffClose(file) != 0 ? -1 : failures;
}

TEST_F(Riff, WritesExactBytesAndFixesSizes) {
    // Whatever sizes are declared (correct, zero, wrong or larger than written) the file must
    // equal the one built from the real chunks; the first case's 36 + 4 = 40 is WAVE 4, "fmt " 24,
    // the "data" header 8 and 4 bytes.
    const struct {
        const char* what;
        Bytes payload;
        uint32_t riffSize;
        uint32_t dataSize;
    } cases[] = {
        {"sizes known in advance", {1, 2, 3, 4}, 36 + 4, 4},
        {"sizes fixed on ascend", {1, 2, 3, 4}, 0, 0},
        {"odd length gets a pad byte", {1, 2, 3}, 0, 7},
        {"empty data", {}, 99, 99},
    };
    for (const auto& c : cases) {
        // A longer old file is truncated.
        writeBytes(root / "out.wav", Bytes(300, 0xEE));
        ASSERT_EQ(writeWave("c:\\out.wav", c.riffSize, c.dataSize, c.payload), 0) << c.what;
        const Bytes expected =
            form("RIFF", "WAVE", concat({chunk("fmt ", kFormat), chunk("data", c.payload)}));
        EXPECT_EQ(readBytes(root / "out.wav"), expected) << c.what;
    }
}

TEST_F(Riff, WrittenFileReadsBack) {
    ASSERT_EQ(writeWave("c:\\out.wav", 0, 0, {5, 6, 7}), 0);
    // The upper-case name must open the file written as c:\out.wav.
    RiffFile* file = riffOpenRead("C:\\OUT.WAV");
    ASSERT_NE(file, nullptr);
    Bytes rest;
    EXPECT_EQ(walk(file, &rest), 5);
    // The read runs past the 3 payload bytes into the pad byte the writer added.
    EXPECT_EQ(rest, (Bytes{5, 6, 7, 0}));
    riffClose(file);
}

TEST_F(Riff, CloseReportsDataThatDidNotReachTheFile) {
    if (!fs::exists("/dev/full")) {
        GTEST_SKIP() << "no /dev/full";
    }
    RiffFile* file = riffOpenWrite("/dev/full");
    ASSERT_NE(file, nullptr);
    RiffChunk chunk{};
    chunk.ckid = idData;
    // The create and write results are not checked; writing to /dev/full must fail no later than
    // riffClose, which has to report it.
    riffCreateChunk(file, &chunk, 0);
    riffWrite(file, "abcd", 4);
    EXPECT_NE(riffClose(file), 0);
}

TEST_F(Riff, RefusesMisuse) {
    writeBytes(root / "in.wav", sampleFile());
    fs::create_directories(root / "folder.wav");
    // A missing file, a folder, a d: path and a missing folder for writing each fail at open.
    EXPECT_EQ(riffOpenRead("c:\\missing.wav"), nullptr);
    EXPECT_EQ(riffOpenRead("c:\\folder.wav"), nullptr);
    EXPECT_EQ(riffOpenRead("d:\\in.wav"), nullptr);
    EXPECT_EQ(riffOpenWrite("c:\\no folder\\out.wav"), nullptr);

    RiffFile* reader = riffOpenRead("c:\\in.wav");
    ASSERT_NE(reader, nullptr);
    uint8_t byte = 0;
    // On a reader, writing, a negative read length and creating a chunk each fail without moving
    // the position, as the next read still returns the first byte.
    EXPECT_EQ(riffWrite(reader, &byte, 1), -1);
    EXPECT_EQ(riffRead(reader, &byte, -1), -1);
    RiffChunk chunk{};
    EXPECT_NE(riffCreateChunk(reader, &chunk, 0), 0);
    EXPECT_EQ(riffRead(reader, &byte, 1), 1);
    EXPECT_EQ(byte, 'R');  // nothing above moved the position
    riffClose(reader);

    RiffFile* writer = riffOpenWrite("c:\\out.wav");
    ASSERT_NE(writer, nullptr);
    EXPECT_EQ(riffRead(writer, &byte, 1), -1);
    EXPECT_NE(riffDescend(writer, &chunk, nullptr, 0), 0);
    EXPECT_EQ(riffWrite(writer, &byte, -1), -1);
    // A writer closed with nothing written succeeds and leaves an empty file.
    EXPECT_EQ(riffClose(writer), 0);
    EXPECT_EQ(fs::file_size(root / "out.wav"), 0u);
}

}  // namespace
