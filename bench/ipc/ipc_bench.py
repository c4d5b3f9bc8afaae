#!/usr/bin/env python3
"""IPC round trips of the host in test mode, beside the server's own floor.

Measures, on one keep-alive loopback connection:
  - 10,000 POST /ipc/take_launch_files calls (a small command through the
    dispatcher's command thread),
  - 10,000 GETs of a small embedded asset (the same server without the
    dispatcher: its floor),
  - one 50 MB raw body sent to /ipc/unlock_pdf's transport and back (the
    command answers an error for non-PDF bytes, so only the transfer counts).
Prints median and p99 of each, and the command/asset ratio.

Usage: bench/ipc/ipc_bench.py [path/to/tarnel]
"""
import http.client
import os
import statistics
import subprocess
import sys
import tempfile
import time

N = 10_000


def start_host(program: str) -> tuple[subprocess.Popen, str, int, str]:
    home = tempfile.mkdtemp(prefix="tarnel-bench-")
    env = dict(os.environ, XDG_CONFIG_HOME=home, XDG_RUNTIME_DIR=home)
    proc = subprocess.Popen([program, "--test-mode"], stdin=subprocess.PIPE, stdout=subprocess.PIPE, env=env)
    line = proc.stdout.readline().decode().strip()
    url = line.split(" ", 1)[1]
    host_port = url.split("//", 1)[1].split("/", 1)[0]
    port = int(host_port.split(":")[1])
    key = url.split("key=", 1)[1]
    return proc, "127.0.0.1", port, key


def timed(conn: http.client.HTTPConnection, method: str, path: str, body: bytes | None, headers: dict) -> float:
    start = time.perf_counter()
    conn.request(method, path, body=body, headers=headers)
    response = conn.getresponse()
    response.read()
    return time.perf_counter() - start


def summary(name: str, samples: list[float]) -> float:
    samples.sort()
    median = statistics.median(samples)
    p99 = samples[int(len(samples) * 0.99) - 1]
    print(f"{name:28s} median {median * 1e6:8.1f} us   p99 {p99 * 1e6:8.1f} us")
    return median


def main() -> None:
    program = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "../../build/tarnel")
    proc, host, port, key = start_host(program)
    try:
        conn = http.client.HTTPConnection(host, port)
        headers = {"x-tarnel-key": key, "Content-Type": "application/json"}
        for _ in range(200):  # warm up
            timed(conn, "POST", "/ipc/take_launch_files", b"{}", headers)
        commands = [timed(conn, "POST", "/ipc/take_launch_files", b"{}", headers) for _ in range(N)]
        assets = [timed(conn, "GET", "/fonts/fonts.json", None, {"x-tarnel-key": key}) for _ in range(N)]
        cmd = summary("command round trip", commands)
        floor = summary("embedded asset GET (floor)", assets)
        print(f"command / asset median ratio: {cmd / floor:.2f}")
        body = os.urandom(50 * 1024 * 1024)
        raw_headers = {"x-tarnel-key": key, "Content-Type": "application/octet-stream", "x-pdf-password": ""}
        elapsed = timed(conn, "POST", "/ipc/unlock_pdf", body, raw_headers)
        print(f"50 MB raw body round trip: {elapsed * 1e3:.1f} ms ({50 / elapsed:.0f} MB/s)")
    finally:
        proc.stdin.close()
        proc.wait(timeout=10)


if __name__ == "__main__":
    main()
