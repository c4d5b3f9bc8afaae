#!/usr/bin/env bash
# Installs everything Tarnel needs to build, run and test on Debian 12:
# Debian packages, the UI's npm packages and the Python environment of the
# table engine (with the test tools). Safe to run again.
set -euo pipefail
cd "$(dirname "$0")/.."

DEBIAN_PACKAGES=(
  build-essential cmake ninja-build pkg-config
  libgtk-3-dev libwebkit2gtk-4.1-dev libsoup-3.0-dev libcurl4-openssl-dev
  libicu-dev nlohmann-json3-dev libbrotli-dev brotli libqpdf-dev qpdf
  libturbojpeg0-dev libjpeg62-turbo-dev libtbb-dev libargon2-dev libssl-dev
  libsecret-1-dev libsodium-dev libgtest-dev googletest
  libwebp-dev libarchive-dev libfontconfig-dev
  libgstreamer1.0-dev libgstreamer-plugins-base1.0-dev gstreamer1.0-tools
  gstreamer1.0-plugins-base gstreamer1.0-plugins-base-apps
  gstreamer1.0-plugins-good gstreamer1.0-plugins-bad gstreamer1.0-libav
  ffmpeg
  fonts-noto-cjk fonts-noto-color-emoji fonts-nanum
  xvfb xauth xdotool openbox minisign desktop-file-utils
  chromium cups-client poppler-utils libreoffice-calc-nogui
  python3 python3-venv python3-pip nodejs npm
)

missing=()
for pkg in "${DEBIAN_PACKAGES[@]}"; do
  dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "install ok installed" || missing+=("$pkg")
done
# Node and npm may come from elsewhere than Debian: accept any working pair.
if command -v node >/dev/null && command -v npm >/dev/null; then
  missing=("${missing[@]/nodejs}"); missing=("${missing[@]/npm}")
fi
read -ra missing <<<"${missing[*]}"
if ((${#missing[@]})); then
  SUDO=""; [ "$(id -u)" -eq 0 ] || SUDO="sudo"
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq "${missing[@]}"
fi

# The UI's libraries (copied into the served tree at build time) and playwright-core.
if [ ! -d node_modules ] || [ package.json -nt node_modules/.package-lock.json ]; then
  npm install --no-audit --no-fund
fi

# The engine's environment; tests use the same interpreter.
if [ ! -x .venv/bin/python ]; then
  python3 -m venv .venv
fi
stamp=.venv/.requirements-stamp
want=$(cat engine/requirements.txt tests/requirements.txt | sha256sum | cut -d' ' -f1)
if [ "$(cat "$stamp" 2>/dev/null)" != "$want" ]; then
  .venv/bin/pip install -q -r engine/requirements.txt -r tests/requirements.txt
  echo "$want" > "$stamp"
fi
