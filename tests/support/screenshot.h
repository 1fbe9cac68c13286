// What the screen shows of a window, saved as a 24-bit BMP file: the
// uninstaller's wizard pages and the authoring controls in their host.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

bool savewindow(HWND window, const std::string& path);

// What the screen shows in a rectangle (screen coordinates), as 24-bit rows
// bottom-up, each padded to four bytes: the pixel data of a BMP file.
struct screenpicture {
    RECT area = {};
    std::vector<unsigned char> bits;
    int stride() const { return ((area.right - area.left) * 3 + 3) & ~3; }
    // The colour at a screen point inside the area.
    COLORREF at(int x, int y) const;
};
bool capturescreen(const RECT& area, screenpicture& picture);
// Pixels of the rectangle (screen coordinates) that are not white: the ink
// of the texts written on a white page.
long inkin(const screenpicture& picture, const RECT& rect);
