#!/usr/bin/env bash
# The one-hour benchmark: makes the deterministic one-hour demo recording (make_demo --hour: the
# three-minute scene with its calls, repeated), runs the built kestrel9 over it with a final time
# of one hour in a fresh temporary drive root, and prints for each run and for the median of the
# runs: wall time, frames per second, real-time factor and peak resident memory.
#
# Usage: bench/hour_bench.sh [--build DIR] [--runs N] [--compare]
#   --build DIR  the build folder with kestrel9 and make_demo (default: build)
#   --runs N     runs to time (default: 5)
#   --compare    also run kestrel9_literal (the straightforward build) once and check that both
#                saved the same clips, byte for byte, and logged the same values; and run the
#                FFTW yardstick (bench/fftw_reference, built with -DKESTREL9_BENCH=ON) after each
#                kestrel9 run, printing both loop times and their ratio, run by run and the
#                medians. kestrel9's loop time is its whole run (start-up included, a few ms);
#                the yardstick's excludes its FFTW planning. Processor times (user + system)
#                are printed beside the wall times: on a shared machine they vary less.
set -euo pipefail
cd "$(dirname "$0")/.."

build=build
runs=5
compare=0
while [ $# -gt 0 ]; do
  case "$1" in
    --build) build=$2; shift 2 ;;
    --runs) runs=$2; shift 2 ;;
    --compare) compare=1; shift ;;
    *) sed -n '2,16p' "$0" | sed 's/^# \{0,1\}//'; exit 2 ;;
  esac
done
reference="$build/bench/fftw_reference"
if [ "$compare" = 1 ] && [ ! -x "$reference" ]; then
  echo "hour_bench: $reference is missing; configure with -DKESTREL9_BENCH=ON and build" >&2
  exit 2
fi
for tool in "$build/kestrel9" "$build/make_demo"; do
  [ -x "$tool" ] || { echo "hour_bench: $tool is missing; build first" >&2; exit 2; }
done
[ -x /usr/bin/time ] || { echo "hour_bench: /usr/bin/time is missing (apt-get install time)" >&2; exit 2; }

work=$(mktemp -d "${TMPDIR:-/tmp}/k9hour.XXXXXX")
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/recording"
"$build/make_demo" --dir "$work/recording" --hour >/dev/null
recording="$work/recording/Soundfile.wav"

finaltime=3600
# Steps at t = k x P for every k with t < 3600 (by the loop's epsilon test), then the final one.
period=0.3715192743764172
steps=$(awk -v p=$period -v T=$finaltime 'BEGIN { k = 0; while (T - k * p > k * p * 2.220446049250313e-16) k++; print k + 1 }')
signal=$(awk -v p=$period -v n="$steps" 'BEGIN { printf "%.3f", n * p }')

# Runs `binary` in a fresh drive root whose calls folder ends up in $2; prints
# "wall maxrssKB cpu".
run_once() {
  local binary=$1 calls=$2 root
  root=$(mktemp -d "$work/root.XXXXXX")
  mkdir -p "$root/My Recordings" "$root/temp/calls"
  ln -s "$recording" "$root/My Recordings/Soundfile.wav"
  /usr/bin/time -f "%e %M %U %S" -o "$root/time.txt" env KESTREL9_ROOT="$root" "$binary" "$finaltime"
  rm -rf "$calls"
  mv "$root/temp/calls" "$calls"
  awk '{ printf "%s %s %.2f\n", $1, $2, $3 + $4 }' "$root/time.txt"
  rm -rf "$root"
}

# Runs the FFTW yardstick over the recording for the same steps; prints "loopWall loopCpu clips".
run_reference() {
  local out
  out=$(mktemp -d "$work/reference.XXXXXX")
  "$reference" "$recording" "$steps" "$out" |
    awk '{ print $2, $5, $11 }' | tr -d ','
  rm -rf "$out"
}

median() {
  sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}

report() {
  awk -v n="$steps" -v s="$signal" -v label="$1" -v wall="$2" -v kb="$3" 'BEGIN {
    printf "%-8s %7.3f s wall  %8.0f frames/s  real-time factor %6.0f  peak RSS %5.1f MB\n",
           label, wall, n / wall, s / wall, kb / 1024 }'
}

echo "kestrel9 over one hour of recording: $steps steps of 8192 samples ($signal s of signal)"
echo "machine: $(nproc) cores, $(grep -m1 'model name' /proc/cpuinfo | sed 's/.*: //'), load average $(cut -d' ' -f1-3 /proc/loadavg)"
walls=()
cpus=()
refWalls=()
refCpus=()
wallRatios=()
cpuRatios=()
peak=0
for i in $(seq "$runs"); do
  read -r wall kb cpu < <(run_once "$build/kestrel9" "$work/calls")
  report "run $i" "$wall" "$kb"
  walls+=("$wall")
  cpus+=("$cpu")
  [ "$kb" -gt "$peak" ] && peak=$kb
  if [ "$compare" = 1 ]; then
    read -r refWall refCpu refClips < <(run_reference)
    refWalls+=("$refWall")
    refCpus+=("$refCpu")
    wallRatios+=("$(awk -v a="$wall" -v b="$refWall" 'BEGIN { printf "%.3f", a / b }')")
    cpuRatios+=("$(awk -v a="$cpu" -v b="$refCpu" 'BEGIN { printf "%.3f", a / b }')")
    printf '         kestrel9 %6.3f s wall %6.3f s cpu; FFTW yardstick loop %6.3f s wall %6.3f s cpu (%s clips); ratio %s wall %s cpu\n' \
      "$wall" "$cpu" "$refWall" "$refCpu" "$refClips" "${wallRatios[-1]}" "${cpuRatios[-1]}"
  fi
done
median=$(printf '%s\n' "${walls[@]}" | median)
report "median" "$median" "$peak"
clips=$(find "$work/calls" -name 'Swisk_*' | wc -l)
echo "clips saved: $clips; log lines: $(wc -l < "$work/calls/LogSwisk.txt")"

if [ "$compare" = 1 ]; then
  printf 'loop times, medians: kestrel9 %.3f s wall %.2f s cpu; FFTW yardstick %.3f s wall %.3f s cpu\n' \
    "$median" "$(printf '%s\n' "${cpus[@]}" | median)" \
    "$(printf '%s\n' "${refWalls[@]}" | median)" "$(printf '%s\n' "${refCpus[@]}" | median)"
  echo "kestrel9 / FFTW yardstick, median of the run-by-run ratios: $(printf '%s\n' "${wallRatios[@]}" | median) wall, $(printf '%s\n' "${cpuRatios[@]}" | median) cpu"
  [ -x "$build/kestrel9_literal" ] || { echo "hour_bench: $build/kestrel9_literal is missing" >&2; exit 2; }
  read -r wall kb _ < <(run_once "$build/kestrel9_literal" "$work/literal")
  report "literal" "$wall" "$kb"
  # The clips byte for byte; the log lines by their value (the rest is the calendar time).
  if diff -r -x LogSwisk.txt "$work/calls" "$work/literal" >/dev/null &&
     diff <(awk '{ print $NF }' "$work/calls/LogSwisk.txt") \
          <(awk '{ print $NF }' "$work/literal/LogSwisk.txt") >/dev/null; then
    echo "same clips and logged values as the straightforward build"
  else
    echo "hour_bench: the clips or logged values differ from the straightforward build" >&2
    exit 1
  fi
fi
