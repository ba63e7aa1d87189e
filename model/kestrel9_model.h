// The kestrel9 model: 19 block instances, the signals that wire them, the model's own
// arithmetic between them, and its entry for the run-time shell.
#pragma once

#include <cstdint>

#include "model/band_filter.h"
#include "model/block.h"
#include "shell/model_entry.h"

// Name and width of every signal, in signal-area order.
#define KESTREL9_SIGNALS(X)     \
    X(gapLimitSig, 1)           \
    X(sampleCount, 8192)        \
    X(clockSeconds, 8192)       \
    X(waveFrame, 8192)          \
    X(selectFlagSig, 1)         \
    X(selectFlagIsZero, 1)      \
    X(channelFrame, 8192)       \
    X(filterWindow, 16384)      \
    X(windowSpectrum, 32768)    \
    X(filterSpectrumSig, 32768) \
    X(prodReRe, 16384)          \
    X(prodImIm, 16384)          \
    X(filteredRe, 16384)        \
    X(prodImRe, 16384)          \
    X(prodReIm, 16384)          \
    X(filteredIm, 16384)        \
    X(filteredWindow, 32768)    \
    X(energy, 8192)             \
    X(envelope, 8192)           \
    X(envelopeDelayed, 8192)    \
    X(fallRatio, 8192)          \
    X(ratioThresholdSig, 1)     \
    X(fallDetected, 8192)       \
    X(holdOffCount, 8192)       \
    X(countThresholdSig, 1)     \
    X(holdOffActive, 8192)      \
    X(peakReset, 8192)          \
    X(riseRatio, 8192)          \
    X(riseDetected, 8192)       \
    X(peakPulse, 8192)          \
    X(extendedPulse, 8192)      \
    X(extendThresholdSig, 1)    \
    X(detection, 8192)          \
    X(detectionDelayed, 8192)   \
    X(notDelayed, 8192)         \
    X(detectionEdge, 8192)      \
    X(edgeTime, 8192)           \
    X(sinceEdge, 8192)          \
    X(gapElapsed, 8192)         \
    X(clipTrigger, 8192)        \
    X(envelopeSum, 1)           \
    X(hourFrame, 9690)          \
    X(hourSum, 1)               \
    X(meanPower, 1)             \
    X(log10Power, 1)            \
    X(levelDb, 1)               \
    X(waveDelayed, 8192)        \
    X(audioWindow, 32768)       \
    X(triggerWindow, 32768)     \
    X(stopFileFlag, 1)

enum class SignalId : int32_t {
#define KESTREL9_SIGNAL_ID(name, width) name,
    KESTREL9_SIGNALS(KESTREL9_SIGNAL_ID)
#undef KESTREL9_SIGNAL_ID
        none,
};

inline constexpr int32_t signalCount = static_cast<int32_t>(SignalId::none);

inline constexpr int32_t signalWidths[signalCount] = {
#define KESTREL9_SIGNAL_WIDTH(name, width) width,
    KESTREL9_SIGNALS(KESTREL9_SIGNAL_WIDTH)
#undef KESTREL9_SIGNAL_WIDTH
};

// Start of each signal in the signal area [signalCount].
constexpr int32_t signalOffset(SignalId id) {
    int32_t offset = 0;
    for (int32_t i = 0; i < static_cast<int32_t>(id); ++i) {
        offset += signalWidths[i];
    }
    return offset;
}

inline constexpr int32_t signalAreaSize = signalOffset(SignalId::none);
inline constexpr int32_t discStateAreaSize = 62808;
inline constexpr int32_t blockRealWorkSize = 5;
inline constexpr int32_t hourRingSize = 19380;
inline constexpr int32_t hourFrameLength = 9690;
inline constexpr int32_t realWorkAreaSize = blockRealWorkSize + hourRingSize;
inline constexpr int32_t intWorkAreaSize = 18;
inline constexpr int32_t blockPointerWorkSize = 5;
// The hourly ring's read and write positions follow the blocks' pointer slots.
inline constexpr int32_t hourReadSlot = blockPointerWorkSize;
inline constexpr int32_t hourWriteSlot = blockPointerWorkSize + 1;
inline constexpr int32_t pointerWorkAreaSize = blockPointerWorkSize + 2;
inline constexpr int32_t modeCount = 2;

// The model's block instances by name, in registration order: instance i is root children[i].
enum class Instance : int32_t {
    deinterleave,    // Select Channel: waveFrame -> channelFrame
    digitalClock,    // Counter: sampleCount
    fromWaveFile,    // waveFrame
    filterFifo,      // FIFO: channelFrame -> filterWindow
    realFft,         // filterWindow -> windowSpectrum
    realIfft,        // filteredRe, filteredIm -> filteredWindow
    integrate,       // energy -> envelope
    envelopeDelay,   // Delay of 441 samples: envelope -> envelopeDelayed
    holdOffCounter,  // Counter: holdOffCount
    flipFlop,        // Pulse Limited Flip Flop: peakReset, riseDetected -> peakPulse
    pulseExtend,     // Counter: peakPulse -> extendedPulse
    edgeDelay,       // Delay of 1 sample: detection -> detectionDelayed
    shiftRegister,   // Gated Shift Register: clockSeconds, detectionEdge -> edgeTime
    toLogFile,       // levelDb
    audioDelay,      // Delay of 3000 samples: waveFrame -> waveDelayed
    audioFifo,       // FIFO: waveDelayed -> audioWindow
    triggerFifo,     // FIFO: clipTrigger -> triggerWindow
    clipSave,        // audioWindow, triggerWindow
    fileExist,       // stopFileFlag
    count,
};

inline constexpr int32_t modelBlockCount = static_cast<int32_t>(Instance::count);
static_assert(modelBlockCount == 19);

// The record of a named instance of the registered model.
inline BlockRecord* instanceOf(const ModelRecord* root, Instance instance) {
    return root->children[static_cast<int32_t>(instance)];
}
static_assert(signalAreaSize == 493030);

// Every signal of the model, each one contiguous array in the signal area.
struct ModelSignals {
#define KESTREL9_SIGNAL_FIELD(name, width) double* name;
    KESTREL9_SIGNALS(KESTREL9_SIGNAL_FIELD)
#undef KESTREL9_SIGNAL_FIELD
};

// Values of the model's constants.
inline constexpr double gapLimitValue = 20.0;
// One unit in the last place above the double nearest to 1/22050.
inline constexpr double clockGainValue = 4.53514739229025e-05;
inline constexpr double selectFlagValue = 0.0;
inline constexpr double ratioThresholdValue = 2.0;
inline constexpr double countThresholdValue = 0.0;
inline constexpr double extendThresholdValue = 0.0;
inline constexpr double hourInitialValue = 0.0;
// Two units in the last place below the double nearest to 1/(9690 x 8192).
inline constexpr double powerGainValue = 1.259755546955624e-08;
inline constexpr double dbGainValue = 10.0;
// The audio under a clip lies this many samples before its trigger samples (the audioDelay
// instance), and Clip & Save cuts clips from buffers of this many samples (its parameter 2).
inline constexpr int32_t clipAudioDelay = 3000;
inline constexpr int32_t clipBufferLength = 32768;
// Periods of rates 0, 1 and 2 in seconds.
inline constexpr double ratePeriods[3] = {0.3715192743764172, 1.114557823129252, 3600.021768707483};

// The model's constants as kept at the start of its parameter area; the signals named ...Sig
// copy them in every step.
struct ModelConstants {
    double gapLimit;
    double clockGain;
    double selectFlag;
    double ratioThreshold;
    double countThreshold;
    double extendThreshold;
    double hourInitial;
    double powerGain;
    double dbGain;
    double filterSpectrum[filterSpectrumLength];  // computed by registerModel
};

// Builds the root record, ModelInfo, the areas and the 19 block records; zero-fills everything
// first and computes the stored filter spectrum. Returns the root. An instance whose type
// declares other state or work sizes than its slices leaves the root's errorStatus naming it.
ModelRecord* registerModel();
// Root counts: states, rates, modes, work sizes.
void setRootSizes(ModelRecord* root);
// Root sampleTimes [3] and offsetTimes [3].
void setRootSampleTimes(ModelRecord* root);
// Initial conditions, the hourly ring, the From Wave File start and the constant signals.
void startModel(ModelRecord* root);
// Outputs pass: the blocks' outputs in model order and the arithmetic between them.
void modelOutputs(ModelRecord* root, int32_t taskIndex);
// Update pass: the blocks' updates in model order and the stop test.
void modelUpdate(ModelRecord* root, int32_t taskIndex);

// On: every step stores every signal of the model. Off (the default): the optimised build's
// lean step stores only the signals that a block, the hourly level, the clip writer or the
// detection record reads, with the same values; the others keep what they last held. The
// literal build always stores every signal, and so does a run with signal logging configured.
void setModelStoresEverySignal(bool on);
// True when the steps store every signal (asked for, a logged run, or the literal build).
bool modelStoresEverySignal();

// Makes the lean step forget what it knows of the signals and states that earlier steps left
// (signals held at 0.0, ring rows of 0.0), as a new run must, and takes the full step when the
// root's signal log has a variable (started before the model); startModel calls it.
void resetLeanStep(const ModelRecord* root);

// The signals of the registered model (valid after registerModel).
const ModelSignals& modelSignals();
// The constants in the parameter area (the spectrum is valid after registerModel).
const ModelConstants& modelConstants();
// The hourly ring [19380] in the real work area.
double* modelHourRing();

// The model's entry for the shell; executionOrder is 1, 2, 0, 3, 4, ..., 18.
extern const ModelEntry kestrel9Model;
