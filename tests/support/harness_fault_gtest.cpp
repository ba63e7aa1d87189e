// In the test programs a fault the block harness sees fails the running test.
#include <gtest/gtest.h>

#include "support/block_harness.h"

namespace blockHarness {

void reportFault(const std::string& message) {
    ADD_FAILURE() << "block harness: " << message;
}

}  // namespace blockHarness
