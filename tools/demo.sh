#!/usr/bin/env bash
# The kestrel9 demo: builds the scanner and the engine, writes the demo folder of recordings
# (recorder files of several formats, a GUANO-tagged file and a damaged one) into
# demo/recordings, scans it into demo/out and shows the tables. Exits 1 unless the scan found,
# for every scanned channel, the calls its scene's list expects (saved, or held back by the
# overload guard) and refused exactly the damaged file.
set -euo pipefail
cd "$(dirname "$0")/.."

bash tools/configure.sh
cmake --build build --target kestrel9 kestrel9-scan make_demo demo_folder

demo=$PWD/demo
rm -rf "$demo/scenes" "$demo/recordings" "$demo/out"
mkdir -p "$demo/scenes"
build/make_demo --dir "$demo/scenes" --wave first.wav --seed 9 >/dev/null
build/make_demo --dir "$demo/scenes" --wave second.wav --seed 4 >/dev/null
build/demo_folder "$demo/recordings" "$demo/scenes/first.wav" "$demo/scenes/second.wav"

echo
echo "running: build/kestrel9-scan -o demo/out --utc-offset +01:00 demo/recordings"
status=0
build/kestrel9-scan -o "$demo/out" --utc-offset +01:00 "$demo/recordings" || status=$?

echo
echo "demo/out/recordings.csv (one row per recording and channel; the failed one is above):"
grep -v ',failed,' "$demo/out/recordings.csv" | cut -d, -f1-3,5-7,10-14 | column -s, -t |
  sed 's/^/  /'
echo
echo "demo/out/detections.csv, the first rows of $(($(wc -l <"$demo/out/detections.csv") - 1)):"
head -n 8 "$demo/out/detections.csv" | column -s, -t | sed 's/^/  /'
echo "  ..."

# What each channel should give: its scene's expected clips saved, and the calls the overload
# guard holds back listed as suppressed.
expected() {
  awk -F'\t' '!/^#/ && $6 == "clip" { c++ } !/^#/ && $6 == "none:overload-guard" { g++ }
    END { print c "," g }' "$1"
}
first=$(expected "$demo/scenes/first.calls.txt")
second=$(expected "$demo/scenes/second.calls.txt")
check=0
while IFS=, read -r recording channel saved suppressed; do
  got=$(awk -F, -v r="$recording" -v c="$channel" '$1 == r && $2 == c && $3 == "done" {
    print $13 "," $14 }' "$demo/out/recordings.csv")
  if [ "$got" != "$saved,$suppressed" ]; then
    echo "unexpected: $recording channel $channel has ${got:-no} saved,suppressed; its scene" \
      "$saved,$suppressed"
    check=1
  fi
done <<EOF
north/20240305_053000.wav,1,$first
north/20240305_053000.wav,2,$second
north/SMM01234_20240305_063000.flac,1,$second
north/SMM01234_20240305_063000.flac,2,$first
south/marsh.oga,1,$second
south/pond.wav,1,$first
EOF
if ! grep -q '^south/broken.wav,,failed,' "$demo/out/recordings.csv"; then
  echo "unexpected: the damaged south/broken.wav was not refused"
  check=1
fi
echo
if [ "$status" -eq 1 ] && [ "$check" -eq 0 ]; then
  echo "as expected: every call found in every channel, and the damaged file refused with its"
  echo "reason (so the scan's status is 1). Clips and tables: demo/out"
  echo "Look and listen: open demo/out/review.html in a browser"
  exit 0
fi
echo "the demo did not give what it should (scan status $status)"
exit 1
