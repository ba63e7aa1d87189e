#!/usr/bin/env bash
# The one build configuration of the README's commands: installs the packages the build needs
# when they are missing and configures build/ (warnings as errors, tests and benchmarks on), so
# that the demo and the tests share every object they have in common.
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/install-deps.sh
cmake -S . -B build -G Ninja -DKESTREL9_WERROR=ON -DKESTREL9_BENCH=ON >/dev/null
