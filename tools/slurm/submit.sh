#!/usr/bin/env bash
# Submits a kestrel9 scan to Slurm: one job array of N tasks (scan.sbatch beside this script),
# task I scanning shard I/N of the recordings into the shared output folder, and one merge job
# (merge.sbatch) that runs once the array has ended, however its tasks ended, and builds the
# combined tables and the review page from the recordings done, listing those that are not.
# Prints the two job ids. Submitting again into the same OUT scans only what is not done yet.
#
# usage: tools/slurm/submit.sh [--tasks N] [--sbatch "EXTRA OPTIONS"] [--wait] -o OUT
#                              [SCAN OPTIONS] INPUT...
#   --tasks N            tasks of the array, that is shards of the recordings (default 8)
#   --sbatch "OPTIONS"   more sbatch options for both jobs, separated by spaces (for example
#                        "--partition=short --time=2:00:00"); may be given more than once
#   --wait               return once the merge has ended: status 0 when every recording is done,
#                        1 otherwise, with the merge's report printed
#   -o, --out OUT        the output folder, on a file system that every node shares
#   SCAN OPTIONS         kestrel9-scan options for every task (--channel, --context,
#                        --utc-offset, --files-from FILE, --redo, --no-review)
#
# kestrel9-scan is $KESTREL9_SCAN, else the one on PATH, else build/kestrel9-scan of this source
# tree. The jobs get this shell's environment (sbatch's default) and its current folder, so
# relative INPUTs work. With --wait, Slurm is asked every $KESTREL9_POLL_SECONDS seconds
# (default 10). Exit status: 0 submitted (with --wait: all done), 1 a failure, 2 a usage error.
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)

usage() {
  sed -n '8,22p' "${BASH_SOURCE[0]}" | sed 's/^# \{0,1\}//'
}

usageError() {
  echo "submit.sh: $1" >&2
  echo "Run with --help for usage." >&2
  exit 2
}

tasks=8
extra=()
wait=0
out=""
scanArgs=()
while [ $# -gt 0 ]; do
  case $1 in
    --tasks | --sbatch | -o | --out)
      [ $# -ge 2 ] || usageError "$1 needs a value"
      case $1 in
        --tasks) tasks=$2 ;;
        --sbatch) read -r -a words <<<"$2" && extra+=("${words[@]}") ;;
        *) out=$2 ;;
      esac
      shift 2
      ;;
    --tasks=*) tasks=${1#*=}; shift ;;
    --sbatch=*) read -r -a words <<<"${1#*=}" && extra+=("${words[@]}"); shift ;;
    --out=*) out=${1#*=}; shift ;;
    --wait) wait=1; shift ;;
    -h | --help) usage; exit 0 ;;
    --shard | --shard=* | --merge | --merge=* | --list | --job | --job=*)
      usageError "$1 is not for submit.sh: it gives each task its shard and merges itself" ;;
    -j | -j* | --jobs | --jobs=*)
      usageError "$1 is not for submit.sh: each task scans as many recordings at once as it has CPUs; ask for them with --sbatch \"--cpus-per-task=N\"" ;;
    *) scanArgs+=("$1"); shift ;;
  esac
done
[[ $tasks =~ ^[1-9][0-9]*$ ]] || usageError "--tasks: expected a number of tasks from 1, not \"$tasks\""
[ -n "$out" ] || usageError "no output folder: give -o OUT (on a file system every node shares)"
for ((i = 0; i < ${#scanArgs[@]}; i++)); do
  if [ "${scanArgs[i]}" = "--files-from=-" ] ||
    { [ "${scanArgs[i]}" = "--files-from" ] && [ "${scanArgs[i + 1]:-}" = "-" ]; }; then
    usageError "--files-from -: the tasks cannot read this shell's standard input; write the list to a file and give its name"
  fi
done

for command in sbatch squeue scontrol scancel; do
  if ! command -v "$command" >/dev/null; then
    echo "submit.sh: $command is missing: run this on a machine that submits Slurm jobs (a login node)" >&2
    exit 1
  fi
done
if [ -n "${KESTREL9_SCAN:-}" ]; then
  scanner=$KESTREL9_SCAN
elif command -v kestrel9-scan >/dev/null; then
  scanner=$(command -v kestrel9-scan)
else
  scanner=$here/../../build/kestrel9-scan
fi
if [ ! -x "$scanner" ]; then
  echo "submit.sh: kestrel9-scan not found at $scanner: build it (bash tools/test.sh), put it on" \
    "PATH or name it with KESTREL9_SCAN" >&2
  exit 1
fi
scanner=$(cd "$(dirname "$scanner")" && pwd)/$(basename "$scanner")
export KESTREL9_SCAN=$scanner
case $out in
  /*) ;;
  *) out=$PWD/$out ;;
esac

# The command line and the inputs are checked here, before anything is queued: kestrel9-scan
# finds every recording and describes only the first (shard 0 of a million).
checkErr=$(mktemp)
trap 'rm -f "$checkErr"' EXIT
checkStatus=0
"$scanner" --list --shard 0/1000000 -o "$out" "${scanArgs[@]}" >/dev/null 2>"$checkErr" ||
  checkStatus=$?
if [ "$checkStatus" -ne 0 ]; then
  cat "$checkErr" >&2
  echo "submit.sh: nothing submitted: kestrel9-scan refused the scan (above)" >&2
  exit "$checkStatus"
fi

logs=$out/.kestrel9/slurm
jobsFile=$logs/jobs
if [ -f "$jobsFile" ]; then
  previous=$(awk '{ print $2 }' "$jobsFile" | paste -sd, -)
  active=$(squeue -h -j "$previous" -o %i 2>/dev/null || true)
  if [ -n "$active" ]; then
    echo "submit.sh: the last scan submitted into $out (Slurm jobs $previous) is still queued or" \
      "running; two scans must not share the output folder at once: wait for it to end, or" \
      "cancel it (scancel ${previous//,/ }), then submit again" >&2
    exit 1
  fi
fi
if ! mkdir -p "$logs"; then
  echo "submit.sh: cannot create $logs: is the output folder writable?" >&2
  exit 1
fi

submitErr=$(mktemp)
trap 'rm -f "$checkErr" "$submitErr"' EXIT
if ! array=$(sbatch --parsable --chdir="$PWD" --array="0-$((tasks - 1))" \
  --output="$logs/scan-%A_%a.out" "${extra[@]}" "$here/scan.sbatch" -o "$out" \
  "${scanArgs[@]}" 2>"$submitErr"); then
  cat "$submitErr" >&2
  echo "submit.sh: nothing submitted: sbatch refused the scan array (above)" >&2
  exit 1
fi
array=${array%%;*}
mergeArgs=("$out")
for arg in "${scanArgs[@]}"; do
  [ "$arg" != "--no-review" ] || mergeArgs+=(--no-review)
done
if ! merge=$(sbatch --parsable --chdir="$PWD" --dependency="afterany:$array" \
  --kill-on-invalid-dep=no --output="$logs/merge-%j.out" "${extra[@]}" "$here/merge.sbatch" \
  "${mergeArgs[@]}" 2>"$submitErr"); then
  cat "$submitErr" >&2
  scancel "$array" || true
  echo "submit.sh: sbatch refused the merge job (above), so the scan array $array was cancelled;" \
    "nothing is lost: fix the cause and submit again" >&2
  exit 1
fi
merge=${merge%%;*}
printf 'array %s\nmerge %s\n' "$array" "$merge" >"$jobsFile.tmp"
mv -f "$jobsFile.tmp" "$jobsFile"

echo "scan array job $array: $tasks tasks; their logs: $logs/scan-${array}_<task>.out"
echo "merge job $merge: runs when the array has ended; its log: $logs/merge-$merge.out"
if [ "$wait" -eq 0 ]; then
  echo "follow them with: squeue -j $array,$merge"
  exit 0
fi

# Waits for the merge job to end. Its state is read with scontrol, which knows a finished job for
# MinJobAge seconds (300 by default).
poll=${KESTREL9_POLL_SECONDS:-10}
echo "waiting for merge job $merge (asking Slurm every $poll s)"
failures=0
while true; do
  if info=$(scontrol -o show job "$merge" 2>&1); then
    failures=0
    state=$(sed -n 's/.*JobState=\([A-Z_]*\).*/\1/p' <<<"$info")
    exitCode=$(sed -n 's/.* ExitCode=\([0-9:]*\).*/\1/p' <<<"$info")
    case $state in
      COMPLETED | FAILED | CANCELLED | TIMEOUT | NODE_FAIL | PREEMPTED | BOOT_FAIL | DEADLINE | \
        OUT_OF_MEMORY)
        break
        ;;
      PENDING)
        if grep -q "Reason=DependencyNeverSatisfied" <<<"$info"; then
          echo "submit.sh: merge job $merge can never start (its dependency cannot be met):" \
            "cancel it (scancel $merge) and run $scanner --merge $out" >&2
          exit 1
        fi
        ;;
    esac
  elif grep -q "Invalid job id" <<<"$info"; then
    state=UNKNOWN
    exitCode=""
    break
  else
    failures=$((failures + 1))
    if [ "$failures" -ge 30 ]; then
      echo "submit.sh: cannot ask Slurm about merge job $merge: $info" >&2
      echo "submit.sh: the jobs go on without this script: follow them with squeue -j $array,$merge" >&2
      exit 1
    fi
  fi
  sleep "$poll"
done

mergeLog=$logs/merge-$merge.out
echo "merge job $merge ended: $state (exit code ${exitCode:-unknown}); its log $mergeLog:"
if [ -f "$mergeLog" ]; then
  sed 's/^/  /' "$mergeLog"
else
  echo "  (missing)"
fi
if [ "$state" = COMPLETED ]; then
  echo "every recording is done: the tables are in $out"
  exit 0
fi
if [ "$state" = FAILED ] && [ "${exitCode%%:*}" = 1 ]; then
  echo "not every recording is done (listed above): the tables in $out show them as failed;" \
    "submit the same command again to scan the rest" >&2
else
  echo "the merge did not finish ($state): run $scanner --merge $out to build the tables" >&2
fi
exit 1
