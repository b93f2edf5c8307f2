#!/usr/bin/env bash
# A local network of N validators (default 4) on loopback ports, with a
# faucet on the first node: `scripts/local-network.sh [N]` creates it (or
# resumes the one already there), starts every node in the background with
# its log in its folder, waits for a first block and prints the wallet URLs.
# `scripts/local-network.sh stop` stops the nodes. The folder is
# local-net/ (L1_LOCAL_NET overrides); remove it to start from nothing.
set -euo pipefail
cd "$(dirname "$0")/.."
net="${L1_LOCAL_NET:-local-net}"
node="${L1_NODE:-build/release/l1-node}"

stop_nodes() {
  local stopped=0
  for pidfile in "$net"/node*/node.pid; do
    [ -f "$pidfile" ] || continue
    pid=$(cat "$pidfile")
    # Only a process that still runs our executable on that folder.
    if kill -0 "$pid" 2>/dev/null && grep -q "l1-node" "/proc/$pid/cmdline" 2>/dev/null; then
      kill "$pid" && stopped=$((stopped + 1))
    fi
    rm -f "$pidfile"
  done
  echo "Stopped $stopped node(s)."
}

if [ "${1:-}" = "stop" ]; then
  stop_nodes
  exit 0
fi

count="${1:-4}"
case "$count" in
  '' | *[!0-9]*) echo "usage: $0 [N] | stop" >&2; exit 2 ;;
esac
[ "$count" -ge 1 ] || { echo "N must be at least 1" >&2; exit 2; }

if [ -z "${L1_NODE:-}" ]; then
  scripts/setup.sh
  scripts/build.sh --target l1-node >/dev/null
fi

port_free() { ! (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null; }

if [ ! -f "$net/node1/genesis.json" ]; then
  rm -rf "$net"
  ports=()
  candidate="${L1_BASE_PORT:-8101}"
  while [ "${#ports[@]}" -lt "$count" ]; do
    port_free "$candidate" && ports+=("$candidate")
    candidate=$((candidate + 1))
  done
  addresses=$(printf 'http://127.0.0.1:%s,' "${ports[@]}")
  "$node" new-network --out "$net" --addresses "${addresses%,}" --name Local --ticker LOC >/dev/null
  printf '%s\n' "${ports[@]}" >"$net/ports.txt"
  # The faucet: a fresh key whose address every genesis copy names and funds.
  keys=$("$node" keygen)
  seed=$(printf '%s\n' "$keys" | awk '$1 == "seed" { print $2 }')
  faucet=$(printf '%s\n' "$keys" | awk '$1 == "address" { print $2 }')
  (umask 077 && printf '%s' "$seed" >"$net/node1/faucet-secret.hex")
  unset keys seed
  for folder in "$net"/node*/; do
    sed -i -e "s/\"faucet_address\": null/\"faucet_address\": \"$faucet\"/" \
      -e "s/\"allocations\": \[/\"allocations\": [\n    [\n      \"$faucet\",\n      1000000000000\n    ],/" \
      "$folder/genesis.json"
  done
  echo "Created a network of $count validators in $net (faucet on node1 with 1000000 coins)."
fi

# The port of each node, in folder order, as chosen when the network was made.
mapfile -t ports <"$net/ports.txt"
folders=()
for ((i = 1; i <= ${#ports[@]}; i++)); do folders+=("$net/node$i"); done

for folder in "${folders[@]}"; do
  i=${folder##*node}
  pidfile="$folder/node.pid"
  if [ -f "$pidfile" ] && kill -0 "$(cat "$pidfile")" 2>/dev/null; then
    continue
  fi
  port=${ports[$((i - 1))]}
  L1_NO_BROWSER=1 nohup "$node" run --data "$folder" --port "$port" >"$folder/node.log" 2>&1 &
  echo $! >"$pidfile"
done

urls=()
for port in "${ports[@]}"; do urls+=("http://127.0.0.1:$port"); done

# A first block: ask the faucet (through the last node, so the request also
# travels between nodes) for coins for a fresh test account.
keys=$("$node" keygen)
test_address=$(printf '%s\n' "$keys" | awk '$1 == "address" { print $2 }')
test_seed=$(printf '%s\n' "$keys" | awk '$1 == "seed" { print $2 }')
unset keys
deadline=$((SECONDS + 60))
until curl -sf -X POST -H 'Content-Type: application/json' \
  -d "{\"address\":\"$test_address\"}" "${urls[-1]}/api/faucet" >/dev/null 2>&1; do
  if [ "$SECONDS" -ge "$deadline" ]; then
    echo "The faucet did not answer; see $net/node*/node.log" >&2
    exit 1
  fi
  sleep 0.5
done
for url in "${urls[@]}"; do
  until [ "$(curl -sf "$url/api/status" | sed -n 's/.*"height":\([0-9]*\).*/\1/p')" -ge 1 ] 2>/dev/null; do
    if [ "$SECONDS" -ge "$deadline" ]; then
      echo "No first block on $url; see $net/node*/node.log" >&2
      exit 1
    fi
    sleep 0.5
  done
done
(umask 077 && printf '%s' "$test_seed" >"$net/test-account-seed.txt")
unset test_seed

echo "The network made its first block. Wallets:"
for url in "${urls[@]}"; do echo "  $url"; done
echo "A test account with 100 coins: $test_address (seed in $net/test-account-seed.txt)."
echo "Founder seed: $net/founder-seed.txt. Logs: $net/node*/node.log. Stop with: $0 stop"
