#!/usr/bin/env python3
"""Benchmark of the PDF compressor against Ghostscript's pdfwrite (/ebook) and
qpdf's lossless recompression, on generated fixtures.

For each fixture and tool: wall time, CPU time, peak RSS, output size and the
PSNR of 100-dpi pdftoppm renders of the output against the input; then the
ratios that matter. See README.md.
"""
from __future__ import annotations

import argparse
import io
import math
import multiprocessing
import os
import random
import shutil
import subprocess
import sys
import tempfile
import time
from dataclasses import dataclass
from pathlib import Path

from PIL import Image, ImageChops, ImageDraw, ImageFilter, ImageStat

A4_300DPI = (2480, 3508)
A4_POINTS = (595.28, 841.89)


# ---------------------------------------------------------------- fixtures

def write_image_pdf(path: Path, images: list[tuple[bytes, int, int, str, str]]) -> None:
    """One page per image, each image filling an A4-proportioned page.

    images: (jpeg bytes, width, height, colour space, extra dictionary text).
    """
    objects: list[bytes] = []

    def add(body: bytes) -> int:
        objects.append(body)
        return len(objects)

    catalog = add(b"")
    pages = add(b"")
    kids = []
    for data, w, h, space, extra in images:
        pw, ph = (A4_POINTS if h >= w else (A4_POINTS[1], A4_POINTS[0]))
        image = add(
            f"<< /Type /XObject /Subtype /Image /Width {w} /Height {h} /ColorSpace {space} "
            f"/BitsPerComponent 8 /Filter /DCTDecode {extra} /Length {len(data)} >>\nstream\n".encode()
            + data + b"\nendstream")
        content = f"q {pw:.2f} 0 0 {ph:.2f} 0 0 cm /Im Do Q".encode()
        stream = add(f"<< /Length {len(content)} >>\nstream\n".encode() + content + b"\nendstream")
        kids.append(add(
            f"<< /Type /Page /Parent {pages} 0 R /MediaBox [0 0 {pw:.2f} {ph:.2f}] "
            f"/Resources << /XObject << /Im {image} 0 R >> >> /Contents {stream} 0 R >>".encode()))
    objects[catalog - 1] = f"<< /Type /Catalog /Pages {pages} 0 R >>".encode()
    objects[pages - 1] = (f"<< /Type /Pages /Count {len(kids)} /Kids ["
                          + " ".join(f"{k} 0 R" for k in kids) + "] >>").encode()
    out = bytearray(b"%PDF-1.4\n%\xe2\xe3\xcf\xd3\n")
    offsets = []
    for number, body in enumerate(objects, 1):
        offsets.append(len(out))
        out += f"{number} 0 obj\n".encode() + body + b"\nendobj\n"
    xref = len(out)
    out += f"xref\n0 {len(objects) + 1}\n0000000000 65535 f \n".encode()
    out += b"".join(f"{o:010d} 00000 n \n".encode() for o in offsets)
    out += f"trailer\n<< /Size {len(objects) + 1} /Root {catalog} 0 R >>\nstartxref\n{xref}\n%%EOF\n".encode()
    path.write_bytes(bytes(out))


def jpeg_bytes(image: Image.Image, quality: int) -> bytes:
    buffer = io.BytesIO()
    image.save(buffer, "JPEG", quality=quality)
    return buffer.getvalue()


def scan_page(seed: int) -> tuple[bytes, int, int, str, str]:
    """A scanned text page: paper grain, lines of dark words, a slight tint."""
    w, h = A4_300DPI
    rnd = random.Random(seed)
    page = Image.new("L", (w, h), 238)
    draw = ImageDraw.Draw(page)
    y = 300
    while y < h - 300:
        x = 250
        while x < w - 250:
            word = rnd.randint(30, 160)
            draw.rectangle([x, y, min(x + word, w - 250), y + 38], fill=rnd.randint(20, 70))
            x += word + rnd.randint(18, 30)
        y += rnd.randint(70, 90)
    page = ImageChops.add(page, Image.effect_noise((w, h), 14 + seed % 3), 1, -128)
    page = page.filter(ImageFilter.GaussianBlur(0.8))
    rgb = Image.merge("RGB", (page, page, page.point(lambda v: max(0, v - 12))))
    return jpeg_bytes(rgb, 80), w, h, "/DeviceRGB", ""


def photo(seed: int, mode: str = "RGB", size: tuple[int, int] = (4000, 3000)) -> Image.Image:
    """Smooth shapes with fine grain, like a large camera photo."""
    w, h = size
    rnd = random.Random(seed)
    bands = []
    for b in range(len(mode)):
        base = Image.radial_gradient("L").resize((w, h), Image.BILINEAR)
        if rnd.random() < 0.5:
            base = base.transpose(Image.FLIP_LEFT_RIGHT)
        linear = Image.linear_gradient("L").rotate(rnd.randint(0, 359)).resize((w, h), Image.BILINEAR)
        band = ImageChops.blend(base, linear, 0.3 + 0.1 * b)
        draw = ImageDraw.Draw(band)
        for _ in range(40):
            x, y, r = rnd.randint(0, w), rnd.randint(0, h), rnd.randint(w // 40, w // 8)
            draw.ellipse([x - r, y - r, x + r, y + r], fill=rnd.randint(0, 255))
        band = band.filter(ImageFilter.GaussianBlur(6))
        band = ImageChops.add(band, Image.effect_noise((w, h), 10), 1, -128)
        bands.append(band)
    return Image.merge(mode, bands)


def photo_image(seed: int) -> tuple[bytes, int, int, str, str]:
    return jpeg_bytes(photo(seed), 92), 4000, 3000, "/DeviceRGB", ""


def cmyk_image(seed: int) -> tuple[bytes, int, int, str, str]:
    image = photo(seed, "CMYK", (3000, 2000))
    # Pillow writes Adobe-style inverted CMYK; the Decode array turns it back.
    return jpeg_bytes(image, 90), 3000, 2000, "/DeviceCMYK", "/Decode [1 0 1 0 1 0 1 0]"


def grey_image(seed: int) -> tuple[bytes, int, int, str, str]:
    return jpeg_bytes(photo(seed, "L", (3000, 2000)), 90), 3000, 2000, "/DeviceGray", ""


def text_pdf(path: Path) -> None:
    """Many pages of text, written with object streams."""
    from reportlab.lib.pagesizes import A4
    from reportlab.pdfgen import canvas

    plain = path.with_suffix(".plain.pdf")
    c = canvas.Canvas(str(plain), pagesize=A4)
    rnd = random.Random(7)
    words = "lorem ipsum dolor sit amet consectetur adipiscing elit sed do eiusmod tempor".split()
    for page in range(200):
        c.setFont("Helvetica", 10)
        for line in range(70):
            c.drawString(50, 800 - line * 11, " ".join(rnd.choice(words) for _ in range(14)))
        c.showPage()
    c.save()
    subprocess.run(["qpdf", "--object-streams=generate", str(plain), str(path)], check=True)
    plain.unlink()


def make_fixtures(folder: Path) -> dict[str, Path]:
    folder.mkdir(parents=True, exist_ok=True)
    fixtures = {
        "scans": folder / "scans.pdf",
        "photos": folder / "photos.pdf",
        "text": folder / "text.pdf",
        "cmyk+grey": folder / "cmyk-grey.pdf",
    }
    with multiprocessing.Pool() as pool:
        if not fixtures["scans"].exists():
            write_image_pdf(fixtures["scans"], pool.map(scan_page, range(100)))
        if not fixtures["photos"].exists():
            write_image_pdf(fixtures["photos"], pool.map(photo_image, range(20)))
        if not fixtures["cmyk+grey"].exists():
            images = pool.map(cmyk_image, range(10)) + pool.map(grey_image, range(10, 20))
            write_image_pdf(fixtures["cmyk+grey"], images)
    if not fixtures["text"].exists():
        text_pdf(fixtures["text"])
    return fixtures


# ---------------------------------------------------------------- measuring

@dataclass
class Run:
    tool: str
    wall: float
    cpu: float
    rss_mb: float
    size: int
    psnr: float


# Runs one command and prints its wall seconds, CPU seconds and peak RSS (KB).
# It runs in a fresh small interpreter: a child forked from this process would
# inherit its memory high-water mark into ru_maxrss.
MEASURE = """
import os, subprocess, sys, time
start = time.perf_counter()
child = subprocess.Popen(sys.argv[1:], stdout=subprocess.DEVNULL)
_, status, usage = os.wait4(child.pid, 0)
wall = time.perf_counter() - start
code = os.waitstatus_to_exitcode(status)
print(wall, usage.ru_utime + usage.ru_stime, usage.ru_maxrss, code)
"""


def measure(command: list[str]) -> tuple[float, float, float]:
    """Wall seconds, CPU seconds and peak RSS (MB) of one child process."""
    result = subprocess.run([sys.executable, "-c", MEASURE, *command], capture_output=True, text=True)
    wall, cpu, rss_kb, code = result.stdout.split()
    if int(code) != 0:
        raise RuntimeError(f"{command[0]} failed ({code}): {result.stderr[-500:]}")
    return float(wall), float(cpu), int(rss_kb) / 1024


def render(pdf: Path, folder: Path) -> list[Path]:
    folder.mkdir(parents=True, exist_ok=True)
    subprocess.run(["pdftoppm", "-r", "100", str(pdf), str(folder / "p")], check=True,
                   stderr=subprocess.DEVNULL)
    return sorted(folder.glob("p-*.ppm"))


def psnr(reference: list[Path], candidate: list[Path]) -> float:
    if len(reference) != len(candidate):
        return 0.0
    total, count = 0.0, 0
    for a, b in zip(reference, candidate):
        ia, ib = Image.open(a).convert("RGB"), Image.open(b).convert("RGB")
        if ia.size != ib.size:
            return 0.0
        stat = ImageStat.Stat(ImageChops.difference(ia, ib))
        pixels = ia.size[0] * ia.size[1]
        total += sum(rms * rms for rms in stat.rms) / 3 * pixels
        count += pixels
    mse = total / count
    return math.inf if mse == 0 else 10 * math.log10(255 * 255 / mse)


def tools(bench: Path) -> dict[str, callable]:
    def ours(level: str, threads: int = 0):
        return lambda src, dst: [str(bench), str(src), level, str(dst), str(threads)]

    return {
        "tarnel low": ours("low"),
        "tarnel medium": ours("medium"),
        "tarnel high": ours("high"),
        "tarnel high 1 thread": ours("high", 1),
        "gs /ebook": lambda src, dst: ["gs", "-q", "-dNOPAUSE", "-dBATCH", "-dSAFER", "-sDEVICE=pdfwrite",
                                       "-dPDFSETTINGS=/ebook", f"-sOutputFile={dst}", str(src)],
        "qpdf lossless": lambda src, dst: ["qpdf", "--recompress-flate", "--compression-level=9",
                                           "--object-streams=generate", str(src), str(dst)],
    }


def main() -> int:
    here = Path(__file__).resolve().parent
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--bench", type=Path, required=True, help="the compress_bench executable")
    parser.add_argument("--fixtures", type=Path,
                        default=Path(tempfile.gettempdir()) / "tarnel-bench-compress",
                        help="folder of the generated fixtures (kept between runs)")
    parser.add_argument("--only", nargs="*", help="fixture names to run")
    args = parser.parse_args()
    for program in ("gs", "qpdf", "pdftoppm"):
        if not shutil.which(program):
            print(f"missing {program}: apt-get install ghostscript qpdf poppler-utils", file=sys.stderr)
            return 1

    fixtures = make_fixtures(args.fixtures)
    commands = tools(args.bench)
    print(f"cores: {os.cpu_count()}; fixtures in {args.fixtures}\n")
    header = f"{'fixture':<10} {'tool':<22} {'wall s':>8} {'cpu s':>8} {'rss MB':>8} {'size MB':>9} {'PSNR dB':>8}"
    for name, source in fixtures.items():
        if args.only and name not in args.only:
            continue
        with tempfile.TemporaryDirectory() as scratch:
            scratch = Path(scratch)
            reference = render(source, scratch / "in")
            size_in = source.stat().st_size
            print(header)
            print(f"{name:<10} {'input':<22} {'':>8} {'':>8} {'':>8} {size_in / 2**20:>9.2f}")
            runs: dict[str, Run] = {}
            for tool, command in commands.items():
                out = scratch / (tool.replace(" ", "_").replace("/", "") + ".pdf")
                wall, cpu, rss = measure(command(source, out))
                quality = psnr(reference, render(out, scratch / out.stem))
                runs[tool] = Run(tool, wall, cpu, rss, out.stat().st_size, quality)
                shutil.rmtree(scratch / out.stem)
                r = runs[tool]
                print(f"{name:<10} {tool:<22} {r.wall:>8.2f} {r.cpu:>8.2f} {r.rss_mb:>8.0f} "
                      f"{r.size / 2**20:>9.2f} {r.psnr:>8.2f}")
            gs, high, one = runs["gs /ebook"], runs["tarnel high"], runs["tarnel high 1 thread"]
            print(f"  speed vs gs /ebook (wall, gs / tarnel): "
                  + ", ".join(f"{t.split()[1]} {gs.wall / runs[t].wall:.1f}x"
                              for t in ("tarnel low", "tarnel medium", "tarnel high")))
            print(f"  size of high vs gs /ebook: {high.size / gs.size:.2f}; "
                  f"PSNR high {high.psnr:.1f} dB vs gs {gs.psnr:.1f} dB")
            print(f"  scaling: high on all cores {one.wall / high.wall:.1f}x faster than on 1 thread")
            print(f"  qpdf lossless: size {runs['qpdf lossless'].size / size_in:.2f} of the input, "
                  f"{runs['qpdf lossless'].wall / high.wall:.1f}x tarnel high's wall time\n")
    return 0


if __name__ == "__main__":
    sys.exit(main())
