/*
 * Implements the input-port and plain-pointer forms of the ring read and store declared in the
 * header. Each tries a fast path when rows are laid out as runs and the ring state is in range,
 * copying whole rows with copyForward, and otherwise hands off to the template forms, which handle
 * every layout element by element. Defining KESTREL9_LITERAL compiles out the fast paths, so only
 * the template forms run.
 */
#include "blocks/frame_ring.h"

void readRingThenFrame(double* out, int32_t outputRows, const double* ring, int32_t head,
                       int32_t ringRows, const InputPort& port, int32_t frameRows, int32_t channels,
                       bool channelMajor) {
#if !defined(KESTREL9_LITERAL)
    if (rowsAreRuns(channels, channelMajor) && ringRows > 0 && head >= 0 && head < ringRows) {
        // Ring rows from head to the end of the ring, then from its start.
        const int32_t keptRows = ringRows < outputRows ? ringRows : outputRows;
        if (keptRows > 0) {
            const int32_t first = keptRows < ringRows - head ? keptRows : ringRows - head;
            copyForward(out, ring + head * channels, first * channels);
            copyForward(out + first * channels, ring, (keptRows - first) * channels);
        }
        // Negative when outputRows < ringRows; copyForward and the loop then write nothing, so the
        // output holds only kept ring rows.
        const int32_t newCount = (outputRows - ringRows) * channels;
        double* newRows = out + ringRows * channels;
        if (port.source != nullptr) {
            copyForward(newRows, port.source, newCount);
        } else {
            for (int32_t k = 0; k < newCount; ++k) {
                newRows[k] = *port.signalPtrs[k];
            }
        }
        return;
    }
#endif
    withInput(port, [&](auto frame) {
        readRingThenFrame(out, outputRows, ring, head, ringRows, frame, frameRows, channels,
                          channelMajor);
    });
}

void storeFrameInRing(double* ring, int32_t* head, const double* frame, int32_t frameRows,
                      int32_t ringRows, int32_t channels, bool channelMajor) {
#if !defined(KESTREL9_LITERAL)
    const int32_t start = *head;
    if (rowsAreRuns(channels, channelMajor) && frameRows >= 0 &&
        (ringRows <= frameRows || (start >= 0 && start < ringRows))) {
        // The head is reset here whatever its old value, which is why the condition above accepts
        // an out-of-range head in this case.
        if (ringRows <= frameRows) {
            *head = 0;
            if (ringRows > 0) {
                copyForward(ring, frame + (frameRows - ringRows) * channels, ringRows * channels);
            }
            return;
        }
        // Rows from head to the end of the ring, then from its start.
        const int32_t first = frameRows < ringRows - start ? frameRows : ringRows - start;
        copyForward(ring + start * channels, frame, first * channels);
        copyForward(ring, frame + first * channels, (frameRows - first) * channels);
        *head = frameRows > 0 ? (start + frameRows) % ringRows : start;
        return;
    }
#endif
    storeFrameInRing(ring, head, ElementRun{frame}, frameRows, ringRows, channels, channelMajor);
}

void storeFrameInRing(double* ring, int32_t* head, const InputPort& port, int32_t frameRows,
                      int32_t ringRows, int32_t channels, bool channelMajor) {
#if !defined(KESTREL9_LITERAL)
    if (port.source != nullptr) {
        storeFrameInRing(ring, head, port.source, frameRows, ringRows, channels, channelMajor);
        return;
    }
#endif
    withInput(port, [&](auto frame) {
        storeFrameInRing(ring, head, frame, frameRows, ringRows, channels, channelMajor);
    });
}
