// FIFO block type: the latest frames of a stream as one longer, overlapping frame.
#pragma once

#include "model/block.h"

// Installs the type's functions in the method slots of `block`.
void registerFifo(BlockRecord* block);

// For a pass that reads a FIFO's output where it comes from instead of calling its outputs: the
// N = O - F rows kept from earlier frames by a one-channel instance with 0 < N <= F, oldest first
// in ring [N] (they are output rows 0 .. N - 1; the current frame follows). *length receives N.
// Null for other shapes.
const double* fifoKeptRows(const BlockRecord* block, int32_t* length);

// For a step that knows when a FIFO's update would store values its ring holds already: the
// ring rows [F] in which the next update of a one-channel instance with N > F stores the frame,
// when they are consecutive; null otherwise.
double* fifoRowsStoredNext(BlockRecord* block);

// The update with the input frame read from frame [F x C] (laid out as the input) instead of
// the input port, for a step that holds the input's values there too.
void fifoUpdateFrom(BlockRecord* block, const double* frame);

// The update of a step whose frame equals the rows fifoRowsStoredNext gives (or that has
// stored the frame there itself): the head moves on as the update moves it, and nothing is
// copied.
void fifoUpdateWithoutCopy(BlockRecord* block);
