#!/usr/bin/env bash
# Runs the end-to-end test programs under valgrind's memcheck, following every program they start
# (kestrel9 and make_demo; shells and GNU parallel are not followed, so the batch script's runs are
# not checked). Any memcheck error in a followed program makes it exit with status 99, which fails
# the test that ran it; a definite leak counts as an error. The memcheck output of all processes
# goes through a pipe (a file size limit set by a test does not apply to it) into
# DIR/memcheck.log; at the end the error and leak summaries of all processes are counted.
#
# Usage: tools/memcheck.sh [--build DIR] [TEST ...]
#   --build DIR  build folder (default: build); configured like tools/test.sh when it has none
#   TEST         test programs to run (default: the end-to-end ones)
set -euo pipefail
cd "$(dirname "$0")/.."

build=build
tests=()
while [ $# -gt 0 ]; do
  case "$1" in
    --build) build=$2; shift 2 ;;
    -*) sed -n '2,11p' "$0" | sed 's/^# \{0,1\}//'; exit 2 ;;
    *) tests+=("$1"); shift ;;
  esac
done
[ ${#tests[@]} -gt 0 ] || tests=(end_to_end_test hostile_recordings_test failing_output_test cli_test)

command -v valgrind >/dev/null || { echo "memcheck: valgrind is not installed" >&2; exit 2; }
bash tools/install-deps.sh
if [ ! -f "$build/CMakeCache.txt" ]; then
  cmake -S . -B "$build" -G Ninja -DKESTREL9_WERROR=ON >/dev/null
fi
cmake --build "$build" >/dev/null

log="$build/memcheck.log"
: > "$log"
failed=()
for t in "${tests[@]}"; do
  echo "=== $t" | tee -a "$log"
  started=$(date +%s)
  status=0
  # fd 9 is a pipe into the log: inherited by every followed process, free of file size limits.
  valgrind --tool=memcheck --trace-children=yes \
    --trace-children-skip='*/sh,*/bash,*/dash,*/perl,*/parallel,*/env' \
    --leak-check=full --errors-for-leak-kinds=definite --error-exitcode=99 \
    --vgdb=no --log-fd=9 "$build/tests/$t" --gtest_brief=1 9> >(cat >> "$log") || status=$?
  sleep 1  # let the pipe drain into the log
  echo "$t: exit status $status, $(($(date +%s) - started)) s" | tee -a "$log"
  [ "$status" -eq 0 ] || failed+=("$t")
done

# How many processes were checked, and how many gave each error and leak summary.
echo
echo "processes checked: $(grep -c '^==[0-9]*== Command:' "$log")"
grep -h '^==[0-9]*== ERROR SUMMARY' "$log" | sed 's/^==[0-9]*== //; s/ (suppressed.*//' | sort | uniq -c
grep -h '^==[0-9]*== \(   definitely\|   indirectly\) lost' "$log" | sed 's/^==[0-9]*== *//' | sort | uniq -c
if [ ${#failed[@]} -gt 0 ]; then
  echo "memcheck: FAILED: ${failed[*]} (see $log)" >&2
  exit 1
fi
echo "memcheck: passed"
