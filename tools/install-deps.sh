#!/usr/bin/env bash
# Installs the Debian packages the build, the tests and the demo need, when they are missing.
# Usage: tools/install-deps.sh [--fuzz] [--format] [--cluster] [--browser]
#   --fuzz     also what fuzzing needs (clang and its sanitizer runtime)
#   --format   also clang-format 16, the version tools/format_check.sh checks the style with
#   --cluster  also what the Slurm cluster test (tests/cluster/slurm_test.sh) needs: slurmctld,
#              slurmd, slurm-client and munge. Their services are not started: the test starts
#              daemons of its own.
#   --browser  also what the review page's browser test (tests/browser/run.sh) needs: Chromium,
#              sox for its recordings, and Node.js with npm where the machine has none
set -euo pipefail
packages=(cmake ninja-build g++ pkg-config libgtest-dev libbenchmark-dev libsndfile1-dev
  libsoxr-dev libcli11-dev nlohmann-json3-dev libpng-dev libfftw3-dev parallel time)
clusterPackages=()
for option in "$@"; do
  case "$option" in
    --fuzz) packages+=(clang libclang-rt-dev) ;;
    --format) packages+=(clang-format-16) ;;
    --cluster) clusterPackages=(slurmctld slurmd slurm-client munge sox) ;;
    --browser)
      packages+=(chromium sox libsox-fmt-base)
      command -v npm >/dev/null 2>&1 || packages+=(nodejs npm)
      ;;
    *) echo "install-deps: unknown option $option" >&2; exit 2 ;;
  esac
done
sudo_cmd=""
[ "$(id -u)" -eq 0 ] || sudo_cmd="sudo"
missingOf() {
  local p
  for p in "$@"; do
    dpkg -s "$p" >/dev/null 2>&1 || echo "$p"
  done
}

mapfile -t missing < <(missingOf "${packages[@]}")
if [ ${#missing[@]} -gt 0 ]; then
  echo "installing: ${missing[*]}"
  $sudo_cmd apt-get update -qq
  $sudo_cmd env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${missing[@]}"
fi

mapfile -t missing < <(missingOf "${clusterPackages[@]}")
if [ ${#missing[@]} -gt 0 ]; then
  echo "installing: ${missing[*]}"
  # While they install, a policy-rc.d that refuses every start keeps the packages' services
  # (munge, slurmctld, slurmd) from starting with the system's configuration.
  policy=/usr/sbin/policy-rc.d
  if [ ! -e "$policy" ]; then
    printf '#!/bin/sh\nexit 101\n' | $sudo_cmd tee "$policy" >/dev/null
    $sudo_cmd chmod 755 "$policy"
    trap '$sudo_cmd rm -f "$policy"' EXIT
  fi
  $sudo_cmd apt-get update -qq
  $sudo_cmd env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends \
    "${missing[@]}"
fi
