# shellcheck shell=bash
# A one-node Slurm cluster of its own, for tests: munged, slurmctld and slurmd
# with a generated configuration in a temporary folder, on free ports, without
# cgroups. Source this file, then:
#   cluster_start DIR     starts the daemons (DIR must be new and empty); exports
#                         SLURM_CONF so that sbatch, squeue and scancel use them
#   cluster_stop          cancels what is left, stops every daemon it started by
#                         process id and checks that none is left running
# Needs root (slurmd runs jobs as their submitter) and the Debian packages
# slurm-wlm and munge.

CLUSTER_DIR=""
CLUSTER_PIDS=()  # in start order; stopped in reverse

cluster_log() { echo "slurm-cluster: $*" >&2; }

# A free TCP port on the loopback interface, chosen by the kernel.
cluster_free_port() {
  python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}

# Waits up to $1 seconds for the command after it to succeed.
cluster_wait_for() {
  local limit=$1 start=$SECONDS
  shift
  until "$@" >/dev/null 2>&1; do
    if ((SECONDS - start >= limit)); then return 1; fi
    sleep 0.2
  done
}

cluster_alive() { [[ -n "$1" ]] && kill -0 "$1" 2>/dev/null; }

cluster_start() {
  CLUSTER_DIR=$1
  mkdir -p "$CLUSTER_DIR"/{munge,state,spool,log}
  chmod 700 "$CLUSTER_DIR" "$CLUSTER_DIR/munge"

  # munged: a fresh key of its own and its own socket, so that a system munged
  # (if any) is neither used nor disturbed.
  mungekey --create --keyfile="$CLUSTER_DIR/munge/munge.key" >/dev/null
  chmod 600 "$CLUSTER_DIR/munge/munge.key"
  local socket="$CLUSTER_DIR/munge/munge.socket"
  munged --foreground --force \
    --socket="$socket" \
    --key-file="$CLUSTER_DIR/munge/munge.key" \
    --pid-file="$CLUSTER_DIR/munge/munged.pid" \
    --log-file="$CLUSTER_DIR/log/munged.log" \
    --seed-file="$CLUSTER_DIR/munge/munge.seed" >>"$CLUSTER_DIR/log/munged.out" 2>&1 &
  CLUSTER_PIDS+=($!)
  if ! cluster_wait_for 20 munge --socket="$socket" --no-input; then
    cluster_log "munged did not answer within 20 s; its log:"
    cat "$CLUSTER_DIR/log/munged.log" >&2 || true
    return 1
  fi

  local ctld_port node_port cpus mem host
  ctld_port=$(cluster_free_port)
  node_port=$(cluster_free_port)
  while [[ "$node_port" == "$ctld_port" ]]; do node_port=$(cluster_free_port); done
  cpus=$(nproc)
  # Memory is not tracked (no cgroups); a small figure keeps slurmd from
  # draining the node over a mismatch.
  mem=1000
  host=$(hostname -s)

  export SLURM_CONF="$CLUSTER_DIR/slurm.conf"
  cat >"$SLURM_CONF" <<EOF
ClusterName=pfhosttest
SlurmctldHost=$host(127.0.0.1)
SlurmctldPort=$ctld_port
SlurmdPort=$node_port
SlurmUser=root
SlurmdUser=root
AuthType=auth/munge
CredType=cred/munge
AuthInfo=socket=$socket
StateSaveLocation=$CLUSTER_DIR/state
SlurmdSpoolDir=$CLUSTER_DIR/spool
SlurmctldPidFile=$CLUSTER_DIR/slurmctld.pid
SlurmdPidFile=$CLUSTER_DIR/slurmd.pid
SlurmctldLogFile=$CLUSTER_DIR/log/slurmctld.log
SlurmdLogFile=$CLUSTER_DIR/log/slurmd.log
SlurmctldDebug=info
SlurmdDebug=info
ProctrackType=proctrack/linuxproc
TaskPlugin=task/none
JobAcctGatherType=jobacct_gather/none
AccountingStorageType=accounting_storage/none
JobCompType=jobcomp/none
SwitchType=switch/none
MpiDefault=none
LaunchParameters=use_interactive_step
SchedulerType=sched/builtin
SelectType=select/cons_tres
SelectTypeParameters=CR_CPU
ReturnToService=2
SlurmctldTimeout=30
SlurmdTimeout=30
InactiveLimit=0
MinJobAge=300
KillWait=5
Waittime=0
NodeName=pfnode NodeHostname=$host NodeAddr=127.0.0.1 CPUs=$cpus RealMemory=$mem State=UNKNOWN
PartitionName=test Nodes=pfnode Default=YES MaxTime=INFINITE State=UP
EOF
  slurmctld -D -i -f "$SLURM_CONF" >>"$CLUSTER_DIR/log/slurmctld.out" 2>&1 &
  CLUSTER_PIDS+=($!)
  slurmd -D -f "$SLURM_CONF" -N pfnode >>"$CLUSTER_DIR/log/slurmd.out" 2>&1 &
  CLUSTER_PIDS+=($!)

  if ! cluster_wait_for 60 cluster_node_ready; then
    cluster_log "the node did not become idle within 60 s"
    sinfo -N -l >&2 || true
    tail -n 30 "$CLUSTER_DIR"/log/slurm*.log >&2 || true
    return 1
  fi
  cluster_log "one-node cluster up in $CLUSTER_DIR (slurmctld :$ctld_port, slurmd :$node_port, $cpus CPUs)"
}

cluster_node_ready() {
  local state
  state=$(sinfo -h -N -n pfnode -o %T 2>/dev/null) || return 1
  [[ "$state" == idle* || "$state" == mixed* || "$state" == allocated* ]]
}

# The process ids of job steps still running on the node.
cluster_step_pids() {
  scontrol listpids 2>/dev/null | awk 'NR > 1 && $1 ~ /^[0-9]+$/ { print $1 }'
}

cluster_stop() {
  [[ -n "$CLUSTER_DIR" ]] || return 0
  local status=0
  if [[ ${#CLUSTER_PIDS[@]} -ge 3 ]] && cluster_alive "${CLUSTER_PIDS[2]}"; then
    scancel --quiet --user=root 2>/dev/null || true
    # Steps end on their own once cancelled; wait for them, then kill what
    # is left of them by process id.
    cluster_wait_for 20 test -z "$(squeue -h -o %i 2>/dev/null)" || true
    local pid
    for pid in $(cluster_step_pids); do kill -KILL "$pid" 2>/dev/null || true; done
  fi
  local i
  for ((i = ${#CLUSTER_PIDS[@]} - 1; i >= 0; i--)); do
    local pid=${CLUSTER_PIDS[i]}
    cluster_alive "$pid" || continue
    kill -TERM "$pid" 2>/dev/null || true
    local n
    for ((n = 0; n < 100; n++)); do
      cluster_alive "$pid" || break
      sleep 0.1
    done
    if cluster_alive "$pid"; then
      cluster_log "process $pid did not stop on SIGTERM within 10 s; killing it"
      kill -KILL "$pid" 2>/dev/null || true
    fi
    wait "$pid" 2>/dev/null || true
  done
  for pid in "${CLUSTER_PIDS[@]}"; do
    if cluster_alive "$pid"; then
      cluster_log "process $pid is still running"
      status=1
    fi
  done
  # slurmstepd detaches from slurmd; any left over carries our configuration
  # in its environment.
  local p
  for p in /proc/[0-9]*; do
    if [[ "$(cat "$p/comm" 2>/dev/null)" == slurmstepd ]] &&
      tr '\0' '\n' <"$p/environ" 2>/dev/null | grep -qxF "SLURM_CONF=$SLURM_CONF"; then
      cluster_log "slurmstepd ${p#/proc/} left behind; killing it"
      kill -KILL "${p#/proc/}" 2>/dev/null || true
      status=1
    fi
  done
  CLUSTER_PIDS=()
  CLUSTER_DIR=""
  return $status
}
