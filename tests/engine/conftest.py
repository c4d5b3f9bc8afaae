"""Shared helpers of the engine tests: the engine module, fake page objects, PDF builders."""
from __future__ import annotations

import importlib.util
import subprocess
import sys
from pathlib import Path
from types import SimpleNamespace

import pytest

ROOT = Path(__file__).resolve().parents[2]
ENGINE = ROOT / "engine" / "extract_table_v2.py"
sys.path.insert(0, str(ROOT / "tests" / "fixtures"))


def _load_engine():
    spec = importlib.util.spec_from_file_location("extract_table_v2", ENGINE)
    module = importlib.util.module_from_spec(spec)
    sys.modules["extract_table_v2"] = module
    spec.loader.exec_module(module)
    return module


E = _load_engine()


@pytest.fixture
def eng():
    return E


def pc(text="A", x0=0.0, x1=None, top=0.0, bottom=None, size=10.0, font="Helvetica", color=None,
       upright=True, matrix=E.IDENTITY, overprint=False):
    """A `PageChar` with a box derived from its size when not given."""
    x1 = x0 + size * 0.6 if x1 is None else x1
    bottom = top + size if bottom is None else bottom
    return E.PageChar(text, x0, x1, top, bottom, size, font, color, upright, matrix, overprint)


def word(text, x0, top=100.0, size=10.0, adv=6.0, **kw):
    """Characters of `text` placed side by side from x0, `adv` points apart."""
    return [pc(ch, x0 + i * adv, x0 + i * adv + adv, top, top + size, size, **kw) for i, ch in enumerate(text)]


def rect(x0, top, x1, bottom, fill=True, stroke=False, fill_color=(0.5,), stroke_color=(0,), lw=1.0, dash=None):
    return {"x0": x0, "top": top, "x1": x1, "bottom": bottom, "fill": fill, "stroke": stroke,
            "non_stroking_color": fill_color, "stroking_color": stroke_color, "linewidth": lw, "dash": dash,
            "pts": [(x0, top), (x1, top), (x1, bottom), (x0, bottom)]}


def line(x0, top, x1, bottom, lw=1.0, color=(0,), dash=None):
    return {"x0": min(x0, x1), "top": min(top, bottom), "x1": max(x0, x1), "bottom": max(top, bottom),
            "pts": [(x0, top), (x1, bottom)], "linewidth": lw, "stroking_color": color, "dash": dash,
            "stroke": True, "fill": False}


def fake_page(chars=(), rects=(), lines=(), curves=(), images=(), bbox=(0, 0, 595.3, 841.9), tables=None):
    """Stands in for a pdfplumber page where geometry is the point."""
    page = SimpleNamespace(chars=list(chars), rects=list(rects), lines=list(lines), curves=list(curves),
                           images=list(images), bbox=bbox)
    page.width = bbox[2] - bbox[0]
    page.height = bbox[3] - bbox[1]

    def find_tables(settings):
        if isinstance(tables, Exception):
            raise tables
        return [SimpleNamespace(bbox=t[0], cells=t[1]) for t in (tables or [])]

    page.find_tables = find_tables
    return page


def raw_char(text, x0, top, size=10.0, **kw):
    d = {"text": text, "x0": x0, "x1": x0 + size * 0.6, "top": top, "bottom": top + size, "size": size,
         "fontname": "Helvetica", "non_stroking_color": (0,), "upright": True, "matrix": (1, 0, 0, 1, 0, 0)}
    d.update(kw)
    return d


def qpdf_encrypt(src: Path, dst: Path, user: str, owner: str = "owner-secret") -> Path:
    subprocess.run(["qpdf", "--encrypt", user, owner, "256", "--", str(src), str(dst)], check=True)
    return dst


def run_engine(args, stdin=b"", env=None, prelude=None, timeout=120):
    """Runs the engine as the host does; `prelude` is Python run first (hiding a library, say)."""
    if prelude:
        code = prelude + "\nimport runpy, sys\nsys.argv = [%r] + sys.argv[1:]\nrunpy.run_path(%r, run_name='__main__')\n" % (
            str(ENGINE), str(ENGINE))
        cmd = [sys.executable, "-c", code, *args]
    else:
        cmd = [sys.executable, str(ENGINE), *args]
    return subprocess.run(cmd, input=stdin, capture_output=True, env=env, timeout=timeout)


HIDE_MODULES = """
import sys
class _Hide:
    names = {names!r}
    def find_spec(self, name, path=None, target=None):
        if name.split('.')[0] in self.names:
            raise ImportError('hidden: ' + name)
        return None
sys.meta_path.insert(0, _Hide())
"""


def hide(*names):
    return HIDE_MODULES.format(names=set(names))
