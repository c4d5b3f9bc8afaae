#!/usr/bin/env python3
"""Keyed latency under a trickle attack, and a load mix, beside a quiet host.

The host runs in test mode under a 1,024 descriptor limit. The attack opens
770 connections that send "GET / HTTP/1.1" and then one header byte every
4 s (reopening any the host closes). Measured, each beside the same host
without the attack in the same run (the peer):
- keyed latency: a keyed command on a fresh connection, 40 times in a row;
- the load mix: 100 clients sending keyed commands, a connection per
  request, plus 4 streams of /events and page loads, for 5 s: requests/s
  and p99.
- unsent records: the rate of http/fetch (records made and never sent)
  with 30,000 such records waiting, beside the rate with none; and a
  70M-character URL: how long other commands wait meanwhile.
Targets: every keyed command answers under the attack, p99 within 1 s; the
rate with records within 0.8x of the rate without.

Usage: bench/hostile/trickle.py [path/to/tarnel ...]   (several: one run each)
"""
from __future__ import annotations

import http.client
import os
import socket
import statistics
import subprocess
import sys
import tempfile
import threading
import time
from pathlib import Path

ROOT = Path(__file__).resolve().parents[2]
ATTACKERS = 770
DESCRIPTORS = 1024


class Host:
    def __init__(self, program: str, home: Path):
        env = dict(os.environ, XDG_CONFIG_HOME=str(home / "config"), XDG_RUNTIME_DIR=str(home),
                   HOME=str(home), TMPDIR=str(home / "tmp"))
        (home / "tmp").mkdir(parents=True, exist_ok=True)
        self.proc = subprocess.Popen(["prlimit", f"--nofile={DESCRIPTORS}:{DESCRIPTORS}", "--", program,
                                      "--test-mode"], stdin=subprocess.PIPE, stdout=subprocess.PIPE, env=env)
        url = self.proc.stdout.readline().decode().split(" ", 1)[1].strip()
        self.port = int(url.split("//", 1)[1].split("/", 1)[0].split(":")[1])
        self.key = url.split("key=", 1)[1]

    def command(self, timeout: float = 30) -> float:
        """Seconds until a keyed command answers on a fresh connection (inf on failure)."""
        start = time.perf_counter()
        conn = http.client.HTTPConnection("127.0.0.1", self.port, timeout=timeout)
        try:
            conn.request("POST", "/ipc/take_launch_files", b"{}", headers={"x-tarnel-key": self.key})
            response = conn.getresponse()
            response.read()
            return time.perf_counter() - start if response.status == 200 else float("inf")
        except OSError:
            return float("inf")
        finally:
            conn.close()

    def close(self) -> None:
        self.proc.stdin.close()
        try:
            self.proc.wait(10)
        except subprocess.TimeoutExpired:
            self.proc.kill()


class Trickle:
    """The attack: slow heads that never end, reopened when closed."""

    def __init__(self, port: int):
        self.port = port
        self.stop = threading.Event()
        self.closed_by_host = 0
        self.thread = threading.Thread(target=self.run)
        self.thread.start()

    def open_one(self) -> socket.socket | None:
        try:
            s = socket.create_connection(("127.0.0.1", self.port), timeout=1)
            s.sendall(b"GET / HTTP/1.1\r\n")
            s.setblocking(False)
            return s
        except OSError:
            return None

    def run(self) -> None:
        sockets = [s for s in (self.open_one() for _ in range(ATTACKERS)) if s]
        while not self.stop.wait(4):
            alive = []
            for s in sockets:
                try:
                    s.send(b"X")
                    alive.append(s)
                except OSError:
                    self.closed_by_host += 1
                    s.close()
            while len(alive) < ATTACKERS and not self.stop.is_set():
                s = self.open_one()
                if not s:
                    break
                alive.append(s)
            sockets = alive
        for s in sockets:
            s.close()

    def end(self) -> None:
        self.stop.set()
        self.thread.join()


def latencies(host: Host, count: int = 40) -> list[float]:
    """Three failures in a row end the series: the rest would fail too."""
    out = []
    for _ in range(count):
        out.append(host.command(timeout=5))
        if out[-3:] == [float("inf")] * 3:
            return out + [float("inf")] * (count - len(out))
        time.sleep(0.25)
    return out


def load_mix(host: Host, seconds: float = 5.0, clients: int = 100) -> tuple[float, float]:
    """Requests/s and p99 (s) of keyed commands beside event streams and page loads."""
    stop = time.perf_counter() + seconds
    times: list[float] = []
    lock = threading.Lock()

    def client():
        while time.perf_counter() < stop:
            t = host.command(timeout=10)
            with lock:
                times.append(t)

    def events():
        conn = http.client.HTTPConnection("127.0.0.1", host.port, timeout=seconds + 2)
        try:
            conn.request("GET", "/events", headers={"x-tarnel-key": host.key})
            response = conn.getresponse()
            while time.perf_counter() < stop:
                response.fp.readline()
        except OSError:
            pass
        finally:
            conn.close()

    def pages():
        while time.perf_counter() < stop:
            conn = http.client.HTTPConnection("127.0.0.1", host.port, timeout=10)
            try:
                conn.request("GET", f"/?key={host.key}")
                conn.getresponse().read()
            except OSError:
                pass
            finally:
                conn.close()

    threads = [threading.Thread(target=client) for _ in range(clients)]
    threads += [threading.Thread(target=events) for _ in range(4)]
    threads += [threading.Thread(target=pages) for _ in range(4)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    finite = sorted(t for t in times if t != float("inf"))
    p99 = finite[int(len(finite) * 0.99) - 1] if finite and len(finite) == len(times) else float("inf")
    return len(finite) / seconds, p99


def post_fetch(host: Host, body: bytes, timeout: float) -> None:
    """One keyed http/fetch call on a connection of its own; failures are ignored."""
    conn = http.client.HTTPConnection("127.0.0.1", host.port, timeout=timeout)
    try:
        conn.request("POST", "/svc/http/fetch", body, headers={"x-tarnel-key": host.key})
        conn.getresponse().read()
    except OSError:
        pass
    finally:
        conn.close()


def fetch_rate(host: Host, count: int, clients: int = 8) -> float:
    """http/fetch calls per second (each one record made and never sent)."""
    body = b'{"method":"GET","url":"https://api.openai.com/v1/models"}'
    per_client = count // clients

    def client():
        for _ in range(per_client):
            post_fetch(host, body, 30)

    threads = [threading.Thread(target=client) for _ in range(clients)]
    start = time.perf_counter()
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    return per_client * clients / (time.perf_counter() - start)


def long_url(host: Host) -> float:
    """The longest wait of a keyed command while a 70M-character URL is handled."""
    body = b'{"method":"GET","url":"https://api.openai.com/' + b"a" * 70_000_000 + b'"}'
    done = threading.Event()

    def send():
        try:
            post_fetch(host, body, 120)
        finally:
            done.set()

    sender = threading.Thread(target=send)
    sender.start()
    worst = 0.0
    while not done.is_set():
        worst = max(worst, host.command())
    sender.join()
    return worst


def show(name: str, values: list[float]) -> str:
    failed = sum(v == float("inf") for v in values)
    finite = [v for v in values if v != float("inf")] or [float("inf")]
    return (f"{name:34s} median {statistics.median(finite) * 1000:8.1f} ms   max {max(finite) * 1000:8.1f} ms"
            f"   failed {failed}/{len(values)}")


def run(program: str) -> None:
    print(f"== {program}")
    with tempfile.TemporaryDirectory(prefix="tarnel-bench-trickle-") as folder:
        host = Host(program, Path(folder))
        try:
            quiet = latencies(host)
            quiet_rate, quiet_p99 = load_mix(host)
            attack = Trickle(host.port)
            time.sleep(2)
            attacked = latencies(host)
            rate, p99 = load_mix(host)
            attack.end()
            print(show("keyed command, quiet (peer)", quiet))
            print(show(f"keyed command, {ATTACKERS} trickling", attacked))
            print(f"{'load mix, quiet (peer)':34s} {quiet_rate:8.0f} req/s   p99 {quiet_p99 * 1000:8.1f} ms")
            print(f"{'load mix, trickling':34s} {rate:8.0f} req/s   p99 {p99 * 1000:8.1f} ms"
                  f"   ({rate / quiet_rate if quiet_rate else 0:4.2f}x quiet)")
            print(f"trickling connections the host closed: {attack.closed_by_host}")
            empty_rate = fetch_rate(host, 2000)
            fetch_rate(host, 30000)
            full_rate = fetch_rate(host, 2000)
            print(f"{'http/fetch, no records (peer)':34s} {empty_rate:8.0f} req/s")
            print(f"{'http/fetch, 30,000 unsent records':34s} {full_rate:8.0f} req/s"
                  f"   ({full_rate / empty_rate:4.2f}x)")
            print(f"{'wait beside a 70M-character URL':34s} {long_url(host) * 1000:8.1f} ms"
                  f"   (quiet median {statistics.median(quiet) * 1000:.1f} ms)")
        finally:
            host.close()


def main() -> int:
    programs = sys.argv[1:] or [str(ROOT / "build" / "tarnel")]
    for program in programs:
        run(program)
    return 0


if __name__ == "__main__":
    sys.exit(main())
