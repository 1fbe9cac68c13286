#!/usr/bin/env python3
"""Draws the 16x16 and 64x64 icons (32 bits per pixel with alpha, the large one
PNG-compressed) of the registry and system-integration tasks, committed beside each task:

    drawtaskicons.py REPO   ->  REPO/Tasks/<Name>/icons/<name>16.ico, <name>64.ico

Each icon is a rounded tile in the task's colour with one white sign on it.
"""
import math
import sys
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
from icofile import icon_file  # noqa: E402

SAMPLES = 4


def tile(x, y):
    r = 0.18
    cx = min(max(x, r + 0.04), 0.96 - r)
    cy = min(max(y, r + 0.04), 0.96 - r)
    return math.hypot(x - cx, y - cy) <= r


def box(x0, y0, x1, y1):
    return lambda x, y: x0 <= x <= x1 and y0 <= y <= y1


def ring(cx, cy, r0, r1):
    return lambda x, y: r0 <= math.hypot(x - cx, y - cy) <= r1


def anyof(*tests):
    return lambda x, y: any(t(x, y) for t in tests)


SIGNS = {
    # key condition: a key with a question mark shaft
    "Brevick": ((40, 110, 190), anyof(ring(0.38, 0.40, 0.10, 0.18), box(0.50, 0.36, 0.80, 0.44),
                                      box(0.70, 0.44, 0.76, 0.58))),
    # destination from the registry: a folder
    "Falvey": ((200, 140, 30), anyof(box(0.22, 0.36, 0.80, 0.74), box(0.22, 0.28, 0.46, 0.36))),
    # file type: a page with a folded corner stripe
    "Drisko": ((60, 150, 80), anyof(box(0.28, 0.20, 0.66, 0.80), box(0.34, 0.30, 0.74, 0.34))),
    # service: a gear-like ring
    "Yarrowe": ((110, 90, 160), anyof(ring(0.5, 0.5, 0.12, 0.24), box(0.46, 0.16, 0.54, 0.84),
                                      box(0.16, 0.46, 0.84, 0.54))),
    # font: a capital T
    "Glimmet": ((190, 60, 60), anyof(box(0.24, 0.22, 0.76, 0.32), box(0.45, 0.22, 0.55, 0.80))),
}


def render(size, colour, sign):
    rows = []
    for py in range(size):
        row = []
        for px in range(size):
            acc = [0.0, 0.0, 0.0, 0.0]
            for sy in range(SAMPLES):
                for sx in range(SAMPLES):
                    x = (px + (sx + 0.5) / SAMPLES) / size
                    y = (py + (sy + 0.5) / SAMPLES) / size
                    if not tile(x, y):
                        continue
                    rgb = (255, 255, 255) if sign(x, y) else colour
                    for i in range(3):
                        acc[i] += rgb[i]
                    acc[3] += 255
            if acc[3]:
                k = 255 / acc[3]
                row.append((round(acc[2] * k), round(acc[1] * k), round(acc[0] * k), round(acc[3] / SAMPLES ** 2)))
            else:
                row.append((0, 0, 0, 0))
        rows.append(row)
    return rows


def main():
    import argparse
    parser = argparse.ArgumentParser(prog="drawtaskicons.py", description=__doc__.split("\n\n")[0],
                                     formatter_class=argparse.RawDescriptionHelpFormatter,
                                     epilog=__doc__.split("\n\n", 1)[1])
    parser.add_argument("repo", metavar="REPO", nargs="?", help="the clone's top folder (it must hold Tasks/)")
    args = parser.parse_args()
    if args.repo is None:
        parser.error("needs REPO")
    repo = Path(args.repo)
    # A typo must not make a tree of icons somewhere else.
    if not (repo / "Tasks").is_dir():
        parser.error("%s: no Tasks folder there (give the clone's top folder)" % repo)
    for name, (colour, sign) in SIGNS.items():
        out = repo / "Tasks" / name / "icons"
        out.mkdir(parents=True, exist_ok=True)
        for size in (16, 64):
            (out / f"{name.lower()}{size}.ico").write_bytes(icon_file([render(size, colour, sign)]))


if __name__ == "__main__":
    main()
