#!/usr/bin/env python3
"""Stores an 8-bit bitmap run-length encoded (BI_RLE8):
    rle8.py IN.bmp OUT.bmp

IN is an uncompressed 8-bit BMP with a BITMAPINFOHEADER, rows bottom-up (what
ImageMagick's BMP3 writer makes with -type Palette -compress none). OUT keeps
the picture, its size and its 8 bits per pixel, with only the colours the
picture uses in its colour table. Every row is encoded to exactly the
bitmap's width and ends with an end-of-line (the last with end-of-bitmap), and
no delta codes are used, so that every decoder paints every pixel.
ImageMagick's own RLE writer encodes the row padding as pixels (600 on a row
of 599), which Windows' decoders need not accept.

The encoded stream is decoded again and compared with the input before OUT is
written; any difference is an error.
"""
import struct
import sys

BI_RGB, BI_RLE8 = 0, 1


def fail(path, why):
    sys.exit(f"rle8.py: {path}: {why}")


def readbmp(path):
    with open(path, "rb") as f:
        data = f.read()
    if len(data) < 54 or data[:2] != b"BM":
        fail(path, "not a BMP file")
    offbits = struct.unpack_from("<I", data, 10)[0]
    (size, width, height, planes, bits, compression, _, _, _, used, _) = struct.unpack_from("<IiiHHIIiiII", data, 14)
    if size != 40:
        fail(path, f"header of {size} bytes, not a BITMAPINFOHEADER")
    if bits != 8 or compression != BI_RGB or planes != 1:
        fail(path, f"{bits} bits per pixel, compression {compression}: not an uncompressed 8-bit bitmap")
    if width <= 0 or height <= 0:
        fail(path, f"size {width} x {height}: not a bottom-up bitmap")
    colours = used or 256
    if colours > 256 or 54 + 4 * colours > offbits:
        fail(path, f"colour table of {colours} entries does not fit before the pixels")
    palette = [data[54 + 4 * i:58 + 4 * i] for i in range(colours)]
    stride = (width + 3) & ~3
    if offbits + stride * height > len(data):
        fail(path, "pixels cut short")
    rows = [data[offbits + y * stride:offbits + y * stride + width] for y in range(height)]
    for row in rows:
        if max(row) >= colours:
            fail(path, "a pixel outside the colour table")
    return width, height, palette, rows


def runs(row):
    """The row as (value, length) runs of at most 255 pixels."""
    out = []
    x = 0
    while x < len(row):
        n = 1
        while x + n < len(row) and n < 255 and row[x + n] == row[x]:
            n += 1
        out.append((row[x], n))
        x += n
    return out


def encoderow(row):
    """Encoded runs for repeats, absolute mode for stretches of 3 or more
    single pixels (absolute mode needs at least 3)."""
    out = bytearray()
    pending = []  # single pixels not yet written

    def flush():
        while pending:
            part = pending[:255]
            del pending[:255]
            if len(part) >= 3:
                out.extend((0, len(part)))
                out.extend(part)
                if len(part) & 1:
                    out.append(0)  # absolute runs end on a 16-bit boundary
            else:
                for value in part:
                    out.extend((1, value))

    for value, n in runs(row):
        if n == 1:
            pending.append(value)
            continue
        flush()
        out.extend((n, value))
    flush()
    return out


def decode(stream, width, height):
    """The rows an RLE8 stream paints, or None where it breaks the rules above."""
    rows = []
    row = bytearray()
    p = 0
    while p + 1 < len(stream):
        count, value = stream[p], stream[p + 1]
        p += 2
        if count:
            row.extend([value] * count)
        elif value == 0 or value == 1:
            if len(row) != width:
                return None
            rows.append(bytes(row))
            row = bytearray()
            if value == 1:
                return rows if len(rows) == height and p == len(stream) else None
        elif value == 2:
            return None
        else:
            row.extend(stream[p:p + value])
            p += value + (value & 1)
        if len(row) > width:
            return None
    return None


def main():
    import argparse
    parser = argparse.ArgumentParser(prog="rle8.py", description=__doc__.split("\n")[0],
                                     formatter_class=argparse.RawDescriptionHelpFormatter,
                                     epilog=__doc__.split("\n\n", 1)[1])
    parser.add_argument("source", metavar="IN.bmp", nargs="?")
    parser.add_argument("target", metavar="OUT.bmp", nargs="?")
    args = parser.parse_args()
    if args.target is None:
        parser.error("needs IN.bmp and OUT.bmp")
    source, target = args.source, args.target
    width, height, palette, rows = readbmp(source)

    # Only the colours in use, in their order in the source's table.
    used = sorted(set(b"".join(rows)))
    index = {old: new for new, old in enumerate(used)}
    table = b"".join(palette[old][:3] + b"\0" for old in used)
    rows = [bytes(index[v] for v in row) for row in rows]

    stream = bytearray()
    for y, row in enumerate(rows):
        stream += encoderow(row)
        stream += b"\0\1" if y == height - 1 else b"\0\0"
    if decode(stream, width, height) != rows:
        fail(target, "the encoded rows do not decode to the picture")

    offbits = 14 + 40 + len(table)
    header = struct.pack("<IiiHHIIiiII", 40, width, height, 1, 8, BI_RLE8, len(stream), 0, 0, len(used), 0)
    filehead = b"BM" + struct.pack("<IHHI", offbits + len(stream), 0, 0, offbits)
    with open(target, "wb") as f:
        f.write(filehead + header + table + stream)


if __name__ == "__main__":
    main()
