#!/usr/bin/env bash
# A throw-away single-node Slurm cluster for the cluster tests, from Debian's packages: munged,
# slurmctld and slurmd run in the foreground as children of the test, on 127.0.0.1 with free
# ports, with all their files (key, socket, state, spool, logs, slurm.conf) in one folder.
#
# usage (sourced, as root):
#   source tests/cluster/cluster.sh
#   clusterStart FOLDER CPUS   # starts the daemons; exports SLURM_CONF; waits for the node
#   clusterStop                # cancels every job, stops the daemons it started, by their pids
#   clusterLeftovers           # prints the processes of the cluster still alive; status 1 if any
set -euo pipefail

clusterFolder=""
clusterPids=()

# The TCP ports in use on this machine (listening or connected), one a line.
clusterUsedPorts() {
  local file sl local rest
  for file in /proc/net/tcp /proc/net/tcp6; do
    [ -r "$file" ] || continue
    while read -r sl local rest; do
      [ "$sl" != "sl" ] || continue
      echo $((16#${local##*:}))
    done <"$file"
  done
}

# Two free ports between 20000 and 59999, on one line.
clusterFreePorts() {
  local used chosen=() port tries
  used=" $(clusterUsedPorts | tr '\n' ' ') "
  for ((tries = 0; tries < 1000 && ${#chosen[@]} < 2; tries++)); do
    port=$((20000 + (RANDOM * 32768 + RANDOM) % 40000))
    if [[ $used != *" $port "* ]] && [[ " ${chosen[*]-} " != *" $port "* ]]; then
      chosen+=("$port")
    fi
  done
  [ ${#chosen[@]} -eq 2 ] || return 1
  echo "${chosen[@]}"
}

# Waits up to $2 seconds for the command $1 (a string for eval) to succeed.
clusterWaitFor() {
  local deadline=$((SECONDS + $2))
  until eval "$1" >/dev/null 2>&1; do
    if [ "$SECONDS" -ge "$deadline" ]; then
      return 1
    fi
    sleep 0.2
  done
}

# True while the process $1 exists and is not a zombie.
clusterAlive() {
  local state
  state=$(awk '{ print $3 }' "/proc/$1/stat" 2>/dev/null) || return 1
  [ -n "$state" ] && [ "$state" != Z ]
}

clusterStart() {
  clusterFolder=$1
  local cpus=$2 f=$1 ports controllerPort nodePort host
  mkdir -p "$f/munge" "$f/socket" "$f/state" "$f/spool" "$f/log"
  # munged refuses a key others may read, and a socket that others cannot reach: every folder
  # on the way to it must be open to all.
  chmod 755 "$f" "$f/socket"
  chmod 700 "$f/munge"
  local up
  up=$(dirname "$f")
  while [ "$up" != / ]; do
    if [ "$(( $(stat -c '%#a' "$up") & 1 ))" -eq 0 ]; then
      echo "cluster: $up is closed to others, and munged refuses a socket under it:" \
        "chmod o+x $up or choose another folder" >&2
      return 1
    fi
    up=$(dirname "$up")
  done
  mungekey --create --keyfile="$f/munge/munge.key"
  munged --foreground --socket="$f/socket/munge.socket" --key-file="$f/munge/munge.key" \
    --pid-file="$f/munge/munged.pid" --log-file="$f/log/munged.log" \
    --seed-file="$f/munge/munged.seed" >>"$f/log/munged.out" 2>&1 &
  clusterPids+=($!)
  clusterWaitFor "[ -S '$f/socket/munge.socket' ] || ! clusterAlive ${clusterPids[0]}" 15 || true
  if [ ! -S "$f/socket/munge.socket" ]; then
    echo "cluster: munged did not start; its log:" >&2
    cat "$f/log/munged.out" >&2 || true
    return 1
  fi

  ports=$(clusterFreePorts) || { echo "cluster: no free ports found" >&2; return 1; }
  read -r controllerPort nodePort <<<"$ports"
  host=$(hostname -s 2>/dev/null || hostname)
  # Facts that matter here: linuxproc and task/none need no cgroups; no accounting storage;
  # batch_sched_delay=0 starts each submission at once; config_overrides lets the node declare
  # more CPUs than the machine has, so that short tasks run side by side; KillWait=2 makes a
  # cancelled task end within seconds.
  cat >"$f/slurm.conf" <<EOF
ClusterName=kestrel9test
SlurmctldHost=$host(127.0.0.1)
SlurmctldPort=$controllerPort
SlurmdPort=$nodePort
SlurmUser=root
SlurmdUser=root
AuthType=auth/munge
CredType=cred/munge
AuthInfo=socket=$f/socket/munge.socket
StateSaveLocation=$f/state
SlurmdSpoolDir=$f/spool
SlurmctldPidFile=$f/slurmctld.pid
SlurmdPidFile=$f/slurmd.pid
SlurmctldLogFile=$f/log/slurmctld.log
SlurmdLogFile=$f/log/slurmd.log
ProctrackType=proctrack/linuxproc
TaskPlugin=task/none
JobAcctGatherType=jobacct_gather/none
AccountingStorageType=accounting_storage/none
JobCompType=jobcomp/none
MpiDefault=none
SwitchType=switch/none
MailProg=/bin/true
SchedulerType=sched/backfill
SelectType=select/cons_tres
SelectTypeParameters=CR_CPU
SchedulerParameters=batch_sched_delay=0
SlurmdParameters=config_overrides
ReturnToService=2
KillWait=2
NodeName=k9node NodeAddr=127.0.0.1 CPUs=$cpus State=UNKNOWN
PartitionName=k9 Nodes=k9node Default=YES MaxTime=INFINITE State=UP
EOF
  export SLURM_CONF=$f/slurm.conf
  slurmctld -D -f "$SLURM_CONF" >>"$f/log/slurmctld.out" 2>&1 &
  clusterPids+=($!)
  slurmd -D -f "$SLURM_CONF" -N k9node >>"$f/log/slurmd.out" 2>&1 &
  clusterPids+=($!)
  if ! clusterWaitFor "sinfo -h -n k9node -o %T | grep -qx idle" 60; then
    echo "cluster: the node did not come up; the logs:" >&2
    tail -n 20 "$f"/log/* >&2 || true
    return 1
  fi
}

clusterStop() {
  [ -n "$clusterFolder" ] || return 0
  local jobs pid i
  if [ ${#clusterPids[@]} -ge 3 ] && clusterAlive "${clusterPids[1]}"; then
    jobs=$(squeue -h -o %A 2>/dev/null | sort -u | tr '\n' ' ') || jobs=""
    if [ -n "${jobs// /}" ]; then
      # shellcheck disable=SC2086
      scancel $jobs 2>/dev/null || true
      clusterWaitFor "[ -z \"\$(squeue -h -o %A 2>/dev/null)\" ]" 30 ||
        echo "cluster: jobs still listed after scancel: $(squeue -h 2>&1)" >&2
    fi
  fi
  # slurmd, then slurmctld, then munged (the order they need each other in).
  for ((i = ${#clusterPids[@]} - 1; i >= 0; i--)); do
    pid=${clusterPids[i]}
    kill -TERM "$pid" 2>/dev/null || true
    clusterWaitFor "! clusterAlive $pid" 20 || kill -KILL "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  done
}

# The processes of this cluster still alive: the daemons it started, and any Slurm or kestrel9
# process whose command line, folder or environment names the cluster's folder.
clusterLeftovers() {
  local pid left=0 proc name
  for pid in "${clusterPids[@]}"; do
    if clusterAlive "$pid"; then
      echo "left running: $pid $(tr '\0' ' ' <"/proc/$pid/cmdline" 2>/dev/null)"
      left=1
    fi
  done
  if [ -z "$clusterFolder" ]; then
    [ "$left" -eq 0 ]
    return
  fi
  for proc in /proc/[0-9]*; do
    pid=${proc#/proc/}
    name=$(cat "$proc/comm" 2>/dev/null) || continue
    case $name in
      munged | slurmctld | slurmd | slurmstepd | slurmscriptd | kestrel9 | kestrel9-scan) ;;
      *) continue ;;
    esac
    clusterAlive "$pid" || continue
    if tr '\0' '\n' <"$proc/cmdline" 2>/dev/null | grep -qF "$clusterFolder" ||
      tr '\0' '\n' <"$proc/environ" 2>/dev/null | grep -qF "$clusterFolder" ||
      readlink "$proc/cwd" 2>/dev/null | grep -qF "$clusterFolder"; then
      echo "left running: $pid $name $(tr '\0' ' ' <"$proc/cmdline" 2>/dev/null)"
      left=1
    fi
  done
  [ "$left" -eq 0 ]
}
