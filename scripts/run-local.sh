#!/usr/bin/env bash
# Sets up, builds and runs a local one-validator node on port 8080 (PORT
# overrides). The first run creates the network in local-network/ with a
# faucet; later runs resume the same chain. L1_HTTPS=1 serves HTTPS too, for
# a phone on the same Wi-Fi. Ctrl-C stops the node.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
scripts/build.sh --target l1-node
node=build/release/l1-node
port="${PORT:-8080}"
net=local-network

if [ ! -f "$net/node1/genesis.json" ]; then
  rm -rf "$net"
  "$node" new-network --out "$net" --validators 1 --addresses "http://127.0.0.1:$port" --name Local --ticker LOC
  # The faucet: a fresh key whose address the genesis names and funds.
  keys=$("$node" keygen)
  seed=$(printf '%s\n' "$keys" | awk '$1 == "seed" { print $2 }')
  address=$(printf '%s\n' "$keys" | awk '$1 == "address" { print $2 }')
  (umask 077 && printf '%s' "$seed" >"$net/node1/faucet-secret.hex")
  unset keys seed
  sed -i -e "s/\"faucet_address\": null/\"faucet_address\": \"$address\"/" \
    -e "s/\"allocations\": \[/\"allocations\": [\n    [\n      \"$address\",\n      1000000000000\n    ],/" \
    "$net/node1/genesis.json"
  echo "Created a local network with a faucet holding 1000000 coins."
fi
echo "The founder seed (owner of the network's coins) is in $net/founder-seed.txt"
https=()
[ "${L1_HTTPS:-}" = 1 ] && https=(--https)
exec "$node" run --data "$net/node1" --port "$port" "${https[@]}"
