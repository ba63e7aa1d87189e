#!/usr/bin/env bash
# Builds the wave-input fuzz target with clang, AddressSanitizer and UndefinedBehaviorSanitizer
# (in build-fuzz/) and runs it for SECONDS (default 60) from the checked-in seed corpus. Inputs it
# finds new coverage with go to build-fuzz/corpus; an input that fails is written to build-fuzz/
# as crash-* (or leak-*, timeout-*) and the script exits non-zero. Copy such a file into
# tests/fuzz/regressions/ once it is fixed, so the tests replay it.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds="${1:-60}"
bash tools/install-deps.sh --fuzz
cmake -S . -B build-fuzz -G Ninja -DCMAKE_CXX_COMPILER=clang++ -DKESTREL9_FUZZ=ON -DKESTREL9_WERROR=ON >/dev/null
cmake --build build-fuzz --target wave_input_fuzz
mkdir -p build-fuzz/corpus
build-fuzz/wave_input_fuzz -max_total_time="$seconds" -max_len=4096 -dict=tests/fuzz/wave.dict -timeout=20 -rss_limit_mb=4096 \
  -print_final_stats=1 -artifact_prefix=build-fuzz/ build-fuzz/corpus tests/fuzz/corpus
