#!/usr/bin/env bash
# Sets up, builds and runs every test suite; fails when any suite fails.
set -uo pipefail
cd "$(dirname "$0")/.."
./scripts/setup.sh || exit 1
./scripts/build.sh || exit 1

failed=()
run_suite() {
  local name=$1; shift
  echo "=== $name"
  if "$@"; then echo "=== $name: ok"; else echo "=== $name: FAILED"; failed+=("$name"); fi
}

run_suite host ctest --test-dir build --output-on-failure -j "$(nproc)"
if compgen -G "tests/engine/test_*.py" >/dev/null; then
  run_suite engine .venv/bin/python -m pytest -q tests/engine
fi
if compgen -G "tests/ui/unit/*.test.mjs" >/dev/null; then
  run_suite ui-unit node --test tests/ui/unit/
fi
if compgen -G "tests/ui/e2e/*.test.mjs" >/dev/null; then
  run_suite ui-e2e node --test --test-concurrency=1 tests/ui/e2e/
fi
if compgen -G "tests/window/*.test.mjs" >/dev/null; then
  run_suite window xvfb-run -a node --test --test-concurrency=1 tests/window/
fi

if ((${#failed[@]})); then
  echo "failed suites: ${failed[*]}"
  exit 1
fi
echo "all suites passed"
