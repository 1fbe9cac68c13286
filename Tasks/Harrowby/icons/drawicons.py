#!/usr/bin/env python3
"""Draws the task's two icons (32 bits per pixel with alpha, both
PNG-compressed: this library also carries the uninstaller, and the small
icon's 740 bytes saved keep it within its size) as .ico files.

    drawicons.py OUTDIR   ->  OUTDIR/uninstall16.ico, OUTDIR/uninstall64.ico

The picture: an open carton with a red "remove" badge in its lower right
corner. Shapes are described in unit coordinates and supersampled, so both
sizes come from one drawing.
"""
import math
import sys
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[3] / "scripts"))
from icofile import icon_file  # noqa: E402

SAMPLES = 4  # per axis, per pixel


def inside_polygon(x, y, points):
    hit = False
    j = len(points) - 1
    for i, (xi, yi) in enumerate(points):
        xj, yj = points[j]
        if (yi > y) != (yj > y) and x < (xj - xi) * (y - yi) / (yj - yi) + xi:
            hit = not hit
        j = i
    return hit


# Layers, back to front: (test(x, y) -> bool, (r, g, b)).
CARTON_SIDE = [(0.08, 0.34), (0.50, 0.46), (0.50, 0.94), (0.08, 0.80)]
CARTON_FRONT = [(0.50, 0.46), (0.92, 0.34), (0.92, 0.80), (0.50, 0.94)]
FLAP_LEFT = [(0.08, 0.34), (0.50, 0.46), (0.34, 0.60), (0.00, 0.46)]
FLAP_RIGHT = [(0.50, 0.46), (0.92, 0.34), (1.00, 0.46), (0.66, 0.60)]
INSIDE = [(0.08, 0.34), (0.50, 0.22), (0.92, 0.34), (0.50, 0.46)]
BADGE = (0.72, 0.72, 0.27)  # centre x, centre y, radius

LAYERS = [
    (lambda x, y: inside_polygon(x, y, INSIDE), (96, 64, 32)),
    (lambda x, y: inside_polygon(x, y, CARTON_SIDE), (196, 146, 84)),
    (lambda x, y: inside_polygon(x, y, CARTON_FRONT), (226, 178, 110)),
    (lambda x, y: inside_polygon(x, y, FLAP_LEFT), (214, 164, 98)),
    (lambda x, y: inside_polygon(x, y, FLAP_RIGHT), (238, 194, 128)),
    (lambda x, y: math.hypot(x - BADGE[0], y - BADGE[1]) <= BADGE[2], (204, 32, 32)),
    (lambda x, y: math.hypot(x - BADGE[0], y - BADGE[1]) <= BADGE[2] - 0.045
        and not (abs(y - BADGE[1]) < 0.055 and abs(x - BADGE[0]) < 0.15), (232, 56, 48)),
    (lambda x, y: abs(y - BADGE[1]) < 0.055 and abs(x - BADGE[0]) < 0.15, (255, 255, 255)),
]


def render(size):
    """Rows top to bottom of (b, g, r, a) pixels."""
    rows = []
    for py in range(size):
        row = []
        for px in range(size):
            r = g = b = a = 0.0
            for sy in range(SAMPLES):
                for sx in range(SAMPLES):
                    x = (px + (sx + 0.5) / SAMPLES) / size
                    y = (py + (sy + 0.5) / SAMPLES) / size
                    colour = None
                    for test, rgb in LAYERS:
                        if test(x, y):
                            colour = rgb
                    if colour:
                        r += colour[0]
                        g += colour[1]
                        b += colour[2]
                        a += 255
            n = SAMPLES * SAMPLES
            alpha = a / n
            if alpha > 0:
                # Premultiplied sums back to straight colour.
                k = 255 / a
                row.append((round(b * k), round(g * k), round(r * k), round(alpha)))
            else:
                row.append((0, 0, 0, 0))
        rows.append(row)
    return rows


def main():
    out = Path(sys.argv[1])
    out.mkdir(parents=True, exist_ok=True)
    for size in (16, 64):
        (out / f"uninstall{size}.ico").write_bytes(icon_file([render(size)], png_from=16))


if __name__ == "__main__":
    main()
