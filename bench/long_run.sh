#!/usr/bin/env bash
# Long runs of kestrel9, watching its memory: makes a demo recording with calls (make_demo, the
# three-minute scene repeated) in a temporary folder and runs the program twice in fresh drive
# roots:
#   1. a day of signal: the recording and then silence (reads past its end give silence), ended
#      by the final time 86400;
#   2. no final time, ended by creating the stop file "stop.txt" in the drive root after a while.
# For each run it samples the resident memory (VmRSS in /proc/PID/status) while the program
# works and reports the first, the baseline (after the first seconds), the last (just before
# exit) and the largest sample, with the exit status, wall time, clips and log lines; and the
# anonymous part of it (RssAnon: heap, stacks, the model's areas), where a leak would show, apart
# from the pages of the program and its libraries that are touched for the first time late.
# It fails when a status is not 0, when the last sample is more than 1 MiB above the baseline, or
# when the day run did not write one log line per hour of signal.
#
# Usage: bench/long_run.sh [--build DIR] [--minutes M] [--stop-after S]
#   --build DIR     build folder (default: build); configured as a Release build when it has
#                   none, then kestrel9 and make_demo are brought up to date
#   --minutes M     length of the recording in minutes (default: 10)
#   --stop-after S  seconds before the stop file is created in run 2 (default: 20)
set -euo pipefail
cd "$(dirname "$0")/.."

build=build
minutes=10
stopAfter=20
while [ $# -gt 0 ]; do
  case "$1" in
    --build) build=$2; shift 2 ;;
    --minutes) minutes=$2; shift 2 ;;
    --stop-after) stopAfter=$2; shift 2 ;;
    *) sed -n '2,18p' "$0" | sed 's/^# \{0,1\}//'; exit 2 ;;
  esac
done

# Seconds after launch at which the baseline sample is taken, the sampling interval, the allowed
# growth, how long run 2 may take to stop once the stop file exists, and the longest any run may
# take before it is killed.
baselineSeconds=5
interval=0.2
allowedGrowthKb=1024
stopGraceSeconds=60
runLimitSeconds=1800

if [ ! -f "$build/CMakeCache.txt" ]; then
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DKESTREL9_WERROR=ON >/dev/null
fi
cmake --build "$build" --target kestrel9 make_demo >/dev/null
buildType=$(sed -n 's/^CMAKE_BUILD_TYPE:STRING=//p' "$build/CMakeCache.txt")
# An empty type in the cache is the project's default.
[ -n "$buildType" ] || buildType=RelWithDebInfo

work=$(mktemp -d "${TMPDIR:-/tmp}/k9long.XXXXXX")
child=""
cleanup() {
  if [ -n "$child" ] && kill -0 "$child" 2>/dev/null; then kill "$child"; wait "$child" || true; fi
  rm -rf "$work"
}
trap cleanup EXIT
mkdir -p "$work/recording"
"$build/make_demo" --dir "$work/recording" --seconds "$((minutes * 60))" >/dev/null
recording="$work/recording/Soundfile.wav"

now() { date +%s.%N; }
elapsed() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.1f", b - a }'; }

# Reads /proc/$1/status into procName, procState (first letter; empty once the process is gone)
# procRss and procAnon (VmRSS and RssAnon in kB; a zombie and a process in the middle of exec
# have none).
read_status() {
  local key value rest
  procName="" procState="" procRss="" procAnon=""
  while read -r key value rest; do
    case "$key" in
      Name:) procName=$value ;;
      State:) procState=$value ;;
      VmRSS:) procRss=$value ;;
      RssAnon:) procAnon=$value ;;
    esac
  done 2>/dev/null < "/proc/$1/status" || true
}

failures=()

# Runs kestrel9 with the arguments "$@" in the fresh drive root $root while sampling its memory;
# when $stopAt is set, creates the stop file that many seconds after launch. Sets status, wall,
# first, baseline, last, max, samples and stopToExit.
run_sampled() {
  local started sample t stopAt=${stopAt:-} stopped=""
  started=$(now)
  env KESTREL9_ROOT="$root" "$build/kestrel9" "$@" >"$root/out.txt" 2>"$root/err.txt" &
  child=$!
  first="" baseline="" last="" max=0 samples=0 stopToExit=""
  anonFirst="" anonBaseline="" anonLast=""
  while :; do
    read_status "$child"
    if [ -z "$procState" ] || [ "$procState" = Z ]; then break; fi
    t=$(elapsed "$started" "$(now)")
    # Samples of kestrel9 only (not of the shell before its exec).
    if [ "$procName" != kestrel9 ] || [ -z "$procRss" ]; then sleep 0.01; continue; fi
    sample=$procRss
    [ -n "$first" ] || { first=$sample; anonFirst=$procAnon; }
    if [ -z "$baseline" ] && awk -v t="$t" -v b="$baselineSeconds" 'BEGIN { exit !(t >= b) }'; then
      baseline=$sample
      anonBaseline=$procAnon
    fi
    last=$sample
    anonLast=$procAnon
    if [ "$sample" -gt "$max" ]; then max=$sample; fi
    samples=$((samples + 1))
    if [ -n "$stopAt" ] && [ -z "$stopped" ] && awk -v t="$t" -v s="$stopAt" 'BEGIN { exit !(t >= s) }'; then
      : > "$root/stop.txt"
      stopped=$(now)
    fi
    if [ -n "$stopped" ] && awk -v t="$(elapsed "$stopped" "$(now)")" -v g="$stopGraceSeconds" 'BEGIN { exit !(t > g) }'; then
      echo "long_run: no exit ${stopGraceSeconds} s after the stop file; killing $child" >&2
      kill "$child"
      break
    fi
    if awk -v t="$t" -v l="$runLimitSeconds" 'BEGIN { exit !(t > l) }'; then
      echo "long_run: still running after $runLimitSeconds s; killing $child" >&2
      kill "$child"
      break
    fi
    sleep "$interval"
  done
  status=0
  wait "$child" || status=$?
  child=""
  wall=$(elapsed "$started" "$(now)")
  if [ -n "$stopped" ]; then stopToExit=$(elapsed "$stopped" "$(now)"); fi
  # A run shorter than the baseline time is compared with its first sample.
  if [ -z "$baseline" ]; then baseline=$first; anonBaseline=$anonFirst; fi
}

# Prints the report of the run just sampled under the title $1 and records its failures.
report() {
  local title=$1 clips lines growth
  clips=$(find "$root/temp/calls" -name 'Swisk_*' | wc -l)
  lines=0
  if [ -f "$root/temp/calls/LogSwisk.txt" ]; then lines=$(wc -l < "$root/temp/calls/LogSwisk.txt"); fi
  logLines=$lines
  echo "$title"
  echo "  exit status $status, wall time $wall s${stopToExit:+, exit $stopToExit s after the stop file}"
  echo "  clips $clips, log lines $lines"
  if [ -s "$root/err.txt" ]; then echo "  standard error: $(head -c 200 "$root/err.txt")"; fi
  if [ -z "$first" ]; then
    echo "  no memory sample (the program ended at once)"
    failures+=("$title: no memory sample")
  else
    growth=$((last - baseline))
    echo "  VmRSS kB: first $first, after ${baselineSeconds} s $baseline, last $last, max $max ($samples samples every $interval s); last - baseline $growth"
    echo "  RssAnon kB: first $anonFirst, after ${baselineSeconds} s $anonBaseline, last $anonLast; last - baseline $((anonLast - anonBaseline))"
    [ "$growth" -le "$allowedGrowthKb" ] || failures+=("$title: memory grew by $growth kB")
  fi
  [ "$status" -eq 0 ] || failures+=("$title: exit status $status")
}

new_root() {
  root=$(mktemp -d "$work/root.XXXXXX")
  mkdir -p "$root/My Recordings" "$root/temp/calls"
  ln -s "$recording" "$root/My Recordings/Soundfile.wav"
}

echo "kestrel9 long runs ($buildType build in $build), recording of $minutes min from make_demo"
echo "machine: $(nproc) cores, load average $(cut -d' ' -f1-3 /proc/loadavg)"

# Run 1: a day of signal. One log line per hour: in steps 0, 9690, 19380, ... of all the steps
# up to the first at or after the final time, and the final step.
finaltime=86400
period=0.3715192743764172
steps=$(awk -v p=$period -v T=$finaltime 'BEGIN { k = 0; while (T - k * p > k * p * 2.220446049250313e-16) k++; print k + 1 }')
expectedLines=$(( (steps - 1) / 9690 + 1 ))
new_root
stopAt="" run_sampled "$finaltime"
report "run 1: final time $finaltime s ($steps steps, the recording and then silence)"
[ "$logLines" -eq "$expectedLines" ] || failures+=("run 1: $logLines log lines, expected $expectedLines")
rm -rf "$root"

# Run 2: no final time; the stop file ends it.
new_root
stopAt=$stopAfter run_sampled
report "run 2: no final time, stop file created after $stopAfter s"
rm -rf "$root"

if [ ${#failures[@]} -gt 0 ]; then
  printf 'long_run: FAILED: %s\n' "${failures[@]}" >&2
  exit 1
fi
echo "long_run: passed"
