#!/usr/bin/env bash
# Installs a release package for this user, in the layout the self-updater
# keeps up to date:
#   <prefix>/versions/<version>/   the unpacked package
#   <prefix>/current               a relative link to versions/<version>
#   <prefix>/engine-venv           the table engine's Python environment
#   ~/.local/bin/tarnel            a link to <prefix>/current/bin/tarnel
# plus the desktop entry and icons under ~/.local/share.
#   scripts/install.sh [PACKAGE] [PREFIX]   (prefix: ~/.local/lib/tarnel)
set -euo pipefail
cd "$(dirname "$0")/.."

package=${1:-$(ls -t build/package/tarnel-*-linux-x86_64.tar.gz 2>/dev/null | head -1)}
prefix=${2:-"$HOME/.local/lib/tarnel"}
[ -n "$package" ] && [ -f "$package" ] || { echo "install.sh: no package (run scripts/package.sh first)" >&2; exit 1; }
file=$(basename "$package")
version=${file#tarnel-}
version=${version%-linux-x86_64.tar.gz}
[[ "$version" =~ ^[0-9A-Za-z._+-]+$ && "$version" != "." && "$version" != ".." ]] ||
  { echo "install.sh: cannot read a version from $file" >&2; exit 1; }

mkdir -p "$prefix/versions"
partial="$prefix/versions/.partial-$version-$$"
rm -rf "$partial"
mkdir -p "$partial"
tar -xzf "$package" -C "$partial" --no-same-owner --no-same-permissions
[ -x "$partial/bin/tarnel" ] || { rm -rf "$partial"; echo "install.sh: the package holds no bin/tarnel" >&2; exit 1; }
rm -rf "$prefix/versions/$version"
mv "$partial" "$prefix/versions/$version"
ln -s "versions/$version" "$prefix/.current-$$"
mv -T "$prefix/.current-$$" "$prefix/current"

share="$HOME/.local/share"
mkdir -p "$HOME/.local/bin" "$share/applications"
ln -sfn "$prefix/current/bin/tarnel" "$HOME/.local/bin/tarnel"
current="$prefix/current"
for desktop in "$current"/share/applications/*.desktop; do
  # The entry starts the link by its full path, whatever PATH holds.
  sed "s|^Exec=tarnel |Exec=\"$HOME/.local/bin/tarnel\" |" "$desktop" > "$share/applications/$(basename "$desktop")"
done
if [ -d "$current/share/icons" ]; then
  mkdir -p "$share/icons"
  cp -r "$current/share/icons/." "$share/icons/"
fi
command -v update-desktop-database >/dev/null && update-desktop-database -q "$share/applications" || true
command -v gtk-update-icon-cache >/dev/null && gtk-update-icon-cache -q -f -t "$share/icons/hicolor" 2>/dev/null || true

# The engine's environment, made again only when its requirements changed.
requirements="$current/share/tarnel/engine-requirements.txt"
if [ -f "$requirements" ]; then
  want=$(sha256sum "$requirements" | cut -d' ' -f1)
  stamp="$prefix/engine-venv/.requirements-stamp"
  if [ "$(cat "$stamp" 2>/dev/null)" != "$want" ]; then
    python3 -m venv "$prefix/engine-venv"
    "$prefix/engine-venv/bin/pip" install -q -r "$requirements"
    echo "$want" > "$stamp"
  fi
fi
echo "installed Tarnel $version in $prefix (run: $HOME/.local/bin/tarnel)"
