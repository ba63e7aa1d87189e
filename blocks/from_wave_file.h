// From Wave File block type: reads a PCM wave file frame by frame.
#pragma once

#include <cstdint>

#include "model/block.h"

// Installs the type's functions in the method slots of `block`.
void registerFromWaveFile(BlockRecord* block);

// The block's work slots, by name.
namespace fromWaveFile {

// Integer work, iWork [intSlotCount].
inline constexpr int32_t framesRead = 0;     // sample frames delivered so far
inline constexpr int32_t dataFrames = 1;     // data chunk size / blockAlign
inline constexpr int32_t bitsPerSample = 2;  // from the format record, as are the next three
inline constexpr int32_t fileRate = 3;
inline constexpr int32_t fileChannels = 4;
inline constexpr int32_t blockAlign = 5;
inline constexpr int32_t inRiff = 6;  // 1 while inside the RIFF form
inline constexpr int32_t inData = 7;  // 1 while inside the data chunk
inline constexpr int32_t intSlotCount = 8;

// Pointer work, pWork [pointerSlotCount]; each owned by the block and null while closed.
inline constexpr int32_t frameBuffer = 0;  // the raw bytes of one frame [frameSize x blockAlign]
inline constexpr int32_t mmioHandle = 1;   // the open RiffFile (riff/riff.h)
inline constexpr int32_t filePath = 2;     // the file name, NUL-terminated
inline constexpr int32_t dataChunk = 3;    // the RiffChunk of the data chunk
inline constexpr int32_t riffChunk = 4;    // the RiffChunk of the RIFF form
inline constexpr int32_t pointerSlotCount = 5;

}  // namespace fromWaveFile
