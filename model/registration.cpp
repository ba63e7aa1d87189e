// Registration and start of the kestrel9 model: the instance table, the parameter area, the
// wiring of every input element and the model start.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <iterator>

#include "blocks/clip_save.h"
#include "blocks/counter.h"
#include "blocks/deinterleave.h"
#include "blocks/delay.h"
#include "blocks/fifo.h"
#include "blocks/file_exist.h"
#include "blocks/from_wave_file.h"
#include "blocks/gated_shift_register.h"
#include "blocks/integrate.h"
#include "blocks/pulse_limited_flip_flop.h"
#include "blocks/real_fft.h"
#include "blocks/real_ifft.h"
#include "blocks/to_log_file.h"
#include "model/band_filter.h"
#include "model/detection_runs.h"
#include "model/kestrel9_model.h"

namespace {

// Storage of the model: records, rate cells and the signal, state and work areas.
struct ModelStorage {
    // The model's own record; registerModel resets it, points its root at itself, and hangs the
    // instance records under it as its children.
    BlockRecord root;
    // One info record shared by the root and every block, since registerInstance points each
    // block's info here.
    ModelInfo info;
    // One record per instance, indexed by the Instance value; children[i] points at blocks[i].
    BlockRecord blocks[modelBlockCount];
    BlockRecord* children[modelBlockCount];
    // Rate cells for the three rates, zeroed at each registration; setRootSampleTimes fills the
    // root's periods from ratePeriods.
    double taskTimes[3];
    int32_t sampleHits[3];
    double rootSampleTimes[3];
    double rootOffsetTimes[3];
    int32_t rootTaskIds[3];
    // Every signal of the model, each at signalOffset of its id; zeroed at registration, so a
    // signal no block has written yet reads 0.0.
    double signalArea[signalAreaSize];
    double discStateArea[discStateAreaSize];
    // The instances take their slices from the front in table order, and the static_assert on
    // modelTotals.rWork makes them end exactly at blockRealWorkSize, where modelHourRing begins.
    double realWorkArea[realWorkAreaSize];  // block slices, then the hourly ring
    int32_t intWorkArea[intWorkAreaSize];
    // Block slices, then the root's own pointer slots; startModel keeps the hourly ring's read and
    // write positions at hourReadSlot and hourWriteSlot here.
    void* pointerWorkArea[pointerWorkAreaSize];
    // Mode words of the two selector branches; startModel sets both to 0.
    int32_t modes[modeCount];
    // One sample-time cell per block, at the block's index; registerInstance points the block's
    // arrays at these single entries.
    double blockSampleTimes[modelBlockCount];
    double blockOffsetTimes[modelBlockCount];
    int32_t blockTaskIds[modelBlockCount];
};

// Twelve covers the longest parameter lists in the table: the Digital Clock and the hold-off
// Counter.
constexpr int32_t maxParams = 12;
// Two covers the blocks with most inputs: the Flip Flop, the Gated Shift Register and Clip & Save.
constexpr int32_t maxInputs = 2;

// One parameter: a 1 x 1 number, or a text given as 1 x n character codes.
struct ParamEntry {
    // Entries left out of an initializer are zero-initialized, so this is false for them and
    // paramCount stops at the first such entry.
    bool given;
    // Used only when text is null.
    double number;
    const char* text;
};

// A 1 x 1 number parameter.
constexpr ParamEntry num(double value) {
    return ParamEntry{true, value, nullptr};
}

// A text parameter, stored as 1 x n character codes.
constexpr ParamEntry text(const char* value) {
    return ParamEntry{true, 0.0, value};
}

// An input port: element k refers to element k of `source`; elements past its width continue
// into `continuation` (only the Real IFFT's input, which reads the two halves of a spectrum).
struct InputEntry {
    // A port whose source is none ends the list for inputCount, so ports must be given without
    // gaps.
    SignalId source = SignalId::none;
    SignalId continuation = SignalId::none;
};

// One row of the instance table; its id must equal its index in the table, which the static_assert
// below enforces.
struct InstanceEntry {
    Instance id;
    const char* path;
    const char* typeName;
    void (*registerType)(BlockRecord* block);
    // A single-vector instance gets no port records: it reads through per-element references and
    // writes one output vector, and registerInstance sets its port counts to those widths.
    bool singleVector;  // Real FFT and Real IFFT
    ParamEntry params[maxParams];
    InputEntry inputs[maxInputs];
    SignalId output;
    // Slice sizes the model gives the instance; they are summed into the area sizes and checked
    // against what the type declares in registerInstance.
    int32_t numDiscStates;
    int32_t numRWork;
    int32_t numIWork;
    int32_t numPWork;
    // Index into ratePeriods and the task id: 0 for the base-rate blocks, 1 for File Exist, 2 for
    // To Log File.
    int32_t rate;
};

// Path prefix shared by the instances under the detect-and-save subsystem; it is concatenated with
// each string literal that follows it and undefined after the table.
#define DETECT_CLIP_SAVE "kestrel9/Detect, Clip & Save1/"

// Given to the Digital Clock as its last parameter; existPeriod is File Exist's period parameter.
constexpr double basePeriod = 0.3715192743764172;
constexpr double existPeriod = 1.114557823129252;

// The 19 instances in registration order, each under its name; instance i is root children[i].
// One instance a paragraph, laid out by hand.
// clang-format off
constexpr InstanceEntry instances[modelBlockCount] = {
    {Instance::deinterleave,
     DETECT_CLIP_SAVE "Select Channel/Deinterleave/Deinterleave/S-Function", "S-Function",
     registerDeinterleave, false, {num(1), num(8192)},
     {{SignalId::waveFrame}}, SignalId::channelFrame, 0, 0, 0, 0, 0},
    {Instance::digitalClock,
     DETECT_CLIP_SAVE "Overload Check Valve/Digital Clock/Counter/S-Function", "S-Function",
     registerCounter, false,
     {num(8192), num(0), num(0), num(0), num(0), num(0), num(0), num(0), num(463050), num(1),
      num(1), num(basePeriod)},
     {}, SignalId::sampleCount, 1, 1, 0, 0, 0},
    {Instance::fromWaveFile,
     "kestrel9/From Wave File/S-Function", "S-Function", registerFromWaveFile, false,
     {num(22050), num(8192), num(1), num(1), text("c:\\My Recordings\\Soundfile.wav")},
     {}, SignalId::waveFrame, 0, 0, 8, 5, 0},
    {Instance::filterFifo,
     DETECT_CLIP_SAVE "Detector/FIR Filter/FIFO/S-Function", "S-Function", registerFifo, false,
     {num(8192), num(16384), num(1), num(0)},
     {{SignalId::channelFrame}}, SignalId::filterWindow, 8192, 0, 1, 0, 0},
    {Instance::realFft,
     DETECT_CLIP_SAVE "Detector/FIR Filter/Real FFT/FFT(u)", "FFT(u)", registerRealFft, true,
     {num(-1)},
     {{SignalId::filterWindow}}, SignalId::windowSpectrum, 0, 0, 0, 0, 0},
    {Instance::realIfft,
     DETECT_CLIP_SAVE "Detector/FIR Filter/Real IFFT/IFFT", "IFFT", registerRealIfft, true,
     {num(-1)},
     {{SignalId::filteredRe, SignalId::filteredIm}}, SignalId::filteredWindow, 0, 0, 0, 0, 0},
    {Instance::integrate,
     DETECT_CLIP_SAVE "Detector/Integrate/S-Function", "S-Function", registerIntegrate, false,
     {num(8192), num(0), num(2000), num(1), num(1), num(0)},
     {{SignalId::energy}}, SignalId::envelope, 2001, 1, 1, 0, 0},
    {Instance::envelopeDelay,
     DETECT_CLIP_SAVE "Detector/Peak detector/Delay/S-Function", "S-Function", registerDelay,
     false, {num(8192), num(441), num(1), num(0)},
     {{SignalId::envelope}}, SignalId::envelopeDelayed, 441, 0, 1, 0, 0},
    {Instance::holdOffCounter,
     DETECT_CLIP_SAVE "Detector/Peak detector/Counter/S-Function", "S-Function", registerCounter,
     false,
     {num(8192), num(0), num(0), num(0), num(1), num(0), num(1), num(0), num(9830.4), num(1),
      num(1), num(-1)},
     {}, SignalId::holdOffCount, 1, 1, 0, 0, 0},
    {Instance::flipFlop,
     DETECT_CLIP_SAVE "Detector/Peak detector/Pulse Limited Flip Flop/S-Function1", "S-Function1",
     registerPulseLimitedFlipFlop, false,
     {num(8192), num(0), num(2205), num(8820), num(1), num(0)},
     {{SignalId::peakReset}, {SignalId::riseDetected}}, SignalId::peakPulse, 2, 1, 1, 0, 0},
    {Instance::pulseExtend,
     DETECT_CLIP_SAVE "Pulse Extend/Counter3/S-Function", "S-Function", registerCounter, false,
     {num(8192), num(0), num(0), num(1), num(1), num(3001), num(1), num(0), num(0), num(1),
      num(0), num(-1)},
     {{SignalId::peakPulse}}, SignalId::extendedPulse, 1, 1, 0, 0, 0},
    {Instance::edgeDelay,
     DETECT_CLIP_SAVE "Overload Check Valve/Edge Detect/Delay/S-Function", "S-Function",
     registerDelay, false, {num(8192), num(1), num(1), num(1)},
     {{SignalId::detection}}, SignalId::detectionDelayed, 1, 0, 1, 0, 0},
    {Instance::shiftRegister,
     DETECT_CLIP_SAVE "Overload Check Valve/Gated Shift Register/S-Function", "S-Function",
     registerGatedShiftRegister, false, {num(8192), num(15), num(1), num(1)},
     {{SignalId::clockSeconds}, {SignalId::detectionEdge}}, SignalId::edgeTime, 15, 0, 1, 0, 0},
    {Instance::toLogFile,
     DETECT_CLIP_SAVE "Detector/To Log File/S-Function", "S-Function", registerToLogFile, false,
     {num(1), num(1), text("c:\\Temp\\Calls\\LogSwisk.txt")},
     {{SignalId::levelDb}}, SignalId::none, 0, 0, 0, 0, 2},
    {Instance::audioDelay,
     DETECT_CLIP_SAVE "Delay/S-Function", "S-Function", registerDelay, false,
     {num(8192), num(3000), num(1), num(0)},
     {{SignalId::waveFrame}}, SignalId::waveDelayed, 3000, 0, 1, 0, 0},
    {Instance::audioFifo,
     DETECT_CLIP_SAVE "Clip & Save/FIFO/S-Function", "S-Function", registerFifo, false,
     {num(8192), num(32768), num(1), num(0)},
     {{SignalId::waveDelayed}}, SignalId::audioWindow, 24576, 0, 1, 0, 0},
    {Instance::triggerFifo,
     DETECT_CLIP_SAVE "Clip & Save/FIFO1/S-Function", "S-Function", registerFifo, false,
     {num(8192), num(32768), num(1), num(0)},
     {{SignalId::clipTrigger}}, SignalId::triggerWindow, 24576, 0, 1, 0, 0},
    {Instance::clipSave,
     DETECT_CLIP_SAVE "Clip & Save/S-Function", "S-Function", registerClipSave, false,
     {num(8192), num(32768), num(1), num(0), text("Swisk"), text("c:\\temp\\calls"), num(1),
      num(3), num(22050)},
     {{SignalId::audioWindow}, {SignalId::triggerWindow}}, SignalId::none, 1, 0, 1, 0, 0},
    {Instance::fileExist,
     "kestrel9/File Exist/S-Function", "S-Function", registerFileExist, false,
     {text("c:\\stop.txt"), num(existPeriod)},
     {}, SignalId::stopFileFlag, 0, 0, 0, 0, 1},
};
// clang-format on

#undef DETECT_CLIP_SAVE

// Every entry stands at the index of its name.
constexpr bool entriesInNameOrder() {
    // Any entry out of place gives false, which fails the static_assert at compile time.
    for (int32_t i = 0; i < modelBlockCount; ++i) {
        if (static_cast<int32_t>(instances[i].id) != i) {
            return false;
        }
    }
    return true;
}
// registerInstance indexes storage.blocks by id while cursors advance in table order, so a
// reordered table would hand out slices and pool entries in an order other than the instance
// order.
static_assert(entriesInNameOrder());

// Width of a signal (0 for none).
constexpr int32_t widthOf(SignalId id) {
    // Widths come from signalWidths indexed by the SignalId value.
    return id == SignalId::none ? 0 : signalWidths[static_cast<int32_t>(id)];
}

// Width of an input: its source and, for a split input, the continuation.
constexpr int32_t inputWidth(const InputEntry& input) {
    // For the Real IFFT the width is filteredRe's width plus filteredIm's width; for every other
    // input the continuation adds 0.
    return widthOf(input.source) + widthOf(input.continuation);
}

// Characters of a NUL-terminated text.
constexpr int32_t textLength(const char* value) {
    // Counts up to the terminating NUL; a text with no characters gives 0 and takes no data.
    int32_t n = 0;
    while (value[n] != '\0') {
        ++n;
    }
    return n;
}

// Number of parameters and of input ports of an instance entry.
constexpr int32_t paramCount(const InstanceEntry& entry) {
    int32_t n = 0;
    // Stops at the first entry that was not given, or after maxParams.
    while (n < maxParams && entry.params[n].given) {
        ++n;
    }
    return n;
}

constexpr int32_t inputCount(const InstanceEntry& entry) {
    int32_t n = 0;
    // Stops at the first port without a source, or after maxInputs.
    while (n < maxInputs && entry.inputs[n].source != SignalId::none) {
        ++n;
    }
    return n;
}

// Totals over the instance table, which size the pools below.
struct Totals {
    // Number of ParamValue records, one per given parameter.
    int32_t params = 0;
    // Doubles of parameter data: one per number and one per character of a text.
    int32_t paramData = 0;
    // InputPort records, counted only for standard-interface instances.
    int32_t inputPorts = 0;
    // One element reference per element of every input, single-vector ones included.
    int32_t inputRefs = 0;
    int32_t outputPorts = 0;
    int32_t discStates = 0;
    int32_t rWork = 0;
    int32_t iWork = 0;
    int32_t pWork = 0;
};

// Sums the sizes of every instance entry.
constexpr Totals totals() {
    Totals t;
    for (const InstanceEntry& entry : instances) {
        const int32_t np = paramCount(entry);
        t.params += np;
        for (int32_t p = 0; p < np; ++p) {
            // A number takes one double and a text one per character, e.g. text("Swisk") takes 5.
            t.paramData += entry.params[p].text != nullptr ? textLength(entry.params[p].text) : 1;
        }
        const int32_t ni = inputCount(entry);
        // A single-vector input gets element references but no InputPort record.
        t.inputPorts += entry.singleVector ? 0 : ni;
        for (int32_t i = 0; i < ni; ++i) {
            t.inputRefs += inputWidth(entry.inputs[i]);
        }
        // At most one output port per instance, and none for a single-vector instance or one
        // without an output.
        t.outputPorts += (!entry.singleVector && entry.output != SignalId::none) ? 1 : 0;
        t.discStates += entry.numDiscStates;
        t.rWork += entry.numRWork;
        t.iWork += entry.numIWork;
        t.pWork += entry.numPWork;
    }
    return t;
}

constexpr Totals modelTotals = totals();
// Each area must be exactly the sum of the instances' slices, so a change to a table entry that is
// not matched by the area size fails to compile.
static_assert(modelTotals.discStates == discStateAreaSize);
static_assert(modelTotals.rWork == blockRealWorkSize);
static_assert(modelTotals.iWork == intWorkAreaSize);
// Compared with blockPointerWorkSize, the block part of the pointer area; the root's own slots
// follow it.
static_assert(modelTotals.pWork == blockPointerWorkSize);

// The parameter area: the model's constants, then the blocks' ParamValue records and their data.
struct ParameterArea {
    // Constants first: info.paramArea points at its first member, gapLimit.
    ModelConstants constants;
    double data[modelTotals.paramData];
    // values[p] is the p-th parameter in table order, and refs[p] points at values[p]; each
    // block's params points at its first ref.
    ParamValue values[modelTotals.params];
    const ParamValue* refs[modelTotals.params];
};

// Port records and the reference arrays of every input element.
struct WiringArea {
    // Pools sized from modelTotals and handed out in table order by the cursors.
    InputPort inputPorts[modelTotals.inputPorts];
    OutputPort outputPorts[modelTotals.outputPorts];
    const double* inputRefs[modelTotals.inputRefs];
};

// Static storage, so its addresses stay fixed for the life of the program; registerModel fills it
// in place.
ModelStorage storage;
ParameterArea parameterArea;
WiringArea wiring;
// Pointers into signalArea, set by linkSignalTable.
ModelSignals signalTable;

// Four distinct empty names: the model logs no signals.
const char timeVarName[] = "";
const char stateVarName[] = "";
const char outputVarNames[] = "";
const char finalStateVarName[] = "";

// First element of a signal in the signal area [493030].
double* signalPtr(SignalId id) {
    return storage.signalArea + signalOffset(id);
}

// Points every named signal at its place in the signal area.
void linkSignalTable() {
// KESTREL9_SIGNALS applies the macro once per signal, setting that member of signalTable to the
// signal's first element; the width is not used here.
#define KESTREL9_SIGNAL_LINK(name, width) signalTable.name = signalPtr(SignalId::name);
    KESTREL9_SIGNALS(KESTREL9_SIGNAL_LINK)
#undef KESTREL9_SIGNAL_LINK
}

// Fills refs [width of the input] with the address of each element of its source signal(s).
void wireInput(const InputEntry& input, const double** refs) {
    // Elements [0, first) point into the source; for the Real IFFT, elements from first on point
    // into filteredIm from its element 0.
    const int32_t first = widthOf(input.source);
    const double* source = signalPtr(input.source);
    for (int32_t k = 0; k < first; ++k) {
        refs[k] = source + k;
    }
    if (input.continuation != SignalId::none) {
        const double* rest = signalPtr(input.continuation);
        for (int32_t k = first; k < first + widthOf(input.continuation); ++k) {
            refs[k] = rest + (k - first);
        }
    }
}

// Cursors into the pools while the instances are registered in order.
struct Cursors {
    int32_t params = 0;
    int32_t paramData = 0;
    int32_t inputPorts = 0;
    int32_t inputRefs = 0;
    int32_t outputPorts = 0;
    int32_t discStates = 0;
    int32_t rWork = 0;
    int32_t iWork = 0;
    int32_t pWork = 0;
};

// The ports of an instance (standard interface) or its element references and output
// vector (single-vector).
void wirePorts(BlockRecord& block, const InstanceEntry& entry, Cursors& c) {
    // Cursors move on by what this instance takes, so the next instance's ports and references
    // follow directly.
    const int32_t ni = inputCount(entry);
    if (entry.singleVector) {
        // A single-vector instance still reads only its first input.
        const double** refs = wiring.inputRefs + c.inputRefs;
        wireInput(entry.inputs[0], refs);
        c.inputRefs += inputWidth(entry.inputs[0]);
        // numInputPorts and numOutputPorts are set to element widths by registerInstance after the
        // type has registered.
        block.inputElementPtrs = refs;
        block.outputVector = signalPtr(entry.output);
        return;
    }
    block.numInputPorts = ni;
    if (ni > 0) {
        // The instance's ports are consecutive in the pool, so block.inputPorts[i] is its port i.
        block.inputPorts = wiring.inputPorts + c.inputPorts;
        for (int32_t i = 0; i < ni; ++i) {
            InputPort& port = wiring.inputPorts[c.inputPorts++];
            const double** refs = wiring.inputRefs + c.inputRefs;
            wireInput(entry.inputs[i], refs);
            port.width = inputWidth(entry.inputs[i]);
            port.signalPtrs = refs;
            // The next port's references start right after this port's last one.
            c.inputRefs += port.width;
        }
    }
    if (entry.output != SignalId::none) {
        block.numOutputPorts = 1;
        block.outputPorts = wiring.outputPorts + c.outputPorts;
        OutputPort& port = wiring.outputPorts[c.outputPorts++];
        port.width = widthOf(entry.output);
        port.signal = signalPtr(entry.output);
    } else {
        // Instances without an output, such as To Log File and Clip & Save, get no output port.
        block.numOutputPorts = 0;
    }
}

// The block's non-empty slices of the state and work areas, in instance order.
void linkSlices(BlockRecord& block, const InstanceEntry& entry, Cursors& c) {
    // A kind the instance does not use leaves its pointer as BlockRecord{} left it, and the cursor
    // does not move.
    if (entry.numDiscStates > 0) {
        block.discStates = storage.discStateArea + c.discStates;
        c.discStates += entry.numDiscStates;
    }
    if (entry.numRWork > 0) {
        block.rWork = storage.realWorkArea + c.rWork;
        c.rWork += entry.numRWork;
    }
    if (entry.numIWork > 0) {
        block.iWork = storage.intWorkArea + c.iWork;
        c.iWork += entry.numIWork;
    }
    if (entry.numPWork > 0) {
        block.pWork = storage.pointerWorkArea + c.pWork;
        c.pWork += entry.numPWork;
    }
}

// The ParamValue records of the instance, their data in the parameter area.
void linkParams(BlockRecord& block, const InstanceEntry& entry, Cursors& c) {
    const int32_t np = paramCount(entry);
    // Set even when np is 0; params then points at the next instance's first ref.
    block.numParamsGiven = np;
    block.params = parameterArea.refs + c.params;
    for (int32_t p = 0; p < np; ++p) {
        const ParamEntry& param = entry.params[p];
        double* data = parameterArea.data + c.paramData;
        ParamValue& value = parameterArea.values[c.params];
        // Every parameter is a row: a number is 1 x 1, a text 1 x n.
        value.rows = 1.0;
        if (param.text != nullptr) {
            const int32_t n = textLength(param.text);
            for (int32_t i = 0; i < n; ++i) {
                // Converted through unsigned char so codes above 127 give 128 to 255, not negative
                // values.
                data[i] = static_cast<double>(static_cast<unsigned char>(param.text[i]));
            }
            value.cols = static_cast<double>(n);
            c.paramData += n;
        } else {
            data[0] = param.number;
            value.cols = 1.0;
            c.paramData += 1;
        }
        value.data = data;
        parameterArea.refs[c.params] = &value;
        ++c.params;
    }
}

// Fills the instance's block record: rate cells, ports, slices, names, parameters; then the
// type's registration, sizes (checked against its slices) and sample times, overwritten by the
// instance's resolved rate.
void registerInstance(const InstanceEntry& entry, BlockRecord& root, Cursors& c) {
    const int32_t index = static_cast<int32_t>(entry.id);
    BlockRecord& block = storage.blocks[index];
    // Each block's sample-time arrays are its single cells in storage, by instance index.
    block.sampleTimes = &storage.blockSampleTimes[index];
    block.offsetTimes = &storage.blockOffsetTimes[index];
    block.sampleTimeTaskIds = &storage.blockTaskIds[index];
    // Cleared before the type's registration reads or writes them.
    block.sampleTimes[0] = 0.0;
    block.offsetTimes[0] = 0.0;
    block.info = &storage.info;
    wirePorts(block, entry, c);
    linkSlices(block, entry, c);
    block.typeName = entry.typeName;
    block.path = entry.path;
    block.parent = &root;
    // Copies the root's self pointer, so registerModel must set root.root before registering the
    // instances.
    block.root = root.root;
    linkParams(block, entry, c);
    // The type's registration fills the method slots called below.
    entry.registerType(&block);
    if (block.methods.initSizes != nullptr) {
        block.methods.initSizes(&block);
    }
    // A type that declares other slices than the model gives it would read or write outside
    // them: the first such instance is reported and the program stops before the model starts.
    const SliceSizes given{entry.numDiscStates, entry.numRWork, entry.numIWork, entry.numPWork};
    // Only the first mismatch is kept, because errorStatus is written only while it is still null.
    if (const char* mismatch = sliceSizeMismatch(&block, given);
        mismatch != nullptr && root.errorStatus == nullptr) {
        root.errorStatus = mismatch;
    }
    if (block.methods.initSampleTimes != nullptr) {
        block.methods.initSampleTimes(&block);
    }
    // Whatever the type's initSampleTimes wrote, the table's rate wins: period from ratePeriods,
    // offset 0, and task id equal to the rate index.
    block.sampleTimes[0] = ratePeriods[entry.rate];
    block.offsetTimes[0] = 0.0;
    block.sampleTimeTaskIds[0] = entry.rate;
    if (entry.singleVector) {
        // For single-vector instances the port counts are element counts, e.g. the Real IFFT's
        // input count is filteredRe's width plus filteredIm's.
        block.numInputPorts = inputWidth(entry.inputs[0]);
        block.numOutputPorts = widthOf(entry.output);
    }
}

// The constants of the parameter area; the spectrum is computed here, once.
void fillConstants(ModelConstants& c) {
    c.gapLimit = gapLimitValue;
    c.clockGain = clockGainValue;
    c.selectFlag = selectFlagValue;
    c.ratioThreshold = ratioThresholdValue;
    c.countThreshold = countThresholdValue;
    c.extendThreshold = extendThresholdValue;
    c.hourInitial = hourInitialValue;
    c.powerGain = powerGainValue;
    c.dbGain = dbGainValue;
    // The filter spectrum is computed once here; startModel copies it into filterSpectrumSig.
    computeFilterSpectrum(c.filterSpectrum);
}

// Calls slot 3 of the instance in its interface.
void initConditionsOf(ModelRecord* root, Instance instance) {
    // callInitConditions takes the instance's record from the root's children.
    callInitConditions(instanceOf(root, instance));
}

}  // namespace

const ModelSignals& modelSignals() {
    return signalTable;
}

const ModelConstants& modelConstants() {
    return parameterArea.constants;
}

// The same address as root->rWork + blockRealWorkSize, which the step code uses for the ring.
double* modelHourRing() {
    return storage.realWorkArea + blockRealWorkSize;
}

ModelRecord* registerModel() {
    BlockRecord& root = storage.root;
    ModelInfo& info = storage.info;
    // Root and info are value-initialized again, so registering twice starts from the same empty
    // records.
    root = BlockRecord{};
    info = ModelInfo{};
    root.info = &info;

    std::fill(std::begin(storage.taskTimes), std::end(storage.taskTimes), 0.0);
    std::fill(std::begin(storage.sampleHits), std::end(storage.sampleHits), 0);
    std::fill(std::begin(storage.rootSampleTimes), std::end(storage.rootSampleTimes), 0.0);
    std::fill(std::begin(storage.rootOffsetTimes), std::end(storage.rootOffsetTimes), 0.0);
    std::fill(std::begin(storage.rootTaskIds), std::end(storage.rootTaskIds), 0);
    root.sampleTimes = storage.rootSampleTimes;
    root.offsetTimes = storage.rootOffsetTimes;
    root.sampleTimeTaskIds = storage.rootTaskIds;
    info.taskTimes = storage.taskTimes;
    info.sampleHits = storage.sampleHits;

    info.signals = storage.signalArea;
    // Signals, states, work areas and modes are all zeroed here; startModel does not clear them
    // again.
    std::fill(std::begin(storage.signalArea), std::end(storage.signalArea), 0.0);
    root.stateVector = storage.discStateArea;
    root.discStates = storage.discStateArea;
    std::fill(std::begin(storage.discStateArea), std::end(storage.discStateArea), 0.0);
    root.rWork = storage.realWorkArea;
    root.iWork = storage.intWorkArea;
    root.pWork = storage.pointerWorkArea;
    root.modes = storage.modes;
    std::fill(std::begin(storage.realWorkArea), std::end(storage.realWorkArea), 0.0);
    std::fill(std::begin(storage.intWorkArea), std::end(storage.intWorkArea), 0);
    std::fill(std::begin(storage.pointerWorkArea), std::end(storage.pointerWorkArea), nullptr);
    std::fill(std::begin(storage.modes), std::end(storage.modes), 0);
    // signalTable is linked before any constant or instance is filled, so every signal pointer is
    // set by the time the step code reads them.
    linkSignalTable();
    fillConstants(parameterArea.constants);

    // Must precede the registration loop, which copies root.root into each block.
    root.root = &root;
    root.typeName = "kestrel9";
    root.path = "kestrel9";

    info.startTime = 0.0;
    info.finalTime = 0.0;
    // The fixed step is the base rate's period.
    info.fixedStepSize = ratePeriods[0];
    info.timeVarName = timeVarName;
    info.stateVarName = stateVarName;
    info.outputVarNames = outputVarNames;
    info.finalStateVarName = finalStateVarName;
    info.logMaxRows = 0;
    info.logDecimation = 1;
    // Points at the first constant of the parameter area, which the ParameterArea layout places
    // first.
    info.paramArea = &parameterArea.constants.gapLimit;

    for (int32_t i = 0; i < modelBlockCount; ++i) {
        // Each instance record starts empty, so a slice or slot the instance does not use stays
        // null.
        storage.blocks[i] = BlockRecord{};
        storage.children[i] = &storage.blocks[i];
    }
    root.children = storage.children;
    root.numChildren = modelBlockCount;

    // Cursors start at 0 and registerInstance moves them on, instance by instance, through every
    // pool and area.
    Cursors cursors;
    for (const InstanceEntry& entry : instances) {
        registerInstance(entry, root, cursors);
    }
    // With every reference wired, the inputs that are consecutive runs are read straight.
    for (int32_t i = 0; i < modelBlockCount; ++i) {
        resolveInputSources(&storage.blocks[i]);
    }
    return &root;
}

void setRootSizes(ModelRecord* root) {
    root->numContStates = 0;
    // The whole discrete state area, which the static_assert ties to the sum of the instances'
    // states.
    root->numDiscStates = discStateAreaSize;
    root->numOutputPorts = 0;
    root->numInputPorts = 0;
    // Three rates: base, File Exist and To Log File.
    root->numSampleTimes = 3;
    root->numModes = modeCount;
    root->numRWork = realWorkAreaSize;
    root->numPWork = pointerWorkAreaSize;
}

void setRootSampleTimes(ModelRecord* root) {
    for (int32_t r = 0; r < 3; ++r) {
        // Periods from ratePeriods, the same ones registerInstance gives the instances.
        root->sampleTimes[r] = ratePeriods[r];
        root->offsetTimes[r] = 0.0;
    }
}

void startModel(ModelRecord* root) {
    // resetLeanStep reads the info's log record, so signal logging must be configured before the
    // model starts.
    resetDetectionRuns();
    resetLeanStep(root);
    // Initial conditions of the detector chain's instances, in registration order, before the
    // hourly ring is set up.
    for (Instance instance : {Instance::digitalClock, Instance::filterFifo, Instance::realFft,
                              Instance::realIfft, Instance::integrate, Instance::envelopeDelay,
                              Instance::holdOffCounter, Instance::flipFlop, Instance::pulseExtend,
                              Instance::edgeDelay, Instance::shiftRegister}) {
        initConditionsOf(root, instance);
    }
    double* ring = root->rWork + blockRealWorkSize;
    const ModelConstants& k = parameterArea.constants;
    // Only the ring's second half is filled with hourInitial; read starts there and write at entry
    // 0, so with the ring of 19380 and frames of 9690 the first readHourFrame, which runs before
    // writeHourRing in a step, takes entries 9690 to 19379.
    std::fill(ring + hourFrameLength, ring + hourRingSize, k.hourInitial);
    root->pWork[hourReadSlot] = ring + hourFrameLength;
    root->pWork[hourWriteSlot] = ring;
    for (Instance instance : {Instance::toLogFile, Instance::audioDelay, Instance::audioFifo,
                              Instance::triggerFifo, Instance::clipSave}) {
        initConditionsOf(root, instance);
    }
    const ModelSignals& s = signalTable;
    // Written again in every base-rate step; setting it here gives it its value before the first
    // one.
    s.gapLimitSig[0] = k.gapLimit;
    BlockRecord* wave = instanceOf(root, Instance::fromWaveFile);
    // From Wave File is the only instance whose start method is called.
    if (wave->methods.start != nullptr) {
        wave->methods.start(wave);
    }
    // With both mode words 0, the first base-rate step's selectorBranch activates whichever branch
    // selectFlag picks.
    root->modes[0] = 0;
    root->modes[1] = 0;
    s.selectFlagSig[0] = k.selectFlag;
    // The lean step never rewrites the spectrum signal, so it keeps this copy; the thresholds are
    // rewritten in every base-rate step.
    std::memcpy(s.filterSpectrumSig, k.filterSpectrum, sizeof(double) * filterSpectrumLength);
    s.ratioThresholdSig[0] = k.ratioThreshold;
    s.countThresholdSig[0] = k.countThreshold;
    s.extendThresholdSig[0] = k.extendThreshold;
}

namespace {
// The clock and the wave file first, then the rest in registration order.
constexpr int32_t orderOf(Instance instance) {
    // Orders are instance ids, i.e. indices into the root's children.
    return static_cast<int32_t>(instance);
}
const int32_t executionOrder[modelBlockCount] = {
    orderOf(Instance::digitalClock),   orderOf(Instance::fromWaveFile),
    orderOf(Instance::deinterleave),   orderOf(Instance::filterFifo),
    orderOf(Instance::realFft),        orderOf(Instance::realIfft),
    orderOf(Instance::integrate),      orderOf(Instance::envelopeDelay),
    orderOf(Instance::holdOffCounter), orderOf(Instance::flipFlop),
    orderOf(Instance::pulseExtend),    orderOf(Instance::edgeDelay),
    orderOf(Instance::shiftRegister),  orderOf(Instance::toLogFile),
    orderOf(Instance::audioDelay),     orderOf(Instance::audioFifo),
    orderOf(Instance::triggerFifo),    orderOf(Instance::clipSave),
    orderOf(Instance::fileExist)};
}  // namespace

// The host's entry points and execution order for this model.
const ModelEntry kestrel9Model = {
    "kestrel9",   registerModel, setRootSizes,   setRootSampleTimes, startModel,
    modelOutputs, modelUpdate,   executionOrder, modelBlockCount,
};
