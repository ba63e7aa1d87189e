/*
 * Test helpers for the event output blocks. FixedClock pins the host clock to a second count held
 * in one file-level variable. ScopedTimeZone switches TZ for a scope. The remaining functions read
 * host files, test whether they exist, and map model paths to host paths.
 */
#include "support/event_harness.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "platform/host_clock.h"
#include "platform/host_fs.h"

namespace eventHarness {

namespace {

// Shared by every FixedClock, because fixedNow is a plain function with no captured state. With
// two clocks alive, the later time wins, and the first one destroyed clears the clock for both.
int64_t fixedSeconds = 0;

// The fixed clock source.
int64_t fixedNow() {
    return fixedSeconds;
}

}  // namespace

FixedClock::FixedClock(int64_t secondsSinceEpoch) {
    fixedSeconds = secondsSinceEpoch;
    hostSetClock(fixedNow);
}

FixedClock::~FixedClock() {
    hostSetClock(nullptr);
}

ScopedTimeZone::ScopedTimeZone(const char* zone) {
    zone_.emplace("TZ", zone);
    // tzset makes the C library re-read TZ, so later local-time conversions use the new zone.
    tzset();
}

ScopedTimeZone::~ScopedTimeZone() {
    zone_.reset();  // the old TZ back before tzset reads it
    tzset();
}

std::vector<uint8_t> readBytes(const std::string& hostPath) {
    std::ifstream in(hostPath, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in),
                                std::istreambuf_iterator<char>());
}

std::string readText(const std::string& hostPath) {
    std::ifstream in(hostPath, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool hostPathExists(const std::string& hostPath) {
    std::error_code ignored;
    return std::filesystem::exists(hostPath, ignored);
}

std::string hostMapped(const char* modelPath) {
    char mapped[4096];
    // The mapping is written into a 4096-byte buffer; a false return from hostMapPath yields "".
    return hostMapPath(modelPath, mapped, sizeof mapped) ? std::string(mapped) : std::string();
}

}  // namespace eventHarness
