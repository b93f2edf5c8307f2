#!/usr/bin/env bash
# Figures for the node state's owner, on loopback only:
#   - the block interval of a one-validator chain at 300 tx/s while 200 clients
#     read explorer pages as fast as they can, against the same without them;
#   - four validators on this machine: committed tx/s at the highest rate
#     against one validator's, and the p50 submit-to-receipt latency at 0.8 of
#     the four validators' rate.
# Each figure comes from l1-load's report (its per-second heights give the
# block interval). Prints a table with the ratios and their targets.
#
#   bench/state-owner.sh
#   L1_NODE=/path/l1-node L1_LOAD=/path/l1-load bench/state-owner.sh
#
# Environment (all optional):
#   L1_NODE     the node (build/release/l1-node)
#   L1_LOAD     the load tool (build/release/l1-load)
#   RUN_DIR     where the networks go (removed at the end; build/state-owner)
#   SECONDS_ON  seconds of submitting per run (20)
#   READERS     explorer readers (200)
# Every process started here is stopped on exit, also on Ctrl-C or an error.
set -euo pipefail
cd "$(dirname "$0")/.."

NODE=${L1_NODE:-build/release/l1-node}
LOAD=${L1_LOAD:-build/release/l1-load}
RUN_DIR=${RUN_DIR:-build/state-owner}
SECONDS_ON=${SECONDS_ON:-20}
READERS=${READERS:-200}
export L1_NO_BROWSER=1

pids=()
stop_all() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  pids=()
}
trap 'stop_all; rm -rf "$RUN_DIR"' EXIT

free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }

# network N: a fresh network of N validators under $RUN_DIR/netN, all started;
# sets PORTS.
network() {
  local n=$1 dir="$RUN_DIR/net$1" addresses=""
  PORTS=()
  for ((i = 1; i <= n; i++)); do PORTS+=("$(free_port)"); done
  for p in "${PORTS[@]}"; do addresses+="${addresses:+,}http://127.0.0.1:$p"; done
  rm -rf "$dir"
  "$NODE" new-network --out "$dir" --validators "$n" --addresses "$addresses" >/dev/null
  for ((i = 1; i <= n; i++)); do
    "$NODE" run --data "$dir/node$i" --port "${PORTS[i - 1]}" >"$dir/log$i" 2>&1 &
    pids+=($!)
  done
  for p in "${PORTS[@]}"; do
    for _ in $(seq 1 100); do
      curl -sf "http://127.0.0.1:$p/api/status" >/dev/null && break
      sleep 0.1
    done
  done
  # A peer thread that found its peer not yet listening pauses 2 s; the load
  # starts once every node reaches all of its peers.
  for p in "${PORTS[@]}"; do
    for _ in $(seq 1 100); do
      curl -s "http://127.0.0.1:$p/api/health" | grep -q "\"peers_reachable\":$((n - 1))," && break
      sleep 0.1
    done
  done
}

# load DIR PORT RATE: l1-load against the node at PORT; the report goes to DIR/load.
load() {
  "$LOAD" --node "http://127.0.0.1:$2" --founder "$1/founder-seed.txt" --accounts 500 \
    --txs $(( ${3/max/600} * SECONDS_ON )) --threads 8 --rate "$3" --seconds "$SECONDS_ON" >"$1/load" 2>&1
}

committed_rate() { sed -n 's/^committed *\([0-9.]*\) tx\/s.*/\1/p' "$1/load"; }
p50() { sed -n 's/^latency *p50 \([0-9]*\) ms.*/\1/p' "$1/load"; }
# Seconds per block over the per-second lines of the middle of the run.
interval() {
  awk -v first=3 -v last=$((SECONDS_ON - 2)) '
    $1 ~ /^[0-9]+$/ && NF == 7 { h[$1] = $7 }
    END { if (h[last] > h[first]) printf "%.3f", (last - first) / (h[last] - h[first]); else print "nan" }' "$1/load"
}

# readers PORT SECONDS OUT: $READERS keep-alive clients asking for explorer pages back to
# back; when they end, OUT holds how many pages they read per second.
readers() {
  python3 - "$1" "$2" "$READERS" >"$3" <<'EOF' &
import asyncio, sys, time
port, seconds, count = int(sys.argv[1]), float(sys.argv[2]), int(sys.argv[3])
answered = 0
pages = [b"/api/blocks", b"/api/transactions", b"/api/fees", b"/api/pending", b"/api/contracts"]
async def reader(i, end):
    try:
        r, w = await asyncio.open_connection("127.0.0.1", port)
    except OSError:
        return
    n = i
    while time.monotonic() < end:
        w.write(b"GET " + pages[n % len(pages)] + b" HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n")
        n += 1
        try:
            head = await r.readuntil(b"\r\n\r\n")
            length = 0
            for line in head.split(b"\r\n"):
                if line.lower().startswith(b"content-length:"):
                    length = int(line.split(b":")[1])
            await r.readexactly(length)
            global answered
            answered += 1
        except (OSError, asyncio.IncompleteReadError):
            return
    w.close()
async def main():
    start = time.monotonic()
    end = start + seconds
    await asyncio.gather(*[reader(i, end) for i in range(count)])
    print(f"{answered / (time.monotonic() - start):.0f}")
asyncio.run(main())
EOF
  pids+=($!)
}

mkdir -p "$RUN_DIR"

# One validator at 300 tx/s, without and then with the readers (a fresh chain each).
network 1
load "$RUN_DIR/net1" "${PORTS[0]}" 300
quiet=$(interval "$RUN_DIR/net1")
one=$(committed_rate "$RUN_DIR/net1")
stop_all
network 1
readers "${PORTS[0]}" $((SECONDS_ON + 30)) "$RUN_DIR/pages"
load "$RUN_DIR/net1" "${PORTS[0]}" 300
crowded=$(interval "$RUN_DIR/net1")
wait "${pids[-1]}" || true
pages=$(cat "$RUN_DIR/pages")
stop_all

# The highest committed rate: one validator, then four.
network 1
load "$RUN_DIR/net1" "${PORTS[0]}" max
one_max=$(committed_rate "$RUN_DIR/net1")
stop_all
network 4
load "$RUN_DIR/net4" "${PORTS[0]}" max
four_max=$(committed_rate "$RUN_DIR/net4")
stop_all
rate=$(awk -v r="$four_max" 'BEGIN { printf "%d", r * 0.8 }')
network 4
load "$RUN_DIR/net4" "${PORTS[0]}" "$rate"
four_p50=$(p50 "$RUN_DIR/net4")
stop_all

ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (b > 0) printf "%.2f", a / b; else print "nan" }'; }
printf '%-58s %10s %10s\n' "figure" "value" "target"
printf '%-58s %10s\n' "block interval at 300 tx/s, no readers (s)" "$quiet"
printf '%-58s %10s\n' "block interval at 300 tx/s, $READERS explorer readers (s)" "$crowded"
printf '%-58s %10s\n' "  explorer pages read per second meanwhile" "$pages"
printf '%-58s %10s %10s\n' "  with readers / without" "$(ratio "$crowded" "$quiet")" "<= 1.10"
printf '%-58s %10s\n' "one validator at 300 tx/s, committed tx/s" "$one"
printf '%-58s %10s\n' "one validator, highest committed tx/s" "$one_max"
printf '%-58s %10s\n' "four validators, highest committed tx/s" "$four_max"
printf '%-58s %10s %10s\n' "  four / one" "$(ratio "$four_max" "$one_max")" ">= 0.80"
printf '%-58s %10s %10s\n' "four validators at $rate tx/s, p50 submit to receipt (ms)" "$four_p50" "<= 1500"
