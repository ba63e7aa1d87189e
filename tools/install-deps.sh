#!/usr/bin/env bash
# Installs the Debian packages the build, the tests and the demo need, when they are missing.
# Usage: tools/install-deps.sh [--fuzz] [--browser]
#   --fuzz     also what fuzzing needs (clang and its sanitizer runtime)
#   --browser  also what the review page's browser test needs (tests/browser/run.sh): Chromium,
#              sox for its recordings, and Node.js with npm where the machine has none
set -euo pipefail
packages=(cmake ninja-build g++ pkg-config libgtest-dev libbenchmark-dev libsndfile1-dev
  libsoxr-dev libcli11-dev nlohmann-json3-dev libpng-dev parallel time)
for option in "$@"; do
  case "$option" in
    --fuzz) packages+=(clang libclang-rt-dev) ;;
    --browser)
      packages+=(chromium sox libsox-fmt-base)
      command -v npm >/dev/null 2>&1 || packages+=(nodejs npm)
      ;;
    *) echo "install-deps: unknown option $option" >&2; exit 2 ;;
  esac
done
missing=()
for p in "${packages[@]}"; do
  dpkg -s "$p" >/dev/null 2>&1 || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "installing: ${missing[*]}"
  sudo_cmd=""
  [ "$(id -u)" -eq 0 ] || sudo_cmd="sudo"
  $sudo_cmd apt-get update -qq
  $sudo_cmd env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${missing[@]}"
fi
