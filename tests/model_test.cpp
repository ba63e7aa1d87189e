/*
 * Tests the kestrel9 model: how its 19 block instances register (paths, rates, parameter values,
 * method slots, port wiring, slices of the shared state and work areas, order of the signal area),
 * the bit patterns of its constants, what start leaves behind, and how steps behave over synthetic
 * recordings. RunningModel follows the program's sequence: it writes the recording as a 16-bit
 * wave file into a temporary drive root, points KESTREL9_ROOT there, and prepares non-finite
 * values and shell state. It then registers the model, initialises the timing engine, optionally
 * starts a log, starts the model, and terminates it on destruction. Signals are read through
 * modelSignals(), which gives pointers into one contiguous area. Several tests compare the lean
 * step with the full step selected by setModelStoresEverySignal, and the inline arithmetic with
 * the literal:: reference forms, bit for bit.
 */
#include "model/kestrel9_model.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "blocks/counter.h"
#include "blocks/fifo.h"
#include "blocks/from_wave_file.h"
#include "blocks/integrate.h"
#include "logging/signal_log.h"
#include "model/band_filter.h"
#include "model/literal_arithmetic.h"
#include "shell/nonfinite.h"
#include "shell/step_loop.h"
#include "shell/timing.h"
#include "support/block_harness.h"
#include "support/e2e_run.h"
#include "support/synth_recording.h"
#include "support/temp_root.h"

using k9test::driveFolders;
using k9test::TempRoot;

using namespace k9e2e;

namespace {

// Samples per step: the width of most signals and the frame size in the model's 8192 parameters.
constexpr int32_t frame = 8192;

// Compares doubles by their bit patterns, so +0 and -0 differ and any rounding difference shows;
// memcpy reads the bits without breaking aliasing rules.
uint64_t bitsOf(double x) {
    uint64_t bits = 0;
    std::memcpy(&bits, &x, sizeof bits);
    return bits;
}

// Registers the model and runs the root's size and sample-time passes without starting it; the
// registration tests need nothing more.
ModelRecord* registered() {
    ModelRecord* root = registerModel();
    setRootSizes(root);
    setRootSampleTimes(root);
    return root;
}

// The model registered, started over a recording in a temporary drive root and stepped by the
// shell's engine, as the program does.
class RunningModel {
public:
    // `beforeStart` runs once the timing engine is set up, where the program starts its signal
    // log.
    explicit RunningModel(const std::vector<int16_t>& recording,
                          const std::function<void(ModelRecord*)>& beforeStart = {}) {
        // The recording is written into the drive root before anything opens it.
        EXPECT_TRUE(writeWave16(drive.recordingPath(), recording));
        // KESTREL9_ROOT points the run at the temporary root. The tests later read the log lines
        // and saved clips there and put stop.txt into it.
        setenv("KESTREL9_ROOT", drive.path().c_str(), 1);
        EXPECT_TRUE(initNonFinite(8));
        resetShellState();
        root = registered();
        // The timing engine must exist before the hook runs and before the model starts.
        EXPECT_EQ(initTimingEngine(root), nullptr);
        if (beforeStart) {
            beforeStart(root);
        }
        // A null errorStatus means start succeeded; ModelStart checks that the wave reader has
        // opened its file at this point.
        startModel(root);
        EXPECT_EQ(root->errorStatus, nullptr);
    }
    // terminateModel runs while the drive member still exists, because members are destroyed after
    // the destructor body. Unsetting the variable keeps it from reaching later tests.
    ~RunningModel() {
        terminateModel(kestrel9Model, root);
        unsetenv("KESTREL9_ROOT");
    }
    // Copying is refused because two copies would both terminate the same root.
    RunningModel(const RunningModel&) = delete;
    RunningModel& operator=(const RunningModel&) = delete;

    void step() { oneStep(kestrel9Model, root); }

    TempRoot drive{driveFolders};
    ModelRecord* root = nullptr;
};

// Makes every step store every signal while it lives (the optimised build's lean step stores only
// the signals that something reads).
struct EverySignalStored {
    // Declare it before the RunningModel it covers: locals are destroyed in reverse order, so the
    // flag is cleared only after that run has terminated.
    EverySignalStored() { setModelStoresEverySignal(true); }
    ~EverySignalStored() { setModelStoresEverySignal(false); }
    EverySignalStored(const EverySignalStored&) = delete;
    EverySignalStored& operator=(const EverySignalStored&) = delete;
};

// Each instance under its name.
struct InstanceCase {
    Instance instance;
    const char* path;
    // An index into ratePeriods, which is also the task id the instance must carry.
    int32_t rate;
    int32_t numParams;
};

// The log-file writer runs at rate 2 and the stop-file check at rate 1; every other instance runs
// at rate 0.
const InstanceCase instanceCases[] = {
    {Instance::deinterleave,
     "kestrel9/Detect, Clip & Save1/Select Channel/Deinterleave/Deinterleave/S-Function", 0, 2},
    {Instance::digitalClock,
     "kestrel9/Detect, Clip & Save1/Overload Check Valve/Digital Clock/Counter/S-Function", 0, 12},
    {Instance::fromWaveFile, "kestrel9/From Wave File/S-Function", 0, 5},
    {Instance::filterFifo, "kestrel9/Detect, Clip & Save1/Detector/FIR Filter/FIFO/S-Function", 0,
     4},
    {Instance::realFft, "kestrel9/Detect, Clip & Save1/Detector/FIR Filter/Real FFT/FFT(u)", 0, 1},
    {Instance::realIfft, "kestrel9/Detect, Clip & Save1/Detector/FIR Filter/Real IFFT/IFFT", 0, 1},
    {Instance::integrate, "kestrel9/Detect, Clip & Save1/Detector/Integrate/S-Function", 0, 6},
    {Instance::envelopeDelay,
     "kestrel9/Detect, Clip & Save1/Detector/Peak detector/Delay/S-Function", 0, 4},
    {Instance::holdOffCounter,
     "kestrel9/Detect, Clip & Save1/Detector/Peak detector/Counter/S-Function", 0, 12},
    {Instance::flipFlop,
     "kestrel9/Detect, Clip & Save1/Detector/Peak detector/Pulse Limited Flip Flop/S-Function1", 0,
     6},
    {Instance::pulseExtend, "kestrel9/Detect, Clip & Save1/Pulse Extend/Counter3/S-Function", 0,
     12},
    {Instance::edgeDelay,
     "kestrel9/Detect, Clip & Save1/Overload Check Valve/Edge Detect/Delay/S-Function", 0, 4},
    {Instance::shiftRegister,
     "kestrel9/Detect, Clip & Save1/Overload Check Valve/Gated Shift Register/S-Function", 0, 4},
    {Instance::toLogFile, "kestrel9/Detect, Clip & Save1/Detector/To Log File/S-Function", 2, 3},
    {Instance::audioDelay, "kestrel9/Detect, Clip & Save1/Delay/S-Function", 0, 4},
    {Instance::audioFifo, "kestrel9/Detect, Clip & Save1/Clip & Save/FIFO/S-Function", 0, 4},
    {Instance::triggerFifo, "kestrel9/Detect, Clip & Save1/Clip & Save/FIFO1/S-Function", 0, 4},
    {Instance::clipSave, "kestrel9/Detect, Clip & Save1/Clip & Save/S-Function", 0, 9},
    {Instance::fileExist, "kestrel9/File Exist/S-Function", 1, 2},
};

TEST(ModelRegistration, EveryInstanceHasItsPathRateAndParameterCount) {
    // Each instance is found by its enum through instanceOf and must point back at the root and
    // share its info.
    ModelRecord* root = registered();
    ASSERT_EQ(root->numChildren, modelBlockCount);
    for (const InstanceCase& c : instanceCases) {
        const BlockRecord* b = instanceOf(root, c.instance);
        SCOPED_TRACE(c.path);
        EXPECT_STREQ(b->path, c.path);
        EXPECT_EQ(b->parent, root);
        EXPECT_EQ(b->root, root);
        EXPECT_EQ(b->info, root->info);
        EXPECT_EQ(b->sampleTimes[0], ratePeriods[c.rate]);
        EXPECT_EQ(b->offsetTimes[0], 0.0);
        EXPECT_EQ(b->sampleTimeTaskIds[0], c.rate);
        EXPECT_EQ(b->numParams, c.numParams);
        EXPECT_EQ(b->numSampleTimes, 1);
    }
}

TEST(ModelRegistration, EveryInstanceIsGivenTheSlicesItsTypeDeclares) {
    // Registration refuses any instance whose type declares other slices than the model gives it,
    // so a null error shows that every instance passed that check.
    const ModelRecord* root = registered();
    EXPECT_EQ(root->errorStatus, nullptr);
}

// The check registration runs after each type's initSizes: a type that declares other slices than
// the model gives it (it would read or write past them) is named with both sizes; registration
// stores the message and the main program runs nothing (shell_test).
TEST(ModelRegistration, ATypeDeclaringOtherSlicesThanItIsGivenIsRefused) {
    // The model's clock parameters. Setting parameter 10 to 2 makes the counter type declare two
    // states where the model gives one.
    const std::vector<double> clock = {8192, 0, 0, 0, 0, 0, 0, 0, 463050, 1, 1, -1};
    std::vector<double> twoClocks = clock;
    twoClocks[9] = 2;
    struct Case {
        const char* what;
        blockHarness::RegisterFn registerType;
        std::vector<double> params;
        // The disc states, real work, integer work and pointer work the model hands out, in that
        // order, as the messages of the cases show.
        SliceSizes given;
        const char* message;  // null: accepted
    };
    const Case cases[] = {
        {"the model's clock", registerCounter, clock, {1, 1, 0, 0}, nullptr},
        {"a counter of two channels",
         registerCounter,
         twoClocks,
         {1, 1, 0, 0},
         "test/block: its type declares numDiscStates = 2, the model gives it 1"},
        {"an integrate of a longer window",
         registerIntegrate,
         {8192, 0, 2001, 1, 1, 0},
         {2001, 1, 1, 0},
         "test/block: its type declares numDiscStates = 2002, the model gives it 2001"},
        {"a counter given no work",
         registerCounter,
         clock,
         {1, 0, 0, 0},
         "test/block: its type declares numRWork = 1, the model gives it 0"},
        {"a FIFO given no ring head",
         registerFifo,
         {8192, 16384, 1, 0},
         {8192, 0, 0, 0},
         "test/block: its type declares numIWork = 1, the model gives it 0"},
        {"a FIFO given pointers",
         registerFifo,
         {8192, 16384, 1, 0},
         {8192, 0, 1, 2},
         "test/block: its type declares numPWork = 0, the model gives it 2"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        blockHarness::Harness harness(c.registerType, c.params,
                                      c.registerType == registerCounter ? 0 : 1);
        // The path is set so that the whole message, prefix included, can be matched.
        harness.block().path = "test/block";
        const char* message = sliceSizeMismatch(&harness.block(), c.given);
        if (c.message == nullptr) {
            EXPECT_EQ(message, nullptr);
        } else {
            ASSERT_NE(message, nullptr);
            EXPECT_STREQ(message, c.message);
        }
    }
}

// One parameter as the model supplies it: a 1 x 1 number, or a text as 1 x n character codes.
struct ParamCase {
    double number;
    // A null text marks a plain number; for a text the number is unused.
    const char* text = nullptr;
};

ParamCase textParam(const char* text) {
    return ParamCase{0.0, text};
}

TEST(ModelRegistration, ParametersCarryTheModelValuesInOrder) {
    // Every number is compared by bits, so a value such as 0.3715192743764172 must match to the
    // last bit.
    ModelRecord* root = registered();
    const struct {
        Instance instance;
        std::vector<ParamCase> values;
    } cases[] = {
        {Instance::deinterleave, {{1}, {8192}}},
        {Instance::digitalClock,
         {{8192}, {0}, {0}, {0}, {0}, {0}, {0}, {0}, {463050}, {1}, {1}, {0.3715192743764172}}},
        {Instance::fromWaveFile,
         {{22050}, {8192}, {1}, {1}, textParam("c:\\My Recordings\\Soundfile.wav")}},
        {Instance::filterFifo, {{8192}, {16384}, {1}, {0}}},
        {Instance::realFft, {{-1}}},
        {Instance::realIfft, {{-1}}},
        {Instance::integrate, {{8192}, {0}, {2000}, {1}, {1}, {0}}},
        {Instance::envelopeDelay, {{8192}, {441}, {1}, {0}}},
        {Instance::holdOffCounter,
         {{8192}, {0}, {0}, {0}, {1}, {0}, {1}, {0}, {9830.4}, {1}, {1}, {-1}}},
        {Instance::flipFlop, {{8192}, {0}, {2205}, {8820}, {1}, {0}}},
        {Instance::pulseExtend,
         {{8192}, {0}, {0}, {1}, {1}, {3001}, {1}, {0}, {0}, {1}, {0}, {-1}}},
        {Instance::edgeDelay, {{8192}, {1}, {1}, {1}}},
        {Instance::shiftRegister, {{8192}, {15}, {1}, {1}}},
        {Instance::toLogFile, {{1}, {1}, textParam("c:\\Temp\\Calls\\LogSwisk.txt")}},
        {Instance::audioDelay, {{8192}, {3000}, {1}, {0}}},
        {Instance::audioFifo, {{8192}, {32768}, {1}, {0}}},
        {Instance::triggerFifo, {{8192}, {32768}, {1}, {0}}},
        {Instance::clipSave,
         {{8192},
          {32768},
          {1},
          {0},
          textParam("Swisk"),
          textParam("c:\\temp\\calls"),
          {1},
          {3},
          {22050}}},
        {Instance::fileExist, {textParam("c:\\stop.txt"), {1.114557823129252}}},
    };
    // The table must list every instance, so that no block goes unchecked.
    ASSERT_EQ(std::size(cases), static_cast<size_t>(modelBlockCount));
    for (const auto& c : cases) {
        const BlockRecord* b = instanceOf(root, c.instance);
        SCOPED_TRACE(b->path);
        ASSERT_EQ(b->numParamsGiven, static_cast<int32_t>(c.values.size()));
        for (int32_t p = 0; p < b->numParamsGiven; ++p) {
            SCOPED_TRACE(testing::Message() << "parameter " << p + 1);
            const ParamCase& expected = c.values[static_cast<size_t>(p)];
            // paramValue counts parameters from 1.
            const ParamValue* value = paramValue(b, p + 1);
            EXPECT_EQ(value->rows, 1.0);
            if (expected.text == nullptr) {
                EXPECT_EQ(value->cols, 1.0);
                EXPECT_EQ(bitsOf(value->data[0]), bitsOf(expected.number));
                continue;
            }
            // A text is stored as one character code per column, with as many columns as
            // characters and no terminator.
            const size_t n = std::strlen(expected.text);
            ASSERT_EQ(value->cols, static_cast<double>(n));
            for (size_t k = 0; k < n; ++k) {
                EXPECT_EQ(value->data[k], static_cast<double>(expected.text[k])) << k;
            }
            char buffer[64];
            // Converting back into a 64-byte buffer must return 0 and give the same text; the
            // longest text here has 30 characters.
            EXPECT_EQ(textParamToString(value, buffer, sizeof buffer), 0);
            EXPECT_STREQ(buffer, expected.text);
        }
    }
}

TEST(ModelRegistration, MethodSlotsFollowEachBlockType) {
    ModelRecord* root = registered();
    // initSizes, initSampleTimes, initConditions, start, outputs, update, derivatives, terminate
    struct SlotCase {
        int32_t index;
        bool slots[8];
    };
    // Counters, history blocks and the log writer share one pattern. Only the wave reader has
    // start, only the transforms have derivatives, and Deinterleave and the stop-file check have
    // neither initConditions nor update.
    const bool deinterleave[8] = {true, true, false, false, true, false, false, true};
    const bool counter[8] = {true, true, true, false, true, true, false, true};
    const bool wave[8] = {true, true, false, true, true, false, false, true};
    const bool history[8] = {true, true, true, false, true, true, false, true};
    const bool transform[8] = {true, true, true, false, true, true, true, true};
    const bool shiftRegister[8] = {true, true, true, false, true, false, false, true};
    const bool logFile[8] = {true, true, true, false, true, true, false, true};
    const bool fileExist[8] = {true, true, false, false, true, false, false, true};
    const struct {
        Instance instance;
        const bool* slots;
    } cases[] = {
        {Instance::deinterleave, deinterleave},   {Instance::digitalClock, counter},
        {Instance::fromWaveFile, wave},           {Instance::filterFifo, history},
        {Instance::realFft, transform},           {Instance::realIfft, transform},
        {Instance::integrate, history},           {Instance::envelopeDelay, history},
        {Instance::holdOffCounter, counter},      {Instance::flipFlop, history},
        {Instance::pulseExtend, counter},         {Instance::edgeDelay, history},
        {Instance::shiftRegister, shiftRegister}, {Instance::toLogFile, logFile},
        {Instance::audioDelay, history},          {Instance::audioFifo, history},
        {Instance::triggerFifo, history},         {Instance::clipSave, history},
        {Instance::fileExist, fileExist},
    };
    ASSERT_EQ(std::size(cases), static_cast<size_t>(modelBlockCount));
    for (const auto& c : cases) {
        const BlockMethods& m = instanceOf(root, c.instance)->methods;
        // The FFT and IFFT instances fill the vector forms of initConditions and outputs instead
        // of the plain ones.
        const bool vector = c.instance == Instance::realFft || c.instance == Instance::realIfft;
        const bool present[8] = {
            m.initSizes != nullptr,
            m.initSampleTimes != nullptr,
            vector ? m.vectorInitConditions != nullptr : m.initConditions != nullptr,
            m.start != nullptr,
            vector ? m.vectorOutputs != nullptr : m.outputs != nullptr,
            m.update != nullptr,
            m.derivatives != nullptr,
            m.terminate != nullptr,
        };
        for (int32_t slot = 0; slot < 8; ++slot) {
            EXPECT_EQ(present[slot], c.slots[slot])
                << "instance " << static_cast<int32_t>(c.instance) << " slot " << slot + 1;
        }
    }
}

// The signal an input or output refers to, by name, for the wiring table.
struct WireCase {
    Instance instance;
    std::vector<double*> inputs;  // one source signal per input port
    double* output;
    int32_t outputWidth;
};

TEST(ModelRegistration, EveryPortElementRefersToItsSignal) {
    ModelRecord* root = registered();
    const ModelSignals& s = modelSignals();
    // The FFT and IFFT, with their one-element ports, are checked by the next test. The log writer
    // and the clip saver have no output port.
    const WireCase cases[] = {
        {Instance::deinterleave, {s.waveFrame}, s.channelFrame, 8192},
        {Instance::digitalClock, {}, s.sampleCount, 8192},
        {Instance::fromWaveFile, {}, s.waveFrame, 8192},
        {Instance::filterFifo, {s.channelFrame}, s.filterWindow, 16384},
        {Instance::integrate, {s.energy}, s.envelope, 8192},
        {Instance::envelopeDelay, {s.envelope}, s.envelopeDelayed, 8192},
        {Instance::holdOffCounter, {}, s.holdOffCount, 8192},
        {Instance::flipFlop, {s.peakReset, s.riseDetected}, s.peakPulse, 8192},
        {Instance::pulseExtend, {s.peakPulse}, s.extendedPulse, 8192},
        {Instance::edgeDelay, {s.detection}, s.detectionDelayed, 8192},
        {Instance::shiftRegister, {s.clockSeconds, s.detectionEdge}, s.edgeTime, 8192},
        {Instance::toLogFile, {s.levelDb}, nullptr, 0},
        {Instance::audioDelay, {s.waveFrame}, s.waveDelayed, 8192},
        {Instance::audioFifo, {s.waveDelayed}, s.audioWindow, 32768},
        {Instance::triggerFifo, {s.clipTrigger}, s.triggerWindow, 32768},
        {Instance::clipSave, {s.audioWindow, s.triggerWindow}, nullptr, 0},
        {Instance::fileExist, {}, s.stopFileFlag, 1},
    };
    for (const WireCase& c : cases) {
        const BlockRecord* b = instanceOf(root, c.instance);
        SCOPED_TRACE(static_cast<int32_t>(c.instance));
        ASSERT_EQ(b->numInputPorts, static_cast<int32_t>(c.inputs.size()));
        if (c.inputs.empty()) {
            EXPECT_EQ(b->inputPorts, nullptr);
        }
        for (size_t p = 0; p < c.inputs.size(); ++p) {
            const InputPort& port = b->inputPorts[p];
            // Input widths are 1 for the log writer's level, 32768 for the clip saver's two
            // buffers, and 8192 everywhere else.
            ASSERT_EQ(port.width, c.instance == Instance::toLogFile
                                      ? 1
                                      : (c.instance == Instance::clipSave ? 32768 : 8192));
            for (int32_t k = 0; k < port.width; ++k) {
                // Element k of each port must point at element k of its source signal.
                ASSERT_EQ(port.signalPtrs[k], c.inputs[p] + k) << "port " << p << " element " << k;
            }
            // Every input is a whole signal, so the block reads it straight.
            EXPECT_EQ(port.source, c.inputs[p]) << "port " << p;
        }
        ASSERT_EQ(b->numOutputPorts, c.output != nullptr ? 1 : 0);
        if (c.output != nullptr) {
            EXPECT_EQ(b->outputPorts[0].width, c.outputWidth);
            EXPECT_EQ(b->outputPorts[0].signal, c.output);
        }
    }
}

TEST(ModelRegistration, TransformBlocksGetTheirWidthsAndSplitInput) {
    // The FFT reads the 16384-value filter window as 16384 one-element ports and writes 32768
    // values. The IFFT's first 16384 inputs are the real parts and the next 16384 the imaginary
    // parts.
    ModelRecord* root = registered();
    const ModelSignals& s = modelSignals();
    const BlockRecord* fft = instanceOf(root, Instance::realFft);
    const BlockRecord* ifft = instanceOf(root, Instance::realIfft);
    EXPECT_EQ(fft->numInputPorts, 16384);
    EXPECT_EQ(fft->numOutputPorts, 32768);
    EXPECT_EQ(ifft->numInputPorts, 32768);
    EXPECT_EQ(ifft->numOutputPorts, 32768);
    EXPECT_EQ(fft->outputVector, s.windowSpectrum);
    EXPECT_EQ(ifft->outputVector, s.filteredWindow);
    EXPECT_EQ(fft->stateVector, nullptr);
    for (int32_t k = 0; k < 16384; ++k) {
        ASSERT_EQ(fft->inputElementPtrs[k], s.filterWindow + k) << k;
        ASSERT_EQ(ifft->inputElementPtrs[k], s.filteredRe + k) << k;
        ASSERT_EQ(ifft->inputElementPtrs[16384 + k], s.filteredIm + k) << k;
    }
    EXPECT_EQ(ifft->inputElementPtrs[16384], &s.filteredIm[0]);
    // inputHalves hand each transform its input as two blocks: the window's two frames for the
    // FFT, the real and imaginary arrays for the IFFT.
    EXPECT_EQ(fft->inputHalves[0], s.filterWindow);
    EXPECT_EQ(fft->inputHalves[1], s.filterWindow + 8192);
    EXPECT_EQ(ifft->inputHalves[0], s.filteredRe);
    EXPECT_EQ(ifft->inputHalves[1], s.filteredIm);
}

TEST(ModelRegistration, SlicesTileTheStateAndWorkAreasInInstanceOrder) {
    ModelRecord* root = registered();
    int32_t states = 0;
    int32_t rWork = 0;
    int32_t iWork = 0;
    int32_t pWork = 0;
    // Each instance's slice starts where the previous instance's slice of the same area ended, and
    // an instance that declares none gets null.
    for (int32_t i = 0; i < modelBlockCount; ++i) {
        const BlockRecord* b = root->children[i];
        SCOPED_TRACE(i);
        EXPECT_EQ(b->discStates, b->numDiscStates > 0 ? root->discStates + states : nullptr);
        EXPECT_EQ(b->rWork, b->numRWork > 0 ? root->rWork + rWork : nullptr);
        EXPECT_EQ(b->iWork, b->numIWork > 0 ? root->iWork + iWork : nullptr);
        EXPECT_EQ(b->pWork, b->numPWork > 0 ? root->pWork + pWork : nullptr);
        states += b->numDiscStates;
        rWork += b->numRWork;
        iWork += b->numIWork;
        pWork += b->numPWork;
    }
    // The instances use all 62808 states but only 5 real and 5 pointer work values. The root's
    // other 19380 real values (2 × 9690) and its pointers 5 and 6 belong to the hour ring that
    // ModelStart checks.
    EXPECT_EQ(states, 62808);
    EXPECT_EQ(rWork, 5);
    EXPECT_EQ(iWork, 18);
    EXPECT_EQ(pWork, 5);
    EXPECT_EQ(root->numDiscStates, 62808);
    EXPECT_EQ(root->numRWork, 19385);
    EXPECT_EQ(root->numPWork, 7);
    EXPECT_EQ(root->numModes, 2);
    EXPECT_EQ(root->numSampleTimes, 3);
    EXPECT_EQ(root->stateVector, root->discStates);
}

TEST(ModelRegistration, SignalsLieInOrderInOneArea) {
    ModelRecord* root = registered();
    const ModelSignals& s = modelSignals();
    // The X-macro expands KESTREL9_SIGNALS into each signal's pointer in declaration order.
    double* const ordered[] = {
#define KESTREL9_TEST_SIGNAL(name, width) s.name,
        KESTREL9_SIGNALS(KESTREL9_TEST_SIGNAL)
#undef KESTREL9_TEST_SIGNAL
    };
    EXPECT_EQ(root->info->signals, s.gapLimitSig);
    for (int32_t i = 1; i < signalCount; ++i) {
        // Each signal must start exactly its predecessor's width after it, so the area has no
        // gaps.
        EXPECT_EQ(ordered[i] - ordered[i - 1], signalWidths[i - 1]) << i;
    }
    // The area runs from gapLimitSig, the first signal, to stopFileFlag, the last, 493030 doubles
    // in all. hourFrame is as wide as the hour ring.
    EXPECT_EQ(s.stopFileFlag + 1 - s.gapLimitSig, 493030);
    EXPECT_EQ(signalWidths[static_cast<int32_t>(SignalId::hourFrame)], 9690);
}

TEST(ModelRegistration, RootAndModelInfoStartAsTheShellExpects) {
    ModelRecord* root = registered();
    const ModelInfo* info = root->info;
    EXPECT_STREQ(root->path, "kestrel9");
    EXPECT_EQ(root->root, root);
    EXPECT_EQ(root->parent, nullptr);
    EXPECT_EQ(root->errorStatus, nullptr);
    EXPECT_EQ(info->finalTime, 0.0);
    EXPECT_EQ(info->startTime, 0.0);
    // The fixed step has the same bits as rate 0's period.
    EXPECT_EQ(bitsOf(info->fixedStepSize), 0x3FD7C6F8C751F176u);
    EXPECT_EQ(info->logMaxRows, 0);
    EXPECT_EQ(info->logDecimation, 1);
    EXPECT_EQ(info->outputVarWidths, nullptr);
    // The four log names start empty, each through a separate pointer.
    const char* names[] = {info->timeVarName, info->stateVarName, info->outputVarNames,
                           info->finalStateVarName};
    for (int i = 0; i < 4; ++i) {
        EXPECT_STREQ(names[i], "");
        for (int j = 0; j < i; ++j) {
            EXPECT_NE(names[i], names[j]);
        }
    }
    for (int32_t r = 0; r < 3; ++r) {
        EXPECT_EQ(root->sampleTimes[r], ratePeriods[r]);
        EXPECT_EQ(root->offsetTimes[r], 0.0);
    }
    EXPECT_EQ(info->taskTimes[0], 0.0);
    EXPECT_EQ(kestrel9Model.numBlocks, 19);
    // Instances 1 and 2 execute before instance 0, and the rest run in index order.
    const int32_t order[19] = {1, 2, 0, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18};
    for (int32_t i = 0; i < 19; ++i) {
        EXPECT_EQ(kestrel9Model.executionOrder[i], order[i]) << i;
    }
    EXPECT_STREQ(kestrel9Model.name, "kestrel9");
}

TEST(ModelConstants, HaveTheirExactBitPatterns) {
    registered();
    const ModelConstants& c = modelConstants();
    struct Case {
        const char* name;
        double value;
        uint64_t bits;
    };
    // The gains are compared by bits because the later step tests compare derived signals bit for
    // bit.
    const Case cases[] = {
        {"clockGain", c.clockGain, 0x3F07C6F8C751F178u},
        {"powerGain", c.powerGain, 0x3E4B0D9450F2A1C8u},
        {"rate 0", ratePeriods[0], 0x3FD7C6F8C751F176u},
        {"rate 1", ratePeriods[1], 0x3FF1D53A957D751Au},
        {"rate 2", ratePeriods[2], 0x40AC200B25449D6Eu},
        {"gapLimit", c.gapLimit, bitsOf(20.0)},
        {"ratioThreshold", c.ratioThreshold, bitsOf(2.0)},
        {"dbGain", c.dbGain, bitsOf(10.0)},
    };
    for (const Case& k : cases) {
        EXPECT_EQ(bitsOf(k.value), k.bits) << k.name;
    }
    EXPECT_EQ(c.selectFlag, 0.0);
    EXPECT_EQ(c.countThreshold, 0.0);
    EXPECT_EQ(c.extendThreshold, 0.0);
    EXPECT_EQ(c.hourInitial, 0.0);
    // The stored spectrum is the filter's.
    std::vector<double> expected(filterSpectrumLength);
    // The stored spectrum must equal a fresh computeFilterSpectrum byte for byte.
    computeFilterSpectrum(expected.data());
    EXPECT_EQ(std::memcmp(expected.data(), c.filterSpectrum, sizeof(double) * expected.size()), 0);
}

TEST(ModelStart, FillsTheHourlyRingAndTheConstantSignals) {
    // 100 samples of silence are enough, since only what start leaves is checked.
    RunningModel run(std::vector<int16_t>(100, 0));
    ModelRecord* root = run.root;
    const ModelSignals& s = modelSignals();
    double* ring = modelHourRing();
    // The hour ring lies in the root's real work right after the instances' 5 values. The root's
    // pointers 5 and 6 point 9690 values into the ring and at its start.
    EXPECT_EQ(ring, root->rWork + 5);
    EXPECT_EQ(root->pWork[5], ring + 9690);
    EXPECT_EQ(root->pWork[6], ring);
    // From Wave File has opened its file (its slices come first in the pointer area).
    EXPECT_EQ(root->pWork, instanceOf(root, Instance::fromWaveFile)->pWork);
    EXPECT_NE(root->pWork[fromWaveFile::mmioHandle], nullptr);
    // Start copies these constants into their signals.
    EXPECT_EQ(s.gapLimitSig[0], 20.0);
    EXPECT_EQ(s.ratioThresholdSig[0], 2.0);
    EXPECT_EQ(root->modes[0], 0);
    EXPECT_EQ(root->modes[1], 0);
    EXPECT_EQ(std::memcmp(s.filterSpectrumSig, modelConstants().filterSpectrum,
                          sizeof(double) * filterSpectrumLength),
              0);
    // Counter initial counts.
    EXPECT_EQ(instanceOf(root, Instance::digitalClock)->discStates[0], 463050.0);
    // Both counts equal parameter 9 of their counter in the parameter table above.
    EXPECT_EQ(instanceOf(root, Instance::holdOffCounter)->discStates[0], 9830.4);
}

TEST(ModelStep, AUnitImpulseComesOutAsTheSquaredTaps) {
    // An impulse of 0.5 just before a frame boundary: its 100 filter outputs straddle two frames.
    const int64_t j = 2 * frame - 40;
    std::vector<int16_t> recording(4 * frame, 0);
    // 16384 is half of the 16-bit full scale 32768, so the impulse is 0.5.
    recording[static_cast<size_t>(j)] = 16384;
    RunningModel run(recording);
    const ModelSignals& s = modelSignals();
    double worstTap = 0.0;
    double worstElsewhere = 0.0;
    for (int32_t step = 0; step < 4; ++step) {
        run.step();
        ASSERT_EQ(run.root->errorStatus, nullptr);
        for (int32_t k = 0; k < frame; ++k) {
            // n is the sample's distance from the impulse. Inside the tap range, energy must be
            // the square of 0.5 times that tap; elsewhere it must be nearly zero.
            const int64_t n = static_cast<int64_t>(step) * frame + k - j;
            if (n >= 0 && n < filterTapCount) {
                const double expected = (0.5 * filterTaps[n]) * (0.5 * filterTaps[n]);
                worstTap = std::fmax(worstTap, std::fabs(s.energy[k] - expected) / expected);
            } else {
                worstElsewhere = std::fmax(worstElsewhere, std::fabs(s.energy[k]));
            }
        }
    }
    // energy squares the output of an FFT and IFFT, so the bounds are a relative one at the taps
    // and an absolute one elsewhere rather than exact values.
    EXPECT_LT(worstTap, 1e-8);
    EXPECT_LT(worstElsewhere, 1e-28);
}

TEST(ModelStep, SilenceGivesNoPulseAndAMinusInfiniteFirstLevel) {
    // Set first, so that signals the lean step may skip are stored for the checks below.
    const EverySignalStored everySignal;
    RunningModel run(std::vector<int16_t>(frame, 0));
    const ModelSignals& s = modelSignals();
    run.step();
    // Rate 2 runs in step 0, and the mean power of silence is 0, so the first level is minus
    // infinity.
    EXPECT_TRUE(std::isinf(s.levelDb[0]) && s.levelDb[0] < 0.0);
    EXPECT_EQ(s.meanPower[0], 0.0);
    for (int32_t step = 0; step < 6; ++step) {
        if (step > 0) {
            run.step();
        }
        for (int32_t k = 0; k < frame; ++k) {
            // The rise ratio of a zero envelope is 0 / 0, a NaN, which counts as no rise.
            ASSERT_TRUE(std::isnan(s.riseRatio[k])) << step << " " << k;
            ASSERT_EQ(s.riseDetected[k], 0.0);
            ASSERT_EQ(s.fallDetected[k], 0.0);
            ASSERT_EQ(s.peakPulse[k], 0.0);
            ASSERT_EQ(s.clipTrigger[k], 0.0);
        }
    }
    const std::vector<std::string> lines = run.drive.logLines();
    ASSERT_EQ(lines.size(), 1u);
    // The single log line shows minus infinity in this fixed text after its first 24 characters.
    EXPECT_EQ(lines[0].substr(24), " -1.#INF00000000000e+000 ");
    EXPECT_TRUE(run.drive.clipNames().empty());
}

TEST(ModelStep, ACallPulsesOnceTheHoldOffHasEnded) {
    // Two loud in-band calls: one inside the first 9830 samples (held off), one at 2.0 s.
    std::vector<double> audio = noiseRecording(4.0, 0.004);
    addSound(audio, SynthSound{2000, 3000, 8500.0, 7000.0, 0.2});
    addSound(audio, SynthSound{44100, 3000, 8500.0, 7000.0, 0.2});
    RunningModel run(toPcm16(audio));
    const ModelSignals& s = modelSignals();
    std::vector<double> pulse;
    std::vector<double> detection;
    std::vector<double> trigger;
    // 11 steps of 8192 samples cover the 4-second recording.
    for (int32_t step = 0; step < 11; ++step) {
        run.step();
        pulse.insert(pulse.end(), s.peakPulse, s.peakPulse + frame);
        detection.insert(detection.end(), s.detection, s.detection + frame);
        trigger.insert(trigger.end(), s.clipTrigger, s.clipTrigger + frame);
    }
    // Runs of ones in a 0/1 sequence, as [start, end).
    auto runsOf = [](const std::vector<double>& v) {
        std::vector<std::pair<size_t, size_t>> runs;
        for (size_t i = 0; i < v.size(); ++i) {
            // A run opens at a nonzero value that follows a zero or starts the sequence, and each
            // further nonzero value moves its end.
            if (v[i] != 0.0 && (i == 0 || v[i - 1] == 0.0)) {
                runs.emplace_back(i, i);
            }
            if (v[i] != 0.0) {
                runs.back().second = i + 1;
            }
        }
        return runs;
    };
    const auto pulses = runsOf(pulse);
    ASSERT_EQ(pulses.size(), 1u);
    const size_t start = pulses[0].first;
    const size_t length = pulses[0].second - start;
    // The one pulse must begin within 200 samples of the second call and last between 2205 and
    // 8820 samples, the flip-flop's third and fourth parameters.
    EXPECT_GE(start, 44100u);
    EXPECT_LT(start, 44100u + 200u);
    EXPECT_GE(length, 2205u);
    EXPECT_LE(length, 8820u);
    // The extender holds detection 3000 samples past the pulse, and the open guard passes it.
    const auto detections = runsOf(detection);
    ASSERT_EQ(detections.size(), 1u);
    EXPECT_EQ(detections[0].first, start);
    EXPECT_EQ(detections[0].second, pulses[0].second + 3000);
    // The guard passes every detected sample, so the trigger equals the detection everywhere.
    EXPECT_EQ(trigger, detection);
}

// True when doubles a [n] and b [n] have the same bits.
bool sameBits(const double* a, const double* b, int32_t n) {
    // memcmp counts NaNs with equal bits as equal and +0 and -0 as different, which operator==
    // would not.
    return std::memcmp(a, b, sizeof(double) * static_cast<size_t>(n)) == 0;
}

TEST(ModelStep, TheInlineArithmeticEqualsItsLiteralFormBitForBit) {
    // Silence (0 / 0 ratios), then noise with calls (rises, falls, pulses), then silence again
    // (falls to a zero envelope). Each derived signal is recomputed from its inputs by the
    // literal arithmetic after every step.
    const EverySignalStored everySignal;
    std::vector<double> audio = noiseRecording(4.5, 0.004);
    // Two silent frames at the start and silence from frame 9 on give the 0 / 0 ratios and the
    // fall to a zero envelope.
    std::fill(audio.begin(), audio.begin() + 2 * frame, 0.0);
    std::fill(audio.begin() + 9 * frame, audio.end(), 0.0);
    addSound(audio, SynthSound{20000, 3000, 8500.0, 7000.0, 0.2});
    addSound(audio, SynthSound{40000, 2500, 7000.0, 9000.0, 0.1});
    RunningModel run(toPcm16(audio));
    const ModelSignals& s = modelSignals();
    const int32_t bins = filterSpectrumBins;
    double pulses = 0.0;
    for (int32_t step = 0; step < 12; ++step) {
        run.step();
        SCOPED_TRACE(step);
        std::vector<double> reRe(bins), imIm(bins), re(bins), imRe(bins), reIm(bins), im(bins);
        // spectrumProduct recomputes the four partial products and the filtered real and imaginary
        // parts from the stored filter spectrum and window spectrum.
        literal::spectrumProduct(bins, s.filterSpectrumSig, s.windowSpectrum, reRe.data(),
                                 imIm.data(), re.data(), imRe.data(), reIm.data(), im.data());
        EXPECT_TRUE(sameBits(re.data(), s.filteredRe, bins)) << "filteredRe";
        EXPECT_TRUE(sameBits(im.data(), s.filteredIm, bins)) << "filteredIm";
        EXPECT_TRUE(sameBits(reRe.data(), s.prodReRe, bins)) << "prodReRe";
        EXPECT_TRUE(sameBits(imIm.data(), s.prodImIm, bins)) << "prodImIm";
        EXPECT_TRUE(sameBits(imRe.data(), s.prodImRe, bins)) << "prodImRe";
        EXPECT_TRUE(sameBits(reIm.data(), s.prodReIm, bins)) << "prodReIm";
        // Each signal from the stored signals it is computed from.
        struct Derived {
            const char* name;
            const double* actual;
            void (*literal)(const ModelSignals& s, double* out);
        };
        // Each entry recomputes one signal from the stored signals it reads, not from the literal
        // results, so a mismatch names the one operation that differs.
        const Derived derived[] = {
            {"clockSeconds", s.clockSeconds,
             [](const ModelSignals& s, double* out) {
                 literal::scale(frame, modelConstants().clockGain, s.sampleCount, out);
             }},
            {"energy", s.energy,
             [](const ModelSignals& s, double* out) {
                 // energy squares the last frame of the 16384-value filtered window.
                 literal::square(frame, s.filteredWindow + frame, out);
             }},
            {"fallRatio", s.fallRatio,
             [](const ModelSignals& s, double* out) {
                 literal::reciprocalTimes(frame, s.envelope, s.envelopeDelayed, out);
             }},
            {"fallDetected", s.fallDetected,
             [](const ModelSignals& s, double* out) {
                 literal::greaterThan(frame, s.fallRatio, 2.0, out);
             }},
            {"holdOffActive", s.holdOffActive,
             [](const ModelSignals& s, double* out) {
                 literal::greaterThan(frame, s.holdOffCount, 0.0, out);
             }},
            {"peakReset", s.peakReset,
             [](const ModelSignals& s, double* out) {
                 literal::logicalOr(frame, s.fallDetected, s.holdOffActive, out);
             }},
            {"riseRatio", s.riseRatio,
             [](const ModelSignals& s, double* out) {
                 literal::quotient(frame, s.envelope, s.envelopeDelayed, out);
             }},
            {"riseDetected", s.riseDetected,
             [](const ModelSignals& s, double* out) {
                 literal::greaterThan(frame, s.riseRatio, 2.0, out);
             }},
            {"detection", s.detection,
             [](const ModelSignals& s, double* out) {
                 literal::greaterThan(frame, s.extendedPulse, 0.0, out);
             }},
            {"notDelayed", s.notDelayed,
             [](const ModelSignals& s, double* out) {
                 literal::isZero(frame, s.detectionDelayed, out);
             }},
            {"detectionEdge", s.detectionEdge,
             [](const ModelSignals& s, double* out) {
                 literal::logicalAnd(frame, s.detection, s.notDelayed, out);
             }},
            {"sinceEdge", s.sinceEdge,
             [](const ModelSignals& s, double* out) {
                 literal::difference(frame, s.clockSeconds, s.edgeTime, out);
             }},
            {"gapElapsed", s.gapElapsed,
             [](const ModelSignals& s, double* out) {
                 literal::greaterThan(frame, s.sinceEdge, 20.0, out);
             }},
            {"clipTrigger", s.clipTrigger,
             [](const ModelSignals& s, double* out) {
                 literal::logicalAnd(frame, s.detection, s.gapElapsed, out);
             }},
        };
        std::vector<double> want(frame);
        for (const Derived& d : derived) {
            d.literal(s, want.data());
            EXPECT_TRUE(sameBits(want.data(), d.actual, frame)) << d.name;
        }
        // envelopeSum must equal the envelope summed in index order, bit for bit.
        EXPECT_EQ(bitsOf(s.envelopeSum[0]), bitsOf(literal::sumInOrder(frame, s.envelope)))
            << "envelopeSum";
        for (int32_t k = 0; k < frame; ++k) {
            pulses += s.peakPulse[k];
        }
    }
    // The recording did drive the chain through pulses.
    EXPECT_GT(pulses, 0.0);
}

// What one step leaves behind: every signal the lean step stores, each block's states and work,
// and the clips saved so far.
struct StepTrace {
    std::vector<double> signals;
    // The whole disc state area followed by every instance's real work.
    std::vector<double> states;
    std::vector<int32_t> intWork;
    // Each saved clip as its name, a colon and its full contents.
    std::vector<std::string> clips;
};

// Runs the model over `recording` for `steps` steps, storing every signal or not, and traces
// every step.
std::vector<StepTrace> traceRun(const std::vector<int16_t>& recording, int32_t steps,
                                bool everySignal) {
    // The flag is set before the model starts, and the inner scope terminates the run before the
    // flag is cleared.
    setModelStoresEverySignal(everySignal);
    std::vector<StepTrace> trace;
    {
        RunningModel run(recording);
        const ModelSignals& s = modelSignals();
        // Not sampleCount, clockSeconds and edgeTime: the lean step writes them only in the
        // frames whose overload guard reads them, and those write clipTrigger. Nor waveDelayed,
        // written only in a step that saves a clip (the audio FIFO's ring and the clips show
        // its values), nor channelFrame, which the lean step takes from waveFrame when
        // the Deinterleave would only copy it (the window FIFO's ring shows its values).
        const std::pair<const double*, int32_t> kept[] = {
            {s.waveFrame, frame},
            {s.energy, frame},
            {s.envelope, frame},
            {s.holdOffCount, frame},
            {s.peakReset, frame},
            {s.riseDetected, frame},
            {s.peakPulse, frame},
            {s.extendedPulse, frame},
            {s.detection, frame},
            {s.detectionEdge, frame},
            {s.clipTrigger, frame},
            {s.envelopeSum, 1},
            // The trigger buffer's last frame and the sample before it.
            {s.triggerWindow + 3 * frame - 1, frame + 1}};
        for (int32_t step = 0; step < steps; ++step) {
            run.step();
            EXPECT_EQ(run.root->errorStatus, nullptr);
            StepTrace t;
            for (const auto& [signal, width] : kept) {
                t.signals.insert(t.signals.end(), signal, signal + width);
            }
            // discStateAreaSize doubles from the root's state area, which the instances' slices
            // tile.
            t.states.assign(run.root->discStates, run.root->discStates + discStateAreaSize);
            for (int32_t b = 0; b < modelBlockCount; ++b) {
                const BlockRecord* block = run.root->children[b];
                t.intWork.insert(t.intWork.end(), block->iWork, block->iWork + block->numIWork);
                t.states.insert(t.states.end(), block->rWork, block->rWork + block->numRWork);
            }
            for (const std::string& name : run.drive.clipNames()) {
                // Clips are read in binary so that their bytes are compared exactly.
                std::ifstream in(run.drive.path() + "/temp/calls/" + name, std::ios::binary);
                t.clips.push_back(name + ":" +
                                  std::string(std::istreambuf_iterator<char>(in),
                                              std::istreambuf_iterator<char>()));
            }
            trace.push_back(std::move(t));
        }
    }
    setModelStoresEverySignal(false);
    return trace;
}

TEST(ModelStep, TheLeanStepStoresWhatTheFullStepStores) {
    // Calls of several shapes, among them a burst of 17 one second apart that the overload guard
    // holds back in part, and a call that ends in silence.
    std::vector<double> audio = noiseRecording(26.0, 0.004);
    // One call at 30000, then a burst of 17 from 50000, one every 22050 samples. From 24 s on the
    // audio is silent except for a call that starts 1500 samples earlier and runs into the
    // silence.
    addSound(audio, SynthSound{30000, 3000, 8500.0, 7000.0, 0.2});
    for (int64_t call = 0; call < 17; ++call) {
        addSound(audio, SynthSound{50000 + call * 22050, 2500, 7000.0, 9000.0, 0.15});
    }
    std::fill(audio.begin() + 24 * 22050, audio.end(), 0.0);
    addSound(audio, SynthSound{24 * 22050 - 1500, 2000, 8000.0, 8000.0, 0.3});
    const std::vector<int16_t> recording = toPcm16(audio);
    // 75 steps cover the 26-second recording.
    const int32_t steps = 75;
    // Each trace comes from its own RunningModel, so the lean and full runs start from the same
    // state.
    const std::vector<StepTrace> lean = traceRun(recording, steps, false);
    const std::vector<StepTrace> full = traceRun(recording, steps, true);
    ASSERT_EQ(lean.size(), full.size());
    for (size_t step = 0; step < lean.size(); ++step) {
        SCOPED_TRACE(step);
        ASSERT_EQ(lean[step].signals.size(), full[step].signals.size());
        EXPECT_TRUE(sameBits(lean[step].signals.data(), full[step].signals.data(),
                             static_cast<int32_t>(lean[step].signals.size())));
        EXPECT_TRUE(sameBits(lean[step].states.data(), full[step].states.data(),
                             static_cast<int32_t>(lean[step].states.size())));
        EXPECT_EQ(lean[step].intWork, full[step].intWork);
        EXPECT_EQ(lean[step].clips, full[step].clips);
    }
    // The recording drove the guard: of the 19 calls the first 14 are saved, the rest held back.
    EXPECT_EQ(full.back().clips.size(), 14u);
}

// A signal log may read any signal or state, so a run with one configured takes the full step:
// after every step the whole signal area holds what the full step leaves there.
TEST(ModelStep, ALoggedRunStoresEverySignal) {
    std::vector<double> audio = noiseRecording(8.0, 0.004);
    addSound(audio, SynthSound{30000, 3000, 8500.0, 7000.0, 0.2});
    const std::vector<int16_t> recording = toPcm16(audio);
    const int32_t steps = 12;
    // Copies the whole signal area, gapLimitSig to stopFileFlag, after each step. The log is
    // started in the hook, after the timing engine is set up and before startModel.
    const auto areasAfterEachStep = [&](bool everySignal, bool logged) {
        setModelStoresEverySignal(everySignal);
        std::vector<std::vector<double>> areas;
        {
            RunningModel run(recording, [logged](ModelRecord* root) {
                if (logged) {
                    root->info->stateVarName = "xout";  // the states, two rows kept
                    root->info->logMaxRows = 2;
                    EXPECT_EQ(startDataLogging(root, "rt_"), nullptr);
                }
            });
            // Starting a log selects the full step even with the flag off.
            EXPECT_EQ(modelStoresEverySignal(), everySignal || logged);
            const ModelSignals& s = modelSignals();
            for (int32_t step = 0; step < steps; ++step) {
                run.step();
                areas.emplace_back(s.gapLimitSig, s.stopFileFlag + 1);
            }
            // The log is stopped into the drive root while the run still exists.
            stopDataLogging(run.drive.path("kestrel9.grx").c_str(), run.root);
        }
        setModelStoresEverySignal(false);
        return areas;
    };
    // The full run is the reference: the logged run must match it at every step, and the lean run
    // must differ from it in at least one.
    const auto full = areasAfterEachStep(true, false);
    const auto logged = areasAfterEachStep(false, true);
    const auto lean = areasAfterEachStep(false, false);
    bool leanDiffers = false;
    for (int32_t step = 0; step < steps; ++step) {
        SCOPED_TRACE(step);
        const auto& want = full[static_cast<size_t>(step)];
        EXPECT_TRUE(sameBits(logged[static_cast<size_t>(step)].data(), want.data(),
                             static_cast<int32_t>(want.size())));
        leanDiffers = leanDiffers || !sameBits(lean[static_cast<size_t>(step)].data(), want.data(),
                                               static_cast<int32_t>(want.size()));
    }
    // Unlogged, the lean step leaves signals behind, so the comparison tells the steps apart.
    EXPECT_TRUE(leanDiffers);
}

// The first sample index after the first run of clip triggers (the run's first off trigger) in
// a run of `steps` lean steps over `recording`; -1 when no run ends.
int64_t firstTriggerRunEnd(const std::vector<int16_t>& recording, int32_t steps) {
    RunningModel run(recording);
    const ModelSignals& s = modelSignals();
    bool before = false;
    for (int32_t step = 0; step < steps; ++step) {
        run.step();
        for (int32_t k = 0; k < frame; ++k) {
            // isActiveValue decides whether a trigger sample is on; the first on-to-off change
            // gives the run's end as a sample index over the whole run.
            const bool on = isActiveValue(s.clipTrigger[k]);
            if (before && !on) {
                return static_cast<int64_t>(step) * frame + k;
            }
            before = on;
        }
    }
    return -1;
}

// A trigger run that ends exactly where a frame begins is saved in the step of that frame, from
// the trigger and audio buffers as the full step has them. The call is moved until its run ends
// there.
TEST(ModelStep, TheLeanStepSavesARunThatEndsAtAFrameStart) {
    const int32_t steps = 8;
    int64_t onset = 30000;
    std::vector<int16_t> recording;
    int64_t end = -1;
    // Up to 12 tries move the call until its trigger run ends on a frame start.
    for (int attempt = 0; attempt < 12; ++attempt) {
        std::vector<double> audio = noiseRecording(8.0, 0.004);
        addSound(audio, SynthSound{onset, 3000, 8500.0, 7000.0, 0.2});
        recording = toPcm16(audio);
        end = firstTriggerRunEnd(recording, steps);
        ASSERT_GT(end, 0);
        if (end % frame == 0) {
            break;
        }
        // Toward the nearer frame start, by at least one sample.
        const int64_t after = frame - end % frame;
        // For an end 100 samples past a frame start, after is 8092, more than half a frame, so the
        // onset moves 100 earlier. For an end 100 samples before the next start, it moves 100
        // later.
        onset += after <= frame / 2 ? after : -(end % frame);
    }
    ASSERT_EQ(end % frame, 0) << "no onset found whose trigger run ends at a frame start";
    const std::vector<StepTrace> lean = traceRun(recording, steps, false);
    const std::vector<StepTrace> full = traceRun(recording, steps, true);
    // The run ends at the first sample of step endStep. The full run must save its clip in that
    // step, and the lean run must not have saved it a step earlier.
    const size_t endStep = static_cast<size_t>(end / frame);
    ASSERT_LT(endStep, lean.size());
    EXPECT_TRUE(lean[endStep - 1].clips.empty());
    EXPECT_EQ(full[endStep].clips.size(), 1u);
    for (size_t step = 0; step < lean.size(); ++step) {
        EXPECT_EQ(lean[step].clips, full[step].clips) << step;
    }
}

TEST(ModelStep, TheHourlyFrameIsReadBeforeTheNewSumIsWritten) {
    // Rate 2 is made to hit in step 4 (the engine would not before step 9690): its frame holds
    // the sums of steps 0 to 3 only, and the level follows them one rounded operation at a time.
    RunningModel run(toPcm16(noiseRecording(3.0, 0.01)));
    const ModelSignals& s = modelSignals();
    std::vector<double> sums;
    for (int32_t step = 0; step < 4; ++step) {
        run.step();
        sums.push_back(s.envelopeSum[0]);
    }
    // After four steps rate 2 is not due; the test sets its hit flag so that step 4 runs the
    // hourly part.
    ASSERT_EQ(run.root->info->sampleHits[2], 0);
    run.root->info->sampleHits[2] = 1;
    run.step();
    ASSERT_GT(s.envelopeSum[0], 0.0);
    // hourSum must be the in-order sum of steps 0 to 3 only: step 4's own sum, already positive,
    // is not in it.
    const double hourSum = literal::sumInOrder(4, sums.data());
    EXPECT_EQ(bitsOf(s.hourSum[0]), bitsOf(hourSum));
    // hourLevel turns that sum into mean power and dB with the model's gains, and both signals
    // must match it bit for bit.
    const literal::HourLevel level =
        literal::hourLevel(hourSum, modelConstants().powerGain, modelConstants().dbGain);
    EXPECT_GT(level.meanPower, 0.0);
    EXPECT_EQ(bitsOf(s.meanPower[0]), bitsOf(level.meanPower));
    EXPECT_EQ(bitsOf(s.levelDb[0]), bitsOf(level.levelDb));
    // Two log lines: one from rate 2 in step 0 and one from the forced hit.
    EXPECT_EQ(run.drive.logLines().size(), 2u);
}

TEST(ModelStep, AStopFileIsSeenAtTheNextMultipleOfThreeSteps) {
    RunningModel run(std::vector<int16_t>(frame, 0));
    run.step();
    // No stop file exists yet, so step 0 requests no stop.
    EXPECT_EQ(run.root->info->stopRequested, 0);
    { std::ofstream(run.drive.path() + "/stop.txt") << "stop\n"; }
    for (int32_t step = 1; step <= 3; ++step) {
        run.step();
        // The file exists from step 1 on, but stopRequested stays 0 in steps 1 and 2 and turns 1
        // only at step 3.
        EXPECT_EQ(run.root->info->stopRequested, step == 3 ? 1 : 0) << step;
    }
}

}  // namespace
