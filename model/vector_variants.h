// Functions built for several instruction sets, the one in use chosen at run time: the baseline,
// avx2 and avx512f on x86-64 (the baseline alone elsewhere). The widest set the processor has is
// used unless a test picks another, so that every variant can be compared with the literal code.
// Only for loops whose every element is computed on its own: vector lanes then apply the same
// IEEE operations, in the same order, as the scalar code.
#pragma once

#include <cstdint>

enum class VectorVariant : int32_t { baseline, avx2, avx512 };

// Number of variants this processor can run: the first that many of VectorVariant.
int32_t availableVectorVariantCount();
// The variant in use.
VectorVariant activeVectorVariant();
// "baseline", "avx2" or "avx512".
const char* vectorVariantName(VectorVariant variant);
// Makes the named available variant the one in use; false (and no change) when there is none.
bool selectVectorVariant(const char* name);

// Defines `ret name params` to call the variant in use of `name##Body args`, where nameBody is
// an always_inline function holding the loop; each variant's wrapper compiles it for its own
// instruction set with its loops vectorised whatever their trip count.
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__)
#define KESTREL9_VECTOR_OPTIMIZE optimize("vect-cost-model=dynamic"),
#else
#define KESTREL9_VECTOR_OPTIMIZE
#endif
#if defined(__x86_64__) && defined(__GNUC__)
#define KESTREL9_VECTOR_FUNCTION(ret, name, params, args)                                 \
    __attribute__((KESTREL9_VECTOR_OPTIMIZE noinline)) static ret name##Baseline params { \
        return name##Body args;                                                           \
    }                                                                                     \
    __attribute__((KESTREL9_VECTOR_OPTIMIZE target("avx2"),                               \
                   noinline)) static ret name##Avx2 params {                              \
        return name##Body args;                                                           \
    }                                                                                     \
    __attribute__((KESTREL9_VECTOR_OPTIMIZE target("avx512f"),                            \
                   noinline)) static ret name##Avx512 params {                            \
        return name##Body args;                                                           \
    }                                                                                     \
    ret name params {                                                                     \
        switch (activeVectorVariant()) {                                                  \
        case VectorVariant::avx512:                                                       \
            return name##Avx512 args;                                                     \
        case VectorVariant::avx2:                                                         \
            return name##Avx2 args;                                                       \
        default:                                                                          \
            return name##Baseline args;                                                   \
        }                                                                                 \
    }
#else
#define KESTREL9_VECTOR_FUNCTION(ret, name, params, args) \
    ret name params {                                     \
        return name##Body args;                           \
    }
#endif
