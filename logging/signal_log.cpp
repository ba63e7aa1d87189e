/*
 * Buffers model signals in memory while a run steps, and writes them as named matrices to a file
 * when the run stops. startDataLogging attaches a LogRecord to the model info and calls
 * createLogVar for time, states, each comma-separated output and the final state; each new
 * variable is appended to the record's linked list. updateLogVars stores one decimated row per
 * variable in a circular buffer. stopDataLogging stores the final state, has prepareLogVar turn
 * each buffer into oldest-first columns, writes them in list order through the matfile functions
 * and frees the record.
 */
#include "logging/signal_log.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "logging/matfile.h"
#include "platform/host_fs.h"

namespace {

const char* const kMemoryError = "Memory allocation error";

// True for a missing or empty configuration text.
bool isEmptyText(const char* text) {
    return text == nullptr || text[0] == '\0';
}

// Buffer rows for a variable: enough for every step up to the final time, else the maximum rows
// or the default size. Kept within 1..INT32_MAX so that absurd times cannot overflow.
int32_t bufferRows(const ModelInfo* info, int32_t maxRows, int32_t decimation, double sampleTime,
                   bool* usedDefault) {
    *usedDefault = false;
    // A positive final time sizes the buffer from the step count. For example, final time 1.0 and
    // sample time 0.25 give n = 4 + 1 = 5 steps (t = 0 to 1); with decimation 2, floor(5 / 2) = 2
    // is rounded up to 3 rows.
    if (info->finalTime > 0.0) {
        double n = std::trunc(info->finalTime / sampleTime) + 1.0;
        // Adds one step when truncation dropped a partial one, so the step at or just past the
        // final time is kept. For example, final time 1.1 and sample time 0.25 give trunc(4.4) + 1
        // = 5, and since 4 * 0.25 = 1.0 < 1.1, n becomes 6.
        if ((n - 1.0) * sampleTime < info->finalTime) {
            n += 1.0;
        }
        double rows = std::floor(n / decimation);
        if (rows * decimation < n) {
            rows += 1.0;
        }
        if (maxRows > 0 && maxRows < rows) {
            rows = maxRows;
        }
        // The negated test also catches NaN, for instance from a NaN sample time, and the negative
        // counts a negative sample time yields; both fall back to one row.
        if (!(rows >= 1.0)) {
            return 1;
        }
        return rows > static_cast<double>(INT32_MAX) ? INT32_MAX : static_cast<int32_t>(rows);
    }
    // Without a final time the row count is the configured maximum, or else kDefaultLogRows.
    // usedDefault reports the second case, so createLogVar can announce it and prepareLogVar can
    // warn when such a buffer wraps.
    if (maxRows > 0) {
        return maxRows;
    }
    *usedDefault = true;
    return kDefaultLogRows;
}

// Frees every variable's buffer and record, the output table and the LogRecord itself.
void releaseLogRecord(ModelInfo* info) {
    // Each LogVar is reached exactly once through the list. outputVars only points at nodes of
    // that list, so only the array itself is freed.
    LogRecord* record = info->logRecord;
    if (record == nullptr) {
        return;
    }
    LogVar* var = record->first;
    while (var != nullptr) {
        LogVar* next = var->next;
        std::free(var->data);
        std::free(var);
        var = next;
    }
    std::free(record->outputVars);
    std::free(record);
    info->logRecord = nullptr;
}

// Writes count doubles of values [count]; false when one was not written.
bool writeValues(std::FILE* file, const double* values, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) {
        if (!matWriteValue(file, values[i])) {
            return false;
        }
    }
    return true;
}

}  // namespace

void printSystemError(const char* text) {
    // errno is saved before any call made for the message can change it.
    const int code = errno;
    std::fprintf(stderr, "%s: %s\n", text, std::strerror(code));
}

const char* createLogVar(ModelRecord* root, const char* prefix, const char* varName,
                         int32_t maxRows, int32_t decimation, int32_t nCols, double sampleTime,
                         LogVar** result) {
    ModelInfo* info = root->info;
    // A decimation below 1 would divide by zero; it means "every call".
    const int32_t everyNth = decimation < 1 ? 1 : decimation;
    bool usedDefault = false;
    const int32_t rows = bufferRows(info, maxRows, everyNth, sampleTime, &usedDefault);
    if (usedDefault) {
        std::printf("*** Using a default buffer of size %d for log variable %s\n", kDefaultLogRows,
                    varName);
    }

    auto* var = static_cast<LogVar*>(std::calloc(1, sizeof(LogVar)));
    if (var == nullptr) {
        std::printf("*** Error allocating memory for log variable %s\n", varName);
        std::printf("*** Details:\n       sizeof(LogVar)  = %ld\n",
                    static_cast<long>(sizeof(LogVar)));
        return kMemoryError;
    }
    std::snprintf(var->name, sizeof var->name, "%s%s", prefix, varName);

    // rows x nCols doubles; a count that cannot be allocated is reported like a failed allocation.
    double* data = nullptr;
    // A negative width, such as the -1 startDataLogging passes for too many states, leaves data
    // null and takes the failure path. A zero count still allocates one element, so that a
    // zero-size request is not taken for a failed allocation.
    if (nCols >= 0) {
        const std::size_t elements =
            static_cast<std::size_t>(rows) * static_cast<std::size_t>(nCols);
        if (elements <= SIZE_MAX / sizeof(double)) {
            data = static_cast<double*>(std::calloc(elements == 0 ? 1 : elements, sizeof(double)));
        }
    }
    if (data == nullptr) {
        std::printf("*** Error allocating memory for the circular buffer\n");
        std::printf(
            "*** Details:\n       varName         = %s\n       nRows           = %d\n"
            "       nCols           = %d\n       sizeof(GrxReal) = %ld\n",
            varName, rows, nCols, static_cast<long>(sizeof(double)));
        // The variable was never linked into the list, so it is freed here. Variables created
        // earlier stay linked in info->logRecord.
        std::free(var);
        return kMemoryError;
    }

    var->data = data;
    var->nRows = rows;
    var->totalRows = 0;
    var->rowIdx = 0;
    var->wrapCount = 0;
    var->usedDefaultSize = usedDefault ? 1 : 0;
    var->decimation = everyNth;
    var->nCols = nCols;
    // Starts at -1 so that the first logRow raises it to 0 and stores a row.
    var->decimationCounter = -1;
    var->next = nullptr;

    // Requires info->logRecord to be set, which startDataLogging does first. Appending at the tail
    // keeps creation order, and that is the order stopDataLogging writes in.
    LogRecord* record = info->logRecord;
    LogVar** tail = &record->first;
    while (*tail != nullptr) {
        tail = &(*tail)->next;
    }
    *tail = var;
    *result = var;
    return nullptr;
}

const char* startDataLogging(ModelRecord* root, const char* prefix) {
    ModelInfo* info = root->info;
    auto* record = static_cast<LogRecord*>(std::calloc(1, sizeof(LogRecord)));
    if (record == nullptr) {
        return kMemoryError;
    }
    // The record is attached before any variable is created, because createLogVar appends to it.
    // After a later failure the partly filled record stays attached.
    info->logRecord = record;

    const int32_t maxRows = info->logMaxRows;
    const int32_t decimation = info->logDecimation;
    const double sampleTime = info->fixedStepSize;
    // Every state of the model, continuous and discrete; a sum past the int range cannot be
    // allocated and is passed on as a negative width, which the creation refuses.
    const int64_t stateCount =
        static_cast<int64_t>(root->numContStates) + static_cast<int64_t>(root->numDiscStates);
    const int32_t stateWidth = stateCount > INT32_MAX ? -1 : static_cast<int32_t>(stateCount);

    if (!isEmptyText(info->timeVarName)) {
        if (const char* error = createLogVar(root, prefix, info->timeVarName, maxRows, decimation,
                                             1, sampleTime, &record->timeVar)) {
            return error;
        }
    }
    if (!isEmptyText(info->stateVarName)) {
        if (const char* error = createLogVar(root, prefix, info->stateVarName, maxRows, decimation,
                                             stateWidth, sampleTime, &record->stateVar)) {
            return error;
        }
    }
    if (!isEmptyText(info->outputVarNames)) {
        const char* names = info->outputVarNames;
        // There is one name per comma plus one. For example, "y,z" gives count 2 and the names "y"
        // and "z".
        int32_t count = 1;
        for (const char* c = names; *c != '\0'; ++c) {
            if (*c == ',') {
                ++count;
            }
        }
        record->outputVars =
            static_cast<LogVar**>(std::calloc(static_cast<std::size_t>(count), sizeof(LogVar*)));
        if (record->outputVars == nullptr) {
            return kMemoryError;
        }
        record->numOutputVars = count;
        const char* pos = names;
        for (int32_t i = 0; i < count; ++i) {
            // The name runs up to the next comma, searched from its second character; a list
            // that runs out early gives empty names instead of reading past its end.
            std::size_t length = 0;
            const char* next = pos;
            if (*pos != '\0') {
                const char* comma = std::strchr(pos + 1, ',');
                length =
                    comma != nullptr ? static_cast<std::size_t>(comma - pos) : std::strlen(pos);
                next = comma != nullptr ? comma + 1 : pos + length;
            }
            char name[kLogNameSize];
            const std::size_t kept = std::min(length, static_cast<std::size_t>(kLogNameSize - 1));
            std::memcpy(name, pos, kept);
            name[kept] = '\0';
            // Width 0, used when no widths are configured, allocates one element and stores zero
            // columns per row.
            const int32_t width = info->outputVarWidths != nullptr ? info->outputVarWidths[i] : 0;
            if (const char* error = createLogVar(root, prefix, name, maxRows, decimation, width,
                                                 sampleTime, &record->outputVars[i])) {
                return error;
            }
            pos = next;
        }
    }
    if (!isEmptyText(info->finalStateVarName)) {
        // A one-row buffer for the state that stopDataLogging stores once at the end. With maxRows
        // 1, bufferRows never gives more than one row.
        if (const char* error = createLogVar(root, prefix, info->finalStateVarName, 1, decimation,
                                             stateWidth, sampleTime, &record->finalStateVar)) {
            return error;
        }
    }
    return nullptr;
}

void logRow(LogVar* var, const double* source) {
    // Stores a row every decimation-th call, counted from the first call; createLogVar keeps the
    // divisor at 1 or more. For example, decimation 3 stores calls 1, 4 and 7: the counter is 0,
    // then reaches 3 and is reset to 0.
    var->decimationCounter += 1;
    if (var->decimationCounter % var->decimation != 0) {
        return;
    }
    var->decimationCounter = 0;
    // The counter advances even when there is nothing to copy, so the decimation phase is kept.
    if (var->data == nullptr || source == nullptr) {
        return;
    }
    const std::size_t cols = static_cast<std::size_t>(var->nCols);
    std::memcpy(var->data + static_cast<std::size_t>(var->rowIdx) * cols, source,
                cols * sizeof(double));
    var->rowIdx += 1;
    // After the last row the write position wraps to 0, and later rows overwrite the oldest ones;
    // wrapCount records how many times this happened.
    if (var->rowIdx == var->nRows) {
        var->rowIdx = 0;
        var->wrapCount += 1;
    }
}

const char* updateLogVars(ModelRecord* root) {
    const ModelInfo* info = root->info;
    const LogRecord* record = info->logRecord;
    if (record == nullptr) {
        return nullptr;
    }
    if (record->timeVar != nullptr) {
        logRow(record->timeVar, info->taskTimes);
    }
    if (record->stateVar != nullptr) {
        logRow(record->stateVar, root->stateVector);
    }
    std::size_t offset = 0;
    for (int32_t i = 0; i < record->numOutputVars; ++i) {
        LogVar* var = record->outputVars[i];
        if (var == nullptr) {
            continue;
        }
        // The model's outputs lie one after the other in the root's output vector.
        logRow(var, root->outputVector != nullptr ? root->outputVector + offset : nullptr);
        offset += static_cast<std::size_t>(var->nCols);
    }
    return nullptr;
}

const char* prepareLogVar(LogVar* var) {
    // Before any wrap, only rows 0 .. rowIdx - 1 hold data; after a wrap, every row does.
    const int32_t valid = var->wrapCount > 0 ? var->nRows : var->rowIdx;
    // totalRows counts every row stored, including overwritten ones. For example, a 4-row buffer
    // after 6 stores has wrapCount 1, rowIdx 2 and totalRows 6.
    var->totalRows =
        static_cast<int32_t>(static_cast<int64_t>(var->wrapCount) * var->nRows + var->rowIdx);
    if (valid == 0) {
        return nullptr;
    }
    const std::size_t rows = static_cast<std::size_t>(valid);
    const std::size_t cols = var->nCols > 0 ? static_cast<std::size_t>(var->nCols) : 0;
    // A single column has the same layout either way, so only wider variables are transposed. If
    // the allocation fails, the row-major data is left in place.
    if (cols > 1) {
        // Row by row [valid x nCols] to column by column.
        auto* columns = static_cast<double*>(std::malloc(rows * cols * sizeof(double)));
        if (columns == nullptr) {
            return kMemoryError;
        }
        for (std::size_t r = 0; r < rows; ++r) {
            for (std::size_t c = 0; c < cols; ++c) {
                columns[c * rows + r] = var->data[r * cols + c];
            }
        }
        std::free(var->data);
        var->data = columns;
    }
    // For example, a 4-row buffer after rows r0 .. r5 holds r4 r5 r2 r3 with rowIdx 2, and
    // rotating by 2 gives r2 r3 r4 r5. A wrap that ended at row 0 is already in order.
    if (var->wrapCount > 0 && var->rowIdx != 0) {
        // Oldest row first: element rowIdx of each column becomes element 0.
        const std::size_t shift = static_cast<std::size_t>(var->rowIdx);
        for (std::size_t c = 0; c < cols; ++c) {
            double* column = var->data + c * rows;
            std::rotate(column, column + shift, column + rows);
        }
        var->rowIdx = 0;
        // Only buffers sized by kDefaultLogRows report the wrap, and the message gives totalRows
        // as the size that would have kept every row.
        if (var->usedDefaultSize == 1) {
            std::printf("*** Log variable %s has wrapped %d times using a buffer size of %d\n",
                        var->name, var->wrapCount, var->nRows);
            std::printf(
                "*** To prevent wrapping, explicitly specify a buffer size of %d in your "
                "Flowcraft model.\n",
                var->totalRows);
        }
    }
    return nullptr;
}

void stopDataLogging(const char* fileName, ModelRecord* root) {
    ModelInfo* info = root->info;
    LogRecord* record = info->logRecord;
    if (record == nullptr) {
        return;
    }
    if (record->first == nullptr) {
        // Nothing configured: no file and no message.
        releaseLogRecord(info);
        return;
    }
    // The final state is stored before the buffers are prepared, so it is written like any other
    // variable.
    if (record->finalStateVar != nullptr) {
        logRow(record->finalStateVar, root->stateVector);
    }

    char message[1100];
    std::FILE* file = hostOpen(fileName, "wb");
    if (file == nullptr) {
        std::snprintf(message, sizeof message, "Error opening %s", fileName);
        printSystemError(message);
        releaseLogRecord(info);
        return;
    }

    // deleteFile stays true until a variable with rows is written, so a file holding no matrix is
    // removed at the end. reported keeps a close error from being printed after an earlier one.
    bool deleteFile = true;
    bool reported = false;
    for (LogVar* var = record->first; var != nullptr; var = var->next) {
        if (const char* error = prepareLogVar(var)) {
            std::fprintf(stderr, "*** Error writing %s due to: %s", fileName, error);
            reported = true;
            break;
        }
        if (var->totalRows <= 0) {
            continue;
        }
        deleteFile = false;
        // Wrapped buffers hold nRows rows and others hold totalRows rows, which matches the valid
        // count prepareLogVar used.
        const int32_t rows = var->wrapCount > 0 ? var->nRows : var->totalRows;
        const int32_t cols = var->nCols;
        const auto nameLength = static_cast<int32_t>(std::strlen(var->name) + 1);
        const std::size_t count =
            static_cast<std::size_t>(rows) * static_cast<std::size_t>(cols > 0 ? cols : 0);
        if (!matWriteHeader(file, rows, cols, nameLength) ||
            !matWriteName(file, var->name, nameLength) || !writeValues(file, var->data, count)) {
            std::snprintf(message, sizeof message, "*** Error writing %s", fileName);
            printSystemError(message);
            reported = true;
            break;
        }
    }

    releaseLogRecord(info);
    // Buffered bytes are stored only now; losing them is a write error as well.
    if (std::fclose(file) != 0 && !reported) {
        std::snprintf(message, sizeof message, "*** Error writing %s", fileName);
        printSystemError(message);
    }
    if (deleteFile) {
        hostRemove(fileName);
    } else {
        std::printf("Created %s\n", fileName);
    }
}
