// The text of the review page: one HTML file with its style sheet and script inside, that opens
// from the file system and reaches nothing but the images, clips and excerpts under OUT.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "scan/outputs.h"

namespace k9scan {

// The page for `results` (in their order), whose links are relative to `outDir`; it looks there
// for the images, clips and context excerpts, and says so on a tile where one is missing. The
// same results and files give the same text.
std::string reviewPageHtml(const std::filesystem::path& outDir,
                           const std::vector<RecordingResult>& results);

// A path relative to OUT as a URL path: every byte but letters, digits, '-', '.', '_', '~' and
// '/' percent-encoded.
std::string urlPath(const std::string& path);

// `text` with &, <, >, " and ' replaced by character references.
std::string htmlEscape(const std::string& text);

// The scan's identity for the browser's memory of marks: a hash of the recordings and their
// detections, so that marks stay with the detections they were made on.
std::string scanIdentity(const std::vector<RecordingResult>& results);

// Browsers can play these excerpt files: .wav, .wave, .flac, .ogg, .oga, .opus and .mp3.
bool browserPlays(const std::filesystem::path& file);

}  // namespace k9scan
