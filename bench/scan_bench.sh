#!/usr/bin/env bash
# The scanner benchmark: hours of audio kestrel9-scan gets through per second of wall time, for
# native 22,050 Hz mono WAV, 48 kHz 24-bit stereo WAV and 44.1 kHz 16-bit stereo FLAC, each a
# folder of four 15-minute recordings (one hour), with -j 1 and -j 2; and the scanner's cost
# over running the engine directly on the native hour (the median of alternating runs).
#
# Usage: bench/scan_bench.sh [--build DIR] [--runs N]
#   --build DIR  the build folder with kestrel9, kestrel9-scan, make_demo, demo_folder (build)
#   --runs N     runs of each case (default 3); the median is reported
set -euo pipefail
cd "$(dirname "$0")/.."

build=build
runs=3
while [ $# -gt 0 ]; do
  case "$1" in
    --build) build=$2; shift 2 ;;
    --runs) runs=$2; shift 2 ;;
    *) sed -n '2,10p' "$0" | sed 's/^# \{0,1\}//'; exit 2 ;;
  esac
done
for tool in kestrel9 kestrel9-scan make_demo demo_folder; do
  [ -x "$build/$tool" ] || { echo "scan_bench: $build/$tool is missing; build first" >&2; exit 2; }
done

work=$(mktemp -d "${TMPDIR:-/tmp}/k9scanbench.XXXXXX")
trap 'rm -rf "$work"' EXIT
"$build/make_demo" --dir "$work" --wave scene.wav --seconds 900 >/dev/null
"$build/demo_folder" --bench "$work" "$work/scene.wav"
for format in native wav48 flac44; do
  mkdir -p "$work/$format"
done
for i in 1 2 3 4; do
  cp "$work/scene.wav" "$work/native/part$i.wav"
  cp "$work/wav48.wav" "$work/wav48/part$i.wav"
  cp "$work/flac44.flac" "$work/flac44/part$i.flac"
done
scan=$(readlink -f "$build/kestrel9-scan")

# Seconds of wall time of one command.
wall() {
  local start end
  start=$(date +%s.%N)
  "$@" >/dev/null 2>&1
  end=$(date +%s.%N)
  awk -v a="$start" -v b="$end" 'BEGIN { printf "%.3f\n", b - a }'
}
median() {
  sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'
}

echo "kestrel9-scan over one hour of audio per format (4 recordings of 15 min), median of $runs runs"
echo "machine: $(nproc) cores, $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ *//'), load average $(cut -d' ' -f1-3 /proc/loadavg)"
printf '%-44s %5s %9s %12s %10s\n' "input" "jobs" "wall s" "h audio / s" "x realtime"
for format in native wav48 flac44; do
  for jobs in 1 2; do
    times=$(for r in $(seq "$runs"); do
      rm -rf "$work/out"
      wall "$scan" --no-review -j "$jobs" -o "$work/out" "$work/$format"
    done | median)
    case $format in
      native) label="22,050 Hz mono 16-bit WAV (read as is)" ;;
      wav48) label="48 kHz 24-bit stereo WAV (2 channels)" ;;
      flac44) label="44.1 kHz 16-bit stereo FLAC (2 channels)" ;;
    esac
    awk -v l="$label" -v j="$jobs" -v t="$times" \
      'BEGIN { printf "%-44s %5d %9.2f %12.3f %10.0f\n", l, j, t, 1.0 / t, 3600.0 / t }'
  done
done

# The scanner's cost over the engine alone, on one native recording of an hour.
mkdir -p "$work/hour"
"$build/make_demo" --dir "$work/hour" --wave hour.wav --hour >/dev/null
root=$work/root
mkdir -p "$root/My Recordings" "$root/temp/calls"
ln -s "$work/hour/hour.wav" "$root/My Recordings/Soundfile.wav"
engine=$(readlink -f "$build/kestrel9")
scanTimes=()
engineTimes=()
for r in $(seq "$runs"); do
  rm -f "$root"/temp/calls/*
  engineTimes+=("$(cd "$root" && KESTREL9_ROOT=$root wall "$engine" 3602)")
  rm -rf "$work/out"
  scanTimes+=("$(wall "$scan" --no-review -j 1 -o "$work/out" "$work/hour")")
done
e=$(printf '%s\n' "${engineTimes[@]}" | median)
s=$(printf '%s\n' "${scanTimes[@]}" | median)
awk -v e="$e" -v s="$s" 'BEGIN {
  printf "one native hour: engine alone %.2f s, kestrel9-scan -j 1 %.2f s: %+.1f%%\n", e, s, (s / e - 1) * 100 }'
