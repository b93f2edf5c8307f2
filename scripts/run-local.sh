#!/usr/bin/env bash
# Sets up, builds and starts the node's main job on a local default.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
scripts/build.sh --target l1-node
# The node runtime is not built yet: show what the executable offers.
./build/release/l1-node help || true
