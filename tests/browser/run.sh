#!/usr/bin/env bash
# The review page in a real browser: writes the demo folder of recordings (as tools/demo.sh does)
# plus a stereo FLAC whose name needs quoting and escaping and an AIFF file (whose excerpts
# browsers cannot play), scans it with and without --context, and drives Debian's Chromium over
# both pages (tests/browser/review.test.mjs). Installs Chromium and the test's npm packages when
# missing; keeps a screenshot of the page in build/review-screenshot.png.
set -euo pipefail
cd "$(dirname "$0")/../.."
bash tools/install-deps.sh --browser
bash tools/configure.sh
cmake --build build --target kestrel9 kestrel9-scan make_demo demo_folder

work=$PWD/build/browser-test
rm -rf "$work/scenes" "$work/demo" "$work/out-plain" "$work/out-context"
mkdir -p "$work/scenes" "$work/demo/odd names"
for seed in 9 4 6 7; do
  build/make_demo --dir "$work/scenes" --wave "s$seed.wav" --seed "$seed" >/dev/null
done
build/demo_folder "$work/demo" "$work/scenes/s9.wav" "$work/scenes/s4.wav"
sox -M "$work/scenes/s6.wav" "$work/scenes/s7.wav" -r 44100 \
  "$work/demo/odd names/dawn, \"east\" #3.flac"
sox "$work/scenes/s7.wav" "$work/demo/odd names/night.aiff" trim 0 70

# The demo folder holds one damaged file: the scan ends with status 1, and the test checks that
# it is the only recording that failed.
for mode in plain context; do
  options=()
  [ "$mode" = context ] && options=(--context 1)
  status=0
  build/kestrel9-scan "${options[@]}" -o "$work/out-$mode" "$work/demo" || status=$?
  if [ "$status" -gt 1 ]; then
    echo "browser test: kestrel9-scan ${options[*]} ended with status $status" >&2
    exit 1
  fi
done

# playwright-core from the npm registry, outside the source tree, as the lock file says.
deps=$work/node
if ! cmp -s tests/browser/package-lock.json "$deps/package-lock.json" ||
  [ ! -d "$deps/node_modules/playwright-core" ]; then
  rm -rf "$deps"
  mkdir -p "$deps"
  cp tests/browser/package.json tests/browser/package-lock.json "$deps/"
  (cd "$deps" && npm ci --no-audit --no-fund --loglevel=error)
fi

K9_NODE_MODULES=$deps K9_REVIEW_OUTS="$work/out-plain:$work/out-context" \
  K9_SCREENSHOT=$PWD/build/review-screenshot.png \
  node --test tests/browser/review.test.mjs
echo "screenshot: build/review-screenshot.png"
