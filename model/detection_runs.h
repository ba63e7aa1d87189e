// Follows the runs of the model's `detection` signal for the detection record: a run of which no
// sample passed the overload guard (`clipTrigger` 0 throughout) is recorded as held back, cut as
// the Clip & Save block would have cut its clip. Runs that passed are recorded by the block
// itself when it saves them.
#pragma once

#include <cstdint>

// Forgets any open run and starts counting frames from 0 (at the start of a run of the model).
void resetDetectionRuns();

// Takes the next frame of detection [frameSize] and clipTrigger [frameSize], whose clips are
// cut from buffers of bufferSize samples; records each held-back run that ended in it. False when
// the record could not be written.
bool followDetectionRuns(const double* detection, const double* clipTrigger, int32_t frameSize,
                         int32_t bufferSize);
