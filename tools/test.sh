#!/usr/bin/env bash
# Builds kestrel9 and all its tests and runs them. With --sanitize the build uses AddressSanitizer
# and UndefinedBehaviorSanitizer (in build-sanitize/).
set -euo pipefail
cd "$(dirname "$0")/.."
dir=build
if [ "${1:-}" = "--sanitize" ]; then
  dir=build-sanitize
  bash tools/install-deps.sh
  cmake -S . -B "$dir" -G Ninja -DKESTREL9_WERROR=ON -DKESTREL9_SANITIZE=ON \
    -DCMAKE_BUILD_TYPE=Debug >/dev/null
else
  bash tools/configure.sh
fi
cmake --build "$dir"
ctest --test-dir "$dir" --output-on-failure -j 2
