/*
 * Dispatches a block's method slots to whichever calling interface its type fills, and checks the
 * slice sizes a type declares against the ones the model gives. It reads numeric and text
 * parameters with fixed rounding rules: paramInt rounds paramReal, which reads the first element
 * of paramValue. It also records which inputs are consecutive runs, which resolveInputSources does
 * through consecutiveElements once the input references are wired.
 */
#include "model/block.h"

#include <cmath>
#include <cstdint>
#include <cstdio>

// The single-vector slot wins when both are filled; with neither filled, nothing is called.
void callInitConditions(BlockRecord* block) {
    if (block->methods.vectorInitConditions != nullptr) {
        block->methods.vectorInitConditions(block->stateVector, block);
    } else if (block->methods.initConditions != nullptr) {
        block->methods.initConditions(block);
    }
}

// Same precedence as callInitConditions: vectorOutputs first, then outputs, else no call.
void callOutputs(BlockRecord* block, int32_t taskIndex) {
    if (block->methods.vectorOutputs != nullptr) {
        block->methods.vectorOutputs(block->outputVector, block->stateVector,
                                     block->inputElementPtrs, block, taskIndex);
    } else if (block->methods.outputs != nullptr) {
        block->methods.outputs(block, taskIndex);
    }
}

const char* sliceSizeMismatch(const BlockRecord* block, const SliceSizes& given) {
    // Static, so the returned pointer stays valid after return; snprintf cuts the message to 255
    // characters.
    static char message[256];
    const struct {
        const char* what;
        int32_t declared;
        int32_t given;
    } slices[] = {
        {"numDiscStates", block->numDiscStates, given.discStates},
        {"numRWork", block->numRWork, given.rWork},
        {"numIWork", block->numIWork, given.iWork},
        {"numPWork", block->numPWork, given.pWork},
    };
    // Checked in table order, so only the first mismatching slice is reported.
    for (const auto& slice : slices) {
        if (slice.declared != slice.given) {
            std::snprintf(message, sizeof message,
                          "%s: its type declares %s = %ld, the model gives it %ld",
                          block->path != nullptr ? block->path : "a block", slice.what,
                          static_cast<long>(slice.declared), static_cast<long>(slice.given));
            return message;
        }
    }
    return nullptr;
}

namespace {

// Truncation toward zero to a 32-bit signed integer; NaN and out-of-range values give INT32_MIN,
// the value the x86 conversion produces, rather than undefined behaviour.
int32_t truncToInt32(double x) {
    // NaN fails both comparisons, so the negation sends it here too; the bounds are exclusive, and
    // -2147483648.9 still truncates to INT32_MIN through the cast.
    if (!(x > -2147483649.0 && x < 2147483648.0)) {
        return INT32_MIN;
    }
    return static_cast<int32_t>(x);
}

}  // namespace

int32_t roundToInt32(double x) {
    // Halves round upward: 2.5 gives floor(3.0) = 3, and -2.5 gives floor(-2.0) = -2.
    return truncToInt32(std::floor(x + 0.5));
}

const ParamValue* paramValue(const BlockRecord* block, int32_t index) {
    return block->params[index - 1];
}

double paramReal(const BlockRecord* block, int32_t index) {
    return paramValue(block, index)->data[0];
}

int32_t paramInt(const BlockRecord* block, int32_t index) {
    return roundToInt32(paramReal(block, index));
}

bool paramFlag(const BlockRecord* block, int32_t index) {
    return paramReal(block, index) != 0.0;
}

int32_t textParamToString(const ParamValue* param, char* buffer, int32_t capacity) {
    if (capacity <= 0) {
        return 1;
    }
    // trunc(cols) x trunc(rows) characters, computed without overflow for absurd sizes.
    const double cols = std::trunc(param->cols);
    const double rows = std::trunc(param->rows);
    const double n = (cols > 0.0 && rows > 0.0) ? cols * rows : 0.0;
    int32_t count = 0;
    int32_t cut = 0;
    // Example: a 2 x 3 parameter (n = 6) with capacity 6 copies 5 characters and reports a cut;
    // with capacity 7 it copies all 6.
    if (n >= static_cast<double>(capacity)) {
        count = capacity - 1;
        cut = 1;
    } else {
        count = static_cast<int32_t>(n);
    }
    for (int32_t i = 0; i < count; ++i) {
        // Element plus 0.5, truncated, kept in 8 bits.
        const int32_t code = truncToInt32(param->data[i] + 0.5);
        // Only the low 8 bits are kept: 300.0 becomes 300 & 0xFF = 44.
        buffer[i] = static_cast<char>(static_cast<uint8_t>(code & 0xFF));
    }
    // count never exceeds capacity - 1, so the terminator stays inside the buffer.
    buffer[count] = '\0';
    return cut;
}

const double* consecutiveElements(const double* const* refs, int32_t width) {
    if (refs == nullptr || width < 1) {
        return nullptr;
    }
    const double* start = refs[0];
    for (int32_t k = 1; k < width; ++k) {
        if (refs[k] != start + k) {
            return nullptr;
        }
    }
    return start;
}

void resolveInputSources(BlockRecord* block) {
#if defined(KESTREL9_LITERAL)
    // The literal build reads every input through its references.
    (void)block;
#else
    // A single-vector record is recognised by its element references. Width 5 gives halves of 2
    // with the last element in neither, and width 1 leaves both halves null.
    if (block->inputElementPtrs != nullptr) {
        const int32_t half = block->numInputPorts / 2;
        for (int32_t h = 0; h < 2; ++h) {
            block->inputHalves[h] =
                half > 0 ? consecutiveElements(block->inputElementPtrs + h * half, half) : nullptr;
        }
        return;
    }
    if (block->inputPorts == nullptr) {
        return;
    }
    for (int32_t p = 0; p < block->numInputPorts; ++p) {
        InputPort& port = block->inputPorts[p];
        port.source = consecutiveElements(port.signalPtrs, port.width);
    }
#endif
}
