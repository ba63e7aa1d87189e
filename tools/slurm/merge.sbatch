#!/usr/bin/env bash
# The last job of a kestrel9 scan on Slurm: it runs once every task of the scan's job array has
# ended (done, failed or cancelled) and builds the combined tables (detections.csv,
# recordings.csv, levels.csv), the review page and run.json of OUT from the recordings done. It
# lists the recordings that are not done and ends with status 1 when there are any (0 when all
# are done). tools/slurm/submit.sh submits it; by hand:
#
#   sbatch --dependency=afterany:ARRAY_JOB_ID --output=OUT/.kestrel9/slurm/merge-%j.out \
#     merge.sbatch OUT [--no-review]
#
# kestrel9-scan is $KESTREL9_SCAN, or the one on PATH. Adapt the #SBATCH lines to your site
# (remove one # to use a line).
#SBATCH --job-name=kestrel9-merge
#SBATCH --cpus-per-task=1
##SBATCH --partition=PARTITION
##SBATCH --account=ACCOUNT
##SBATCH --time=00:30:00
set -euo pipefail

# Site set-up, for example the modules that provide libsndfile and libsoxr:
# module load libsndfile libsoxr

if [ $# -lt 1 ]; then
  echo "usage: merge.sbatch OUT [--no-review]" >&2
  exit 2
fi
scanner=${KESTREL9_SCAN:-kestrel9-scan}
echo "kestrel9 merge of $1 on $(hostname), job ${SLURM_JOB_ID:-?}," \
  "started $(date -u +%Y-%m-%dT%H:%M:%SZ)"
out=$1
shift
exec "$scanner" --merge "$out" "$@"
