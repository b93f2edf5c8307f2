#!/usr/bin/env python3
"""Block interval while checkpoints are written, against none written.

    bench/checkpoint_interval.py --data FOLDER --founder SEED_FILE [--rate 200] [--seconds 60] [--every 20]

Runs a one-validator node on FOLDER (a chain with a large state, e.g. one
that bench/large-chain.sh built; the node adds blocks to it) twice under the
same steady load from l1-load: once with checkpoints off, once with one every
--every blocks. Prints the mean block interval of each run and, for the
second, of the blocks made while a checkpoint was being written, with the
ratios. SEED_FILE holds the hex seed of an account funded on that chain
(`devnet --out` writes founder-seed.txt). Only
loopback is used; every process started here is stopped on exit.
"""
import argparse
import json
import os
import re
import signal
import socket
import statistics
import subprocess
import sys
import time
import urllib.request

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def get_json(port, path):
    with urllib.request.urlopen(f"http://127.0.0.1:{port}{path}", timeout=30) as r:
        return json.loads(r.read())


def wait_serving(port, limit):
    end = time.time() + limit
    while time.time() < end:
        try:
            return get_json(port, "/api/status")
        except OSError:
            time.sleep(0.2)
    raise SystemExit("the node did not start serving in time")


def block_times(port, first, last):
    """time_ms of blocks first..last, by height."""
    times = {}
    before = last + 1
    while before > first:
        page = get_json(port, f"/api/blocks?limit=100&before={before}")
        if not page:
            break
        for b in page:
            times[b["height"]] = b["time_ms"]
        before = min(b["height"] for b in page)
    return {h: t for h, t in times.items() if first <= h <= last}


def stop(process):
    process.send_signal(signal.SIGTERM)
    try:
        process.wait(timeout=60)
    except subprocess.TimeoutExpired:
        process.kill()
        process.wait()


def run(args, every, logs):
    port = free_port()
    env = dict(os.environ, L1_NO_BROWSER="1")
    env.pop("L1_VALIDATOR_SECRET", None)
    out = open(logs, "w")
    node = subprocess.Popen([args.node, "run", "--data", args.data, "--port", str(port), "--checkpoint-every",
                             str(every)], stdout=out, stderr=subprocess.STDOUT, env=env)
    load = None
    try:
        start = wait_serving(port, args.start_limit)["height"]
        # A checkpoint due at start-up is not part of the steady state.
        time.sleep(args.settle)
        load = subprocess.run([args.load, "--node", f"http://127.0.0.1:{port}", "--founder", args.founder,
                               "--accounts", "200", "--txs", str(args.rate * args.seconds), "--rate", str(args.rate),
                               "--seconds", str(args.seconds), "--no-receipts"],
                              stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True,
                              timeout=args.seconds * 4 + 600)
        time.sleep(2)
        end = get_json(port, "/api/status")["height"]
    finally:
        stop(node)
        out.close()
    if load is None or load.returncode != 0:
        raise SystemExit("l1-load failed:\n" + (load.stdout if load else ""))
    return port, start, end, open(logs).read(), load.stdout


def intervals(times):
    hs = sorted(times)
    return {h: (times[h] - times[p]) / 1000.0 for p, h in zip(hs, hs[1:])}


def main():
    p = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    p.add_argument("--data", required=True)
    p.add_argument("--founder", required=True)
    p.add_argument("--rate", type=int, default=200)
    p.add_argument("--seconds", type=int, default=60)
    p.add_argument("--every", type=int, default=20)
    p.add_argument("--settle", type=float, default=20.0)
    p.add_argument("--start-limit", type=float, default=1800.0)
    p.add_argument("--node", default=os.path.join(ROOT, "build/release/l1-node"))
    p.add_argument("--load", default=os.path.join(ROOT, "build/release/l1-load"))
    args = p.parse_args()

    results = {}
    for label, every in (("off", 0), ("on", args.every)):
        logs = os.path.join(os.path.dirname(os.path.abspath(args.data)), f"interval-{label}.log")
        # Blocks are read back while the node still runs: start it again to read them.
        port, start, end, log, _ = run(args, every, logs)
        results[label] = (start, end, log)
        print(f"{label}: blocks {start + 1}..{end}", flush=True)

    # Read the block times from a node started on the same folder.
    port = free_port()
    env = dict(os.environ, L1_NO_BROWSER="1")
    env.pop("L1_VALIDATOR_SECRET", None)
    reader = subprocess.Popen([args.node, "run", "--data", args.data, "--port", str(port), "--checkpoint-every", "0"],
                              stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, env=env)
    try:
        wait_serving(port, args.start_limit)
        off_start, off_end, _ = results["off"]
        on_start, on_end, on_log = results["on"]
        off = intervals(block_times(port, off_start + 1, off_end))
        on = intervals(block_times(port, on_start + 1, on_end))
    finally:
        stop(reader)

    # Blocks made while a checkpoint was written: from the height it was
    # taken at up to the height when its line was printed (the next lines of
    # the log carry no heights, so take the blocks within its duration).
    written = [(int(h), float(s)) for h, s in
               re.findall(r"Checkpoint at height (\d+) written \([^)]*\) in ([0-9.]+) s", on_log)]
    during = []
    for h, seconds in written:
        if h <= on_start:
            continue
        # Blocks after h whose interval started within the write's duration.
        elapsed = 0.0
        k = h + 1
        while k in on and elapsed <= seconds:
            during.append(on[k])
            elapsed += on[k]
            k += 1
    mean_off = statistics.mean(off.values())
    mean_on = statistics.mean(on.values())
    print(f"checkpoints written during the run: {len([w for w in written if w[0] > on_start])}, "
          f"each in {', '.join(f'{s:.1f} s' for h, s in written if h > on_start)}")
    print(f"mean block interval, checkpoints off:          {mean_off:.3f} s over {len(off)} blocks")
    print(f"mean block interval, checkpoints on:           {mean_on:.3f} s over {len(on)} blocks "
          f"(ratio {mean_on / mean_off:.3f})")
    if during:
        mean_during = statistics.mean(during)
        print(f"mean block interval while a checkpoint is written: {mean_during:.3f} s over {len(during)} blocks "
              f"(ratio {mean_during / mean_off:.3f}, target <= 1.2); longest {max(during):.3f} s")
    return 0


if __name__ == "__main__":
    sys.exit(main())
