#!/usr/bin/env bash
# Sets up, builds and opens Tarnel's window with the files given.
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
"$here/scripts/setup.sh"
"$here/scripts/build.sh"
exec "$here/build/tarnel" "$@"
