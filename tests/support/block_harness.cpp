/*
 * Builds a block record around a registered type and drives its method slots for tests, checking
 * guard values past every slice, output buffer and unused port after each call. The constructor
 * registers the type, runs initSizes and initSampleTimes, then sizes outputs and work slices from
 * the declared counts and widths. Input elements live in per-port storage reached through element
 * pointers. wireInputs lays them out strided, consecutive or as two runs and re-resolves the
 * sources each time, keeping the current values. step, outputs and update run the slots, and
 * snapshot gathers states, work values and outputs so two harnesses can be compared.
 */
#include "support/block_harness.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <limits>

namespace blockHarness {

namespace {

// Values that sit just past the end of every slice and buffer; a block that writes beyond its
// slice changes one of them.
constexpr size_t guardCount = 4;
constexpr double doubleGuard = -7777.25;
constexpr int32_t intGuard = 0x5A5A5A5A;
void* const pointerGuard = reinterpret_cast<void*>(static_cast<uintptr_t>(0x5A5A5A5A5A5A5A50u));
// Places between the two halves of a single-vector input wired as two signals.
constexpr size_t runGap = 8;

// A declared count as a buffer size; a negative count is a fault of the type under test.
size_t declaredSize(int32_t count, const char* what) {
    // A negative count is reported and treated as zero, so the area built from it holds only
    // guards.
    if (count < 0) {
        reportFault(std::string(what) + " declared as " + std::to_string(count));
        return 0;
    }
    return static_cast<size_t>(count);
}

// An area of `used` values followed by the guards.
template <typename T>
std::vector<T> guardedArea(size_t used, T value, T guard) {
    // The whole area starts as guards, and then the first `used` places are overwritten with the
    // starting value.
    std::vector<T> area(used + guardCount, guard);
    std::fill(area.begin(), area.begin() + static_cast<std::ptrdiff_t>(used), value);
    return area;
}

template <typename T>
bool guardIntact(const std::vector<T>& area, size_t used, T guard) {
    for (size_t i = used; i < area.size(); ++i) {
        // Written with == alone, so any type with == works. For doubles, a NaN written into a
        // guard place also counts as a break.
        if (!(area[i] == guard)) {
            return false;
        }
    }
    return true;
}

}  // namespace

// Each character is stored as its unsigned char code, so bytes above 127 give 128 to 255 rather
// than negative numbers. An empty text gives no values and cols 0.
Param::Param(const std::string& text) {
    for (const char c : text) {
        values.push_back(static_cast<double>(static_cast<unsigned char>(c)));
    }
    cols = static_cast<double>(values.size());
}

Param Param::row(std::vector<double> numbers, double cols) {
    Param p;
    // cols is set before the move: reading numbers.size() after moving from it would not give the
    // count. A negative cols, the default -1, means the number of values.
    p.cols = cols >= 0.0 ? cols : static_cast<double>(numbers.size());
    p.values = std::move(numbers);
    return p;
}

Harness::Harness(RegisterFn registerType, const ParamList& parameters, int32_t inputPortCount,
                 const Options& options)
    : options_(options), parameterData_(parameters.params) {
    root_.typeName = "kestrel9";
    root_.path = "kestrel9";
    // root_ is its own root and shares the same ModelInfo as the block.
    root_.root = &root_;
    root_.info = &info_;

    info_.taskTimes = taskTimes_;
    info_.sampleHits = sampleHits_;
    info_.simTimeStep = 1;
    info_.solverName = "FixedStepDiscrete";
    info_.fixedStepSize = 0.3715192743764172;

    // Each ParamValue points into parameterData_, which is not resized afterwards. The references
    // are taken in a second loop, after every push_back, because a push_back that reallocates
    // would leave earlier addresses dangling.
    for (const Param& p : parameterData_) {
        parameterValues_.push_back(ParamValue{1.0, p.cols, p.values.data()});
    }
    for (const ParamValue& value : parameterValues_) {
        parameterRefs_.push_back(&value);
    }

    block_.typeName = "S-Function";
    block_.path = "kestrel9/test block/S-Function";
    block_.parent = &root_;
    block_.root = &root_;
    block_.info = &info_;
    block_.numParamsGiven = static_cast<int32_t>(parameterRefs_.size());
    block_.params = parameterRefs_.data();
    block_.sampleTimes = &sampleTime_;
    block_.offsetTimes = &offsetTime_;
    block_.sampleTimeTaskIds = &taskId_;

    // Widths start as -1 so that a test sees which ones initSizes wrote; ports past the ones the
    // test placed (inputs) or the type declares (outputs) must keep it.
    inputPortsPlaced_ = static_cast<size_t>(std::max(inputPortCount, 0));
    // There are at least maxPorts entries, so the ports beyond the placed ones remain as guards.
    // guardsIntact requires their -1 widths and null pointers to stay untouched.
    inputPorts_.assign(std::max(inputPortsPlaced_, maxPorts), InputPort{-1, -1, nullptr});
    block_.inputPorts = inputPorts_.data();
    outputPorts_.assign(maxPorts, OutputPort{-1, nullptr});
    block_.outputPorts = outputPorts_.data();

    // initSizes runs while inputPorts still points at the port list, before it is nulled for a
    // block without inputs.
    registerType(&block_);
    if (block_.methods.initSizes != nullptr) {
        block_.methods.initSizes(&block_);
    }
    // As in the model, a block without inputs has no port list.
    if (inputPortsPlaced_ == 0) {
        block_.inputPorts = nullptr;
    }
    if (block_.methods.initSampleTimes != nullptr) {
        block_.methods.initSampleTimes(&block_);
    }

    // A width given in the options wins. Otherwise the declared width is used, and a negative one
    // is reported and taken as 0.
    const auto widthOf = [](const std::vector<int32_t>& given, size_t i, int32_t declared,
                            const char* what) {
        return i < given.size() ? given[i] : static_cast<int32_t>(declaredSize(declared, what));
    };
    if (singleVector()) {
        // The model writes the vector widths after initSizes; the record has no ports.
        if (options_.inputWidths.size() != 1 || options_.outputWidths.size() != 1) {
            reportFault("a single-vector type needs one input and one output width");
        }
        inputWidths_ = {widthOf(options_.inputWidths, 0, -1, "vector input width")};
        outputWidths_ = {widthOf(options_.outputWidths, 0, -1, "vector output width")};
        block_.numInputPorts = inputWidths_[0];
        block_.numOutputPorts = outputWidths_[0];
        block_.inputPorts = nullptr;
        block_.outputPorts = nullptr;
        declaredOutputPorts_ = 1;
    } else {
        declaredInputPorts_ = block_.numInputPorts;
        if (declaredInputPorts_ != inputPortCount) {
            reportFault("the type declares " + std::to_string(declaredInputPorts_) +
                        " input ports, the test placed " + std::to_string(inputPortCount));
        }
        for (size_t p = 0; p < inputPortsPlaced_; ++p) {
            inputWidths_.push_back(
                widthOf(options_.inputWidths, p, inputPorts_[p].width, "input port width"));
            inputPorts_[p].width = inputWidths_.back();
        }
        declaredOutputPorts_ = block_.numOutputPorts;
        // A count outside 0 to maxPorts is reported and set to 0, so no output buffers are built
        // from it.
        if (declaredOutputPorts_ < 0 || declaredOutputPorts_ > static_cast<int32_t>(maxPorts)) {
            reportFault("the type declares " + std::to_string(declaredOutputPorts_) +
                        " output ports");
            declaredOutputPorts_ = 0;
        }
        for (size_t p = 0; p < static_cast<size_t>(declaredOutputPorts_); ++p) {
            outputWidths_.push_back(
                widthOf(options_.outputWidths, p, outputPorts_[p].width, "output port width"));
            outputPorts_[p].width = outputWidths_.back();
        }
    }

    for (size_t p = 0; p < outputWidths_.size(); ++p) {
        // The buffer is clamped to 0..largestBuffer, and outputWidths_ then holds the buffer size
        // while the port keeps its declared width. For example, a width of 5,000,000 with the
        // default 4,194,304 gets a buffer of 4,194,304 elements, but the port still shows
        // 5,000,000.
        const int32_t buffer = bufferSize(outputWidths_[p]);
        outputs_.push_back(
            guardedArea(static_cast<size_t>(buffer), options_.outputFill, doubleGuard));
        outputWidths_[p] = buffer;
        if (singleVector()) {
            block_.outputVector = outputs_[p].data();
        } else {
            outputPorts_[p].signal = outputs_[p].data();
        }
    }

    // The declared counts pass through declaredSize, so a negative count gives an empty slice
    // followed by its guards.
    numDiscStates_ = static_cast<int32_t>(declaredSize(block_.numDiscStates, "numDiscStates"));
    numRWork_ = static_cast<int32_t>(declaredSize(block_.numRWork, "numRWork"));
    numIWork_ = static_cast<int32_t>(declaredSize(block_.numIWork, "numIWork"));
    numPWork_ = static_cast<int32_t>(declaredSize(block_.numPWork, "numPWork"));
    discStates_ = guardedArea(static_cast<size_t>(numDiscStates_), 0.0, doubleGuard);
    rWork_ = guardedArea(static_cast<size_t>(numRWork_), 0.0, doubleGuard);
    iWork_ = guardedArea(static_cast<size_t>(numIWork_), int32_t{0}, intGuard);
    pWork_ = guardedArea(static_cast<size_t>(numPWork_), static_cast<void*>(nullptr), pointerGuard);
    block_.discStates = discStates_.data();
    block_.rWork = rWork_.data();
    block_.iWork = iWork_.data();
    block_.pWork = pWork_.data();

    inputStorage_.resize(inputWidths_.size());
    inputSlots_.resize(inputWidths_.size());
    inputPtrs_.resize(inputWidths_.size());
    // The slots start empty, so the first wiring gives every element a value of zero.
    wireInputs(options_.inputs);
    checkGuards("initSizes");
}

Harness::~Harness() {
    // What a test left started is released the way the model releases it.
    if (started_) {
        terminate();
    }
}

// A negative width gives an empty buffer.
int32_t Harness::bufferSize(int32_t width) const {
    return std::clamp(width, 0, options_.largestBuffer);
}

void Harness::wireInputs(Layout layout) {
    if (layout == Layout::twoRuns && !singleVector()) {
        reportFault("two runs are a layout of the single-vector input");
    }
    for (size_t i = 0; i < inputWidths_.size(); ++i) {
        const size_t width = static_cast<size_t>(bufferSize(inputWidths_[i]));
        // The values the elements hold now (zeros at first) stay.
        std::vector<double> values(width, 0.0);
        // Reads the current values through the old slots before they change, so rewiring keeps
        // what the elements hold.
        for (size_t k = 0; k < inputSlots_[i].size(); ++k) {
            values[k] = inputStorage_[i][inputSlots_[i][k]];
        }
        std::vector<size_t>& slots = inputSlots_[i];
        slots.resize(width);
        for (size_t k = 0; k < width; ++k) {
            switch (layout) {
            case Layout::strided:
                slots[k] = 2 * k;
                break;
            case Layout::consecutive:
                slots[k] = k;
                break;
            case Layout::twoRuns:
                // The second half is pushed runGap places further on. For example, width 5 gives
                // slots 0, 1, 10, 11, 12.
                slots[k] = k < width / 2 ? k : k + runGap;
                break;
            }
        }
        // The storage holds 2 * width + runGap places, which covers the highest slot of every
        // layout. Every place that is not a slot stays NaN.
        inputStorage_[i].assign(2 * width + runGap, std::numeric_limits<double>::quiet_NaN());
        inputPtrs_[i].resize(width);
        for (size_t k = 0; k < width; ++k) {
            inputStorage_[i][slots[k]] = values[k];
            inputPtrs_[i][k] = &inputStorage_[i][slots[k]];
        }
        if (singleVector()) {
            block_.inputElementPtrs = inputPtrs_[i].data();
        } else {
            inputPorts_[i].signalPtrs = inputPtrs_[i].data();
            // The source is cleared so that only the resolution below can set it.
            inputPorts_[i].source = nullptr;
        }
    }
    // Cleared so that halves left from an earlier wiring cannot survive into this one.
    block_.inputHalves[0] = nullptr;
    block_.inputHalves[1] = nullptr;
    // The model resolves every block once its references are wired; a strided input has no run.
    resolveInputSources(&block_);
}

void Harness::setInput(int32_t port, const std::vector<double>& values) {
    if (port < 0 || static_cast<size_t>(port) >= inputPtrs_.size()) {
        reportFault("no input port " + std::to_string(port));
        return;
    }
    const size_t p = static_cast<size_t>(port);
    // A vector of the wrong size is reported and nothing is written.
    if (values.size() != inputPtrs_[p].size()) {
        reportFault("input port " + std::to_string(port) + " has " +
                    std::to_string(inputPtrs_[p].size()) + " elements, the test gave " +
                    std::to_string(values.size()));
        return;
    }
    // Writes through the slots into the storage, so the element pointers see the new values in any
    // layout.
    for (size_t k = 0; k < values.size(); ++k) {
        inputStorage_[p][inputSlots_[p][k]] = values[k];
    }
}

void Harness::wireInputsConsecutively() {
    wireInputs(Layout::consecutive);
}

void Harness::initConditions() {
    callInitConditions(&block_);
    checkGuards("initConditions");
}

void Harness::start() {
    if (block_.methods.start != nullptr) {
        block_.methods.start(&block_);
        // started_ is set only when the type has a start slot, so the destructor terminates only
        // those types.
        started_ = true;
    }
    checkGuards("start");
}

std::vector<double> Harness::outputs() {
    // Runs the slot for task 0, checks the guards, then returns a copy of port 0.
    callOutputs(&block_, 0);
    checkGuards("outputs");
    return output();
}

void Harness::update() {
    if (block_.methods.update != nullptr) {
        block_.methods.update(&block_, 0);
    }
    checkGuards("update");
}

void Harness::terminate() {
    // Cleared first, so the destructor does not terminate again after an explicit call.
    started_ = false;
    if (block_.methods.terminate != nullptr) {
        block_.methods.terminate(&block_);
    }
    checkGuards("terminate");
}

void Harness::runStep() {
    callOutputs(&block_, 0);
    if (block_.methods.update != nullptr) {
        block_.methods.update(&block_, 0);
    }
    checkGuards("a step");
}

std::vector<double> Harness::step(const std::vector<std::vector<double>>& inputs) {
    // Only the ports given get new values; the others keep theirs.
    for (size_t p = 0; p < inputs.size(); ++p) {
        setInput(static_cast<int32_t>(p), inputs[p]);
    }
    // The outputs are taken before update, so the result reflects the state the step started from.
    std::vector<double> result = outputs();
    update();
    return result;
}

std::vector<double> Harness::discStates() const {
    // The copy stops at the declared count, leaving out the guards.
    return std::vector<double>(discStates_.begin(), discStates_.begin() + numDiscStates_);
}

std::vector<double> Harness::rWork() const {
    return std::vector<double>(rWork_.begin(), rWork_.begin() + numRWork_);
}

std::vector<int32_t> Harness::iWork() const {
    return std::vector<int32_t>(iWork_.begin(), iWork_.begin() + numIWork_);
}

std::vector<double> Harness::output(int32_t port) const {
    if (port < 0 || static_cast<size_t>(port) >= outputs_.size()) {
        reportFault("no output port " + std::to_string(port));
        return {};
    }
    const std::vector<double>& area = outputs_[static_cast<size_t>(port)];
    // The copy stops at outputWidths_, which is the buffer size, so it never reads into the
    // guards.
    return std::vector<double>(area.begin(),
                               area.begin() + outputWidths_[static_cast<size_t>(port)]);
}

double* Harness::outputData(int32_t port) {
    if (port < 0 || static_cast<size_t>(port) >= outputs_.size()) {
        reportFault("no output port " + std::to_string(port));
        return nullptr;
    }
    return outputs_[static_cast<size_t>(port)].data();
}

// The order is states, real work, integer work as doubles, then every output port in turn. Pointer
// work is not included.
std::vector<double> Harness::snapshot() const {
    std::vector<double> all = discStates();
    for (double v : rWork()) {
        all.push_back(v);
    }
    for (int32_t v : iWork()) {
        all.push_back(static_cast<double>(v));
    }
    for (size_t p = 0; p < outputs_.size(); ++p) {
        for (double v : output(static_cast<int32_t>(p))) {
            all.push_back(v);
        }
    }
    return all;
}

bool Harness::guardsIntact() const {
    for (size_t p = 0; p < outputs_.size(); ++p) {
        if (!guardIntact(outputs_[p], static_cast<size_t>(outputWidths_[p]), doubleGuard)) {
            return false;
        }
    }
    // Only ports beyond the placed ones are checked. They must still hold the -1 widths and null
    // pointers they were given.
    for (size_t p = inputPortsPlaced_; p < inputPorts_.size(); ++p) {
        const InputPort& port = inputPorts_[p];
        if (port.width != -1 || port.directFeedthrough != -1 || port.signalPtrs != nullptr) {
            return false;
        }
    }
    if (!singleVector()) {
        // In the standard interface, output ports past the declared count must stay untouched.
        for (size_t p = static_cast<size_t>(declaredOutputPorts_); p < maxPorts; ++p) {
            if (outputPorts_[p].width != -1 || outputPorts_[p].signal != nullptr) {
                return false;
            }
        }
    }
    return guardIntact(discStates_, static_cast<size_t>(numDiscStates_), doubleGuard) &&
           guardIntact(rWork_, static_cast<size_t>(numRWork_), doubleGuard) &&
           guardIntact(iWork_, static_cast<size_t>(numIWork_), intGuard) &&
           guardIntact(pWork_, static_cast<size_t>(numPWork_), pointerGuard);
}

void Harness::checkGuards(const char* after) const {
    if (!guardsIntact()) {
        reportFault(std::string("a write past the end of a slice or an output, or to a port not "
                                "declared, during ") +
                    after);
    }
}

// Registers the type into a zeroed record without running any slot. Set names are joined by single
// spaces, and the first one gets no leading space.
std::string setSlotNames(RegisterFn registerType) {
    BlockRecord block{};
    registerType(&block);
    const BlockMethods& m = block.methods;
    const struct {
        bool set;
        const char* name;
    } slots[] = {
        {m.initSizes != nullptr, "initSizes"},
        {m.initSampleTimes != nullptr, "initSampleTimes"},
        {m.initConditions != nullptr, "initConditions"},
        {m.start != nullptr, "start"},
        {m.outputs != nullptr, "outputs"},
        {m.update != nullptr, "update"},
        {m.derivatives != nullptr, "derivatives"},
        {m.terminate != nullptr, "terminate"},
        {m.vectorInitConditions != nullptr, "vectorInitConditions"},
        {m.vectorOutputs != nullptr, "vectorOutputs"},
    };
    std::string names;
    for (const auto& slot : slots) {
        if (slot.set) {
            names += names.empty() ? "" : " ";
            names += slot.name;
        }
    }
    return names;
}

}  // namespace blockHarness
