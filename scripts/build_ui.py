#!/usr/bin/env python3
"""Assembles the served page tree: ui/ plus the pinned npm files of ui/vendor.json.

usage: build_ui.py <repo> <outdir>

The page's own files keep their paths under ui/ ("/index.html", "/src/entry.js");
each package's files land under "/vendor/<package>/". A file is copied only when
its size or modification time differs, files no longer part of the tree are
removed, so a second run with nothing changed touches nothing.
"""
from __future__ import annotations

import json
import os
import shutil
import sys
from pathlib import Path

# Files of ui/ that are build inputs, not part of the served tree.
UI_EXCLUDED = {"vendor.json"}
UI_EXCLUDED_DIRS = {"vendor"}


def fail(message: str) -> None:
    print(f"build_ui: {message}", file=sys.stderr)
    sys.exit(1)


def ui_files(ui: Path) -> dict[str, Path]:
    files: dict[str, Path] = {}
    for root, dirs, names in os.walk(ui):
        rel_root = Path(root).relative_to(ui)
        if rel_root == Path("."):
            dirs[:] = [d for d in dirs if d not in UI_EXCLUDED_DIRS]
        dirs[:] = [d for d in dirs if not d.startswith(".")]
        for name in names:
            rel = (rel_root / name).as_posix()
            if name.startswith(".") or rel in UI_EXCLUDED:
                continue
            files[rel] = Path(root) / name
    return files


def vendor_files(repo: Path, manifest: Path) -> dict[str, Path]:
    try:
        packages = json.loads(manifest.read_text(encoding="utf-8"))["packages"]
    except (OSError, ValueError, KeyError) as err:
        fail(f"cannot read {manifest}: {err}")
    modules = repo / "node_modules"
    files: dict[str, Path] = {}
    for package in packages:
        name, pinned = package["name"], package["version"]
        base = modules / name
        try:
            installed = json.loads((base / "package.json").read_text(encoding="utf-8"))["version"]
        except (OSError, ValueError, KeyError):
            fail(f"{name} is not installed in {modules} (run npm ci)")
        if installed != pinned:
            fail(f"{name} {installed} is installed, {pinned} is pinned")
        for entry in package["files"]:
            source = base / entry
            if entry.endswith("/"):
                if not source.is_dir():
                    fail(f"{name}: folder {entry} is missing")
                for path in sorted(p for p in source.rglob("*") if p.is_file()):
                    files[f"vendor/{name}/{path.relative_to(base).as_posix()}"] = path
            else:
                if not source.is_file():
                    fail(f"{name}: file {entry} is missing")
                # "into" gathers files of several packages in one folder.
                into = package.get("into")
                files[f"vendor/{into}/{source.name}" if into else f"vendor/{name}/{entry}"] = source
    return files


def up_to_date(source: Path, target: Path) -> bool:
    try:
        s, t = source.stat(), target.stat()
    except FileNotFoundError:
        return False
    return s.st_size == t.st_size and s.st_mtime_ns == t.st_mtime_ns


def sync(tree: dict[str, Path], out: Path) -> tuple[int, int]:
    copied = removed = 0
    for rel, source in tree.items():
        target = out / rel
        if up_to_date(source, target):
            continue
        target.parent.mkdir(parents=True, exist_ok=True)
        partial = target.with_name(target.name + ".partial")
        shutil.copy2(source, partial)
        os.replace(partial, target)
        copied += 1
    wanted = set(tree)
    for path in sorted(out.rglob("*"), reverse=True):
        rel = path.relative_to(out).as_posix()
        if path.is_file() or path.is_symlink():
            if rel not in wanted:
                path.unlink()
                removed += 1
        elif path.is_dir() and not any(path.iterdir()):
            path.rmdir()
    return copied, removed


def generated_files(repo: Path, out: Path) -> dict[str, Path]:
    """Page modules made from config/app.json, so the page and the host read
    one set of values (the release feed's address above all)."""
    try:
        app = json.loads((repo / "config" / "app.json").read_text(encoding="utf-8"))
        feed = app["updater"]["endpoints"][0]
    except (OSError, ValueError, KeyError, IndexError) as err:
        fail(f"cannot read config/app.json: {err}")
    text = (
        "// Generated from config/app.json at build time; do not edit.\n"
        f"export const RELEASE_FEED_URL = {json.dumps(feed)};\n"
    )
    target = out.parent / (out.name + ".generated") / "src" / "app_config.js"
    if not target.is_file() or target.read_text(encoding="utf-8") != text:
        target.parent.mkdir(parents=True, exist_ok=True)
        target.write_text(text, encoding="utf-8")
    return {"src/app_config.js": target}


def main(argv: list[str]) -> None:
    if len(argv) != 3:
        fail("usage: build_ui.py <repo> <outdir>")
    repo, out = Path(argv[1]).resolve(), Path(argv[2]).resolve()
    ui = repo / "ui"
    if not (ui / "index.html").is_file():
        fail(f"{ui}/index.html is missing")
    tree = ui_files(ui)
    vendored = vendor_files(repo, ui / "vendor.json")
    clash = set(tree) & set(vendored)
    if clash:
        fail(f"ui/ and the vendor files both provide {sorted(clash)[0]}")
    tree.update(vendored)
    generated = generated_files(repo, out)
    if set(tree) & set(generated):
        fail(f"ui/ also provides {sorted(set(tree) & set(generated))[0]}")
    tree.update(generated)
    out.mkdir(parents=True, exist_ok=True)
    copied, removed = sync(tree, out)
    if copied or removed:
        print(f"build_ui: {len(tree)} files, {copied} copied, {removed} removed")


if __name__ == "__main__":
    main(sys.argv)
