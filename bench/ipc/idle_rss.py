#!/usr/bin/env python3
"""Resident memory of the idle host after large documents went through it.

Starts the host in test mode, compresses a PDF of noisy JPEGs behind ASCII85
(tests/fixtures/ascii85_jpeg_pdf.py, MB megabytes) once sent as JSON text and
once raw, and prints the host's RSS before, right after each and 5 s after.
The peer is the same host's RSS before anything was sent (the fresh process):
each "5 s after" is printed as a ratio to it (target: within 2x).

Usage: bench/ipc/idle_rss.py [path/to/tarnel] [MB=53]
"""
import json
import os
import subprocess
import sys
import tempfile
import time
import urllib.parse
import urllib.request
from pathlib import Path

ROOT = Path(__file__).resolve().parents[2]


def rss_mb(pid: int) -> float:
    for line in open(f"/proc/{pid}/status"):
        if line.startswith("VmRSS:"):
            return int(line.split()[1]) / 1024
    return 0.0


def main() -> int:
    program = sys.argv[1] if len(sys.argv) > 1 else str(ROOT / "build" / "tarnel")
    mb = float(sys.argv[2]) if len(sys.argv) > 2 else 53
    home = tempfile.mkdtemp(prefix="tarnel-rss-")
    pdf = Path(home) / "scan.pdf"
    subprocess.run([str(ROOT / ".venv" / "bin" / "python"), str(ROOT / "tests/fixtures/ascii85_jpeg_pdf.py"),
                    str(pdf), str(mb)], check=True, stdout=subprocess.DEVNULL)
    data = pdf.read_bytes()
    env = dict(os.environ, XDG_CONFIG_HOME=home, XDG_RUNTIME_DIR=home)
    host = subprocess.Popen([program, "--test-mode"], stdin=subprocess.PIPE, stdout=subprocess.PIPE, env=env)
    try:
        base, key = host.stdout.readline().decode().split()[1].split("/?key=")
        fresh = rss_mb(host.pid)
        print(f"peer: the fresh host, {fresh:.0f} MB resident; document {len(data) / 1e6:.0f} MB")
        forms = {
            "JSON": (json.dumps({"data": list(data), "level": "medium"}).encode(), {"content-type": "application/json"}),
            "raw": (data, {"content-type": "application/octet-stream",
                           "x-tarnel-args": urllib.parse.quote(json.dumps({"level": "medium"}))}),
        }
        for name, (body, headers) in forms.items():
            request = urllib.request.Request(base + "/ipc/compress_pdf_cmd", data=body,
                                             headers={"x-tarnel-key": key, **headers})
            urllib.request.urlopen(request, timeout=600).read()
            right_after = rss_mb(host.pid)
            time.sleep(5)
            idle = rss_mb(host.pid)
            print(f"{name} compress: {right_after:.0f} MB right after, {idle:.0f} MB 5 s after "
                  f"({idle / fresh:.2f}x the fresh host)")
    finally:
        host.kill()
        host.wait()
    return 0


if __name__ == "__main__":
    sys.exit(main())
