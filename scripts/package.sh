#!/usr/bin/env bash
# Makes the release package the self-updater installs:
#   build/package/tarnel-<version>-linux-x86_64.tar.gz
# holding bin/tarnel, the desktop entry, the icons and the engine's
# requirements. With --sign <minisign secret key> (never committed) it also
# writes the package's .minisig and a release-feed entry for it:
#   scripts/package.sh [--sign KEY] [--url BASE_URL] [--notes TEXT] [--out DIR]
set -euo pipefail
cd "$(dirname "$0")/.."

sign_key="" base_url="https://updates.tarnel.app/releases/tarnel" notes="" out="build/package"
while (($#)); do
  case "$1" in
    --sign) sign_key=$2; shift 2 ;;
    --url) base_url=$2; shift 2 ;;
    --notes) notes=$2; shift 2 ;;
    --out) out=$2; shift 2 ;;
    *) echo "package.sh: unknown argument $1" >&2; exit 2 ;;
  esac
done

if [ "${TARNEL_PACKAGE_SKIP_BUILD:-}" != "1" ]; then ./scripts/build.sh; fi
cmake --build build --target window_icon >/dev/null
version=$(python3 -c 'import json; print(json.load(open("config/app.json"))["version"])')
id=$(python3 -c 'import json; print(json.load(open("config/app.json"))["identifier"])')
name="tarnel-${version}-linux-x86_64"
stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT

install -D -m 0755 build/tarnel "$stage/bin/tarnel"
install -D -m 0644 engine/requirements.txt "$stage/share/tarnel/engine-requirements.txt"
mkdir -p "$stage/share/applications"
cat > "$stage/share/applications/${id}.desktop" <<DESKTOP
[Desktop Entry]
Type=Application
Name=Tarnel
GenericName=PDF Reader
Comment=View and work with PDFs, images and videos
Exec=tarnel %F
Icon=${id}
Terminal=false
Categories=Office;Viewer;
MimeType=application/pdf;image/png;image/jpeg;image/webp;image/gif;image/bmp;image/avif;video/webm;video/mp4;video/quicktime;video/x-matroska;video/ogg;
StartupWMClass=tarnel
DESKTOP
# 32x32, 128x128 and the 128x128@2x one (256x256), drawn like the window icon.
for size in 32 128 256; do
  dir="$stage/share/icons/hicolor/${size}x${size}/apps"
  mkdir -p "$dir"
  ./build/window_icon "$size" | python3 -c '
import struct, sys, zlib
size, path = int(sys.argv[1]), sys.argv[2]
rgba = sys.stdin.buffer.read()
rows = b"".join(b"\0" + rgba[y * size * 4:(y + 1) * size * 4] for y in range(size))
def chunk(kind, data):
    return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))
png = b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0)) \
    + chunk(b"IDAT", zlib.compress(rows, 9)) + chunk(b"IEND", b"")
open(path, "wb").write(png)
' "$size" "$dir/${id}.png"
done

mkdir -p "$out"
tarball="$out/${name}.tar.gz"
tar -C "$stage" --owner=0 --group=0 --numeric-owner -czf "$tarball.partial" .
mv "$tarball.partial" "$tarball"
echo "package: $tarball"

if [ -n "$sign_key" ]; then
  rm -f "$tarball.minisig"
  minisign -S -s "$sign_key" -m "$tarball" -t "tarnel ${version}" >/dev/null
  python3 - "$tarball" "$version" "$base_url" "$notes" > "$out/latest.json" <<'PY'
import base64, datetime, json, pathlib, sys
tarball, version, base_url, notes = pathlib.Path(sys.argv[1]), sys.argv[2], sys.argv[3].rstrip("/"), sys.argv[4]
signature = base64.b64encode(pathlib.Path(str(tarball) + ".minisig").read_bytes()).decode()
feed = {"version": version, "notes": notes,
        "pub_date": datetime.datetime.now(datetime.timezone.utc).strftime("%Y-%m-%dT%H:%M:%SZ"),
        "platforms": {"linux-x86_64": {"url": f"{base_url}/{tarball.name}", "signature": signature}}}
print(json.dumps(feed, indent=2))
PY
  echo "signature: $tarball.minisig; feed entry: $out/latest.json"
fi
