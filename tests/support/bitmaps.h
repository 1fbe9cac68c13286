// Pictures as a task stores them: the bytes of a BMP file.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

// A 24-bit BMP file of one colour.
std::string solidbmp(int width, int height, COLORREF colour);
// The same with a frame of border pixels in another colour.
std::string framedbmp(int width, int height, COLORREF fill, COLORREF frame, int border);

// The pixels of a bitmap (a DIB section or a screen-compatible bitmap) read
// back as 32-bit BGRA, top-down; none when it cannot be read.
struct bitmappixels {
    LONG width = 0, height = 0;
    std::vector<DWORD> bgra;
    COLORREF at(LONG x, LONG y) const;
    BYTE alpha(LONG x, LONG y) const;
};
bitmappixels readpixels(HBITMAP bitmap);
