#!/usr/bin/env bash
# Builds the JSON fuzzer with clang (libFuzzer + AddressSanitizer) and runs it
# on a copy of the seed corpus. Extra arguments go to libFuzzer, e.g.
#   tests/fuzz/run.sh -max_total_time=60
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
out=${FUZZ_OUT:-$root/build-fuzz}
mkdir -p "$out/corpus"
cp -n "$here"/corpus/* "$out/corpus/" 2>/dev/null || true
# libstdc++ 12's std::expected needs a clang that implements C++20 concepts
# fully (clang-19 on Debian 12; CLANGXX overrides).
if [ -z "${CLANGXX:-}" ] && ! command -v clang++-19 >/dev/null; then
  SUDO=""; [ "$(id -u)" -eq 0 ] || SUDO="sudo"
  $SUDO apt-get install -y -qq clang-19 libclang-rt-19-dev
fi
CLANGXX=${CLANGXX:-$(command -v clang++-19)}
"$CLANGXX" -std=c++2b -g -O1 -fsanitize=fuzzer,address,undefined \
  -I"$root/src" "$here/json_fuzz.cpp" "$root/src/json/value.cpp" -o "$out/json_fuzz"
if [ $# -eq 0 ]; then set -- -max_total_time=30; fi
exec "$out/json_fuzz" "$out/corpus" "$@"
