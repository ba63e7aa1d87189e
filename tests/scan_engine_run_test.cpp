// Reading back what the engine wrote: its hourly levels.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "scan/engine_run.h"

namespace {

constexpr int64_t hourSamples = int64_t{9690} * 8192;

TEST(ScanEngineRun, HourlyLevelsAreThoseOfHoursThatEndWithinTheInput) {
    // The engine runs on past the input, over silence, so that a call at its very end is saved;
    // an hour it finishes there holds silence that is not in the recording.
    const std::string log =
        "Tue Mar 05 14:07:09 2024 -1.#INF00000000000e+000 \n"
        "Tue Mar 05 14:07:17 2024 -4.250000000000000e+001 \n"
        "Tue Mar 05 14:07:25 2024 -1.#INF00000000000e+000 \n";
    struct Case {
        int64_t samples;
        std::vector<int64_t> ends;
    };
    const Case cases[] = {
        {hourSamples - 22050, {}},  // a second short of an hour
        {hourSamples, {hourSamples}},
        {2 * hourSamples - 1, {hourSamples}},
        {2 * hourSamples, {hourSamples, 2 * hourSamples}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.samples);
        const std::vector<k9scan::Level> levels = k9scan::levelsFromLog(log, c.samples);
        ASSERT_EQ(levels.size(), c.ends.size());
        for (size_t i = 0; i < levels.size(); ++i) {
            EXPECT_EQ(levels[i].endSample, c.ends[i]);
        }
        if (levels.size() == 2) {
            EXPECT_EQ(levels[0].levelDb, -42.5);
            EXPECT_TRUE(std::isinf(levels[1].levelDb) && levels[1].levelDb < 0);
        }
    }
}

}  // namespace
