#include "logging/detection_log.h"

#include <cinttypes>
#include <cstdio>

namespace {

// The open record; its stdio buffer is static so that no line allocates.
std::FILE* record = nullptr;
char recordBuffer[4096];
int64_t delay = 0;

// Writes the line in text[length] (a negative length: the line did not fit) and hands it to the
// file at once, so that a crash of the run loses no line already written.
bool writeLine(const char* text, int length) {
    if (record == nullptr) {
        return true;
    }
    if (length < 0) {
        return false;
    }
    return std::fwrite(text, 1, static_cast<std::size_t>(length), record) ==
               static_cast<std::size_t>(length) &&
           std::fflush(record) == 0;
}

}  // namespace

bool detectionLogOpen(const char* path, int64_t audioDelay) {
    record = std::fopen(path, "w");
    if (record == nullptr) {
        return false;
    }
    std::setvbuf(record, recordBuffer, _IOFBF, sizeof recordBuffer);
    delay = audioDelay;
    return true;
}

bool detectionLogActive() {
    return record != nullptr;
}

bool detectionLogSaved(int64_t first, int64_t end, const char* clipName) {
    char line[600];
    const int length = std::snprintf(line, sizeof line, "saved\t%" PRId64 "\t%" PRId64 "\t%s\n",
                                     first - delay, end - delay, clipName);
    return writeLine(line, length < static_cast<int>(sizeof line) ? length : -1);
}

bool detectionLogSuppressed(int64_t first, int64_t end) {
    char line[64];
    const int length = std::snprintf(line, sizeof line, "suppressed\t%" PRId64 "\t%" PRId64 "\n",
                                     first - delay, end - delay);
    return writeLine(line, length < static_cast<int>(sizeof line) ? length : -1);
}

bool detectionLogClose() {
    if (record == nullptr) {
        return true;
    }
    const bool ok = std::fclose(record) == 0;
    record = nullptr;
    return ok;
}
