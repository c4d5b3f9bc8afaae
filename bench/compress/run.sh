#!/usr/bin/env bash
# Builds the compressor's bench driver and runs the comparison.
#   bench/compress/run.sh [BUILD_DIR] [--only scans photos text cmyk+grey]
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
build="${1:-$root/build}"
[ $# -gt 0 ] && shift
if ! command -v gs >/dev/null; then
  SUDO=""; [ "$(id -u)" -eq 0 ] || SUDO="sudo"
  $SUDO apt-get install -y -qq ghostscript
fi
[ -f "$build/build.ninja" ] || [ -f "$build/Makefile" ] || cmake -S "$root" -B "$build" -G Ninja >/dev/null
cmake --build "$build" --target compress_bench -j 8
exec "$root/.venv/bin/python" "$root/bench/compress/run.py" --bench "$build/compress_bench" "$@"
