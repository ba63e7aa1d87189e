// Test support for the event output blocks: a fixed calendar clock, a time-zone override and
// file reading.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "support/temp_root.h"

namespace eventHarness {

// Replaces the host clock by a fixed time (seconds since 1970 UTC) for its lifetime.
class FixedClock {
public:
    explicit FixedClock(int64_t secondsSinceEpoch);
    ~FixedClock();
    FixedClock(const FixedClock&) = delete;
    FixedClock& operator=(const FixedClock&) = delete;
};

// Sets TZ (and calls tzset) for its lifetime.
class ScopedTimeZone {
public:
    explicit ScopedTimeZone(const char* zone);
    ~ScopedTimeZone();
    ScopedTimeZone(const ScopedTimeZone&) = delete;
    ScopedTimeZone& operator=(const ScopedTimeZone&) = delete;

private:
    std::optional<k9test::ScopedEnv> zone_;
};

// 14:07:09 UTC on Tuesday 5 March 2024.
constexpr int64_t tuesdayMarch5th2024 = 1709647629;

std::vector<uint8_t> readBytes(const std::string& hostPath);
std::string readText(const std::string& hostPath);
bool hostPathExists(const std::string& hostPath);
// The host path the host file layer maps a model path to ("" when it cannot be mapped).
std::string hostMapped(const char* modelPath);

}  // namespace eventHarness
