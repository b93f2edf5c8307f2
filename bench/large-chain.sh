#!/usr/bin/env bash
# Checkpoint and state-sync figures on a large chain.
#
#   bench/large-chain.sh
#   CHAIN_BLOCKS=20 CHAIN_TXS=200 CHAIN_SENDERS=300 CHAIN_NEW_ACCOUNTS=2000 bench/large-chain.sh
#
# Builds a one-validator chain once with `l1-node devnet --out` (kept and
# reused on later runs), then measures, on loopback only:
#   - full replay: `run --data A --replay-all` from start to /api/status at the tip;
#   - restart from a checkpoint: that node writes a checkpoint of its tip into
#     A/checkpoints/; it is stopped and started again, and timed the same way;
#   - state sync: a node with an empty folder and A as its only peer, from start
#     to /api/status at A's tip, against the same with --full-sync;
#   - the checkpoint's size against the state's encoded entries, and the peak
#     memory while loading (VmHWM) against the running node's (VmRSS).
# and prints a table with the ratios and their targets.
#
# The default is the large chain: 2,000 blocks of as many transfers as fit
# (about 1,060 after the first block, so about 2.1 million), 4,000 funded
# senders and 1,000,000 transfers to new accounts. Building it signs every
# transfer (about 10 to 15 minutes on two cores) and needs about 9 GB for the
# chain plus as much again for the full-sync node while it runs.
#
# Environment (all optional):
#   L1_NODE             the executable (build/release/l1-node)
#   CHAIN_DIR           where chains and run folders go (build/large-chain)
#   CHAIN_BLOCKS        blocks (2000)
#   CHAIN_TXS           transfers per block at most (2000)
#   CHAIN_SENDERS       funded sender accounts in the genesis (4000)
#   CHAIN_NEW_ACCOUNTS  transfers that pay fresh addresses (1000000)
#   CHECKPOINT_EVERY    --checkpoint-every for node A (1000, or CHAIN_BLOCKS when smaller)
#   STEP_LIMIT          seconds any one wait may take (3600)
#   BUILD_LIMIT         seconds the chain build may take (14400)
# Every node started here is stopped on exit (also on Ctrl-C or an error),
# run folders are removed, and the chain folder is kept.
set -euo pipefail
cd "$(dirname "$0")/.."

NODE=${L1_NODE:-build/release/l1-node}
CHAIN_DIR=${CHAIN_DIR:-build/large-chain}
BLOCKS=${CHAIN_BLOCKS:-2000}
TXS=${CHAIN_TXS:-2000}
SENDERS=${CHAIN_SENDERS:-4000}
NEW_ACCOUNTS=${CHAIN_NEW_ACCOUNTS:-1000000}
CHECKPOINT_EVERY=${CHECKPOINT_EVERY:-$((BLOCKS < 1000 ? BLOCKS : 1000))}
STEP_LIMIT=${STEP_LIMIT:-3600}
BUILD_LIMIT=${BUILD_LIMIT:-14400}

[[ -x $NODE ]] || { echo "no executable at $NODE (build it: scripts/build.sh --target l1-node)" >&2; exit 1; }
NODE=$(realpath "$NODE")
mkdir -p "$CHAIN_DIR"
CHAIN_DIR=$(realpath "$CHAIN_DIR")
CHAIN="$CHAIN_DIR/chain-${BLOCKS}x${TXS}-${SENDERS}s-${NEW_ACCOUNTS}n"
RUN="$CHAIN_DIR/run-$$"

# No node started here may open a browser, take a secret or port from the
# caller's environment, or reach anything but the loopback peers given.
export L1_NO_BROWSER=1
unset L1_VALIDATOR_SECRET PORT L1_METRICS_PORT

pids=()
stop_pid() {
  local pid=$1
  kill -0 "$pid" 2>/dev/null || return 0
  kill -TERM "$pid" 2>/dev/null || true
  for _ in $(seq 100); do
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
  done
  kill -KILL "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
}
cleanup() {
  local pid
  for pid in "${pids[@]}"; do stop_pid "$pid"; done
  rm -rf "$RUN" "$CHAIN.partial"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

now() { date +%s.%N; }
elapsed() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", b - a }'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (b > 0) printf "%.3f", a / b; else print "n/a" }'; }
mb() { awk -v b="$1" 'BEGIN { printf "%.1f", b / 1e6 }'; }
file_size() { stat -c %s "$1" 2>/dev/null || echo 0; }
proc_kib() { awk -v k="$2:" '$1 == k { print $2 * 1024 }' "/proc/$1/status" 2>/dev/null || echo 0; }
supports() { grep -qaF -- "$1" "$NODE"; }

# Starts `l1-node run` in the background with its output in $RUN/$1.log;
# sets started_pid.
started_pid=
start_node() {
  local name=$1
  shift
  "$NODE" run "$@" >"$RUN/$name.log" 2>&1 </dev/null &
  started_pid=$!
  pids+=("$started_pid")
}

# The port a node's log announces, once it serves; empty before.
port_of() { sed -n 's|^On this computer:  http://localhost:\([0-9]*\)$|\1|p' "$RUN/$1.log" | head -n 1; }

# Empty while the node is too busy to answer within the time.
height_at() {
  curl -s --max-time 2 "http://127.0.0.1:$1/api/status" | sed -n 's/.*"height":\([0-9]*\).*/\1/p' || true
}

# Waits until node $1 (pid $2) answers /api/status at height $3 or more;
# prints the port. Fails when the node ends or STEP_LIMIT passes.
wait_serving_at() {
  local name=$1 pid=$2 target=$3 port= height= deadline
  deadline=$(($(date +%s) + STEP_LIMIT))
  while (($(date +%s) < deadline)); do
    kill -0 "$pid" 2>/dev/null || { echo "node $name stopped:" >&2; tail -n 20 "$RUN/$name.log" >&2; return 1; }
    [[ -n $port ]] || port=$(port_of "$name")
    if [[ -n $port ]]; then
      height=$(height_at "$port")
      if [[ -n $height ]] && ((height >= target)); then
        echo "$port"
        return 0
      fi
    fi
    sleep 0.1
  done
  echo "node $name did not reach height $target within $STEP_LIMIT s" >&2
  return 1
}

# Waits for a line matching $2 in node $1's log.
wait_line() {
  local deadline
  deadline=$(($(date +%s) + STEP_LIMIT))
  while (($(date +%s) < deadline)); do
    grep -qE -- "$2" "$RUN/$1.log" && return 0
    sleep 0.2
  done
  echo "no line matching '$2' from node $1 within $STEP_LIMIT s" >&2
  return 1
}

# ---- the chain, built once -------------------------------------------------
if [[ ! -f $CHAIN/blocks.bin ]]; then
  echo "Building the chain in $CHAIN ..."
  rm -rf "$CHAIN.partial"
  timeout "$BUILD_LIMIT" "$NODE" devnet --out "$CHAIN.partial" --accounts "$SENDERS" --blocks "$BLOCKS" \
    --txs "$TXS" --new-accounts "$NEW_ACCOUNTS" </dev/null &
  pids+=("$!")
  wait "$!"
  mv "$CHAIN.partial" "$CHAIN"
fi
# A run leaves the node's own files in the chain folder; only the blocks,
# the genesis and the validator seed are the chain.
rm -rf "$CHAIN/checkpoints" "$CHAIN/synced-state.bin"
rm -rf "$RUN"
mkdir -p "$RUN"

A=(--data "$CHAIN" --port 0 --checkpoint-every "$CHECKPOINT_EVERY")

# ---- full replay -----------------------------------------------------------
echo "Full replay of $BLOCKS blocks ..."
t0=$(now)
start_node replay "${A[@]}" --replay-all
replay_pid=$started_pid
port_a=$(wait_serving_at replay "$replay_pid" "$BLOCKS")
replay_s=$(elapsed "$t0" "$(now)")
replay_hwm=$(proc_kib "$replay_pid" VmHWM)
status=$(curl -s --max-time 10 "http://127.0.0.1:$port_a/api/status")
tip=$(sed -n 's/.*"height":\([0-9]*\).*/\1/p' <<<"$status")
entries=$(sed -n 's/.*"accounts":\([0-9]*\).*/\1/p' <<<"$status")
txs_total=$(sed -n 's/.*"tx_count":\([0-9]*\).*/\1/p' <<<"$status")
echo "  serving at block $tip after $replay_s s"

# ---- restart from a checkpoint ---------------------------------------------
restart_s=
checkpoint_file=
loaded_line=
hwm=
rss=
if supports --checkpoint-every; then
  echo "Waiting for the checkpoint at block $tip ..."
  wait_line replay "^(Checkpoint at height $tip written|Could not write the checkpoint)"
  if ! grep -q "^Checkpoint at height $tip written" "$RUN/replay.log"; then
    grep '^Could not write the checkpoint' "$RUN/replay.log" >&2
    exit 1
  fi
  checkpoint_file=$(ls -1 "$CHAIN/checkpoints"/checkpoint-*.bin 2>/dev/null | sort | tail -n 1)
  stop_pid "$replay_pid"

  echo "Restart from the checkpoint ..."
  t0=$(now)
  start_node restart "${A[@]}"
  restart_pid=$started_pid
  port_a=$(wait_serving_at restart "$restart_pid" "$tip")
  restart_s=$(elapsed "$t0" "$(now)")
  hwm=$(proc_kib "$restart_pid" VmHWM)
  sleep 2
  rss=$(proc_kib "$restart_pid" VmRSS)
  loaded_line=$(grep -m 1 '^Loaded the checkpoint' "$RUN/restart.log" || true)
  echo "  serving at block $tip after $restart_s s: $loaded_line"
else
  echo "This l1-node has no checkpoints (--checkpoint-every); A keeps running from its full replay."
fi

# ---- state sync against full sync ------------------------------------------
peer="http://127.0.0.1:$port_a"
if [[ -n $restart_s ]]; then
  # A new node that finds no offer catches up block by block: wait until A
  # offers its checkpoint (it hashes the file's chunks after start-up).
  deadline=$(($(date +%s) + STEP_LIMIT))
  until curl -sf --max-time 2 -o /dev/null "$peer/api/sync/checkpoint"; do
    (($(date +%s) < deadline)) || { echo "A offered no checkpoint within $STEP_LIMIT s" >&2; exit 1; }
    sleep 0.2
  done
fi
echo "State sync from $peer ..."
mkdir -p "$RUN/synced"
t0=$(now)
start_node synced --data "$RUN/synced" --port 0 --peers "$peer"
synced_pid=$started_pid
wait_serving_at synced "$synced_pid" "$tip" >/dev/null
synced_s=$(elapsed "$t0" "$(now)")
echo "  at block $tip after $synced_s s"
stop_pid "$synced_pid"

echo "Full sync from $peer ..."
mkdir -p "$RUN/full"
t0=$(now)
start_node full --data "$RUN/full" --port 0 --peers "$peer" --full-sync
full_pid=$started_pid
wait_serving_at full "$full_pid" "$tip" >/dev/null
full_s=$(elapsed "$t0" "$(now)")
echo "  at block $tip after $full_s s"
stop_pid "$full_pid"

# ---- the table -------------------------------------------------------------
checkpoint_bytes=$( [[ -n $checkpoint_file ]] && file_size "$checkpoint_file" || echo 0)
checkpoint_folder_bytes=$(du -sb "$CHAIN/checkpoints" 2>/dev/null | cut -f1 || true)
# The start-up line gives the checkpoint's size and, as its second figure in
# MB, the size of the encoded state entries, once it says both.
entry_mb=$(grep -oE '[0-9.]+ MB' <<<"$loaded_line" | sed -n '2s/ MB//p' || true)

row() { printf '%-44s %14s %10s\n' "$@"; }
echo
echo "Chain: $tip blocks, ${txs_total:-?} transfers, $SENDERS funded senders, $NEW_ACCOUNTS transfers to new accounts,"
echo "       ${entries:-?} state entries, blocks.bin $(mb "$(file_size "$CHAIN/blocks.bin")") MB"
row "figure" "value" "target"
row "full replay (--replay-all) to serving at tip" "$replay_s s" ""
row "  peak memory while replaying (VmHWM)" "$(mb "$replay_hwm") MB" ""
if [[ -n $restart_s ]]; then
  row "restart from the checkpoint to serving" "$restart_s s" ""
  row "  ratio restart / full replay" "$(ratio "$restart_s" "$replay_s")" "<= 0.05"
else
  row "restart from the checkpoint to serving" "n/a" ""
fi
row "state sync (empty folder) to A's tip" "$synced_s s" ""
row "full sync (--full-sync) to A's tip" "$full_s s" ""
row "  ratio state sync / full sync" "$(ratio "$synced_s" "$full_s")" "<= 0.1"
if [[ -n $checkpoint_file ]]; then
  row "checkpoint file" "$(mb "$checkpoint_bytes") MB" ""
  row "checkpoint folder" "$(mb "$checkpoint_folder_bytes") MB" ""
  if [[ -n $entry_mb ]]; then
    row "state entries, encoded" "$entry_mb MB" ""
    row "  ratio checkpoint / entries" "$(ratio "$(mb "$checkpoint_bytes")" "$entry_mb")" "<= 1.2"
  fi
  row "peak memory while loading (VmHWM)" "$(mb "$hwm") MB" ""
  row "running node after start-up (VmRSS)" "$(mb "$rss") MB" ""
  row "  ratio peak / running" "$(ratio "$hwm" "$rss")" "<= 1.5"
fi
echo
[[ -n $loaded_line ]] && echo "start-up: $loaded_line"
grep -hE '^(Synced the state|Dropped )' "$RUN/synced.log" | sed 's/^/state sync: /' ||
  echo "state sync: none; the empty node caught up block by block"
exit 0
