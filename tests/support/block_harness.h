// The one way tests and benchmarks build a block record: a root that is its own root, a ModelInfo,
// number and text parameters, input ports whose references reach into test-owned storage, output
// ports, and slices sized from what the type's initSizes declares. Both calling interfaces are
// wired the way the model wires them. Every slice, output buffer and unused port carries guards
// that each call checks: a block that writes past what it declared is reported at once.
#pragma once

#include "model/block.h"

#include <cstdint>
#include <initializer_list>
#include <limits>
#include <string>
#include <vector>

namespace blockHarness {

using RegisterFn = void (*)(BlockRecord* block);

// Called with a message when a guard or a declared size shows a fault. Tests report it as a
// failure of the running test (harness_fault_gtest.cpp); benchmarks and the fuzz target stop
// (harness_fault_abort.cpp).
void reportFault(const std::string& message);

// One parameter: a 1 x 1 number, a 1 x n row of numbers, or a text (one character code per
// element, 1 x n). `cols` is the column count the record gives (the number of values unless set
// otherwise, for a record that states a count of its own).
struct Param {
    Param(double number) : values{number}, cols(1.0) {}
    Param(int number) : values{static_cast<double>(number)}, cols(1.0) {}
    Param(const char* text) : Param(std::string(text)) {}
    Param(const std::string& text);
    static Param row(std::vector<double> numbers, double cols = -1.0);

    std::vector<double> values;
    double cols;

private:
    Param() = default;
};

// The parameters in the order the model supplies them; from a braced list of numbers and texts
// or from a vector of numbers.
struct ParamList {
    ParamList(std::initializer_list<Param> list) : params(list) {}
    ParamList(const std::vector<double>& numbers) : params(numbers.begin(), numbers.end()) {}
    ParamList(std::vector<Param> list) : params(std::move(list)) {}
    std::vector<Param> params;
};

// Where the input elements live in the storage behind their references.
enum class Layout {
    strided,      // element k at storage[2k], NaN between: never consecutive, read via references
    consecutive,  // one run per port (per vector), resolved as the model resolves its instances
    twoRuns,      // single-vector interface: each half a run of its own, apart (two signals)
};

struct Options {
    Layout inputs = Layout::strided;
    // Single-vector interface: the input and output widths the model wires (its types declare
    // none). Standard interface: when set, the widths of the output ports instead of the declared
    // ones (for a port declared empty or negative).
    std::vector<int32_t> inputWidths;
    std::vector<int32_t> outputWidths;
    // The value every output element holds before the first call.
    double outputFill = 0.0;
    // A port wider than this gets a buffer of this many elements (and its guards); its declared
    // width stays, for types that must refuse such a width before they write anything.
    int32_t largestBuffer = 1 << 22;
};

class Harness {
public:
    // Registers the type, places `inputPortCount` input ports (standard interface; none: inputPorts
    // stays null) and the output ports it declares, calls initSizes and initSampleTimes, then
    // sizes every slice and buffer from the declared counts and widths.
    Harness(RegisterFn registerType, const ParamList& parameters, int32_t inputPortCount,
            const Options& options = {});
    ~Harness();
    Harness(const Harness&) = delete;
    Harness& operator=(const Harness&) = delete;

    BlockRecord& block() { return block_; }
    const BlockRecord& block() const { return block_; }
    ModelInfo& info() { return info_; }
    const char* errorStatus() const { return root_.errorStatus; }
    // The error status as text, "" while healthy.
    std::string status() const { return root_.errorStatus == nullptr ? "" : root_.errorStatus; }
    void clearError() { root_.errorStatus = nullptr; }
    bool singleVector() const { return block_.methods.vectorOutputs != nullptr; }

    // Copies `values` (as many as the port's width) into input port `port` (the single-vector
    // input is port 0).
    void setInput(int32_t port, const std::vector<double>& values);

    // Rewires every input so that its references are consecutive and resolves them as the model
    // does: the block then reads its inputs straight from the storage. Keeps the values.
    void wireInputsConsecutively();

    // Each call runs the slot if the type set it and then checks every guard.
    void initConditions();
    void start();
    std::vector<double> outputs();
    void update();
    void terminate();
    // outputs then update, without copying anything (for benchmarks).
    void runStep();

    // Sets the inputs (one vector per port), runs outputs then update, returns output port 0.
    std::vector<double> step(const std::vector<std::vector<double>>& inputs);

    // Copies of the slices and the output buffers as they are now (up to the port's width, or its
    // buffer when that is smaller).
    std::vector<double> discStates() const;
    std::vector<double> rWork() const;
    std::vector<int32_t> iWork() const;
    std::vector<double> output(int32_t port = 0) const;
    // Every slice and the output buffers in one list (integers converted), to see that a call
    // changed nothing.
    std::vector<double> snapshot() const;

    // Writable slices and outputs, for tests that start from a given state.
    double* discStateData() { return discStates_.data(); }
    int32_t* iWorkData() { return iWork_.data(); }
    double* outputData(int32_t port = 0);

    // True when nothing was written past the end of any slice or output buffer, and no port the
    // type did not declare was touched.
    bool guardsIntact() const;
    // Reports a fault when a guard is broken.
    void checkGuards(const char* after) const;

private:
    static constexpr size_t maxPorts = 4;
    size_t inputPortsPlaced_ = 0;  // the input ports the test placed; the rest are guards

    void wireInputs(Layout layout);
    int32_t bufferSize(int32_t width) const;

    Options options_;
    BlockRecord root_{};
    BlockRecord block_{};
    ModelInfo info_{};
    double taskTimes_[3] = {};
    int32_t sampleHits_[3] = {1, 0, 0};
    // Not a number until initSampleTimes writes them, so that a time the type leaves unset shows.
    double sampleTime_ = std::numeric_limits<double>::quiet_NaN();
    double offsetTime_ = std::numeric_limits<double>::quiet_NaN();
    int32_t taskId_ = 0;
    bool started_ = false;  // start ran and terminate has not: the destructor terminates

    std::vector<Param> parameterData_;
    std::vector<ParamValue> parameterValues_;
    std::vector<const ParamValue*> parameterRefs_;

    // Standard interface: one entry per input port; single-vector interface: one entry, the
    // vector.
    std::vector<InputPort> inputPorts_;
    std::vector<int32_t> inputWidths_;
    std::vector<std::vector<double>> inputStorage_;
    std::vector<std::vector<size_t>> inputSlots_;  // storage place of each element
    std::vector<std::vector<const double*>> inputPtrs_;
    std::vector<OutputPort> outputPorts_;
    std::vector<int32_t> outputWidths_;  // elements checked and copied: min(width, buffer)
    std::vector<std::vector<double>> outputs_;

    std::vector<double> discStates_;
    std::vector<double> rWork_;
    std::vector<int32_t> iWork_;
    std::vector<void*> pWork_;
    int32_t declaredInputPorts_ = 0;
    int32_t declaredOutputPorts_ = 0;
    int32_t numDiscStates_ = 0;
    int32_t numRWork_ = 0;
    int32_t numIWork_ = 0;
    int32_t numPWork_ = 0;
};

// The names of the method slots the type's registration function set, in slot order, separated
// by spaces ("initSizes initSampleTimes outputs terminate").
std::string setSlotNames(RegisterFn registerType);

}  // namespace blockHarness
