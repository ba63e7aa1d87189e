#!/usr/bin/env bash
# The kestrel9 engine as the cluster tests run it: the real engine ($K9TEST_ENGINE), except that
# the run over the recording $K9TEST_HOLD (an absolute path; kestrel9-scan links a WAV file it
# reads as it is into the drive root) waits while the file $K9TEST_GATE exists, after creating
# $K9TEST_GATE.held. The test cancels the Slurm task while it waits there; it gives up after
# 120 s with status 1.
#
# usage: KESTREL9_ENGINE=tests/cluster/hold_engine.sh K9TEST_ENGINE=build/kestrel9 \
#          K9TEST_HOLD=/abs/recording.wav K9TEST_GATE=/abs/gate kestrel9-scan ...
set -euo pipefail

input=$(readlink "${KESTREL9_ROOT:?}/My Recordings/Soundfile.wav" || true)
if [ -n "${K9TEST_HOLD:-}" ] && [ "$input" = "$K9TEST_HOLD" ]; then
  touch "$K9TEST_GATE.held"
  for ((i = 0; i < 1200; i++)); do
    [ -e "$K9TEST_GATE" ] || break
    sleep 0.1
  done
  if [ -e "$K9TEST_GATE" ]; then
    echo "hold_engine: held $K9TEST_HOLD for 120 s and nobody cancelled it" >&2
    exit 1
  fi
fi
exec "${K9TEST_ENGINE:?}" "$@"
