/*
 * Picks which build of the vectorised functions runs. The first query detects, once, how many of
 * baseline, avx2 and avx512 the processor supports, and makes the widest of them active;
 * selectVectorVariant can then switch by name to any of those.
 */
#include "model/vector_variants.h"

#include <cstring>

namespace {

constexpr const char* variantNames[] = {"baseline", "avx2", "avx512"};

int32_t availableCount = 0;
VectorVariant active = VectorVariant::baseline;

// Finds what the processor has, once, and starts with the widest.
void detect() {
    // A count of zero means detection has not run yet; afterwards the count is at least 1, since
    // the baseline always runs.
    if (availableCount != 0) {
        return;
    }
    availableCount = 1;
#if defined(__x86_64__) && defined(__GNUC__)
    __builtin_cpu_init();
    if (__builtin_cpu_supports("avx2")) {
        availableCount = 2;
        if (__builtin_cpu_supports("avx512f")) {
            availableCount = 3;
        }
    }
#endif
    // The enum values follow the order of variantNames, so a count of 3 selects avx512 and a count
    // of 1 selects the baseline.
    active = static_cast<VectorVariant>(availableCount - 1);
}

}  // namespace

int32_t availableVectorVariantCount() {
    detect();
    return availableCount;
}

VectorVariant activeVectorVariant() {
    detect();
    return active;
}

const char* vectorVariantName(VectorVariant variant) {
    return variantNames[static_cast<int32_t>(variant)];
}

bool selectVectorVariant(const char* name) {
    detect();
    // Only the first availableCount names are searched, so "avx512" is refused on a processor that
    // has avx2 alone.
    for (int32_t i = 0; i < availableCount; ++i) {
        if (std::strcmp(variantNames[i], name) == 0) {
            active = static_cast<VectorVariant>(i);
            return true;
        }
    }
    return false;
}
