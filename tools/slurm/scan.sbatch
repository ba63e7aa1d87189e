#!/usr/bin/env bash
# One task of a kestrel9 scan run as a Slurm job array. Task I of an array of N tasks scans the
# recordings at positions I, I+N, I+2N, ... of the sorted list of all recordings, into the output
# folder that every task shares, with as many recordings side by side as the task has CPUs.
# tools/slurm/submit.sh submits it with the merge job after it; by hand:
#
#   sbatch --array=0-7 --output=OUT/.kestrel9/slurm/scan-%A_%a.out scan.sbatch -o OUT INPUT...
#
# The arguments are kestrel9-scan's (no --shard and no -j: this file adds them). The array must
# run from 0 to N-1 (the number of tasks is the number of shards), and every task must see the
# inputs and OUT at the same paths (a shared file system). kestrel9-scan is $KESTREL9_SCAN, or
# the one on PATH. Adapt the #SBATCH lines to your site (remove one # to use a line).
#SBATCH --job-name=kestrel9-scan
#SBATCH --cpus-per-task=4
##SBATCH --partition=PARTITION
##SBATCH --account=ACCOUNT
##SBATCH --time=04:00:00
##SBATCH --mem-per-cpu=1G
set -euo pipefail

# Site set-up, for example the modules that provide libsndfile and libsoxr:
# module load libsndfile libsoxr

if [ -z "${SLURM_ARRAY_TASK_ID:-}" ] || [ -z "${SLURM_ARRAY_TASK_COUNT:-}" ]; then
  echo "scan.sbatch: not a task of a job array: submit it with sbatch --array=0-N ..." >&2
  exit 2
fi
scanner=${KESTREL9_SCAN:-kestrel9-scan}
echo "kestrel9 scan task $SLURM_ARRAY_TASK_ID of $SLURM_ARRAY_TASK_COUNT on $(hostname)," \
  "job ${SLURM_ARRAY_JOB_ID:-?}_$SLURM_ARRAY_TASK_ID, started $(date -u +%Y-%m-%dT%H:%M:%SZ)"
exec "$scanner" --shard "$SLURM_ARRAY_TASK_ID/$SLURM_ARRAY_TASK_COUNT" \
  -j "${SLURM_CPUS_PER_TASK:-1}" "$@"
