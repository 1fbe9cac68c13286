#!/usr/bin/env python3
"""The artwork stored in a built uninstall.exe, read with pefile (not with
Windows' own loader):
    artwork_check.py UNINSTALL.EXE ARTDIR

- bitmaps 106 (172 x 372) and 107 (599 x 88): 8 bits per pixel, BI_RLE8,
  every row painted to exactly its width, and decoded the picture of
  ARTDIR/watermark-plain.bmp and banner-plain.bmp (the same art uncompressed);
- icon group 101: images of 256, 48, 32 and 16 pixels at 32 bits per pixel,
  256 and 48 stored as PNG, 32 and 16 as DIBs.
Prints each fault and exits 1 if there is any.
"""
import os
import struct
import sys

import pefile

RT_BITMAP, RT_ICON, RT_GROUP_ICON = 2, 3, 14
BI_RLE8 = 1
faults = []


def fault(text):
    faults.append(text)
    print("FAIL:", text)


def resources(pe, kind):
    """{id: bytes} of one resource type (first language of each)."""
    found = {}
    for entry in pe.DIRECTORY_ENTRY_RESOURCE.entries:
        if entry.id != kind:
            continue
        for name in entry.directory.entries:
            leaf = name.directory.entries[0].data.struct
            found[name.id] = pe.get_data(leaf.OffsetToData, leaf.Size)
    return found


def colours(table, count):
    return [table[4 * i:4 * i + 3] for i in range(count)]


def plainpicture(path):
    """Rows (bottom-up) of an uncompressed 8-bit BMP file as colour triples."""
    data = open(path, "rb").read()
    offbits = struct.unpack_from("<I", data, 10)[0]
    _, width, height, _, bits, compression, _, _, _, used, _ = struct.unpack_from("<IiiHHIIiiII", data, 14)
    assert bits == 8 and compression == 0, f"{path} is not an uncompressed 8-bit bitmap"
    palette = colours(data[54:], used or 256)
    stride = (width + 3) & ~3
    return width, height, [[palette[v] for v in data[offbits + y * stride:offbits + y * stride + width]]
                           for y in range(height)]


def decoderle8(stream, width, height, what):
    """Paints the stream onto a width x height canvas by the BI_RLE8 rules;
    a pixel the stream leaves unpainted stays None. Faults for pixels beyond
    a row's end, deltas, and a stream without end-of-bitmap."""
    canvas = [[None] * width for _ in range(height)]
    x = y = p = 0
    while p + 1 < len(stream):
        count, value = stream[p], stream[p + 1]
        p += 2
        if count == 0 and value == 0:
            x, y = 0, y + 1
            continue
        if count == 0 and value == 1:
            if p != len(stream):
                fault(f"{what}: {len(stream) - p} bytes after end-of-bitmap")
            return canvas
        if count == 0 and value == 2:
            fault(f"{what}: a delta at row {y}: pixels it skips are left to the decoder")
            x, y = x + stream[p], y + stream[p + 1]
            p += 2
            continue
        pixels = [value] * count if count else list(stream[p:p + value])
        if not count:
            p += value + (value & 1)
        if y >= height or x + len(pixels) > width:
            fault(f"{what}: row {y} runs to pixel {x + len(pixels)}, past the width {width}")
            return canvas
        canvas[y][x:x + len(pixels)] = pixels
        x += len(pixels)
    fault(f"{what}: no end-of-bitmap")
    return canvas


def checkbitmap(data, id, width, height, plain):
    what = f"bitmap {id}"
    before = len(faults)
    size, w, h, planes, bits, compression, image, _, _, used, _ = struct.unpack_from("<IiiHHIIiiII", data, 0)
    if (size, w, h, planes, bits, compression) != (40, width, height, 1, 8, BI_RLE8):
        fault(f"{what}: header {size}, {w} x {h}, {planes} plane(s), {bits} bits, compression {compression};"
              f" expected 40, {width} x {height}, 1, 8 bits, BI_RLE8 ({BI_RLE8})")
        return
    count = used or 256
    if not 1 <= count <= 256 or 40 + 4 * count + image != len(data):
        fault(f"{what}: {count} colours and {image} bytes of pixels do not make its {len(data)} bytes")
        return
    palette = colours(data[40:], count)
    canvas = decoderle8(data[40 + 4 * count:], width, height, what)
    if len(faults) > before:
        return
    pw, ph, rows = plainpicture(plain)
    if (pw, ph) != (width, height):
        fault(f"{plain} is {pw} x {ph}")
        return
    unpainted = sum(v is None for row in canvas for v in row)
    if unpainted:
        fault(f"{what}: {unpainted} pixels left unpainted")
    outside = sum(v is not None and v >= count for row in canvas for v in row)
    if outside:
        fault(f"{what}: {outside} pixels outside its {count} colours")
        return
    differ = sum(v is not None and palette[v] != want
                 for row, plainrow in zip(canvas, rows) for v, want in zip(row, plainrow))
    if differ:
        fault(f"{what}: {differ} pixels unlike {os.path.basename(plain)}")
    if len(faults) == before:
        print(f"{what}: {width} x {height}, 8 bits, BI_RLE8, {count} colours, {len(data)} bytes")


def checkicon(group, images):
    count = struct.unpack_from("<H", group, 4)[0]
    entries = [struct.unpack_from("<BBBBHHIH", group, 6 + 14 * i) for i in range(count)]
    sizes = [e[0] or 256 for e in entries]
    if sizes != [256, 48, 32, 16]:
        fault(f"icon 101: images of {sizes} pixels, expected 256, 48, 32, 16")
    for width, height, _, _, _, bits, length, id in entries:
        side = width or 256
        what = f"icon 101's {side}-pixel image (icon {id})"
        data = images.get(id)
        if data is None or len(data) != length:
            fault(f"{what}: missing or not {length} bytes")
            continue
        if bits != 32:
            fault(f"{what}: {bits} bits per pixel in the group")
        if side >= 48:
            if data[:8] != b"\x89PNG\r\n\x1a\n" or data[12:16] != b"IHDR":
                fault(f"{what}: not stored as PNG")
                continue
            w, h, depth, kind = struct.unpack_from(">IIBB", data, 16)
            if (w, h, depth, kind) != (side, side, 8, 6):
                fault(f"{what}: PNG of {w} x {h}, depth {depth}, colour type {kind}; expected 8-bit RGBA")
            print(f"{what}: PNG, {len(data)} bytes")
        else:
            size, w, h, _, dibbits = struct.unpack_from("<IiiHH", data, 0)
            if (size, w, h, dibbits) != (40, side, 2 * side, 32):
                fault(f"{what}: DIB {size}, {w} x {h}, {dibbits} bits; expected a 32-bit {side} x {side} DIB")
            print(f"{what}: DIB, {len(data)} bytes")


def main():
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    program, artdir = sys.argv[1], sys.argv[2]
    pe = pefile.PE(program)
    bitmaps = resources(pe, RT_BITMAP)
    for id, width, height, plain in ((106, 172, 372, "watermark-plain.bmp"), (107, 599, 88, "banner-plain.bmp")):
        if id not in bitmaps:
            fault(f"bitmap {id} missing")
        else:
            checkbitmap(bitmaps[id], id, width, height, os.path.join(artdir, plain))
    groups = resources(pe, RT_GROUP_ICON)
    if 101 not in groups:
        fault("icon group 101 missing")
    else:
        checkicon(groups[101], resources(pe, RT_ICON))
    sys.exit(1 if faults else 0)


if __name__ == "__main__":
    main()
