#!/usr/bin/env bash
# A one-node Slurm cluster on this machine, for the scheduler tests and for
# trying the batchtools template by hand.
#
#   tools/slurm-local.sh start    start munged, slurmctld and slurmd
#   tools/slurm-local.sh status   say whether they run (exit 0 when all do)
#   tools/slurm-local.sh stop     stop them by their pid files
#   tools/slurm-local.sh env      print the variables the Slurm clients need
#
# Everything lives in a private directory, $QUADRIFT_SLURM_DIR (by default
# /tmp/quadrift-slurm-$UID): its own munge key and socket, a slurm.conf that
# names this host with its cores and memory, the daemons' state, logs and pid
# files. Nothing under /etc is read or changed, so a Slurm or munge of the
# machine is left alone. The ports are chosen free at start.
#
# After "start", point the clients at the cluster with
#   eval "$(tools/slurm-local.sh env)"
# which sets SLURM_CONF. Needs root (slurmd runs jobs as their user) and the
# Debian packages slurm-wlm and munge (tools/install-deps.sh installs them).
set -euo pipefail

dir=${QUADRIFT_SLURM_DIR:-/tmp/quadrift-slurm-$(id -u)}
conf=$dir/slurm.conf
socket=$dir/munge/munge.socket
host=$(hostname -s)

die() { echo "slurm-local: $*" >&2; exit 1; }
# A start that fails half-way stops what it had started.
abort_start() { cmd_stop >/dev/null 2>&1 || true; die "$@"; }

need_tools() {
  [ "$(id -u)" = 0 ] || die "must run as root (slurmd starts jobs as their user)"
  local t
  for t in munged slurmctld slurmd sinfo sbatch; do
    command -v "$t" >/dev/null 2>&1 || PATH=$PATH:/usr/sbin command -v "$t" >/dev/null 2>&1 ||
      die "$t not found: install slurm-wlm and munge (tools/install-deps.sh)"
  done
  export PATH=$PATH:/usr/sbin
}

# The pid in pid file $1 when that process is alive.
alive() {
  local pid
  [ -s "$1" ] || return 1
  pid=$(cat "$1")
  [ -n "$pid" ] && kill -0 "$pid" 2>/dev/null
}

port_free() { ! ss -Hltn "sport = :$1" 2>/dev/null | grep -q .; }

# Two consecutive free TCP ports from a range few services use.
free_ports() {
  local p
  for p in $(shuf -i 20000-29998 -n 200); do
    if port_free "$p" && port_free $((p + 1)); then echo "$p"; return 0; fi
  done
  die "no free TCP port pair found"
}

write_conf() {
  local cpus mem port
  cpus=$(nproc)
  # Leave some memory to the system: slurmd drains a node that reports less
  # than its RealMemory.
  mem=$(awk '/^MemTotal:/ { printf "%d", $2 / 1024 * 0.9 }' /proc/meminfo)
  port=$(free_ports)
  cat >"$conf" <<EOF
# Written by tools/slurm-local.sh: a one-node cluster on $host.
ClusterName=quadrift
SlurmctldHost=$host(127.0.0.1)
SlurmctldPort=$port
SlurmdPort=$((port + 1))
SlurmUser=root
SlurmdUser=root
AuthType=auth/munge
AuthInfo=socket=$socket
CredType=cred/munge
StateSaveLocation=$dir/state
SlurmdSpoolDir=$dir/spool
SlurmctldPidFile=$dir/slurmctld.pid
SlurmdPidFile=$dir/slurmd.pid
SlurmctldLogFile=$dir/slurmctld.log
SlurmdLogFile=$dir/slurmd.log
PlugStackConfig=$dir/plugstack.conf
ProctrackType=proctrack/linuxproc
TaskPlugin=task/none
SwitchType=switch/none
MpiDefault=none
ReturnToService=2
SchedulerType=sched/builtin
SelectType=select/cons_tres
SelectTypeParameters=CR_CPU_Memory
JobAcctGatherType=jobacct_gather/none
AccountingStorageType=accounting_storage/none
JobCompType=jobcomp/none
SlurmctldTimeout=30
SlurmdTimeout=30
InactiveLimit=0
MinJobAge=60
KillWait=5
Waittime=0
NodeName=$host NodeAddr=127.0.0.1 CPUs=$cpus RealMemory=$mem State=UNKNOWN
PartitionName=local Nodes=$host Default=YES MaxTime=INFINITE State=UP
EOF
  : >"$dir/plugstack.conf"
}

start_munge() {
  mkdir -p "$dir/munge"
  chmod 700 "$dir/munge"
  if [ ! -s "$dir/munge/munge.key" ]; then
    head -c 1024 /dev/urandom >"$dir/munge/munge.key"
    chmod 400 "$dir/munge/munge.key"
  fi
  munged --socket="$socket" --key-file="$dir/munge/munge.key" --pid-file="$dir/munged.pid" \
    --log-file="$dir/munged.log" --seed-file="$dir/munge/munged.seed" --force ||
    die "munged did not start; see $dir/munged.log"
}

cmd_start() {
  need_tools
  if cmd_status >/dev/null 2>&1; then echo "slurm-local: already running ($conf)"; return 0; fi
  cmd_stop >/dev/null 2>&1 || true
  mkdir -p "$dir/state" "$dir/spool"
  chmod 700 "$dir"
  alive "$dir/munged.pid" || start_munge
  write_conf
  export SLURM_CONF=$conf
  slurmctld -f "$conf" || abort_start "slurmctld did not start; see $dir/slurmctld.log"
  slurmd -f "$conf" -N "$host" || abort_start "slurmd did not start; see $dir/slurmd.log"
  # The node is usable once the controller has heard from slurmd.
  local i state
  for i in $(seq 1 100); do
    state=$(sinfo -h -N -n "$host" -o %T 2>/dev/null || true)
    case "$state" in
      idle*|mixed*|allocated*) echo "slurm-local: node $host $state ($conf)"; return 0 ;;
    esac
    sleep 0.2
  done
  tail -n 20 "$dir/slurmctld.log" "$dir/slurmd.log" >&2 || true
  abort_start "node $host not ready (state '${state:-unknown}'); logs in $dir"
}

cmd_status() {
  local d rc=0
  for d in munged slurmctld slurmd; do
    if alive "$dir/$d.pid"; then echo "$d running (pid $(cat "$dir/$d.pid"))"; else echo "$d stopped"; rc=1; fi
  done
  return $rc
}

# Stops daemon $1 by its pid file: TERM, then KILL after 10 s.
stop_one() {
  local f=$dir/$1.pid pid i
  alive "$f" || { rm -f "$f"; return 0; }
  pid=$(cat "$f")
  kill "$pid" 2>/dev/null || true
  for i in $(seq 1 50); do kill -0 "$pid" 2>/dev/null || break; sleep 0.2; done
  kill -0 "$pid" 2>/dev/null && kill -9 "$pid" 2>/dev/null || true
  rm -f "$f"
}

# Jobs still queued or running are cancelled first, so that no job step
# outlives the daemons.
cancel_jobs() {
  local jobs i
  alive "$dir/slurmctld.pid" || return 0
  export PATH=$PATH:/usr/sbin SLURM_CONF=$conf
  jobs=$(squeue -h -o %i 2>/dev/null || true)
  [ -n "$jobs" ] || return 0
  # shellcheck disable=SC2086
  scancel $jobs 2>/dev/null || true
  for i in $(seq 1 50); do
    [ -z "$(squeue -h -o %i 2>/dev/null || true)" ] && break
    sleep 0.2
  done
}

cmd_stop() {
  cancel_jobs
  stop_one slurmd
  stop_one slurmctld
  stop_one munged
  echo "slurm-local: stopped"
}

case "${1:-}" in
  start) cmd_start ;;
  stop) cmd_stop ;;
  status) cmd_status ;;
  env) echo "export SLURM_CONF=$conf" ;;
  *) echo "usage: $0 start|stop|status|env" >&2; exit 2 ;;
esac
