// The kestrel9 model's outputs and update passes: the blocks' methods in model order and the
// model's own arithmetic between them, every operation rounded to double in the stated order.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <initializer_list>

#include "logging/detection_log.h"
#include "logging/signal_log.h"
#include "model/block.h"
#include "model/detection_runs.h"
#include "model/kestrel9_model.h"
#include "model/literal_arithmetic.h"
#include "model/step_kernels.h"
#include "shell/nonfinite.h"

#if !defined(KESTREL9_LITERAL)
#include "blocks/counter.h"
#include "blocks/deinterleave.h"
#include "blocks/delay.h"
#include "blocks/fft_engine.h"
#include "blocks/fifo.h"
#include "blocks/integrate.h"
#endif

namespace {

constexpr int32_t frame = 8192;
constexpr int32_t bins = filterSpectrumBins;

#if !defined(KESTREL9_LITERAL)
bool everySignalAsked = false;  // setModelStoresEverySignal
bool runIsLogged = false;       // signal logging configured for the run being started
// Off: the lean step, which stores only the signals that a block, the hourly level, the clip
// writer or the detection record reads. On when asked for, or when a signal log may observe any
// signal or state.
bool storeEverySignal = false;
#endif

// Rate r hits in a major step in which its task's sample hit is set.
bool rateHits(const ModelRecord* root, int32_t rate) {
    const ModelInfo* info = root->info;
    return info->simTimeStep == 1 && info->sampleHits[root->sampleTimeTaskIds[rate]] != 0;
}

// Calls the outputs slot of the instance in its interface (an empty slot is skipped).
void outputsOf(ModelRecord* root, Instance instance, int32_t taskIndex) {
    callOutputs(instanceOf(root, instance), taskIndex);
}

// Calls the update slot of the instance when it is set.
void updateOf(ModelRecord* root, Instance instance, int32_t taskIndex) {
    BlockRecord* block = instanceOf(root, instance);
    if (block->methods.update != nullptr) {
        block->methods.update(block, taskIndex);
    }
}

// One selector branch with mode word `mode`: an enable of 1 activates the branch and, in a
// base-rate step, runs its action; an enable of 0 deactivates an active branch.
template <typename Action>
void selectorBranch(int32_t& mode, bool rate0, bool condition, Action action) {
    const int32_t enable = rate0 ? (condition ? 1 : 0) : mode;
    if (enable == 1) {
        if (mode == 0) {
            mode = 1;
        }
        if (rate0) {
            action();
        }
    } else if (enable == 0 && mode == 1) {
        mode = 0;
    }
}

#if defined(KESTREL9_LITERAL)
// The detector chain of one base-rate step, one signal at a time: from the channel frame [8192]
// to clipTrigger [8192] and envelopeSum.
void detectorChain(ModelRecord* root, const ModelSignals& s, const ModelConstants& c,
                   int32_t taskIndex) {
    outputsOf(root, Instance::filterFifo, taskIndex);
    outputsOf(root, Instance::realFft, taskIndex);
    std::memcpy(s.filterSpectrumSig, c.filterSpectrum, sizeof(double) * filterSpectrumLength);
    literal::spectrumProduct(bins, s.filterSpectrumSig, s.windowSpectrum, s.prodReRe, s.prodImIm,
                             s.filteredRe, s.prodImRe, s.prodReIm, s.filteredIm);
    outputsOf(root, Instance::realIfft, taskIndex);
    literal::square(frame, s.filteredWindow + frame, s.energy);
    outputsOf(root, Instance::integrate, taskIndex);
    outputsOf(root, Instance::envelopeDelay, taskIndex);
    literal::reciprocalTimes(frame, s.envelope, s.envelopeDelayed, s.fallRatio);
    s.ratioThresholdSig[0] = c.ratioThreshold;
    literal::greaterThan(frame, s.fallRatio, s.ratioThresholdSig[0], s.fallDetected);
    outputsOf(root, Instance::holdOffCounter, taskIndex);
    s.countThresholdSig[0] = c.countThreshold;
    literal::greaterThan(frame, s.holdOffCount, s.countThresholdSig[0], s.holdOffActive);
    literal::logicalOr(frame, s.fallDetected, s.holdOffActive, s.peakReset);
    literal::quotient(frame, s.envelope, s.envelopeDelayed, s.riseRatio);
    literal::greaterThan(frame, s.riseRatio, s.ratioThresholdSig[0], s.riseDetected);
    outputsOf(root, Instance::flipFlop, taskIndex);
    outputsOf(root, Instance::pulseExtend, taskIndex);
    s.extendThresholdSig[0] = c.extendThreshold;
    literal::greaterThan(frame, s.extendedPulse, s.extendThresholdSig[0], s.detection);
    outputsOf(root, Instance::edgeDelay, taskIndex);
    literal::isZero(frame, s.detectionDelayed, s.notDelayed);
    literal::logicalAnd(frame, s.detection, s.notDelayed, s.detectionEdge);
    outputsOf(root, Instance::shiftRegister, taskIndex);
    literal::difference(frame, s.clockSeconds, s.edgeTime, s.sinceEdge);
    literal::greaterThan(frame, s.sinceEdge, s.gapLimitSig[0], s.gapElapsed);
    literal::logicalAnd(frame, s.detection, s.gapElapsed, s.clipTrigger);
    s.envelopeSum[0] = literal::sumInOrder(frame, s.envelope);
}
#else
// The detector chain of one base-rate step, its arithmetic in fused vector passes: from the
// channel frame [8192] to clipTrigger [8192] and envelopeSum.
void detectorChain(ModelRecord* root, const ModelSignals& s, const ModelConstants& c,
                   int32_t taskIndex) {
    outputsOf(root, Instance::filterFifo, taskIndex);
    outputsOf(root, Instance::realFft, taskIndex);
    // The constant spectrum is rewritten into its signal by the product pass that reads it.
    stepKernels::filterProduct(bins, c.filterSpectrum, s.windowSpectrum, s.filterSpectrumSig,
                               s.prodReRe, s.prodImIm, s.filteredRe, s.prodImRe, s.prodReIm,
                               s.filteredIm);
    outputsOf(root, Instance::realIfft, taskIndex);
    stepKernels::square(frame, s.filteredWindow + frame, s.energy);
    outputsOf(root, Instance::integrate, taskIndex);
    outputsOf(root, Instance::envelopeDelay, taskIndex);
    s.ratioThresholdSig[0] = c.ratioThreshold;
    // The envelope's sum is added up in the same pass; it is stored where the chain ends.
    const double envelopeSum = stepKernels::fallTest(
        frame, s.envelope, s.envelopeDelayed, s.ratioThresholdSig[0], s.fallRatio, s.fallDetected);
    outputsOf(root, Instance::holdOffCounter, taskIndex);
    s.countThresholdSig[0] = c.countThreshold;
    stepKernels::riseTest(frame, s.holdOffCount, s.countThresholdSig[0], s.fallDetected, s.envelope,
                          s.envelopeDelayed, s.ratioThresholdSig[0], s.holdOffActive, s.peakReset,
                          s.riseRatio, s.riseDetected);
    outputsOf(root, Instance::flipFlop, taskIndex);
    outputsOf(root, Instance::pulseExtend, taskIndex);
    s.extendThresholdSig[0] = c.extendThreshold;
    stepKernels::greaterThan(frame, s.extendedPulse, s.extendThresholdSig[0], s.detection);
    outputsOf(root, Instance::edgeDelay, taskIndex);
    stepKernels::risingEdge(frame, s.detection, s.detectionDelayed, s.notDelayed, s.detectionEdge);
    outputsOf(root, Instance::shiftRegister, taskIndex);
    stepKernels::overloadGuard(frame, s.clockSeconds, s.edgeTime, s.gapLimitSig[0], s.detection,
                               s.sinceEdge, s.gapElapsed, s.clipTrigger);
    s.envelopeSum[0] = envelopeSum;
}

// True when detection, detectionEdge and clipTrigger hold 0.0 throughout, as a lean step without
// a detection leaves them; any other step clears it.
bool guardSignalsClear = false;

// True in a lean step whose Digital Clock has counted without writing sampleCount, so that
// sampleCount and clockSeconds are not yet this step's.
bool clockStale = false;

// In a lean step whose Deinterleave would only copy its input into channelFrame, that input
// (else null): channelFrame is read only by the window FIFO, whose kept rows the transform
// reads with this frame, and whose update takes it from here.
const double* channelSource = nullptr;

// The Digital Clock's outputs and clockSeconds [8192] from them.
void clockSignals(ModelRecord* root, const ModelSignals& s, const ModelConstants& c,
                  int32_t taskIndex) {
    outputsOf(root, Instance::digitalClock, taskIndex);
    stepKernels::scale(frame, c.clockGain, s.sampleCount, s.clockSeconds);
    clockStale = false;
}

// The lean detector chain: the same values of every signal it stores, from the channel frame
// [8192] to clipTrigger [8192] and envelopeSum. The Real FFT and Real IFFT instances keep no
// state; their transforms, the product and the square run as one kernel that stores no
// spectrum. The window FIFO (filterFifo) and the Delays of 441 and 1 samples (envelopeDelay,
// edgeDelay) are not asked for their outputs: the passes that would read them read the rows they
// keep and the frames they take in, and their updates store the frames as ever. The Integrate is
// run by the peak tests' loop, which leaves its sum where its outputs would. Of the peak
// detector's and the overload guard's signals only those read by a block or the detection record
// are stored (peakReset, riseDetected, detection, detectionEdge, clipTrigger); the constant
// signals the skipped passes would read are not rewritten. Returns whether any clipTrigger of
// the frame is on.
bool leanDetectorChain(ModelRecord* root, const ModelSignals& s, const ModelConstants& c,
                       int32_t taskIndex) {
    int32_t keptRows = 0;
    const double* olderHalf = fifoKeptRows(instanceOf(root, Instance::filterFifo), &keptRows);
    if (olderHalf == nullptr || keptRows != frame) {
        outputsOf(root, Instance::filterFifo, taskIndex);
        olderHalf = s.filterWindow;
    }
    FftTables& fft = fftTables();
    activeFftVariant().filteredEnergy(
        olderHalf, channelSource != nullptr ? channelSource : s.channelFrame, c.filterSpectrum,
        c.filterSpectrum + bins, s.energy, fft, fft.work);
    // The Integrate's sum runs in the peak tests' loop, which leaves it where the Integrate's
    // outputs would (its only other work); the envelope 441 samples back is the Delay's kept
    // samples, then the envelope itself.
    BlockRecord* integrate = instanceOf(root, Instance::integrate);
    IntegrateRun run{};
    int32_t keptEnvelopes = 0;
    const double* envelopesBefore =
        delayKeptSamples(instanceOf(root, Instance::envelopeDelay), &keptEnvelopes);
    const bool fused = envelopesBefore != nullptr && integrateOneChannelRun(integrate, &run);
    if (!fused) {
        outputsOf(root, Instance::integrate, taskIndex);
        if (envelopesBefore == nullptr) {
            outputsOf(root, Instance::envelopeDelay, taskIndex);
            envelopesBefore = s.envelopeDelayed;
            keptEnvelopes = frame;
        }
    }
    s.ratioThresholdSig[0] = c.ratioThreshold;
    outputsOf(root, Instance::holdOffCounter, taskIndex);
    s.countThresholdSig[0] = c.countThreshold;
    double envelopeSum = 0.0;
    if (fused) {
        envelopeSum = stepKernels::envelopeAndPeakTests(
            frame, s.energy, run.gain, run.kept, run.window, &run.sum, s.envelope, envelopesBefore,
            keptEnvelopes, s.holdOffCount, s.ratioThresholdSig[0], s.countThresholdSig[0],
            s.peakReset, s.riseDetected);
        integrateFinishFrame(integrate, run.sum);
    } else {
        envelopeSum = stepKernels::peakTests(frame, s.envelope, envelopesBefore, keptEnvelopes,
                                             s.holdOffCount, s.ratioThresholdSig[0],
                                             s.countThresholdSig[0], s.peakReset, s.riseDetected);
    }
    outputsOf(root, Instance::flipFlop, taskIndex);
    outputsOf(root, Instance::pulseExtend, taskIndex);
    s.extendThresholdSig[0] = c.extendThreshold;
    // Without a detection in the frame, detection, detectionEdge and clipTrigger are all 0.0;
    // a signal that the step before left all 0.0 is not written again.
    const bool detected = stepKernels::anyAbove(frame, s.extendedPulse, s.extendThresholdSig[0]);
    if (detected || !guardSignalsClear) {
        stepKernels::greaterThan(frame, s.extendedPulse, s.extendThresholdSig[0], s.detection);
    }
    int32_t keptDetections = 0;
    const double* detectionsBefore =
        delayKeptSamples(instanceOf(root, Instance::edgeDelay), &keptDetections);
    if (detectionsBefore == nullptr) {
        outputsOf(root, Instance::edgeDelay, taskIndex);
        detectionsBefore = s.detectionDelayed;
        keptDetections = frame;
    }
    if (detected || !guardSignalsClear) {
        stepKernels::risingEdgeOnly(frame, s.detection, detectionsBefore, keptDetections,
                                    s.detectionEdge);
    }
    // The guard runs only in a frame with a detection or the one after it, and it alone reads
    // the shift register's edgeTime. In other frames detectionEdge holds 0.0 throughout, so the
    // register would only repeat its oldest slot: it is not called, nor the clock whose time it
    // would take at an edge.
    if (detected || !guardSignalsClear) {
        if (clockStale) {
            clockSignals(root, s, c, taskIndex);
        }
        outputsOf(root, Instance::shiftRegister, taskIndex);
    }
    bool triggered = false;
    if (detected || !guardSignalsClear) {
        triggered = stepKernels::clipTriggerOnly(frame, s.clockSeconds, s.edgeTime,
                                                 s.gapLimitSig[0], s.detection, s.clipTrigger);
    }
    guardSignalsClear = !detected;
    s.envelopeSum[0] = envelopeSum;
    return triggered;
}

// The clip buffers' FIFOs (audioFifo, triggerFifo) in the lean step. Clip & Save reads its buffers
// only to save a run that ended in the newest frame or at its start, and to find such a run it
// reads nothing of the trigger buffer but its last frame and the sample before it (it may look
// further back along a run that goes on past the frame, and then saves nothing). Unless a run
// ends there (an on trigger followed by an off one, counting the previous step's last trigger,
// still at the end of the trigger buffer, as the one before the frame) only those 8193 values of
// the trigger buffer are written, with the values the FIFO would give them. When they are all 0,
// a step that finds them written so by the step before (triggerTailClear) writes nothing.
bool triggerTailClear = false;

// True when an on trigger is followed by an off one in previous, clipTrigger [n].
bool runEnds(double previous, const double* clipTrigger, int32_t n) {
    bool before = isActiveValue(previous);
    for (int32_t k = 0; k < n; ++k) {
        const bool now = isActiveValue(clipTrigger[k]);
        if (before && !now) {
            return true;
        }
        before = now;
    }
    return false;
}

// The trigger FIFO's update in the lean step. Its ring rows that are known to hold 0.0
// throughout (by address) need not take a frame of 0.0 (triggerFrameClear, set by the lean
// outputs): the head moves on and nothing is copied. Every other update is made, and the rows
// it wrote are known clear or not by its frame.
constexpr int32_t clearRowsKnown = 4;
const double* triggerRowsClear[clearRowsKnown] = {};
bool triggerFrameClear = false;

void updateTriggerFifo(ModelRecord* root, int32_t taskIndex) {
    BlockRecord* fifo = instanceOf(root, Instance::triggerFifo);
    const double* rows = fifoRowsStoredNext(fifo);
    const bool frameClear = triggerFrameClear;
    triggerFrameClear = false;
    int32_t known = -1;
    for (int32_t i = 0; i < clearRowsKnown; ++i) {
        if (rows != nullptr && triggerRowsClear[i] == rows) {
            known = i;
        }
    }
    if (known >= 0 && frameClear) {
        fifoUpdateWithoutCopy(fifo);
        return;
    }
    updateOf(root, Instance::triggerFifo, taskIndex);
    if (rows == nullptr) {
        std::fill(triggerRowsClear, triggerRowsClear + clearRowsKnown, nullptr);
    } else if (!frameClear && known >= 0) {
        triggerRowsClear[known] = nullptr;
    } else if (frameClear) {
        const double** free =
            std::find(triggerRowsClear, triggerRowsClear + clearRowsKnown, nullptr);
        if (free != triggerRowsClear + clearRowsKnown) {
            *free = rows;
        }
    }
}

// The audio Delay's outputs (waveDelayed) in the lean step are read only by the audio FIFO: by
// its outputs in a step that saves a clip, and by its update, which stores them in its ring.
// Unless a clip is saved, the Delay's outputs are not written (audioDelayDeferred), and the
// FIFO's update stores what they would be straight from the Delay's ring and input, before the
// Delay's update moves them on (leanAudioUpdates).
bool audioDelayDeferred = false;

// Whether the audio FIFO's update can take the audio Delay's output from where it comes from: a
// Delay of D <= F samples whose input is read straight, and FIFO rows that are consecutive.
bool audioDelayCanBeDeferred(ModelRecord* root) {
    int32_t delay = 0;
    return delayKeptSamples(instanceOf(root, Instance::audioDelay), &delay) != nullptr &&
           instanceOf(root, Instance::audioDelay)->inputPorts[0].source != nullptr &&
           fifoRowsStoredNext(instanceOf(root, Instance::audioFifo)) != nullptr;
}

// The audio FIFO's and the audio Delay's updates of a step whose Delay outputs were deferred:
// the FIFO's rows [F] take the Delay's kept samples [D] and its input [F - D], then the Delay
// stores its input.
void leanAudioUpdates(ModelRecord* root, int32_t taskIndex) {
    BlockRecord* delayBlock = instanceOf(root, Instance::audioDelay);
    BlockRecord* fifo = instanceOf(root, Instance::audioFifo);
    int32_t delay = 0;
    const double* kept = delayKeptSamples(delayBlock, &delay);
    double* rows = fifoRowsStoredNext(fifo);
    std::memcpy(rows, kept, sizeof(double) * static_cast<size_t>(delay));
    std::memcpy(rows + delay, delayBlock->inputPorts[0].source,
                sizeof(double) * static_cast<size_t>(frame - delay));
    fifoUpdateWithoutCopy(fifo);
    updateOf(root, Instance::audioDelay, taskIndex);
}

void leanClipBuffers(ModelRecord* root, const ModelSignals& s, bool triggered, int32_t taskIndex) {
    const double previous = s.triggerWindow[clipBufferLength - 1];
    const bool quiet = !isActiveValue(previous) && !triggered;
    triggerFrameClear = !triggered;
    if (!quiet && runEnds(previous, s.clipTrigger, frame)) {
        if (audioDelayDeferred) {
            outputsOf(root, Instance::audioDelay, taskIndex);
            audioDelayDeferred = false;
        }
        outputsOf(root, Instance::audioFifo, taskIndex);
        outputsOf(root, Instance::triggerFifo, taskIndex);
        triggerTailClear = false;
        return;
    }
    if (!quiet || !triggerTailClear) {
        const int32_t newStart = clipBufferLength - frame;
        s.triggerWindow[newStart - 1] = previous;
        std::memcpy(s.triggerWindow + newStart, s.clipTrigger, sizeof(double) * frame);
    }
    triggerTailClear = quiet;
}
#endif

// Copies the 9690 ring entries from the read position into hourFrame and moves the read
// position on by 9690 (ring [19380]).
void readHourFrame(ModelRecord* root, const ModelSignals& s) {
    double* ring = root->rWork + blockRealWorkSize;
    int32_t read = static_cast<int32_t>(static_cast<double*>(root->pWork[hourReadSlot]) - ring);
    for (int32_t i = 0; i < hourFrameLength; ++i) {
        s.hourFrame[i] = ring[read];
        read = read + 1 == hourRingSize ? 0 : read + 1;
    }
    root->pWork[hourReadSlot] = ring + read;
}

// Stores envelopeSum at the write position of the ring [19380] and moves it on by one.
void writeHourRing(ModelRecord* root, const ModelSignals& s) {
    double* ring = root->rWork + blockRealWorkSize;
    double* write = static_cast<double*>(root->pWork[hourWriteSlot]);
    *write = s.envelopeSum[0];
    const int32_t next = static_cast<int32_t>(write - ring) + 1;
    root->pWork[hourWriteSlot] = ring + (next == hourRingSize ? 0 : next);
}

// The hourly level in decibels from hourFrame [9690].
void hourLevel(const ModelSignals& s, const ModelConstants& c) {
    s.hourSum[0] = literal::sumInOrder(hourFrameLength, s.hourFrame);
    const literal::HourLevel level = literal::hourLevel(s.hourSum[0], c.powerGain, c.dbGain);
    s.meanPower[0] = level.meanPower;
    s.log10Power[0] = level.log10Power;
    s.levelDb[0] = level.levelDb;
}

}  // namespace

void modelOutputs(ModelRecord* root, int32_t taskIndex) {
    const ModelSignals& s = modelSignals();
    const ModelConstants& c = modelConstants();
    const bool rate0 = rateHits(root, 0);
    const bool rate1 = rateHits(root, 1);
    const bool rate2 = rateHits(root, 2);
#if !defined(KESTREL9_LITERAL)
    bool triggered = false;  // any clipTrigger on in this frame (lean step)
#endif

    if (rate0) {
        s.gapLimitSig[0] = c.gapLimit;
#if defined(KESTREL9_LITERAL)
        outputsOf(root, Instance::digitalClock, taskIndex);
        literal::scale(frame, c.clockGain, s.sampleCount, s.clockSeconds);
#else
        // The lean step reads the clock only in some frames (leanDetectorChain): until then
        // the clock only counts.
        clockStale = !storeEverySignal &&
                     counterCountsWithoutOutput(instanceOf(root, Instance::digitalClock));
        if (!clockStale) {
            clockSignals(root, s, c, taskIndex);
        }
#endif
        outputsOf(root, Instance::fromWaveFile, taskIndex);
        s.selectFlagSig[0] = c.selectFlag;
        s.selectFlagIsZero[0] = s.selectFlagSig[0] == 0.0 ? 1.0 : 0.0;
    }
#if !defined(KESTREL9_LITERAL)
    channelSource = nullptr;
#endif
    selectorBranch(root->modes[0], rate0, s.selectFlagIsZero[0] > 0.0, [&] {
#if !defined(KESTREL9_LITERAL)
        int32_t keptRows = 0;
        const double* source = deinterleaveCopiedInput(instanceOf(root, Instance::deinterleave));
        if (!storeEverySignal && source != nullptr &&
            fifoKeptRows(instanceOf(root, Instance::filterFifo), &keptRows) != nullptr &&
            keptRows == frame) {
            channelSource = source;
            return;
        }
#endif
        outputsOf(root, Instance::deinterleave, taskIndex);
    });
    selectorBranch(root->modes[1], rate0, s.selectFlagSig[0] > 0.0,
                   [&] { std::memcpy(s.channelFrame, s.waveFrame, sizeof(double) * frame); });
    if (rate0) {
#if defined(KESTREL9_LITERAL)
        detectorChain(root, s, c, taskIndex);
#else
        if (storeEverySignal) {
            detectorChain(root, s, c, taskIndex);
            guardSignalsClear = false;
        } else {
            triggered = leanDetectorChain(root, s, c, taskIndex);
        }
#endif
        if (detectionLogActive() &&
            !followDetectionRuns(s.detection, s.clipTrigger, frame, clipBufferLength)) {
            root->errorStatus = detectionRecordError;
        }
    }
    if (rate2) {
        readHourFrame(root, s);
    }
    if (rate0) {
        writeHourRing(root, s);
    }
    if (rate2) {
        hourLevel(s, c);
        outputsOf(root, Instance::toLogFile, taskIndex);
    }
    if (rate0) {
#if defined(KESTREL9_LITERAL)
        for (Instance instance : {Instance::audioDelay, Instance::audioFifo, Instance::triggerFifo,
                                  Instance::clipSave}) {
            outputsOf(root, instance, taskIndex);
        }
#else
        audioDelayDeferred = !storeEverySignal && audioDelayCanBeDeferred(root);
        if (!audioDelayDeferred) {
            outputsOf(root, Instance::audioDelay, taskIndex);
        }
        if (storeEverySignal) {
            outputsOf(root, Instance::audioFifo, taskIndex);
            outputsOf(root, Instance::triggerFifo, taskIndex);
            triggerTailClear = false;
        } else {
            leanClipBuffers(root, s, triggered, taskIndex);
        }
        outputsOf(root, Instance::clipSave, taskIndex);
#endif
    }
    if (rate1) {
        outputsOf(root, Instance::fileExist, taskIndex);
    }
}

void setModelStoresEverySignal(bool on) {
#if defined(KESTREL9_LITERAL)
    (void)on;  // the literal build always stores every signal
#else
    everySignalAsked = on;
    storeEverySignal = everySignalAsked || runIsLogged;
#endif
}

bool modelStoresEverySignal() {
#if defined(KESTREL9_LITERAL)
    return true;
#else
    return storeEverySignal;
#endif
}

void resetLeanStep(const ModelRecord* root) {
#if defined(KESTREL9_LITERAL)
    (void)root;
#else
    const LogRecord* log = root->info->logRecord;
    runIsLogged = log != nullptr && log->first != nullptr;
    storeEverySignal = everySignalAsked || runIsLogged;
    guardSignalsClear = false;
    clockStale = false;
    channelSource = nullptr;
    triggerTailClear = false;
    triggerFrameClear = false;
    audioDelayDeferred = false;
    std::fill(triggerRowsClear, triggerRowsClear + clearRowsKnown, nullptr);
#endif
}

void modelUpdate(ModelRecord* root, int32_t taskIndex) {
    const bool rate0 = rateHits(root, 0);
    const bool rate1 = rateHits(root, 1);
    const bool rate2 = rateHits(root, 2);
    if (rate0) {
        for (Instance instance : {Instance::digitalClock, Instance::filterFifo, Instance::integrate,
                                  Instance::envelopeDelay, Instance::holdOffCounter,
                                  Instance::flipFlop, Instance::pulseExtend, Instance::edgeDelay}) {
#if !defined(KESTREL9_LITERAL)
            if (instance == Instance::filterFifo && channelSource != nullptr) {
                fifoUpdateFrom(instanceOf(root, instance), channelSource);
                channelSource = nullptr;
                continue;
            }
#endif
            updateOf(root, instance, taskIndex);
        }
    }
    if (rate2) {
        updateOf(root, Instance::toLogFile, taskIndex);
    }
    if (rate0) {
        for (Instance instance : {Instance::audioDelay, Instance::audioFifo, Instance::triggerFifo,
                                  Instance::clipSave}) {
#if !defined(KESTREL9_LITERAL)
            if (instance == Instance::triggerFifo) {
                updateTriggerFifo(root, taskIndex);
                continue;
            }
            if (audioDelayDeferred && instance == Instance::audioDelay) {
                leanAudioUpdates(root, taskIndex);
                continue;
            }
            if (audioDelayDeferred && instance == Instance::audioFifo) {
                audioDelayDeferred = false;
                continue;
            }
#endif
            updateOf(root, instance, taskIndex);
        }
    }
    if (rate1 && isActiveValue(modelSignals().stopFileFlag[0])) {
        root->info->stopRequested = 1;
    }
}
