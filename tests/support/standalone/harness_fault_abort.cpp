// In the benchmarks and the fuzz target, which run no test, a fault the block harness sees stops
// the program: its timings or findings would mean nothing.
#include <cstdio>
#include <cstdlib>

#include "support/block_harness.h"

namespace blockHarness {

void reportFault(const std::string& message) {
    std::fprintf(stderr, "block harness: %s\n", message.c_str());
    std::abort();
}

}  // namespace blockHarness
