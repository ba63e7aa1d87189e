#!/usr/bin/env bash
# The cluster tests: tools/slurm/submit.sh on a real, throw-away single-node Slurm cluster
# (tests/cluster/cluster.sh) over 12 generated recordings in three folders, in several formats.
#   - bad command lines are refused and submit nothing;
#   - 4 tasks and the merge, and 1 task, give the same combined outputs as a one-machine scan
#     (tables byte for byte, clips and per-recording files identical);
#   - 3 shards run side by side without Slurm write the same plan and merge to the same outputs;
#   - one task cancelled while it scans: the merge lists what is not done, a submission into the
#     same folder while the first runs is refused, and a second submission (3 tasks) scans only
#     the unfinished recordings and completes the outputs.
# The cluster is stopped at the end, whatever happened, and no process of it may be left.
#
# usage: bash tests/cluster/slurm_test.sh [BUILD_DIR]   (as root; BUILD_DIR defaults to build,
#        with kestrel9, kestrel9-scan and make_demo built; needs the packages that
#        tools/install-deps.sh --cluster installs)
set -euo pipefail
cd "$(dirname "$0")/../.."
repo=$PWD
build=$(cd "${1:-build}" && pwd)
source tests/cluster/cluster.sh

if [ "$(id -u)" -ne 0 ]; then
  echo "slurm_test: must run as root (the test cluster runs its daemons as SlurmUser=root)" >&2
  exit 1
fi
for command in munged mungekey slurmctld slurmd sbatch squeue scontrol scancel sinfo sox; do
  if ! command -v "$command" >/dev/null; then
    echo "slurm_test: $command is missing: install with bash tools/install-deps.sh --cluster" >&2
    exit 1
  fi
done
for binary in kestrel9 kestrel9-scan make_demo; do
  if [ ! -x "$build/$binary" ]; then
    echo "slurm_test: $build/$binary is missing: build first (bash tools/test.sh)" >&2
    exit 1
  fi
done

work=$(mktemp -d /tmp/kestrel9-cluster.XXXXXX)
chmod 755 "$work"  # the test cluster's munge socket lies under it
finish() {
  local status=$?
  clusterStop
  if ! clusterLeftovers >&2; then
    echo "slurm_test: FAIL: processes of the test cluster were left running (above)" >&2
    status=1
  else
    echo "slurm_test: the cluster is stopped; none of its processes is left"
  fi
  if [ "$status" -eq 0 ]; then
    rm -rf "$work"
  else
    echo "slurm_test: kept $work for inspection" >&2
  fi
  exit "$status"
}
trap finish EXIT
trap 'exit 130' INT TERM
started=$SECONDS

# --- Recordings: 12 in three site folders; WAV at the engine's rate (read as they are), FLAC
# stereo at 44.1 kHz and WAV at 48 kHz (converted). Sorted, shard I of N takes the positions
# I, I+N, ...; position 5 is site-b/r06 (a WAV read as it is, which the cancel case holds).
inputs=$work/recordings
mkdir -p "$inputs"/site-a "$inputs"/site-b "$inputs"/site-c "$work/made"
for n in $(seq 1 12); do
  site=site-$(printf '%s' abc | cut -c $(((n - 1) / 4 + 1)))
  name=$(printf 'r%02d_20240501_%02d0000' "$n" "$n")
  "$build/make_demo" --dir "$work/made" --wave "$name.wav" --seconds $((20 + n * 2)) \
    --seed "$n" >/dev/null
  case $n in
    3 | 8 | 12) sox "$work/made/$name.wav" -r 44100 -c 2 "$inputs/$site/$name.flac" ;;
    5) sox "$work/made/$name.wav" -r 48000 "$inputs/$site/$name.wav" ;;
    *) cp "$work/made/$name.wav" "$inputs/$site/$name.wav" ;;
  esac
done
rm -rf "$work/made"
held=$inputs/site-b/r06_20240501_060000.wav
cancelledTask=1
unfinished=(site-b/r06_20240501_060000.wav site-c/r10_20240501_100000.wav)

# The reference: a one-machine scan of the same inputs.
"$build/kestrel9-scan" -j 2 -o "$work/reference" "$inputs" 2>"$work/reference.log"
echo "reference scan: $(tail -n 2 "$work/reference.log" | head -n 1)"

export KESTREL9_SCAN=$build/kestrel9-scan
export KESTREL9_POLL_SECONDS=0.3
submit=$repo/tools/slurm/submit.sh
onCpu=(--sbatch "--cpus-per-task=1")

fail() {
  echo "FAIL: $*" >&2
  exit 1
}

# Checks that OUT holds the reference's outputs: the combined tables byte for byte, every clip,
# per-recording table and excerpt identical, nothing more and nothing less (run.json holds
# times, and .kestrel9 the state of the run), and no work folder or temporary file left.
sameAsReference() {
  local out=$1 table leftovers
  for table in detections.csv recordings.csv levels.csv; do
    cmp "$work/reference/$table" "$out/$table" || fail "$out/$table differs from the reference"
  done
  diff -r -x run.json -x .kestrel9 "$work/reference" "$out" >&2 ||
    fail "$out differs from the reference (above)"
  leftovers=$(find "$out" -name '*.tmp*' -o -path '*/.kestrel9/work/*' | head -n 5)
  [ -z "$leftovers" ] || fail "left in $out: $leftovers"
}

# The job ids that submit.sh printed into the file $1: "ARRAY MERGE".
jobIds() {
  local array merge
  array=$(sed -n 's/^scan array job \([0-9]*\):.*/\1/p' "$1")
  merge=$(sed -n 's/^merge job \([0-9]*\):.*/\1/p' "$1" | head -n 1)
  [ -n "$array" ] && [ -n "$merge" ] || fail "no job ids in the output of submit.sh: $(cat "$1")"
  echo "$array $merge"
}

# Each task's log says which shard it scanned and lists its recordings (positions I, I+N, ...).
checkTaskLogs() {
  local out=$1 array=$2 tasks=$3 task log position keys expected
  mapfile -t keys < <(cd "$inputs" && find . -type f | sed 's|^\./||' | LC_ALL=C sort)
  for ((task = 0; task < tasks; task++)); do
    log=$out/.kestrel9/slurm/scan-${array}_$task.out
    [ -f "$log" ] || fail "no log of task $task: $log"
    grep -q "^kestrel9 scan task $task of $tasks " "$log" || fail "$log: not task $task of $tasks"
    for ((position = task; position < ${#keys[@]}; position += tasks)); do
      expected=${keys[position]}
      grep -q "done $expected:" "$log" || fail "$log does not list $expected as done"
    done
    [ "$(grep -c '\] done ' "$log")" -eq $(((${#keys[@]} - task + tasks - 1) / tasks)) ] ||
      fail "$log lists recordings of other shards: $(cat "$log")"
  done
}

caseBadCommandLines() {
  local before after args expected pattern status output
  before=$(squeue -h -t all | wc -l)
  # submit.sh arguments | exit status | what the message says
  while IFS='|' read -r args expected pattern; do
    status=0
    # shellcheck disable=SC2086
    output=$(bash "$submit" $args 2>&1) || status=$?
    [ "$status" -eq "$expected" ] ||
      fail "submit.sh $args: status $status, expected $expected: $output"
    grep -q -- "$pattern" <<<"$output" || fail "submit.sh $args: no \"$pattern\" in: $output"
  done <<EOF
--tasks 2 $inputs|2|no output folder
--tasks 0 -o $work/bad $inputs|2|--tasks: expected a number
--tasks two -o $work/bad $inputs|2|--tasks: expected a number
--shard 1/2 -o $work/bad $inputs|2|--shard is not for submit.sh
-j 4 -o $work/bad $inputs|2|--cpus-per-task=N
--files-from - -o $work/bad|2|cannot read this shell's standard input
-o $work/bad|2|no INPUT
--channel left -o $work/bad $inputs|2|--channel: expected
-o $work/bad $work/no-such-folder|1|nothing submitted
--sbatch --no-such-option -o $work/bad $inputs|1|sbatch refused the scan array
EOF
  after=$(squeue -h -t all | wc -l)
  [ "$before" -eq "$after" ] || fail "a refused command line queued a job: $(squeue -t all)"
}

caseFourTasks() {
  local out=$work/four status=0 ids
  bash "$submit" --tasks 4 "${onCpu[@]}" --wait -o "$out" "$inputs" >"$work/four.log" 2>&1 ||
    status=$?
  [ "$status" -eq 0 ] || fail "submit.sh --tasks 4 --wait: status $status: $(cat "$work/four.log")"
  read -r array merge <<<"$(jobIds "$work/four.log")"
  grep -q "12 recordings done, 0 failed" "$work/four.log" ||
    fail "the merge did not report all 12 done: $(cat "$work/four.log")"
  scontrol -o show job "$merge" | grep -q "JobState=COMPLETED" || fail "merge job $merge not COMPLETED"
  checkTaskLogs "$out" "$array" 4
  sameAsReference "$out"
}

caseOneTask() {
  local out=$work/one status=0
  bash "$submit" --tasks 1 "${onCpu[@]}" --wait -o "$out" "$inputs" >"$work/one.log" 2>&1 ||
    status=$?
  [ "$status" -eq 0 ] || fail "submit.sh --tasks 1 --wait: status $status: $(cat "$work/one.log")"
  read -r array merge <<<"$(jobIds "$work/one.log")"
  checkTaskLogs "$out" "$array" 1
  sameAsReference "$out"
}

# Without Slurm: three shards side by side into one folder, as GNU parallel would run them.
caseThreeShardsByHand() {
  local out=$work/three pids=() shard status plan stamps
  for shard in 0 1 2; do
    "$build/kestrel9-scan" -j 1 --shard "$shard/3" -o "$out" "$inputs" 2>"$work/three-$shard.log" &
    pids+=($!)
  done
  for shard in 0 1 2; do
    wait "${pids[shard]}" || fail "shard $shard/3 failed: $(cat "$work/three-$shard.log")"
  done
  # Each shard run again: nothing to do, and each writes the plan: the same one.
  stamps=$(find "$out/.kestrel9/results" -type f -printf '%p %i %T@\n' | sort)
  for shard in 0 1 2; do
    "$build/kestrel9-scan" -j 2 --shard "$shard/3" -o "$out" "$inputs" 2>"$work/three-$shard.log" ||
      fail "shard $shard/3 again: $(cat "$work/three-$shard.log")"
    ! grep -q '\] done ' "$work/three-$shard.log" ||
      fail "shard $shard/3 scanned again what was done: $(cat "$work/three-$shard.log")"
    cp "$out/.kestrel9/plan.json" "$work/plan-$shard.json"
  done
  for shard in 1 2; do
    cmp "$work/plan-0.json" "$work/plan-$shard.json" ||
      fail "shards 0 and $shard of 3 wrote different plans: $(diff "$work/plan-0.json" "$work/plan-$shard.json")"
  done
  [ "$stamps" = "$(find "$out/.kestrel9/results" -type f -printf '%p %i %T@\n' | sort)" ] ||
    fail "running the shards again rewrote results"
  status=0
  "$build/kestrel9-scan" --merge "$out" 2>"$work/three-merge.log" || status=$?
  [ "$status" -eq 0 ] || fail "--merge: status $status: $(cat "$work/three-merge.log")"
  sameAsReference "$out"
}

caseCancelAndResubmit() {
  local out=$work/cancel first=0 second=0 pid array merge status key stamps state output
  export KESTREL9_ENGINE=$repo/tests/cluster/hold_engine.sh K9TEST_ENGINE=$build/kestrel9
  export K9TEST_HOLD=$held K9TEST_GATE=$work/gate
  touch "$K9TEST_GATE"
  bash "$submit" --tasks 4 "${onCpu[@]}" --wait -o "$out" "$inputs" >"$work/cancel-1.log" 2>&1 &
  pid=$!
  clusterWaitFor "[ -e '$K9TEST_GATE.held' ]" 60 ||
    fail "task $cancelledTask never reached $held: $(cat "$work/cancel-1.log")"
  read -r array merge <<<"$(jobIds "$work/cancel-1.log")"

  # While the first scan runs, another into the same folder is refused.
  status=0
  output=$(bash "$submit" --tasks 2 "${onCpu[@]}" -o "$out" "$inputs" 2>&1) || status=$?
  [ "$status" -eq 1 ] && grep -q "still queued or running" <<<"$output" ||
    fail "a second submission while the first runs: status $status: $output"

  scancel "${array}_$cancelledTask"
  clusterWaitFor "! squeue -h -j ${array}_$cancelledTask -o %i | grep -q ." 30 ||
    fail "task ${array}_$cancelledTask still runs after scancel"
  rm -f "$K9TEST_GATE"
  wait "$pid" || first=$?
  [ "$first" -eq 1 ] || fail "submit.sh after a cancelled task: status $first, expected 1"
  state=$(scontrol -o show job "${array}_$cancelledTask")
  grep -q "JobState=CANCELLED" <<<"$state" || fail "task $cancelledTask was not cancelled: $state"
  for key in "${unfinished[@]}"; do
    grep -q "  $key: not scanned yet" "$work/cancel-1.log" ||
      fail "the merge does not list $key as not scanned yet: $(cat "$work/cancel-1.log")"
    grep -q "^$key,.*,failed,\"\?not scanned yet" "$out/recordings.csv" ||
      fail "recordings.csv does not show $key as failed: $(cat "$out/recordings.csv")"
  done
  grep -q "10 recordings done, 0 failed, 2 not scanned yet" "$work/cancel-1.log" ||
    fail "the merge did not count 10 done and 2 not: $(cat "$work/cancel-1.log")"

  # The second submission, with another number of tasks, scans only the two unfinished ones.
  stamps=$(find "$out/.kestrel9/results" -type f -printf '%p %i %T@\n' | sort)
  bash "$submit" --tasks 3 "${onCpu[@]}" --wait -o "$out" "$inputs" >"$work/cancel-2.log" 2>&1 ||
    second=$?
  [ "$second" -eq 0 ] || fail "the second submission: status $second: $(cat "$work/cancel-2.log")"
  grep -q "12 recordings done, 0 failed" "$work/cancel-2.log" ||
    fail "the second merge did not report all 12 done: $(cat "$work/cancel-2.log")"
  read -r array merge <<<"$(jobIds "$work/cancel-2.log")"
  [ "$(cat "$out"/.kestrel9/slurm/scan-"${array}"_*.out | grep -c '\] done ')" -eq 2 ] ||
    fail "the second submission did not scan exactly the 2 unfinished recordings: $(cat "$out"/.kestrel9/slurm/scan-"${array}"_*.out)"
  [ "$stamps" = "$(find "$out/.kestrel9/results" -type f -printf '%p %i %T@\n' | sort |
    grep -v -e "${unfinished[0]}" -e "${unfinished[1]}")" ] ||
    fail "the second submission rewrote results of recordings that were done"
  sameAsReference "$out"
  unset KESTREL9_ENGINE K9TEST_ENGINE K9TEST_HOLD K9TEST_GATE
}

clusterStart "$work/cluster" 4
echo "test cluster up after $((SECONDS - started)) s (SLURM_CONF=$SLURM_CONF)"

passed=0
failed=0
runCase() {
  local name=$1 status caseStarted=$SECONDS
  set +e
  (set -e; "$2")
  status=$?
  set -e
  if [ "$status" -eq 0 ]; then
    passed=$((passed + 1))
    echo "PASS  $name ($((SECONDS - caseStarted)) s)"
  else
    failed=$((failed + 1))
    echo "FAIL  $name ($((SECONDS - caseStarted)) s)"
  fi
}
runCase "bad command lines are refused and queue nothing" caseBadCommandLines
runCase "4 tasks and the merge equal a one-machine scan" caseFourTasks
runCase "1 task and the merge equal a one-machine scan" caseOneTask
runCase "3 shards side by side without Slurm: one plan, the same outputs" caseThreeShardsByHand
runCase "a cancelled task: the merge lists the rest, a second submission completes it" \
  caseCancelAndResubmit
echo "slurm_test ($((SECONDS - started)) s): $passed passed, $failed failed"
[ "$failed" -eq 0 ]
