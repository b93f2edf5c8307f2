#!/usr/bin/env bash
# The Debian package: built by scripts/package.sh from the build folder
# given, its contents, control data and service unit checked with dpkg-deb
# (and systemd-analyze verify where installed), then extracted into a
# temporary root whose node runs a new network on a loopback port through
# the service's start script and stops cleanly on SIGTERM.
# Arguments: source folder, build folder.
set -euo pipefail
source_dir=$1
build_dir=$2

tmp=$(mktemp -d)
node_pid=
cleanup() {
  if [ -n "$node_pid" ]; then kill -KILL "$node_pid" 2>/dev/null || true; fi
  rm -rf "$tmp"
}
trap cleanup EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

deb=$(BUILD_DIR="$build_dir" "$source_dir/scripts/package.sh" 2>"$tmp/package.log") ||
  { cat "$tmp/package.log" >&2; fail "scripts/package.sh failed"; }
case "$(basename "$deb")" in
  l1-node_*_amd64.deb) ;;
  *) fail "unexpected package name $deb" ;;
esac

# Contents.
dpkg-deb -c "$deb" | awk '{print $6}' >"$tmp/contents"
for path in ./usr/bin/l1-node ./usr/bin/l1-contract ./usr/bin/l1-load \
            ./usr/lib/systemd/system/l1-node.service ./usr/lib/l1-node/l1-node-service \
            ./etc/l1-node/l1-node.env ./usr/share/l1-node/grafana-dashboard.json; do
  grep -qx "$path" "$tmp/contents" || fail "$path is not in the package"
done

# Control data: fields, maintainer scripts, the settings file kept as a conffile.
[ "$(dpkg-deb -f "$deb" Package)" = l1-node ] || fail "package name"
[ "$(dpkg-deb -f "$deb" Architecture)" = amd64 ] || fail "architecture"
depends=$(dpkg-deb -f "$deb" Depends)
for needed in adduser libc6 libcurl4 libtbb12; do
  grep -q "$needed" <<<"$depends" || fail "Depends lacks $needed: $depends"
done
dpkg-deb -I "$deb" >"$tmp/info"
for part in postinst prerm postrm conffiles; do
  grep -qE "^ +[0-9]+ bytes, +[0-9]+ lines +\*? *$part" "$tmp/info" || fail "no $part in the control part"
done
dpkg-deb -e "$deb" "$tmp/control"
grep -qx /etc/l1-node/l1-node.env "$tmp/control/conffiles" || fail "the settings file is not a conffile"
grep -q 'adduser --system' "$tmp/control/postinst" || fail "postinst makes no system user"

root="$tmp/root"
dpkg-deb -x "$deb" "$root"
unit="$root/usr/lib/systemd/system/l1-node.service"
for line in User=l1-node StateDirectory=l1-node NoNewPrivileges=yes ProtectSystem=strict \
            ReadWritePaths=/var/lib/l1-node PrivateTmp=yes ProtectHome=yes \
            EnvironmentFile=/etc/l1-node/l1-node.env ExecStart=/usr/lib/l1-node/l1-node-service; do
  grep -qx "$line" "$unit" || fail "the unit lacks $line"
done
grep -qE '^LimitNOFILE=[0-9]{5,}$' "$unit" || fail "the unit does not raise the open-file limit"
[ -x "$root/usr/lib/l1-node/l1-node-service" ] || fail "the start script is not executable"

# systemd's own check of the unit. In a container without the l1-node user
# or a running systemd it also reports what only the environment lacks;
# those lines are left out, and anything else (an unknown setting, a bad
# value, a missing executable) fails the test.
if command -v systemd-analyze >/dev/null; then
  cp "$unit" "$tmp/l1-node.service"
  # Paths the unit names are looked up in the extracted root.
  sed -i "s|^ExecStart=|ExecStart=$root|" "$tmp/l1-node.service"
  systemd-analyze verify --man=no "$tmp/l1-node.service" >"$tmp/verify" 2>&1 || true
  grep -vE 'l1-node\.env|Failed to (connect to|create) bus|System has not been booted with systemd|No such file or directory.*(/etc/l1-node|/var/lib/l1-node)|user.*l1-node|l1-node.*user|Failed to prepare filename|Unit .*multi-user\.target|network-online\.target|/sys/fs/cgroup|Operation not permitted' \
    "$tmp/verify" >"$tmp/verify.left" || true
  if [ -s "$tmp/verify.left" ]; then
    cat "$tmp/verify" >&2
    fail "systemd-analyze verify complains about the unit"
  fi
fi

# The extracted node, started the way the service starts it, on a new network.
free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }
port=$(free_port)
metrics=$(free_port)
"$root/usr/bin/l1-node" new-network --out "$tmp/net" --addresses "http://127.0.0.1:$port" >"$tmp/new-network.log" ||
  fail "new-network failed"
env -u L1_VALIDATOR_SECRET L1_NO_BROWSER=1 L1_NODE_EXE="$root/usr/bin/l1-node" L1_DATA="$tmp/net/node1" \
  PORT="$port" L1_METRICS_PORT="$metrics" L1_PEERS= L1_GENESIS= L1_VALIDATOR_SECRET_FILE= L1_LOG_FORMAT=json \
  "$root/usr/lib/l1-node/l1-node-service" >"$tmp/node.out" 2>"$tmp/node.err" </dev/null &
node_pid=$!
status=
for _ in $(seq 1 300); do
  status=$(curl -s -o "$tmp/status.json" -w '%{http_code}' "http://127.0.0.1:$port/api/status" || true)
  [ "$status" = 200 ] && break
  kill -0 "$node_pid" 2>/dev/null || break
  sleep 0.1
done
[ "$status" = 200 ] || { cat "$tmp/node.out" "$tmp/node.err" >&2; fail "GET /api/status answered '$status'"; }
grep -q '"height":0' "$tmp/status.json" || fail "unexpected status $(cat "$tmp/status.json")"
[ "$(curl -s -o /dev/null -w '%{http_code}' "http://127.0.0.1:$port/api/health")" = 200 ] || fail "not ready"
curl -s -o "$tmp/metrics.txt" "http://127.0.0.1:$metrics/metrics" || true
grep -qx 'l1_height 0' "$tmp/metrics.txt" || fail "no metrics"
grep -q '"text":"On this computer:  http://localhost:'"$port"'"' "$tmp/node.out" || fail "no JSON log line"

kill -TERM "$node_pid"
code=0
wait "$node_pid" || code=$?
node_pid=
[ "$code" = 0 ] || fail "the node exited with $code after SIGTERM"
tail -n 1 "$tmp/node.out" | grep -q '"text":"Stopped."' || fail "no stop line: $(tail -n 1 "$tmp/node.out")"
echo "package test: $(basename "$deb") passed"
