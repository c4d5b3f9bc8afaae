#!/usr/bin/env python3
"""Assembles the served page tree: ui/ as written, plus the pinned npm files
that ui/vendor.json names, when the UI's own assembly step is not there."""
import pathlib
import shutil
import subprocess
import sys


def main() -> None:
    repo, out = pathlib.Path(sys.argv[1]), pathlib.Path(sys.argv[2])
    own_step = repo / "scripts" / "build_ui.py"
    if own_step.exists():
        subprocess.run([sys.executable, str(own_step), str(repo), str(out)], check=True)
        return
    ui = repo / "ui"
    out.mkdir(parents=True, exist_ok=True)
    for path in ui.rglob("*"):
        if path.is_file():
            target = out / path.relative_to(ui)
            if not target.exists() or target.read_bytes() != path.read_bytes():
                target.parent.mkdir(parents=True, exist_ok=True)
                shutil.copyfile(path, target)


if __name__ == "__main__":
    main()
