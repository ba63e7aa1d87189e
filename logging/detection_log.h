// The detection record: when a driving program asks for it (the environment variable
// KESTREL9_DETECTIONS names a file), one line per saved clip and per detection held back
// whole by the overload guard, with the exact positions of the audio under it:
//
//   saved<TAB>first<TAB>end<TAB>clip name
//   suppressed<TAB>first<TAB>end
//
// first and end (exclusive) are sample positions in the recording. Without the request nothing
// of this runs and no byte the program writes changes.
#pragma once

#include <cstdint>

// The message of a run whose detection record could not be written.
inline constexpr const char* detectionRecordError = "Error writing detection record";

// Opens (creates or truncates) the record at `path`. Positions passed in later are counted in the
// clip trigger's stream; `audioDelay` samples earlier lies the audio under them, which is what
// the record states. False when the file cannot be created.
bool detectionLogOpen(const char* path, int64_t audioDelay);

// True while a record is open.
bool detectionLogActive();

// A clip saved with the trigger samples [first, end) of the stream; `clipName` is its file name
// without folders. False when the line could not be written.
bool detectionLogSaved(int64_t first, int64_t end, const char* clipName);

// A detection with the trigger samples [first, end) of which none passed the guard, cut as a clip
// of it would have been. False when the line could not be written.
bool detectionLogSuppressed(int64_t first, int64_t end);

// Closes the record; false when data written earlier did not reach the file.
bool detectionLogClose();
