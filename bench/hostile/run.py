#!/usr/bin/env python3
"""Hostile local input against the host in test mode, beside a plain run.

Each case is bounded in count and time and stays on loopback. For each: the
host's peak RSS while the case runs (sampled from /proc every 10 ms) and the
time until a normal command answers again afterwards. The peer is a plain
compress of a generated ~50 MB PDF of photos in the same run; the targets are
no case above 1.5x the plain run's peak and an answer within 1 s after every
case.

Usage: bench/hostile/run.py [path/to/tarnel]
"""
from __future__ import annotations

import http.client
import json
import os
import socket
import subprocess
import sys
import tempfile
import threading
import time
from pathlib import Path

HERE = Path(__file__).resolve().parent
ROOT = HERE.parents[1]
sys.path.insert(0, str(ROOT / "tests" / "fixtures"))
sys.path.insert(0, str(ROOT / "bench" / "compress"))
import hostile_pdfs  # noqa: E402


class Host:
    def __init__(self, program: str, home: Path):
        env = dict(os.environ, XDG_CONFIG_HOME=str(home / "config"), XDG_RUNTIME_DIR=str(home),
                   TMPDIR=str(home / "tmp"))
        (home / "tmp").mkdir(parents=True, exist_ok=True)
        self.proc = subprocess.Popen([program, "--test-mode"], stdin=subprocess.PIPE, stdout=subprocess.PIPE, env=env)
        url = self.proc.stdout.readline().decode().split(" ", 1)[1].strip()
        self.port = int(url.split("//", 1)[1].split("/", 1)[0].split(":")[1])
        self.key = url.split("key=", 1)[1]

    def request(self, method: str, path: str, body: bytes | None = None, headers: dict | None = None,
                timeout: float = 120) -> tuple[int, bytes]:
        conn = http.client.HTTPConnection("127.0.0.1", self.port, timeout=timeout)
        try:
            conn.request(method, path, body=body, headers={"x-tarnel-key": self.key, **(headers or {})})
            response = conn.getresponse()
            return response.status, response.read()
        except OSError as e:
            return 0, str(e).encode()
        finally:
            conn.close()

    def rss_kib(self) -> int:
        for line in Path(f"/proc/{self.proc.pid}/status").read_text().splitlines():
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
        return 0

    def close(self) -> None:
        self.proc.stdin.close()
        self.proc.wait(10)


def measured(host: Host, body) -> tuple[int, float]:
    """Peak RSS (KiB) while `body` runs, and the seconds until a normal
    command answers afterwards."""
    peak = host.rss_kib()
    done = threading.Event()

    def sample():
        nonlocal peak
        while not done.is_set():
            peak = max(peak, host.rss_kib())
            time.sleep(0.01)

    sampler = threading.Thread(target=sample)
    sampler.start()
    try:
        body()
    finally:
        done.set()
        sampler.join()
    start = time.perf_counter()
    status, _ = host.request("POST", "/ipc/take_launch_files", b"{}", timeout=30)
    answered = time.perf_counter() - start if status == 200 else float("inf")
    return peak, answered


def raw(port: int, data: bytes, wait: float = 2.0) -> bytes:
    with socket.create_connection(("127.0.0.1", port)) as s:
        s.settimeout(wait)
        s.sendall(data)
        try:
            return s.recv(256)
        except OSError:
            return b""


def cases(host: Host, work: Path) -> dict[str, callable]:
    bomb, jpegs = work / "bomb.pdf", work / "jpegs.pdf"
    hostile_pdfs.bomb_pdf(bomb, 2)
    hostile_pdfs.jpegs_pdf(jpegs, 200)
    big = work / "big.bin"
    with open(big, "wb") as f:
        f.truncate(300 << 20)
    fifo = work / "pipe"
    os.mkfifo(fifo)
    head = f"Host: 127.0.0.1:{host.port}\r\nx-tarnel-key: {host.key}\r\n"

    def idle_flood():
        sockets = []
        for _ in range(2000):
            s = socket.socket()
            s.setblocking(False)
            s.connect_ex(("127.0.0.1", host.port))
            sockets.append(s)
        time.sleep(2)
        for s in sockets:
            s.close()

    def bad_lengths():
        for value in ["-1", "99999999999999999999", "+5", "0x10"] * 10:
            raw(host.port, f"POST /ipc/echo HTTP/1.1\r\n{head}Content-Length: {value}\r\n\r\n".encode() + b"x" * 1000)

    def many_ranges():
        ranges = "bytes=" + ",".join(["0-"] * 40)
        host.request("GET", f"/asset?path={big}", headers={"Range": ranges})

    def flat_array():
        host.request("POST", "/svc/fs/exists", b"[" + b"0," * (50 << 20) + b"0]")

    def deep_nesting():
        host.request("POST", "/svc/fs/exists", b"[" * (100 << 20))

    def special_files():
        for path in ["/dev/zero", str(fifo), str(work)]:
            host.request("POST", "/svc/fs/read_file", json.dumps({"path": path}).encode())

    def pdf(path: Path):
        data = json.dumps({"level": "high", "data": list(path.read_bytes())}).encode()
        return lambda: host.request("POST", "/ipc/compress_pdf_cmd", data, timeout=300)

    def encode(side: int):
        pixels = bytes([0x80]) * (side * side * 4)
        headers = {"x-image-type": "image/webp", "x-image-width": str(side), "x-image-height": str(side),
                   "Content-Type": "application/octet-stream"}
        return lambda: host.request("POST", "/svc/codec/encode", pixels, headers=headers, timeout=300)

    avi = oversized_avi(work)

    def cut_oversized():
        host.request("POST", "/svc/media/cut_clip",
                     json.dumps({"path": str(avi), "start": 0, "end": 1, "output": str(work / "clip.webm")}).encode())

    return {
        "2,000 idle connections": idle_flood,
        "40 bad Content-Length": bad_lengths,
        "40 ranges of 300 MB": many_ranges,
        "100 MB flat service body": flat_array,
        "100 MB nesting": deep_nesting,
        "/dev/zero, FIFO, folder": special_files,
        "2 GiB inflate bomb": pdf(bomb),
        "200 huge-header JPEGs": pdf(jpegs),
        "16000² MJPEG AVI cut": cut_oversized,
        "8192² WebP encode": encode(8192),
        "16383² WebP encode": encode(16383),
    }


def oversized_avi(work: Path) -> Path:
    """An MJPEG AVI of ten 64 x 64 frames, its header and frames rewritten to
    declare 16000 x 16000 (a few KB that would decode to gigabytes)."""
    path = work / "big.avi"
    subprocess.run(["gst-launch-1.0", "-q", "videotestsrc", "num-buffers=10", "!",
                    "video/x-raw,width=64,height=64,framerate=10/1", "!", "jpegenc", "!", "avimux", "!",
                    "filesink", f"location={path}"], check=True)
    data = bytearray(path.read_bytes())
    avih, strf = data.find(b"avih"), data.find(b"strf")
    for at in (avih + 8 + 32, avih + 8 + 36, strf + 8 + 4, strf + 8 + 8):
        data[at:at + 4] = (16000).to_bytes(4, "little")
    at = data.find(b"\xff\xc0")
    while at >= 0:
        data[at + 5:at + 9] = (16000).to_bytes(2, "big") * 2
        at = data.find(b"\xff\xc0", at + 2)
    path.write_bytes(bytes(data))
    return path


def main() -> int:
    program = sys.argv[1] if len(sys.argv) > 1 else str(ROOT / "build" / "tarnel")
    with tempfile.TemporaryDirectory(prefix="tarnel-bench-hostile-") as folder:
        work = Path(folder)
        host = Host(program, work)
        try:
            from run import photo_image, write_image_pdf  # bench/compress/run.py
            plain_pdf = work / "plain.pdf"
            write_image_pdf(plain_pdf, [photo_image(seed) for seed in range(12)])
            plain_body = json.dumps({"level": "high", "data": list(plain_pdf.read_bytes())}).encode()
            plain_peak, plain_answer = measured(
                host, lambda: host.request("POST", "/ipc/compress_pdf_cmd", plain_body, timeout=300))
            print(f"{'plain compress':28s} {plain_pdf.stat().st_size / 1e6:6.1f} MB   peak {plain_peak / 1024:7.1f} MiB"
                  f"   answer after {plain_answer * 1000:7.1f} ms")
            worst = 0.0
            for name, body in cases(host, work).items():
                peak, answered = measured(host, body)
                ratio = peak / plain_peak
                worst = max(worst, ratio)
                flag = "" if ratio <= 1.5 and answered <= 1.0 else "   <-- over target"
                print(f"{name:28s} peak {peak / 1024:7.1f} MiB ({ratio:4.2f}x plain)"
                      f"   answer after {answered * 1000:7.1f} ms{flag}")
            print(f"worst peak ratio {worst:.2f}x (target 1.5x)")
        finally:
            host.close()
    return 0


if __name__ == "__main__":
    sys.exit(main())
