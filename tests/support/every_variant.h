// Runs a test body once with each instruction-set variant of the vector functions that this
// build contains and this processor can run, then restores the widest.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>

#include "model/vector_variants.h"

template <typename Body>
void forEachVectorVariant(Body body) {
    const int32_t count = availableVectorVariantCount();
    for (int32_t v = 0; v < count; ++v) {
        const char* name = vectorVariantName(static_cast<VectorVariant>(v));
        ASSERT_TRUE(selectVectorVariant(name));
        SCOPED_TRACE(name);
        body();
    }
    selectVectorVariant(vectorVariantName(static_cast<VectorVariant>(count - 1)));
}
