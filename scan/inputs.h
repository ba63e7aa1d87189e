// Finding and describing recordings: which files under the INPUTs are recordings, what each one
// holds (format, rate, channels, length) and when it started.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <sndfile.h>

namespace k9scan {

// A recording found under an INPUT.
struct Recording {
    std::filesystem::path path;  // the file, as it can be opened from the current directory
    // The `recording` column and the folder its outputs go to: the path relative to its INPUT
    // folder, or, for files given one by one, relative to the deepest folder that holds all of
    // them; '/'-separated.
    std::string key;
};

struct FoundRecordings {
    std::vector<Recording> recordings;  // sorted by key (byte order), each file once
    // What could not be searched or taken: a sentence each naming the path, the reason and what
    // to do (no such file or folder, an unreadable folder, a link to a folder, which is not
    // followed, a file whose key another file already has, a name that is not UTF-8 or holds a
    // control character).
    std::vector<std::string> problems;
    // Folders left out because they hold a scan's outputs (a plan or results in .kestrel9).
    std::vector<std::filesystem::path> scanOutputs;
};

// True when the name's extension is one of wav, wave, flac, ogg, oga, opus, mp3, aif, aiff,
// aifc, w64, rf64, caf, in any letter case.
bool hasRecordingExtension(const std::filesystem::path& path);

// Every recording under `inputs`: a file is taken as it is (any extension), a folder is searched
// recursively for files with a recording extension (hidden files and folders, whose names start
// with '.', are skipped; symbolic links to files are followed, links to folders are not). A file
// reached twice (same canonical path) is taken once; of two files with the same key the first
// (in INPUT order) is taken and the other reported.
FoundRecordings findRecordings(const std::vector<std::filesystem::path>& inputs);

// True when `folder` holds the state of a scan (a plan or results in its .kestrel9 folder): it is
// that scan's output folder, and what it holds are that scan's outputs.
bool holdsScanState(const std::filesystem::path& folder);

// The path in double quotes, as messages show paths, its control characters written as \t, \n,
// \r or \xHH (so that a message stays on one line and cannot steer a terminal).
std::string inQuotes(const std::filesystem::path& path);

// The paths listed in `listFile` (one per line, as written: relative paths are relative to the
// current directory; a trailing carriage return is dropped; empty lines and lines starting with
// '#' are skipped; "-" reads standard input). Returns false with `problem` set when it cannot be
// read.
bool readFileList(const std::string& listFile, std::vector<std::filesystem::path>& paths,
                  std::string& problem);

// What a recording holds, as read from its header.
struct AudioInfo {
    // container: "WAV", "WAVEX", "RF64", "W64", "FLAC", "OGG", "MP3", "AIFF", "CAF", ...
    std::string format;
    // "PCM_16", "PCM_24", "PCM_U8", "FLOAT", "DOUBLE", "VORBIS", "OPUS", "MPEG_III", ...
    std::string encoding;
    int32_t sampleRate = 0;
    int32_t channels = 0;
    int32_t bits = 0;    // bits per sample of PCM and float encodings; 0 for lossy ones
    int64_t frames = 0;  // sample frames the file holds, as far as it can be read
    // A plain PCM wave file (format tag 1) at 22,050 Hz, mono, 8 or 16 bits, with one sample per
    // block, whose header sizes match the file (no `note`): the engine reads it as it is.
    bool native = false;
    // Empty, or a sentence for `recordings.csv`'s message about a header that does not match the
    // file: never finalized (a RIFF or data size of 0: read to the end of the file), shorter
    // than its header says (truncated or still being written: scanned as far as it goes), or
    // holding more than the 4 GiB a wave header can describe.
    std::string note;
    // Length in seconds; 0 without a rate.
    double seconds() const {
        return sampleRate > 0 ? static_cast<double>(frames) / sampleRate : 0.0;
    }
};

// Reads the header of `path` into `info`. Returns an empty string on success, else a sentence
// for the user: what is wrong with which file and what to do (a file libsndfile cannot read,
// a recording with no samples, a triggered recorder file).
std::string describeRecording(const std::filesystem::path& path, AudioInfo& info);

// A recording open for reading through libsndfile. A RIFF/WAVE header that was never finalized
// (a RIFF or data size of 0) is shown to libsndfile with the sizes the file really holds, so the
// samples are read to the end of the file; one that claims more than the file holds is read as
// far as the file goes. describeRecording, the conversion and the excerpts all read through it.
class RecordingFile {
public:
    RecordingFile();
    ~RecordingFile();
    RecordingFile(const RecordingFile&) = delete;
    RecordingFile& operator=(const RecordingFile&) = delete;

    // Opens `path`: "" on success, else a sentence naming the file, the reason and what to do.
    std::string open(const std::filesystem::path& path);
    SNDFILE* handle() const;          // libsndfile's handle; null until opened
    const SF_INFO& info() const;      // rate, channels, format; frames = what can be read
    const std::string& note() const;  // as AudioInfo::note
    bool native() const;              // as AudioInfo::native
    // Reads up to `frames` frames into `interleaved` (doubles normalised so that a 16-bit sample s
    // reads as s / 32768; integers left-justified in 32 bits); fewer at the end, 0 past it.
    int64_t readDouble(double* interleaved, int64_t frames);
    int64_t readInt(int32_t* interleaved, int64_t frames);
    // Moves to frame `frame` (0 <= frame <= info().frames); false when libsndfile cannot.
    bool seek(int64_t frame);

private:
    struct State;
    std::unique_ptr<State> state;
};

// True for triggered recorder files whose silent stretches are stored compressed inside the
// wave file (names ending in a digit and "T.WAV", any letter case): their samples do not keep
// elapsed time.
bool isTriggeredRecorderFile(const std::filesystem::path& path);

// When a recording started, and where that was read.
struct StartTime {
    std::string source = "none";  // "guano", "filename" or "none"
    // Wall-clock time of the first sample in milliseconds since 1970-01-01T00:00:00.000 of its
    // own clock (a local time when the offset is unknown).
    int64_t clockMs = 0;
    std::optional<int32_t> offsetMinutes;  // zone offset when known; 0 is UTC
    std::string note;  // empty, or a sentence (a file name time that disagrees with GUANO)
    bool known() const { return source != "none"; }
};

// The start of the recording at `path`: the GUANO `Timestamp` (the "guan" chunk of a RIFF
// file), else a YYYYMMDD_HHMMSS or YYYYMMDD$HHMMSS group in the file name, whose zone is
// `nameOffsetMinutes` when given; else none. Of several valid groups in a name the first (from
// the left) is taken; a group with an impossible date or time (month 13, 30 February, hour 24)
// is not a time. A GUANO time keeps its own zone (unknown when it gives none). When GUANO and
// the name disagree (as instants when both zones are known, else as clock times, to the second),
// GUANO is taken and `note` gives both; a GUANO Timestamp that cannot be read is noted too.
StartTime findStartTime(const std::filesystem::path& path,
                        std::optional<int32_t> nameOffsetMinutes);

// ISO 8601 text of the time `seconds` after the start, to the millisecond
// ("2024-03-05T05:30:12.345"), followed by "Z" or "+02:00" when the zone is known; "" when the
// start is unknown.
std::string isoTime(const StartTime& start, double seconds);

// Parses "+HH:MM", "-HH:MM" (also "Z" and "+HHMM") into minutes; false when malformed.
bool parseUtcOffset(const std::string& text, int32_t& minutes);

}  // namespace k9scan
