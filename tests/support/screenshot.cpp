/*
 * Copies a rectangle of the screen into memory as bottom-up 24-bit rows, then either looks up
 * pixels in that copy or writes it out as a BMP file. savewindow has capturescreen fill a
 * screenpicture and puts two headers before the same bytes, so no pixel is converted on the way.
 * inkin asks at for each pixel, which needs bits already filled for the picture's area.
 */
#include "screenshot.h"

#include <algorithm>
#include <cstdio>

bool capturescreen(const RECT& area, screenpicture& picture)
{
    const int width = area.right - area.left, height = area.bottom - area.top;
    if (width <= 0 || height <= 0) return false;
    // Set before stride() is used below, because the row length comes from the area: 5 pixels take
    // 15 bytes, padded to 16.
    picture.area = area;
    HDC screen = GetDC(nullptr);
    HDC memory = CreateCompatibleDC(screen);
    BITMAPINFO info = {};
    info.bmiHeader.biSize = sizeof info.bmiHeader;
    info.bmiHeader.biWidth = width;
    info.bmiHeader.biHeight = height;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 24;
    info.bmiHeader.biCompression = BI_RGB;
    void* bits = nullptr;
    HBITMAP shot = CreateDIBSection(screen, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    bool taken = false;
    if (shot && bits) {
        HGDIOBJ old = SelectObject(memory, shot);
        taken = BitBlt(memory, 0, 0, width, height, screen, area.left, area.top, SRCCOPY | CAPTUREBLT) != FALSE;
        // GDI may still have the copy queued; the flush finishes it before the bits are read
        // through the pointer.
        GdiFlush();
        SelectObject(memory, old);
        const unsigned char* first = static_cast<const unsigned char*>(bits);
        picture.bits.assign(first, first + static_cast<size_t>(picture.stride()) * static_cast<size_t>(height));
    }
    if (shot) DeleteObject(shot);
    DeleteDC(memory);
    ReleaseDC(nullptr, screen);
    return taken;
}

COLORREF screenpicture::at(int x, int y) const
{
    const int height = area.bottom - area.top;
    // With top 100 and height 50, y 100 is row 49 and y 149 is row 0.
    const size_t row = static_cast<size_t>(height - 1 - (y - area.top));
    const unsigned char* px = bits.data() + row * static_cast<size_t>(stride()) + static_cast<size_t>(x - area.left) * 3;
    return RGB(px[2], px[1], px[0]);
}

long inkin(const screenpicture& picture, const RECT& rect)
{
    long ink = 0;
    for (LONG y = std::max(rect.top, picture.area.top); y < std::min(rect.bottom, picture.area.bottom); ++y)
        for (LONG x = std::max(rect.left, picture.area.left); x < std::min(rect.right, picture.area.right); ++x)
            ink += picture.at(x, y) != RGB(255, 255, 255);
    return ink;
}

bool savewindow(HWND window, const std::string& path)
{
    RECT r;
    if (!GetWindowRect(window, &r)) return false;
    screenpicture picture;
    capturescreen(r, picture);  // what could not be read stays black, as before
    if (picture.bits.empty()) return false;
    BITMAPINFOHEADER info = {};
    info.biSize = sizeof info;
    info.biWidth = r.right - r.left;
    info.biHeight = r.bottom - r.top;
    info.biPlanes = 1;
    info.biBitCount = 24;
    info.biCompression = BI_RGB;
    const DWORD size = static_cast<DWORD>(picture.bits.size());
    BITMAPFILEHEADER file = {};
    file.bfType = 0x4D42;  // "BM"
    file.bfOffBits = sizeof file + sizeof info;
    file.bfSize = file.bfOffBits + size;
    bool saved = false;
    if (FILE* f = std::fopen(path.c_str(), "wb")) {
        saved = std::fwrite(&file, sizeof file, 1, f) == 1 && std::fwrite(&info, sizeof info, 1, f) == 1 &&
                std::fwrite(picture.bits.data(), size, 1, f) == 1;
        // Close comes first, so that the file is closed even after a failed write and a failed
        // last flush counts as a failure.
        saved = std::fclose(f) == 0 && saved;
    }
    return saved;
}
