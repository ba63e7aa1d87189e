// Runs arbitrary bytes through the wave input the way the model does, checking what must hold
// whatever the bytes: the libFuzzer target and the replay test of its inputs share it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace waveProbe {

// Writes `bytes` to the host file `path` (under 100 characters), then
//  - runs a From Wave File instance over it, once as the model configures it (8192-sample mono
//    frames) and once with short stereo frames: start, frames until the data is used up and two
//    more (at most 64), terminate;
//  - walks every chunk of the file with the RIFF reader, entering forms and reading a little of
//    each chunk.
// Returns "" when everything held, else what did not: a failed start or read that left a slot
// set, a sample outside [-1, 1), a slot left after terminate.
std::string probeWaveInput(const uint8_t* bytes, std::size_t size, const std::string& path);

}  // namespace waveProbe
