// Finding recordings under the INPUTs, describing them through libsndfile (with a walk of RIFF
// headers of our own for what libsndfile does not tell) and reading their start times.
#include "scan/inputs.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <map>
#include <set>
#include <system_error>
#include <utility>

namespace k9scan {

namespace fs = std::filesystem;

namespace {

bool isControl(char c) {
    const auto byte = static_cast<unsigned char>(c);
    return byte < 0x20 || byte == 0x7f;
}

// `text` with its control characters written as \t, \n, \r or \xHH, so that a message showing
// it stays on one line and cannot steer a terminal.
std::string escapedControls(const std::string& text) {
    std::string shown;
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (!isControl(c)) {
            shown += c;
        } else if (c == '\t' || c == '\n' || c == '\r') {
            shown += c == '\t' ? "\\t" : (c == '\n' ? "\\n" : "\\r");
        } else {
            char code[8];
            std::snprintf(code, sizeof code, "\\x%02x", byte);
            shown += code;
        }
    }
    return shown;
}

}  // namespace

bool holdsScanState(const fs::path& folder) {
    std::error_code ec;
    return fs::exists(folder / ".kestrel9" / "plan.json", ec) ||
           fs::exists(folder / ".kestrel9" / "results", ec);
}

std::string inQuotes(const fs::path& path) {
    return "\"" + escapedControls(path.string()) + "\"";
}

namespace {

// `text` in lower case (ASCII letters only).
std::string lowerCase(std::string text) {
    for (char& c : text) {
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return text;
}

// `text` without leading and trailing spaces, tabs, carriage returns and NULs.
std::string trimmed(const std::string& text) {
    const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\0'; };
    std::size_t begin = 0;
    std::size_t end = text.size();
    while (begin < end && blank(text[begin])) {
        ++begin;
    }
    while (end > begin && blank(text[end - 1])) {
        --end;
    }
    return text.substr(begin, end - begin);
}

// True when `text` is well-formed UTF-8: no stray or missing continuation bytes, no overlong
// forms, no surrogates, nothing above U+10FFFF.
bool validUtf8(const std::string& text) {
    std::size_t i = 0;
    while (i < text.size()) {
        const auto byte = [&](std::size_t at) { return static_cast<unsigned char>(text[at]); };
        const unsigned char lead = byte(i);
        std::size_t length = 0;
        uint32_t code = 0;
        uint32_t least = 0;
        if (lead < 0x80) {
            ++i;
            continue;
        } else if ((lead & 0xE0) == 0xC0) {
            length = 2;
            code = lead & 0x1Fu;
            least = 0x80;
        } else if ((lead & 0xF0) == 0xE0) {
            length = 3;
            code = lead & 0x0Fu;
            least = 0x800;
        } else if ((lead & 0xF8) == 0xF0) {
            length = 4;
            code = lead & 0x07u;
            least = 0x10000;
        } else {
            return false;
        }
        if (i + length > text.size()) {
            return false;
        }
        for (std::size_t k = 1; k < length; ++k) {
            if ((byte(i + k) & 0xC0) != 0x80) {
                return false;
            }
            code = (code << 6) | (byte(i + k) & 0x3Fu);
        }
        if (code < least || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) {
            return false;
        }
        i += length;
    }
    return true;
}

// --- Finding recordings ---------------------------------------------------------------------

struct Candidate {
    fs::path path;  // as it can be opened
    std::string key;
    bool viaLink = false;  // reached through a symbolic link to the file
};

// The absolute, lexically normal form of `path` (the path itself when that fails).
fs::path absoluteNormal(const fs::path& path) {
    std::error_code error;
    fs::path absolute = fs::absolute(path, error);
    return error ? path.lexically_normal() : absolute.lexically_normal();
}

// The canonical path of an existing file, used to tell whether two paths are the same file.
fs::path identity(const fs::path& path) {
    std::error_code error;
    fs::path canonical = fs::canonical(path, error);
    return error ? absoluteNormal(path) : canonical;
}

// The deepest folder that holds both absolute folders `a` and `b`.
fs::path commonFolder(const fs::path& a, const fs::path& b) {
    fs::path common;
    auto ia = a.begin();
    auto ib = b.begin();
    for (; ia != a.end() && ib != b.end() && *ia == *ib; ++ia, ++ib) {
        if (!ia->empty()) {
            common /= *ia;
        }
    }
    return common;
}

bool hasControlCharacter(const std::string& text) {
    return std::any_of(text.begin(), text.end(), isControl);
}

// Searches the folder `root` and those below it for recording files, adding them with keys
// relative to `root`; unreadable folders, broken links and links to folders outside `root`
// become problems; folders holding a scan's outputs are listed in `scanOutputs`.
void searchFolder(const fs::path& root, std::vector<Candidate>& found,
                  std::vector<std::string>& problems, std::vector<fs::path>& scanOutputs) {
    const fs::path rootIdentity = identity(root);
    struct Pending {
        fs::path folder;
        std::string keyPrefix;
    };
    std::vector<Pending> pending{{root, ""}};
    while (!pending.empty()) {
        const Pending current = pending.back();
        pending.pop_back();
        std::error_code error;
        // The output folder of a scan holds its clips, which are not recordings.
        if (holdsScanState(current.folder)) {
            scanOutputs.push_back(current.folder);
            continue;
        }
        fs::directory_iterator it(current.folder, error);
        for (const fs::directory_iterator end; !error && it != end; it.increment(error)) {
            const fs::directory_entry& entry = *it;
            const std::string name = entry.path().filename().string();
            if (name.empty() || name[0] == '.') {
                continue;
            }
            std::error_code linkError;
            const bool link = entry.is_symlink(linkError);
            std::error_code statusError;
            const fs::file_status status = entry.status(statusError);
            if (statusError || !fs::exists(status)) {
                if (hasRecordingExtension(entry.path())) {
                    problems.push_back(
                        inQuotes(entry.path()) + ": " +
                        (link ? "a link whose target cannot be reached" : "cannot be examined") +
                        " (" + statusError.message() + "); it is not scanned: fix or remove it.");
                }
                continue;
            }
            if (fs::is_directory(status)) {
                if (!link) {
                    pending.push_back({entry.path(), current.keyPrefix + name + "/"});
                    continue;
                }
                // A link to a folder is not followed (it could loop). Its recordings are only
                // lost when it leads outside the INPUT, so that case is reported.
                const fs::path target = identity(entry.path());
                const fs::path inside = commonFolder(rootIdentity, target);
                if (inside != rootIdentity) {
                    problems.push_back(inQuotes(entry.path()) +
                                       ": a link to a folder, which is not followed; give " +
                                       inQuotes(target) + " as an INPUT of its own to scan it.");
                }
                continue;
            }
            if (!hasRecordingExtension(entry.path())) {
                continue;
            }
            if (!fs::is_regular_file(status)) {
                problems.push_back(inQuotes(entry.path()) +
                                   ": not a regular file (a pipe, socket or device); it is not "
                                   "scanned.");
                continue;
            }
            found.push_back({entry.path(), current.keyPrefix + name, link});
        }
        if (error) {
            problems.push_back(inQuotes(current.folder) + ": the folder cannot be searched (" +
                               error.message() +
                               "); the recordings in it are not scanned: make it readable, or "
                               "leave it out.");
        }
    }
}

}  // namespace

// True when the extension is one of the recording extensions, in any letter case.
bool hasRecordingExtension(const fs::path& path) {
    static const std::set<std::string> extensions = {".wav",  ".wave", ".flac", ".ogg",  ".oga",
                                                     ".opus", ".mp3",  ".aif",  ".aiff", ".aifc",
                                                     ".w64",  ".rf64", ".caf"};
    return extensions.count(lowerCase(path.extension().string())) > 0;
}

// Every recording under the INPUTs, keyed, sorted and each file once.
FoundRecordings findRecordings(const std::vector<fs::path>& inputs) {
    FoundRecordings result;
    enum class Kind { skip, file, folder };
    std::vector<Kind> kinds(inputs.size(), Kind::skip);
    std::vector<fs::path> fileFolders;
    for (std::size_t i = 0; i < inputs.size(); ++i) {
        std::error_code error;
        const fs::file_status status = fs::status(inputs[i], error);
        if (error || !fs::exists(status)) {
            if (!error || error == std::errc::no_such_file_or_directory) {
                result.problems.push_back(inQuotes(inputs[i]) +
                                          ": no such file or folder; check the path.");
            } else {
                result.problems.push_back(inQuotes(inputs[i]) + ": cannot be reached (" +
                                          error.message() + "); check the path and permissions.");
            }
        } else if (fs::is_directory(status)) {
            kinds[i] = Kind::folder;
        } else if (fs::is_regular_file(status)) {
            kinds[i] = Kind::file;
            fileFolders.push_back(absoluteNormal(inputs[i]).parent_path());
        } else {
            result.problems.push_back(inQuotes(inputs[i]) +
                                      ": not a regular file or folder (a pipe, socket or "
                                      "device); give a recording file or a folder.");
        }
    }
    // Files given one by one are keyed relative to the deepest folder holding all of them.
    fs::path filesFolder = fileFolders.empty() ? fs::path() : fileFolders.front();
    for (const fs::path& folder : fileFolders) {
        filesFolder = commonFolder(filesFolder, folder);
    }

    std::set<fs::path> seen;
    std::map<std::string, fs::path> keyOwners;
    for (std::size_t i = 0; i < inputs.size(); ++i) {
        std::vector<Candidate> candidates;
        if (kinds[i] == Kind::file) {
            const fs::path relative = absoluteNormal(inputs[i]).lexically_relative(filesFolder);
            candidates.push_back({inputs[i], relative.generic_string()});
        } else if (kinds[i] == Kind::folder) {
            searchFolder(inputs[i], candidates, result.problems, result.scanOutputs);
            // A file reached both directly and through a link keeps its own name.
            std::sort(candidates.begin(), candidates.end(),
                      [](const Candidate& a, const Candidate& b) {
                          return a.viaLink != b.viaLink ? b.viaLink : a.key < b.key;
                      });
        }
        for (Candidate& candidate : candidates) {
            if (!seen.insert(identity(candidate.path)).second) {
                continue;
            }
            // The tables and the scan's state hold names as UTF-8: a name in another character
            // set would be written wrong there and could not be opened again from it.
            if (!validUtf8(candidate.path.string()) || !validUtf8(candidate.key)) {
                result.problems.push_back(
                    inQuotes(candidate.path) +
                    ": its name is not UTF-8 (it was written in another character set, such as "
                    "Latin-1), so it is not scanned; rename it to UTF-8 (for example with convmv "
                    "-f latin1 -t utf8 -r --notest FOLDER) and scan again.");
                continue;
            }
            // The selection tables are tab-separated lines: a name with a tab or a line break
            // would break their rows.
            if (hasControlCharacter(candidate.key)) {
                result.problems.push_back(
                    inQuotes(candidate.path) +
                    ": its name holds a tab, a line break or another control character, which "
                    "the tables cannot hold, so it is not scanned; rename it and scan again.");
                continue;
            }
            const auto [owner, isNew] = keyOwners.emplace(candidate.key, candidate.path);
            if (!isNew) {
                const fs::path parent = commonFolder(absoluteNormal(owner->second).parent_path(),
                                                     absoluteNormal(candidate.path).parent_path());
                result.problems.push_back(
                    inQuotes(candidate.path) + ": has the same name (" + candidate.key + ") as " +
                    inQuotes(owner->second) + ", so it is not scanned; give their common folder " +
                    inQuotes(parent) + " as the INPUT so that each keeps its own name.");
                continue;
            }
            result.recordings.push_back({std::move(candidate.path), std::move(candidate.key)});
        }
    }
    std::sort(result.recordings.begin(), result.recordings.end(),
              [](const Recording& a, const Recording& b) { return a.key < b.key; });
    return result;
}

// The paths listed one per line in `listFile` or on standard input.
bool readFileList(const std::string& listFile, std::vector<fs::path>& paths, std::string& problem) {
    std::ifstream file;
    std::istream* in = &std::cin;
    if (listFile != "-") {
        file.open(listFile);
        if (!file) {
            problem = inQuotes(listFile) + ": the file list cannot be read (" +
                      std::strerror(errno) + "); check the path.";
            return false;
        }
        in = &file;
    }
    std::string line;
    while (std::getline(*in, line)) {
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        if (line.empty() || line[0] == '#') {
            continue;
        }
        paths.emplace_back(line);
    }
    if (in->bad()) {
        problem = (listFile == "-" ? std::string("standard input") : inQuotes(listFile)) +
                  ": reading the file list failed; check the file.";
        return false;
    }
    return true;
}

// --- RIFF/WAVE headers ----------------------------------------------------------------------

namespace {

constexpr uint16_t tagPcm = 1;
constexpr uint16_t tagFloat = 3;
constexpr uint16_t tagExtensible = 0xFFFE;
constexpr uint64_t maxRiffSize = 0xFFFFFFFFu;

// What a walk of a RIFF/WAVE file's chunks found.
struct RiffLayout {
    bool wave = false;  // a "RIFF" form of type "WAVE"
    uint32_t riffSize = 0;
    bool hasFormat = false;
    uint16_t formatTag = 0;  // for WAVE_FORMAT_EXTENSIBLE, the subformat's tag
    bool extensible = false;
    uint16_t channels = 0;
    uint32_t rate = 0;
    uint16_t blockAlign = 0;
    uint16_t bits = 0;
    bool hasData = false;
    uint64_t dataOffset = 0;  // file offset of the samples
    uint32_t dataSize = 0;
    bool hasGuano = false;
    uint64_t guanoOffset = 0;
    uint32_t guanoSize = 0;
};

// The little-endian 16-bit value at `bytes`.
uint16_t le16(const uint8_t* bytes) {
    return static_cast<uint16_t>(bytes[0] | (bytes[1] << 8));
}

// The little-endian 32-bit value at `bytes`.
uint32_t le32(const uint8_t* bytes) {
    return static_cast<uint32_t>(bytes[0]) | (static_cast<uint32_t>(bytes[1]) << 8) |
           (static_cast<uint32_t>(bytes[2]) << 16) | (static_cast<uint32_t>(bytes[3]) << 24);
}

// Reads `count` bytes at `offset`; false when the file does not hold them.
bool readAt(std::FILE* file, uint64_t offset, uint8_t* bytes, std::size_t count) {
    if (fseeko(file, static_cast<off_t>(offset), SEEK_SET) != 0) {
        return false;
    }
    return std::fread(bytes, 1, count, file) == count;
}

// Walks the chunks of a RIFF/WAVE file of `fileSize` bytes. Every size is checked against what
// is left; the walk ends at a data chunk whose size is 0 or runs past the end (the rest of the
// file is samples), or at a chunk that does not fit.
RiffLayout walkRiff(std::FILE* file, uint64_t fileSize) {
    RiffLayout layout;
    std::array<uint8_t, 40> head{};
    if (fileSize < 12 || !readAt(file, 0, head.data(), 12) ||
        std::memcmp(head.data(), "RIFF", 4) != 0 || std::memcmp(head.data() + 8, "WAVE", 4) != 0) {
        return layout;
    }
    layout.wave = true;
    layout.riffSize = le32(head.data() + 4);
    uint64_t limit = fileSize;
    if (layout.riffSize != 0 && 8 + static_cast<uint64_t>(layout.riffSize) < fileSize) {
        limit = 8 + static_cast<uint64_t>(layout.riffSize);
    }
    uint64_t position = 12;
    while (limit - position >= 8) {
        std::array<uint8_t, 8> chunk{};
        if (!readAt(file, position, chunk.data(), 8)) {
            break;
        }
        const uint32_t size = le32(chunk.data() + 4);
        const uint64_t body = position + 8;
        const uint64_t left = limit - body;
        if (std::memcmp(chunk.data(), "data", 4) == 0 && !layout.hasData) {
            layout.hasData = true;
            layout.dataOffset = body;
            layout.dataSize = size;
            if (size == 0 || size > left) {
                break;
            }
        } else if (size > left) {
            break;
        } else if (std::memcmp(chunk.data(), "fmt ", 4) == 0 && !layout.hasFormat && size >= 16) {
            const std::size_t want = std::min<std::size_t>(size, head.size());
            if (!readAt(file, body, head.data(), want)) {
                break;
            }
            layout.hasFormat = true;
            layout.formatTag = le16(head.data());
            layout.channels = le16(head.data() + 2);
            layout.rate = le32(head.data() + 4);
            layout.blockAlign = le16(head.data() + 12);
            layout.bits = le16(head.data() + 14);
            if (layout.formatTag == tagExtensible && want >= 26) {
                layout.extensible = true;
                layout.formatTag = le16(head.data() + 24);  // first bytes of the subformat GUID
            }
        } else if (std::memcmp(chunk.data(), "guan", 4) == 0 && !layout.hasGuano) {
            layout.hasGuano = true;
            layout.guanoOffset = body;
            layout.guanoSize = size;
        }
        position = body + size + (size % 2);
        if (position > limit) {
            break;
        }
    }
    return layout;
}

// The size of the open file, or -1.
int64_t sizeOf(std::FILE* file) {
    if (fseeko(file, 0, SEEK_END) != 0) {
        return -1;
    }
    return static_cast<int64_t>(ftello(file));
}

// Seconds with millisecond precision, for notes.
std::string secondsText(int64_t frames, int64_t rate) {
    char text[48];
    std::snprintf(text, sizeof text, "%.3f s",
                  rate > 0 ? static_cast<double>(frames) / static_cast<double>(rate) : 0.0);
    return text;
}

}  // namespace

// --- Reading through libsndfile -------------------------------------------------------------

struct RecordingFile::State {
    // Four bytes that libsndfile is shown at `offset` instead of what the file holds there.
    struct Patch {
        uint64_t offset = 0;
        std::array<uint8_t, 4> bytes{};
    };

    std::FILE* file = nullptr;
    int64_t fileSize = 0;
    std::vector<Patch> patches;
    SF_VIRTUAL_IO io{};
    SNDFILE* sound = nullptr;
    SF_INFO info{};
    std::string note;
    bool native = false;
    int64_t position = 0;  // frame that the next read returns

    // Shows libsndfile `value` as the 32-bit little-endian field at `offset`.
    void patch(uint64_t offset, uint32_t value) {
        Patch p;
        p.offset = offset;
        for (int i = 0; i < 4; ++i) {
            p.bytes[static_cast<std::size_t>(i)] = static_cast<uint8_t>(value >> (8 * i));
        }
        patches.push_back(p);
    }

    // Closes libsndfile's handle, then the file under it.
    ~State() {
        if (sound != nullptr) {
            sf_close(sound);
        }
        if (file != nullptr) {
            std::fclose(file);
        }
    }
};

// An unopened recording.
RecordingFile::RecordingFile() : state(std::make_unique<State>()) {}

// Closes libsndfile's handle and the file.
RecordingFile::~RecordingFile() = default;

// Opens the recording, corrects what a RIFF/WAVE header gets wrong and opens it in libsndfile.
std::string RecordingFile::open(const fs::path& path) {
    state = std::make_unique<State>();
    std::error_code error;
    const fs::file_status status = fs::status(path, error);
    if (error && error != std::errc::no_such_file_or_directory) {
        return inQuotes(path) + ": cannot be reached (" + error.message() +
               "); check the path and permissions.";
    }
    if (error || !fs::exists(status)) {
        return inQuotes(path) + ": no such file; check the path.";
    }
    if (!fs::is_regular_file(status)) {
        return inQuotes(path) + ": not a regular file; give the path of a recording file.";
    }
    state->file = std::fopen(path.c_str(), "rb");
    if (state->file == nullptr) {
        return inQuotes(path) + ": cannot be opened (" + std::strerror(errno) +
               "); check that it can be read.";
    }
    state->fileSize = sizeOf(state->file);
    if (state->fileSize < 0) {
        return inQuotes(path) + ": cannot be read (" + std::strerror(errno) + ").";
    }

    const RiffLayout riff = walkRiff(state->file, static_cast<uint64_t>(state->fileSize));
    const uint64_t fileSize = static_cast<uint64_t>(state->fileSize);
    uint64_t readableBytes = 0;  // of the data chunk
    std::string note;
    if (riff.wave && riff.hasData) {
        const uint64_t available = fileSize - riff.dataOffset;
        if (riff.dataSize == 0 || riff.riffSize == 0) {
            note = riff.dataSize == 0 && riff.riffSize == 0 ? "RIFF and data sizes are"
                   : riff.dataSize == 0                     ? "data size is"
                                                            : "RIFF size is";
            note = "The header was never finalized (its " + note + " 0)";
        }
        if (riff.dataSize == 0) {
            // Everything after the data chunk's header is taken as samples, as far as a 32-bit
            // size reaches.
            readableBytes = std::min<uint64_t>(available, maxRiffSize);
            if (riff.blockAlign > 0) {
                readableBytes -= readableBytes % riff.blockAlign;
            }
            state->patch(riff.dataOffset - 4, static_cast<uint32_t>(readableBytes));
            note += ": read to the end of the file";
            if (readableBytes < available) {
                note += ", of which only the first 4 GiB can be read";
            }
            note += ".";
        } else {
            readableBytes = std::min<uint64_t>(riff.dataSize, available);
            if (!note.empty()) {
                note += ": read to the end of its data chunk.";
            }
            if (available > maxRiffSize) {
                // A RIFF size field cannot describe this much: the samples past it are lost.
                note += std::string(note.empty() ? "" : " ") +
                        "The file holds more than 4 GiB of samples, more than a wave header can "
                        "describe: only what its header gives is read; convert it to RF64, W64 "
                        "or FLAC to scan all of it.";
            }
        }
        if (riff.riffSize == 0 || riff.dataSize == 0) {
            state->patch(4, static_cast<uint32_t>(std::min<uint64_t>(fileSize - 8, maxRiffSize)));
        }
    }

    // libsndfile reads through these, over the FILE, with the header patches applied.
    state->io.get_filelen = [](void* user) -> sf_count_t {
        return static_cast<State*>(user)->fileSize;
    };
    state->io.seek = [](sf_count_t offset, int whence, void* user) -> sf_count_t {
        auto* self = static_cast<State*>(user);
        if (fseeko(self->file, static_cast<off_t>(offset), whence) != 0) {
            return -1;
        }
        return static_cast<sf_count_t>(ftello(self->file));
    };
    state->io.read = [](void* buffer, sf_count_t count, void* user) -> sf_count_t {
        auto* self = static_cast<State*>(user);
        const int64_t start = static_cast<int64_t>(ftello(self->file));
        const std::size_t got = std::fread(buffer, 1, static_cast<std::size_t>(count), self->file);
        auto* bytes = static_cast<uint8_t*>(buffer);
        for (const State::Patch& patch : self->patches) {
            for (std::size_t i = 0; i < patch.bytes.size(); ++i) {
                const int64_t at = static_cast<int64_t>(patch.offset + i) - start;
                if (at >= 0 && at < static_cast<int64_t>(got)) {
                    bytes[at] = patch.bytes[i];
                }
            }
        }
        return static_cast<sf_count_t>(got);
    };
    state->io.write = [](const void*, sf_count_t, void*) -> sf_count_t { return 0; };
    state->io.tell = [](void* user) -> sf_count_t {
        return static_cast<sf_count_t>(ftello(static_cast<State*>(user)->file));
    };
    if (fseeko(state->file, 0, SEEK_SET) != 0) {
        return inQuotes(path) + ": cannot be read (" + std::strerror(errno) + ").";
    }
    state->sound = sf_open_virtual(&state->io, SFM_READ, &state->info, state.get());
    if (state->sound == nullptr) {
        return inQuotes(path) + ": libsndfile cannot read it (" + sf_strerror(nullptr) +
               "); convert it to WAV or FLAC (with sox or ffmpeg, say) and scan that file.";
    }
    sf_command(state->sound, SFC_SET_NORM_DOUBLE, nullptr, SF_TRUE);

    const bool pcmLayout = riff.wave && riff.hasFormat && riff.hasData && riff.blockAlign > 0 &&
                           (riff.formatTag == tagPcm || riff.formatTag == tagFloat);
    if (pcmLayout) {
        // What the file can hold decides, whatever libsndfile made of the header.
        const int64_t readable = static_cast<int64_t>(readableBytes / riff.blockAlign);
        if (riff.dataSize != 0 && riff.dataSize > fileSize - riff.dataOffset) {
            const int64_t claimed = static_cast<int64_t>(riff.dataSize / riff.blockAlign);
            note =
                "The file is shorter than its header says (truncated, or still being "
                "written): read as far as it goes, " +
                secondsText(readable, riff.rate) + " of " + secondsText(claimed, riff.rate) + ".";
        }
        state->info.frames = std::min<int64_t>(state->info.frames, readable);
    }
    state->note = note;
    state->native = riff.wave && riff.hasFormat && riff.hasData && !riff.extensible &&
                    riff.formatTag == tagPcm && riff.rate == 22050 && riff.channels == 1 &&
                    (riff.bits == 8 || riff.bits == 16) && riff.blockAlign == riff.bits / 8 &&
                    note.empty();
    return "";
}

// Accessors of what open() found.
SNDFILE* RecordingFile::handle() const {
    return state->sound;
}

const SF_INFO& RecordingFile::info() const {
    return state->info;
}

const std::string& RecordingFile::note() const {
    return state->note;
}

bool RecordingFile::native() const {
    return state->native;
}

// Reads normalised doubles, stopping at info().frames.
int64_t RecordingFile::readDouble(double* interleaved, int64_t frames) {
    const int64_t want = std::min(frames, state->info.frames - state->position);
    if (state->sound == nullptr || want <= 0) {
        return 0;
    }
    const int64_t got = sf_readf_double(state->sound, interleaved, want);
    state->position += got;
    return got;
}

// Reads left-justified 32-bit integers, stopping at info().frames.
int64_t RecordingFile::readInt(int32_t* interleaved, int64_t frames) {
    const int64_t want = std::min(frames, state->info.frames - state->position);
    if (state->sound == nullptr || want <= 0) {
        return 0;
    }
    const int64_t got = sf_readf_int(state->sound, interleaved, want);
    state->position += got;
    return got;
}

// Moves the read position to `frame`.
bool RecordingFile::seek(int64_t frame) {
    if (state->sound == nullptr || frame < 0 || frame > state->info.frames) {
        return false;
    }
    if (sf_seek(state->sound, frame, SEEK_SET) != frame) {
        return false;
    }
    state->position = frame;
    return true;
}

// --- Describing recordings ------------------------------------------------------------------

namespace {

// The container's name.
std::string containerName(int format) {
    switch (format & SF_FORMAT_TYPEMASK) {
    case SF_FORMAT_WAV:
        return "WAV";
    case SF_FORMAT_WAVEX:
        return "WAVEX";
    case SF_FORMAT_RF64:
        return "RF64";
    case SF_FORMAT_W64:
        return "W64";
    case SF_FORMAT_FLAC:
        return "FLAC";
    case SF_FORMAT_OGG:
        return "OGG";
    case SF_FORMAT_MPEG:
        return "MP3";
    case SF_FORMAT_AIFF:
        return "AIFF";
    case SF_FORMAT_CAF:
        return "CAF";
    case SF_FORMAT_AU:
        return "AU";
    case SF_FORMAT_RAW:
        return "RAW";
    case SF_FORMAT_PAF:
        return "PAF";
    case SF_FORMAT_SVX:
        return "SVX";
    case SF_FORMAT_NIST:
        return "NIST";
    case SF_FORMAT_VOC:
        return "VOC";
    case SF_FORMAT_IRCAM:
        return "IRCAM";
    case SF_FORMAT_SD2:
        return "SD2";
    default:
        return "OTHER";
    }
}

// The encoding's name and bits per sample (0 for lossy encodings).
std::pair<std::string, int32_t> encodingOf(int format) {
    switch (format & SF_FORMAT_SUBMASK) {
    case SF_FORMAT_PCM_S8:
        return {"PCM_S8", 8};
    case SF_FORMAT_PCM_U8:
        return {"PCM_U8", 8};
    case SF_FORMAT_PCM_16:
        return {"PCM_16", 16};
    case SF_FORMAT_PCM_24:
        return {"PCM_24", 24};
    case SF_FORMAT_PCM_32:
        return {"PCM_32", 32};
    case SF_FORMAT_FLOAT:
        return {"FLOAT", 32};
    case SF_FORMAT_DOUBLE:
        return {"DOUBLE", 64};
    case SF_FORMAT_ALAC_16:
        return {"ALAC_16", 16};
    case SF_FORMAT_ALAC_20:
        return {"ALAC_20", 20};
    case SF_FORMAT_ALAC_24:
        return {"ALAC_24", 24};
    case SF_FORMAT_ALAC_32:
        return {"ALAC_32", 32};
    case SF_FORMAT_ULAW:
        return {"ULAW", 0};
    case SF_FORMAT_ALAW:
        return {"ALAW", 0};
    case SF_FORMAT_IMA_ADPCM:
        return {"IMA_ADPCM", 0};
    case SF_FORMAT_MS_ADPCM:
        return {"MS_ADPCM", 0};
    case SF_FORMAT_GSM610:
        return {"GSM610", 0};
    case SF_FORMAT_VORBIS:
        return {"VORBIS", 0};
    case SF_FORMAT_OPUS:
        return {"OPUS", 0};
    case SF_FORMAT_MPEG_LAYER_I:
        return {"MPEG_I", 0};
    case SF_FORMAT_MPEG_LAYER_II:
        return {"MPEG_II", 0};
    case SF_FORMAT_MPEG_LAYER_III:
        return {"MPEG_III", 0};
    default:
        return {"OTHER", 0};
    }
}

}  // namespace

// Describes the recording at `path`, or says why it cannot be scanned.
std::string describeRecording(const fs::path& path, AudioInfo& info) {
    info = AudioInfo();
    if (isTriggeredRecorderFile(path)) {
        return inQuotes(path) +
               ": a triggered recorder file, whose silent stretches are stored compressed, so "
               "times within it would be wrong; expand it with the recorder maker's software "
               "first and scan the expanded file.";
    }
    RecordingFile file;
    const std::string problem = file.open(path);
    if (!problem.empty()) {
        return problem;
    }
    const SF_INFO& sf = file.info();
    info.format = containerName(sf.format);
    const auto [encoding, bits] = encodingOf(sf.format);
    info.encoding = encoding;
    info.bits = bits;
    info.sampleRate = sf.samplerate;
    info.channels = sf.channels;
    info.frames = sf.frames;
    info.native = file.native();
    info.note = file.note();
    if (info.frames <= 0 || info.sampleRate <= 0 || info.channels <= 0) {
        return inQuotes(path) + ": holds no audio" +
               (info.note.empty() ? "" : " (" + info.note + ")") + "; nothing to scan.";
    }
    return "";
}

// True for names ending in a digit and "T.WAV" in any case.
bool isTriggeredRecorderFile(const fs::path& path) {
    const std::string name = lowerCase(path.filename().string());
    const std::string tail = "t.wav";
    if (name.size() < tail.size() + 1 ||
        name.compare(name.size() - tail.size(), tail.size(), tail) != 0) {
        return false;
    }
    return std::isdigit(static_cast<unsigned char>(name[name.size() - tail.size() - 1])) != 0;
}

// --- Start times ----------------------------------------------------------------------------

namespace {

constexpr int64_t msPerDay = 86400000;

// Days from 1970-01-01 to the civil date (proleptic Gregorian calendar).
int64_t daysFromCivil(int64_t year, int64_t month, int64_t day) {
    year -= month <= 2 ? 1 : 0;
    const int64_t era = (year >= 0 ? year : year - 399) / 400;
    const int64_t yearOfEra = year - era * 400;
    const int64_t dayOfYear = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
    const int64_t dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
    return era * 146097 + dayOfEra - 719468;
}

// The civil date of a day counted from 1970-01-01.
void civilFromDays(int64_t days, int64_t& year, int64_t& month, int64_t& day) {
    days += 719468;
    const int64_t era = (days >= 0 ? days : days - 146096) / 146097;
    const int64_t dayOfEra = days - era * 146097;
    const int64_t yearOfEra =
        (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
    const int64_t dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
    const int64_t monthIndex = (5 * dayOfYear + 2) / 153;
    day = dayOfYear - (153 * monthIndex + 2) / 5 + 1;
    month = monthIndex < 10 ? monthIndex + 3 : monthIndex - 9;
    year = yearOfEra + era * 400 + (month <= 2 ? 1 : 0);
}

// True for leap years of the Gregorian calendar.
bool leapYear(int64_t year) {
    return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

// Days in the month of the year.
int64_t daysInMonth(int64_t year, int64_t month) {
    static const int64_t days[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return month == 2 && leapYear(year) ? 29 : days[month - 1];
}

// The milliseconds of a valid civil date and time, or false.
bool civilToMs(int64_t year, int64_t month, int64_t day, int64_t hour, int64_t minute,
               int64_t second, int64_t& clockMs) {
    if (month < 1 || month > 12 || day < 1 || day > daysInMonth(year, month) || hour > 23 ||
        minute > 59 || second > 59) {
        return false;
    }
    clockMs =
        daysFromCivil(year, month, day) * msPerDay + ((hour * 60 + minute) * 60 + second) * 1000;
    return true;
}

// The value of `count` decimal digits at text[at], or -1 when they are not all digits.
int64_t digitsAt(const std::string& text, std::size_t at, std::size_t count) {
    if (at + count > text.size()) {
        return -1;
    }
    int64_t value = 0;
    for (std::size_t i = at; i < at + count; ++i) {
        if (!std::isdigit(static_cast<unsigned char>(text[i]))) {
            return -1;
        }
        value = value * 10 + (text[i] - '0');
    }
    return value;
}

// Parses an ISO 8601 zone ("Z", "+HH:MM", "+HHMM", "+HH") that makes up all of `text`.
bool parseZone(const std::string& text, int32_t& minutes) {
    if (text == "Z" || text == "z") {
        minutes = 0;
        return true;
    }
    if (text.size() < 3 || (text[0] != '+' && text[0] != '-')) {
        return false;
    }
    const int64_t hours = digitsAt(text, 1, 2);
    int64_t mins = 0;
    if (text.size() == 6 && text[3] == ':') {
        mins = digitsAt(text, 4, 2);
    } else if (text.size() == 5) {
        mins = digitsAt(text, 3, 2);
    } else if (text.size() != 3) {
        return false;
    }
    if (hours < 0 || hours > 18 || mins < 0 || mins > 59 || hours * 60 + mins > 18 * 60) {
        return false;
    }
    minutes = static_cast<int32_t>((text[0] == '-' ? -1 : 1) * (hours * 60 + mins));
    return true;
}

// Parses "YYYY-MM-DD[T ]HH:MM:SS[.fff...][zone]"; fractions are rounded to the millisecond.
bool parseIsoTimestamp(const std::string& text, int64_t& clockMs,
                       std::optional<int32_t>& offsetMinutes) {
    if (text.size() < 19 || text[4] != '-' || text[7] != '-' ||
        (text[10] != 'T' && text[10] != 't' && text[10] != ' ') || text[13] != ':' ||
        text[16] != ':') {
        return false;
    }
    const int64_t year = digitsAt(text, 0, 4);
    const int64_t month = digitsAt(text, 5, 2);
    const int64_t day = digitsAt(text, 8, 2);
    const int64_t hour = digitsAt(text, 11, 2);
    const int64_t minute = digitsAt(text, 14, 2);
    const int64_t second = digitsAt(text, 17, 2);
    if (year < 0 || month < 0 || day < 0 || hour < 0 || minute < 0 || second < 0 ||
        !civilToMs(year, month, day, hour, minute, second, clockMs)) {
        return false;
    }
    std::size_t at = 19;
    if (at < text.size() && (text[at] == '.' || text[at] == ',')) {
        ++at;
        const std::size_t first = at;
        int64_t ms = 0;
        int64_t nextDigit = 0;
        while (at < text.size() && std::isdigit(static_cast<unsigned char>(text[at]))) {
            const std::size_t place = at - first;
            if (place < 3) {
                ms = ms * 10 + (text[at] - '0');
            } else if (place == 3) {
                nextDigit = text[at] - '0';
            }
            ++at;
        }
        if (at == first) {
            return false;
        }
        for (std::size_t place = std::min<std::size_t>(at - first, 3); place < 3; ++place) {
            ms *= 10;
        }
        clockMs += ms + (nextDigit >= 5 ? 1 : 0);
    }
    offsetMinutes.reset();
    if (at < text.size()) {
        int32_t minutes = 0;
        if (!parseZone(text.substr(at), minutes)) {
            return false;
        }
        offsetMinutes = minutes;
    }
    return true;
}

// The first valid YYYYMMDD_HHMMSS or YYYYMMDD$HHMMSS group of the name (not part of a longer
// run of digits), as milliseconds of its clock.
bool nameTime(const std::string& name, int64_t& clockMs) {
    const auto digit = [&](std::size_t i) {
        return i < name.size() && std::isdigit(static_cast<unsigned char>(name[i])) != 0;
    };
    for (std::size_t i = 0; i + 15 <= name.size(); ++i) {
        if ((i > 0 && digit(i - 1)) || digit(i + 15) ||
            (name[i + 8] != '_' && name[i + 8] != '$')) {
            continue;
        }
        const int64_t date = digitsAt(name, i, 8);
        const int64_t time = digitsAt(name, i + 9, 6);
        if (date < 0 || time < 0) {
            continue;
        }
        if (civilToMs(date / 10000, date / 100 % 100, date % 100, time / 10000, time / 100 % 100,
                      time % 100, clockMs)) {
            return true;
        }
    }
    return false;
}

// The text of the "guan" chunk of a RIFF/WAVE file, or "" when it has none.
std::string guanoText(const fs::path& path) {
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) {
        return "";
    }
    std::string text;
    const int64_t size = sizeOf(file);
    if (size > 0) {
        const RiffLayout riff = walkRiff(file, static_cast<uint64_t>(size));
        constexpr uint32_t maxGuano = 1u << 20;  // far more than any metadata block
        if (riff.hasGuano && riff.guanoSize <= maxGuano) {
            text.resize(riff.guanoSize);
            if (!readAt(file, riff.guanoOffset, reinterpret_cast<uint8_t*>(text.data()),
                        text.size())) {
                text.clear();
            }
        }
    }
    std::fclose(file);
    return text;
}

// The value of `key` in GUANO text ("Key: value" lines), or nullopt.
std::optional<std::string> guanoValue(const std::string& text, const std::string& key) {
    std::size_t begin = 0;
    while (begin < text.size()) {
        std::size_t end = text.find('\n', begin);
        if (end == std::string::npos) {
            end = text.size();
        }
        const std::string line = text.substr(begin, end - begin);
        const std::size_t colon = line.find(':');
        if (colon != std::string::npos && trimmed(line.substr(0, colon)) == key) {
            return trimmed(line.substr(colon + 1));
        }
        begin = end + 1;
    }
    return std::nullopt;
}

// ISO text of a clock time, with its zone when known.
std::string clockText(int64_t clockMs, std::optional<int32_t> offsetMinutes) {
    StartTime time;
    time.source = "text";
    time.clockMs = clockMs;
    time.offsetMinutes = offsetMinutes;
    return isoTime(time, 0.0);
}

}  // namespace

// The start time from GUANO, else from the file name, else none.
StartTime findStartTime(const fs::path& path, std::optional<int32_t> nameOffsetMinutes) {
    StartTime fromName;
    int64_t nameMs = 0;
    if (nameTime(path.filename().string(), nameMs)) {
        fromName.source = "filename";
        fromName.clockMs = nameMs;
        fromName.offsetMinutes = nameOffsetMinutes;
    }
    const std::string guano = guanoText(path);
    const std::optional<std::string> stamp =
        guano.empty() ? std::nullopt : guanoValue(guano, "Timestamp");
    if (!stamp) {
        return fromName;
    }
    StartTime fromGuano;
    if (!parseIsoTimestamp(*stamp, fromGuano.clockMs, fromGuano.offsetMinutes)) {
        fromName.note =
            "The GUANO Timestamp \"" + *stamp + "\" is not an ISO 8601 time; " +
            (fromName.known() ? "the file name's time is used." : "the start time is unknown.");
        return fromName;
    }
    fromGuano.source = "guano";
    if (fromName.known()) {
        // The name holds whole seconds: they agree when GUANO's time falls within that second.
        bool agree = false;
        if (fromGuano.offsetMinutes && fromName.offsetMinutes) {
            const int64_t guanoInstant = fromGuano.clockMs - *fromGuano.offsetMinutes * 60000LL;
            const int64_t nameInstant = fromName.clockMs - *fromName.offsetMinutes * 60000LL;
            agree = guanoInstant >= nameInstant && guanoInstant < nameInstant + 1000;
        } else {
            agree = fromGuano.clockMs >= fromName.clockMs &&
                    fromGuano.clockMs < fromName.clockMs + 1000;
        }
        if (!agree) {
            fromGuano.note =
                "The file name's time " + clockText(fromName.clockMs, fromName.offsetMinutes) +
                " disagrees with the GUANO Timestamp " +
                clockText(fromGuano.clockMs, fromGuano.offsetMinutes) + "; the GUANO time is used.";
        }
    }
    return fromGuano;
}

// ISO 8601 text of `seconds` after the start, to the millisecond.
std::string isoTime(const StartTime& start, double seconds) {
    if (!start.known() || !std::isfinite(seconds) || std::fabs(seconds) > 1e12) {
        return "";
    }
    const int64_t total = start.clockMs + std::llround(seconds * 1000.0);
    int64_t days = total / msPerDay;
    int64_t ms = total % msPerDay;
    if (ms < 0) {
        ms += msPerDay;
        --days;
    }
    int64_t year = 0;
    int64_t month = 0;
    int64_t day = 0;
    civilFromDays(days, year, month, day);
    char text[64];
    std::snprintf(text, sizeof text, "%04lld-%02lld-%02lldT%02lld:%02lld:%02lld.%03lld",
                  static_cast<long long>(year), static_cast<long long>(month),
                  static_cast<long long>(day), static_cast<long long>(ms / 3600000),
                  static_cast<long long>(ms / 60000 % 60), static_cast<long long>(ms / 1000 % 60),
                  static_cast<long long>(ms % 1000));
    std::string result = text;
    if (start.offsetMinutes) {
        const int32_t offset = *start.offsetMinutes;
        if (offset == 0) {
            result += "Z";
        } else {
            const int32_t magnitude = offset < 0 ? -offset : offset;
            std::snprintf(text, sizeof text, "%c%02d:%02d", offset < 0 ? '-' : '+', magnitude / 60,
                          magnitude % 60);
            result += text;
        }
    }
    return result;
}

// Parses a zone offset into minutes.
bool parseUtcOffset(const std::string& text, int32_t& minutes) {
    return parseZone(trimmed(text), minutes);
}

}  // namespace k9scan
