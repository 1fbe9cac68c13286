#!/usr/bin/env python3
"""Writes .ico files of 32-bit pixels with alpha, as the icon generators of the
tasks draw them, and re-encodes committed ones:

    icofile.py FILE.ico...   rewrites every image of 48 pixels or more as PNG

Images of 48 pixels and more are stored PNG-compressed, which LoadImage reads
since Windows Vista (a 64 x 64 image shrinks from 16 KB of raw pixels to a
fraction of that); smaller ones stay device-independent bitmaps with their
AND mask, as every reader of icons knows them. The pixels are the same either way.
"""
import struct
import sys
import zlib
from pathlib import Path

PNG_FROM = 48  # pixels


def _chunk(kind, data):
    return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))


def _filtered(rows, mode):
    """PNG scanlines of RGBA rows with one filter type per line (mode 0-4) or,
    with mode None, the type with the smallest sum of magnitudes per line."""
    out = bytearray()
    prev = bytes(len(rows[0]))
    for line in rows:
        candidates = []
        for kind in ((mode,) if mode is not None else range(5)):
            f = bytearray(len(line))
            for i, x in enumerate(line):
                a = line[i - 4] if i >= 4 else 0
                b = prev[i]
                c = prev[i - 4] if i >= 4 else 0
                if kind == 0:
                    p = 0
                elif kind == 1:
                    p = a
                elif kind == 2:
                    p = b
                elif kind == 3:
                    p = (a + b) // 2
                else:
                    pa, pb, pc = abs(b - c), abs(a - c), abs(a + b - 2 * c)
                    p = a if pa <= pb and pa <= pc else (b if pb <= pc else c)
                f[i] = (x - p) & 0xFF
            candidates.append((sum(v if v < 128 else 256 - v for v in f), kind, f))
        _, kind, f = min(candidates)
        out.append(kind)
        out += f
        prev = line
    return bytes(out)


def png(rows):
    """PNG of rows top to bottom of (b, g, r, a) pixels, the smallest of the
    usual filter choices."""
    size_y, size_x = len(rows), len(rows[0])
    rgba = [bytes(c for (b, g, r, a) in row for c in (r, g, b, a)) for row in rows]
    data = min((zlib.compress(_filtered(rgba, mode), 9) for mode in (None, 0, 1, 2, 3, 4)), key=len)
    header = struct.pack(">IIBBBBB", size_x, size_y, 8, 6, 0, 0, 0)
    return b"\x89PNG\r\n\x1a\n" + _chunk(b"IHDR", header) + _chunk(b"IDAT", data) + _chunk(b"IEND", b"")


def dib(rows):
    """Icon image as a bitmap: header of double height, pixels bottom-up, AND mask."""
    size = len(rows)
    header = struct.pack("<IiiHHIIiiII", 40, size, size * 2, 1, 32, 0, 0, 0, 0, 0, 0)
    pixels = b"".join(bytes(p) for row in reversed(rows) for p in row)
    stride = ((size + 31) // 32) * 4
    mask = bytearray()
    for row in reversed(rows):
        bits = bytearray(stride)
        for x, p in enumerate(row):
            if p[3] == 0:
                bits[x // 8] |= 0x80 >> (x % 8)
        mask += bits
    return header + pixels + bytes(mask)


def image(rows, png_from=PNG_FROM):
    return png(rows) if len(rows) >= png_from else dib(rows)


def _pack(entries):
    """An .ico of (size, encoded image) entries."""
    directory = struct.pack("<HHH", 0, 1, len(entries))
    offset = 6 + 16 * len(entries)
    for size, blob in entries:
        directory += struct.pack("<BBBBHHII", size % 256, size % 256, 0, 0, 1, 32, len(blob), offset)
        offset += len(blob)
    return directory + b"".join(blob for _, blob in entries)


def icon_file(images, png_from=PNG_FROM):
    """An .ico of the given images, each rows top to bottom of (b, g, r, a);
    those of png_from pixels or more PNG-compressed."""
    return _pack([(len(rows), image(rows, png_from)) for rows in images])


def read_rows(blob):
    """Rows top to bottom of (b, g, r, a) from a 32-bit bitmap icon image."""
    size, _, planes, bits = struct.unpack_from("<iiHH", blob, 4)
    if bits != 32 or planes != 1:
        raise ValueError(f"{bits}-bit image: only 32-bit images are re-encoded")
    start = struct.unpack_from("<I", blob, 0)[0]
    stride = size * 4
    rows = [[tuple(blob[start + y * stride + 4 * x:start + y * stride + 4 * x + 4]) for x in range(size)]
            for y in range(size)]
    return list(reversed(rows))


def reencode(path):
    data = path.read_bytes()
    count = struct.unpack_from("<H", data, 4)[0]
    entries = []
    for i in range(count):
        width, _, _, _, _, _, length, offset = struct.unpack_from("<BBBBHHII", data, 6 + 16 * i)
        size = width or 256
        blob = data[offset:offset + length]
        if size >= PNG_FROM and not blob.startswith(b"\x89PNG"):
            blob = png(read_rows(blob))
        entries.append((size, blob))
    path.write_bytes(_pack(entries))


def main():
    import argparse
    parser = argparse.ArgumentParser(prog="icofile.py", description=__doc__.split("\n\n")[0],
                                     formatter_class=argparse.RawDescriptionHelpFormatter,
                                     epilog=__doc__.split("\n\n", 1)[1])
    parser.add_argument("files", metavar="FILE.ico", nargs="*", help="icons to rewrite in place")
    args = parser.parse_args()
    if not args.files:
        parser.error("needs one FILE.ico or more")
    for name in args.files:
        if not Path(name).is_file():
            parser.exit(1, "icofile.py: %s: no such file\n" % name)
        reencode(Path(name))


if __name__ == "__main__":
    main()
