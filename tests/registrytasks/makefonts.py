#!/usr/bin/env python3
"""Writes the font files of the font task's tests into OUTDIR:
sans.ttf (TrueType), cff.otf (CFF OpenType), twonames.ttf (a second "name"
table), longrecord.ttf (a name record longer than any buffer), cut.ttf (the
file cut inside its "name" table), long1011.ttf, long1012.ttf and
long1013.ttf (PostScript names around the value name's limit). Each PostScript name comes first as a
UTF-16 (Unicode platform) record, then as a Macintosh record."""
import struct
import sys
from pathlib import Path

from fontTools.fontBuilder import FontBuilder
from fontTools.pens.t2CharStringPen import T2CharStringPen
from fontTools.pens.ttGlyphPen import TTGlyphPen


def names(fb, psname):
    fb.setupNameTable({"familyName": psname, "styleName": "Regular", "psName": psname},
                      windows=False, mac=True)
    table = fb.font["name"]
    table.setName(psname, 6, 0, 3, 0)  # Unicode platform, UTF-16: sorts before the Macintosh record


def square(pen):
    pen.moveTo((100, 0)); pen.lineTo((100, 700)); pen.lineTo((500, 700)); pen.lineTo((500, 0)); pen.closePath()


def truetype(psname):
    fb = FontBuilder(1000, isTTF=True)
    fb.setupGlyphOrder([".notdef", "A"])
    fb.setupCharacterMap({0x41: "A"})
    glyphs = {}
    for g in (".notdef", "A"):
        pen = TTGlyphPen(None)
        square(pen)
        glyphs[g] = pen.glyph()
    fb.setupGlyf(glyphs)
    fb.setupHorizontalMetrics({g: (600, 100) for g in glyphs})
    fb.setupHorizontalHeader(ascent=800, descent=-200)
    names(fb, psname)
    fb.setupOS2()
    fb.setupPost()
    return fb


def cff(psname):
    fb = FontBuilder(1000, isTTF=False)
    fb.setupGlyphOrder([".notdef", "A"])
    fb.setupCharacterMap({0x41: "A"})
    strings = {}
    for g in (".notdef", "A"):
        pen = T2CharStringPen(600, None)
        square(pen)
        strings[g] = pen.getCharString()
    fb.setupCFF(psname, {"FullName": psname}, strings, {})
    fb.setupHorizontalMetrics({g: (600, 100) for g in strings})
    fb.setupHorizontalHeader(ascent=800, descent=-200)
    names(fb, psname)
    fb.setupOS2()
    fb.setupPost()
    return fb


def tables(data):
    count = struct.unpack(">H", data[4:6])[0]
    for i in range(count):
        record = 12 + 16 * i
        tag, _, offset, length = struct.unpack(">4sIII", data[record:record + 16])
        yield record, tag, offset, length


def main():
    out = Path(sys.argv[1])
    out.mkdir(parents=True, exist_ok=True)
    truetype("GlimmetTestSans").save(out / "sans.ttf")
    # PostScript names around the value name's limit of 1023 characters with
    # " (TrueType)": 1022, 1023 and 1024, in a Macintosh record alone (a
    # UTF-16 one would be longer than any record the task reads).
    for length in (1011, 1012, 1013):
        fb = truetype("L" * length)
        fb.font["name"].removeNames(nameID=6, platformID=0)
        fb.save(out / f"long{length}.ttf")
    cff("GlimmetTestCFF").save(out / "cff.otf")

    # A second "name" table: a copy of the first under a tag that sorts after
    # it, with another name, renamed to "name" in the table directory.
    fb = truetype("GlimmetFirst")
    second = truetype("GlimmetSecond").font["name"].compile(fb.font)
    from fontTools.ttLib.tables.DefaultTable import DefaultTable
    extra = DefaultTable("zzzz")
    extra.data = second
    fb.font["zzzz"] = extra
    fb.save(out / "twonames.ttf")
    data = bytearray((out / "twonames.ttf").read_bytes())
    for record, tag, _, _ in tables(data):
        if tag == b"zzzz":
            data[record:record + 4] = b"name"
    (out / "twonames.ttf").write_bytes(bytes(data))

    data = bytearray((out / "sans.ttf").read_bytes())
    for _, tag, offset, length in tables(data):
        if tag == b"name":
            count = struct.unpack(">H", data[offset + 2:offset + 4])[0]
            for i in range(count):
                rec = offset + 6 + 12 * i
                if struct.unpack(">H", data[rec + 6:rec + 8])[0] == 6:
                    data[rec + 8:rec + 10] = struct.pack(">H", 0xFFF0)
            (out / "longrecord.ttf").write_bytes(bytes(data))
            (out / "cut.ttf").write_bytes((out / "sans.ttf").read_bytes()[:offset + 10])


if __name__ == "__main__":
    main()
