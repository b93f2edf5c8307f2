#!/usr/bin/env python3
"""A crowd against a running node on this computer: held keep-alive connections and pollers.

    bench/crowd.py --port 8080 --pid 1234 [--idle 10000] [--pollers 1000] [--seconds 30]

Opens --idle connections that each ask GET /api/status once and then again just inside the
node's keep-alive time (4 s), in a second process so the pollers' timing is their own, plus
--pollers connections that ask every 2 s and time each answer. Prints the node's resident memory before and with the crowd (from /proc/PID/status)
and the pollers' latency percentiles. Loopback only; ends after --seconds.
"""
import argparse
import asyncio
import multiprocessing
import resource
import time


def resident_kib(pid):
    with open(f"/proc/{pid}/status") as status:
        for line in status:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    return 0


async def read_answer(reader):
    head = await reader.readuntil(b"\r\n\r\n")
    length = 0
    for line in head.split(b"\r\n"):
        if line.lower().startswith(b"content-length:"):
            length = int(line.split(b":")[1])
    await reader.readexactly(length)


async def client(port, every, end, request, latencies, counts, start_delay):
    await asyncio.sleep(start_delay)
    try:
        reader, writer = await asyncio.open_connection("127.0.0.1", port)
    except OSError:
        counts["failed"] += 1
        return
    counts["open"] += 1
    try:
        while time.monotonic() < end:
            sent = time.monotonic()
            writer.write(request)
            await writer.drain()
            await read_answer(reader)
            if latencies is not None:
                latencies.append(time.monotonic() - sent)
            await asyncio.sleep(every)
    except (OSError, asyncio.IncompleteReadError):
        counts["closed"] += 1
    finally:
        writer.close()


async def hold(port, count, end, request, counts):
    await asyncio.gather(*[client(port, 4.0, end, request, None, counts, i * 0.0003) for i in range(count)])


def holder(port, count, end, request, queue):
    resource.setrlimit(resource.RLIMIT_NOFILE, (resource.getrlimit(resource.RLIMIT_NOFILE)[1],) * 2)
    counts = {"open": 0, "closed": 0, "failed": 0}
    asyncio.run(hold(port, count, end, request, counts))
    queue.put(counts)


async def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--port", type=int, required=True)
    parser.add_argument("--pid", type=int, required=True)
    parser.add_argument("--idle", type=int, default=10_000)
    parser.add_argument("--pollers", type=int, default=1_000)
    parser.add_argument("--seconds", type=float, default=30)
    args = parser.parse_args()
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    resource.setrlimit(resource.RLIMIT_NOFILE, (hard, hard))

    request = f"GET /api/status HTTP/1.1\r\nHost: 127.0.0.1:{args.port}\r\n\r\n".encode()
    before = resident_kib(args.pid)
    start = time.monotonic()
    end = start + args.seconds
    poll_counts = {"open": 0, "closed": 0, "failed": 0}
    latencies = []
    queue = multiprocessing.Queue()
    idle = multiprocessing.Process(target=holder, args=(args.port, args.idle, end, request, queue))
    idle.start()
    # Pollers start once the idle crowd is in, spread over their 2 s period.
    tasks = [
        asyncio.create_task(client(args.port, 2.0, end, request, latencies, poll_counts,
                                   args.idle * 0.0003 + 1 + i * 2.0 / max(args.pollers, 1)))
        for i in range(args.pollers)
    ]
    peak = before
    while time.monotonic() < end:
        await asyncio.sleep(1)
        peak = max(peak, resident_kib(args.pid))
    held = resident_kib(args.pid)
    await asyncio.gather(*tasks)
    idle_counts = queue.get()
    idle.join()

    latencies.sort()

    def percentile(p):
        return latencies[min(len(latencies) - 1, int(p * len(latencies)))] * 1000 if latencies else float("nan")

    print(f"idle: {idle_counts}  pollers: {poll_counts}")
    print(f"node RSS before {before / 1024:.1f} MiB, with the crowd {held / 1024:.1f} MiB "
          f"(peak {peak / 1024:.1f}), growth {(peak - before) / 1024:.1f} MiB")
    print(f"/api/status from pollers: {len(latencies)} answers, p50 {percentile(0.5):.1f} ms, "
          f"p99 {percentile(0.99):.1f} ms, max {percentile(1.0):.1f} ms")


if __name__ == "__main__":
    asyncio.run(main())
