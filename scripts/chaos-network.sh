#!/usr/bin/env bash
# A long fault run beside the tests (not part of CI): a fresh local network
# of four validators with transfers flowing from l1-load through node 1,
# while one of the other validators is killed (SIGKILL) at random moments
# and restarted. Stops by itself after KILLS kills or MINUTES minutes,
# whichever comes first, and reports blocks committed, kills survived,
# blocks lost, forks and the longest stall. Then a peer that never answers:
# a fresh follower given it and node 1 must keep up through node 1 and
# report the silent peer once the 20-second request limit has passed (too
# slow for the test suite).
#   scripts/chaos-network.sh [KILLS (default 100)] [MINUTES (default 10)]
set -euo pipefail
cd "$(dirname "$0")/.."
kills_wanted="${1:-100}"
minutes="${2:-10}"
node=build/release/l1-node
load=build/release/l1-load
scripts/build.sh --target l1-node --target l1-load >/dev/null

export L1_LOCAL_NET="${L1_CHAOS_NET:-$(mktemp -d /tmp/l1-chaos-XXXXXX)/net}"
export L1_NODE="$node"
net="$L1_LOCAL_NET"
load_pid=""
silent_pid=""
follower_pid=""
cleanup() {
  [ -n "$load_pid" ] && kill "$load_pid" 2>/dev/null || true
  [ -n "$silent_pid" ] && kill "$silent_pid" 2>/dev/null || true
  [ -n "$follower_pid" ] && kill "$follower_pid" 2>/dev/null || true
  scripts/local-network.sh stop >/dev/null || true
}
trap cleanup EXIT

scripts/local-network.sh 4 >/dev/null
mapfile -t ports <"$net/ports.txt"
url() { printf 'http://127.0.0.1:%s' "${ports[$(($1 - 1))]}"; }
# Empty when the node does not answer.
height_at() { { curl -s -m 2 "$1/api/status" || true; } | sed -n 's/.*"height":\([0-9]*\).*/\1/p'; }
height_of() { height_at "$(url "$1")"; }
tip_of() { { curl -s -m 2 "$(url "$1")/api/status" || true; } | sed -n 's/.*"tip":"\([0-9a-f]*\)".*/\1/p'; }

seconds=$((minutes * 60))
rate=20
"$load" --node "$(url 1)" --founder "$net/founder-seed.txt" --accounts 200 --txs $((rate * seconds + 1000)) \
  --rate "$rate" --seconds "$seconds" --no-receipts >"$net/load.log" 2>&1 &
load_pid=$!

start_height=$(height_of 1)
start=$SECONDS
kills=0
lost=0
longest_stall=0
best=$start_height
best_at=$SECONDS
# Waits `1` seconds, keeping track of how long the network goes without a block.
watch() {
  local until=$((SECONDS + $1))
  while [ "$SECONDS" -lt "$until" ]; do
    local h
    for i in 1 2 3 4; do
      h=$(height_of "$i")
      if [ -n "$h" ] && [ "$h" -gt "$best" ]; then best=$h; best_at=$SECONDS; fi
    done
    [ $((SECONDS - best_at)) -gt "$longest_stall" ] && longest_stall=$((SECONDS - best_at))
    sleep 0.2
  done
}

while [ "$kills" -lt "$kills_wanted" ] && [ $((SECONDS - start)) -lt "$seconds" ]; do
  watch $((RANDOM % 5 + 1))
  victim=$((RANDOM % 3 + 2))
  folder="$net/node$victim"
  before=$(height_of "$victim")
  kill -KILL "$(cat "$folder/node.pid")" 2>/dev/null || true
  watch $((RANDOM % 3 + 1))
  L1_NO_BROWSER=1 nohup "$node" run --data "$folder" --port "${ports[$((victim - 1))]}" >"$folder/node.log" 2>&1 &
  echo $! >"$folder/node.pid"
  disown
  for _ in $(seq 50); do grep -q "Chain loaded" "$folder/node.log" 2>/dev/null && break; sleep 0.1; done
  loaded=$(sed -n 's/^Chain loaded at block \([0-9]*\).*/\1/p' "$folder/node.log" | head -1)
  if [ -n "$before" ] && [ -n "$loaded" ] && [ "$loaded" -lt "$before" ]; then
    lost=$((lost + before - loaded))
  fi
  kills=$((kills + 1))
  printf '\rkills %d, height %s, longest stall %d s' "$kills" "$best" "$longest_stall"
done
echo
kill "$load_pid" 2>/dev/null || true
load_pid=""

# Let the last restarted node catch up, then every node must hold the same tip.
forks=0
for _ in $(seq 150); do
  h1=$(height_of 1)
  same=1
  for i in 2 3 4; do [ "$(height_of "$i")" = "$h1" ] || same=0; done
  [ "$same" = 1 ] && break
  sleep 0.2
done
tip=$(tip_of 1)
for i in 2 3 4; do
  if [ "$(height_of "$i")" = "$(height_of 1)" ] && [ "$(tip_of "$i")" != "$tip" ]; then forks=$((forks + 1)); fi
done
final=$(height_of 1)

# The silent peer: a listening socket that never accepts, so connections
# complete and requests go unanswered.
silent_port_file="$net/silent-peer.port"
python3 -c 'import socket, time
s = socket.socket()
s.bind(("127.0.0.1", 0))
s.listen(64)
print(s.getsockname()[1], flush=True)
time.sleep(3600)' >"$silent_port_file" &
silent_pid=$!
for _ in $(seq 50); do [ -s "$silent_port_file" ] && break; sleep 0.1; done
silent_url="http://127.0.0.1:$(cat "$silent_port_file")"
follower="$net/silent-peer-follower"
rm -rf "$follower"
mkdir -p "$follower"
follower_port=$((ports[3] + 100))
L1_NO_BROWSER=1 "$node" run --data "$follower" --port "$follower_port" --genesis "$net/node1/genesis.json" \
  --peers "$silent_url,$(url 1)" >"$follower/node.log" 2>&1 &
follower_pid=$!
kept_up=no
reported=no
began=$SECONDS
while [ $((SECONDS - began)) -lt 60 ]; do
  if grep -q "Peer problem: cannot reach $silent_url/api/status (" "$follower/node.log"; then
    reported=yes
    break
  fi
  [ "$(height_at "http://127.0.0.1:$follower_port")" = "$final" ] && kept_up=yes
  sleep 0.2
done
reported_after=$((SECONDS - began))
kill "$follower_pid" "$silent_pid" 2>/dev/null || true
follower_pid=""
silent_pid=""

echo "blocks committed: $((final - start_height)) in $((SECONDS - start)) s"
echo "kills survived:   $kills"
echo "blocks lost:      $lost"
echo "forks:            $forks"
echo "longest stall:    $longest_stall s"
echo "silent peer:      reported $reported (after $reported_after s), follower kept up before: $kept_up"
echo "network folder:   $net"
[ "$lost" = 0 ] && [ "$forks" = 0 ] && [ "$reported" = yes ] && [ "$kept_up" = yes ]
