/*
 * Builds 24-bit BMP files in memory and reads the pixels of GDI bitmaps back for comparison. A
 * solid picture is a framed one whose border is 0 wide. Reading converts whatever format the
 * bitmap has into 32-bit rows from the top down, which the pixel lookups then index directly.
 */
#include "bitmaps.h"

std::string framedbmp(int width, int height, COLORREF fill, COLORREF frame, int border)
{
    // BMP rows are padded to a multiple of four bytes. A width of 3 gives (72 + 31) / 32 = 3 whole
    // words, so 12 bytes for 9 bytes of colour.
    const DWORD row = ((static_cast<DWORD>(width) * 24 + 31) / 32) * 4;
    BITMAPFILEHEADER file = {0x4D42, 14 + 40 + row * height, 0, 0, 14 + 40};
    BITMAPINFOHEADER info = {};
    info.biSize = 40;
    info.biWidth = width;
    info.biHeight = height;
    info.biPlanes = 1;
    info.biBitCount = 24;
    std::string out(reinterpret_cast<const char*>(&file), 14);
    out.append(reinterpret_cast<const char*>(&info), sizeof info);
    // A positive biHeight means the first row written is the bottom one. The frame is equally wide
    // on all sides, so the order does not show.
    for (int y = 0; y < height; ++y) {
        std::string line(row, '\0');
        for (int x = 0; x < width; ++x) {
            const bool edge = x < border || y < border || x >= width - border || y >= height - border;
            const COLORREF colour = edge ? frame : fill;
            line[x * 3] = static_cast<char>(GetBValue(colour));
            line[x * 3 + 1] = static_cast<char>(GetGValue(colour));
            line[x * 3 + 2] = static_cast<char>(GetRValue(colour));
        }
        out += line;
    }
    return out;
}

std::string solidbmp(int width, int height, COLORREF colour)
{
    return framedbmp(width, height, colour, colour, 0);
}

// Returns an empty result, with width and height 0, for a null handle or a failed or partial read;
// at() then answers CLR_INVALID for every position.
bitmappixels readpixels(HBITMAP bitmap)
{
    bitmappixels out;
    BITMAP info = {};
    if (!bitmap || !GetObjectA(bitmap, sizeof info, &info) || info.bmWidth <= 0 || info.bmHeight == 0) return out;
    const LONG height = info.bmHeight < 0 ? -info.bmHeight : info.bmHeight;
    BITMAPINFO format = {};
    format.bmiHeader.biSize = sizeof format.bmiHeader;
    format.bmiHeader.biWidth = info.bmWidth;
    format.bmiHeader.biHeight = -height;  // top-down
    format.bmiHeader.biPlanes = 1;
    format.bmiHeader.biBitCount = 32;
    format.bmiHeader.biCompression = BI_RGB;
    std::vector<DWORD> bits(static_cast<size_t>(info.bmWidth) * static_cast<size_t>(height));
    HDC screen = GetDC(nullptr);
    const int rows = GetDIBits(screen, bitmap, 0, static_cast<UINT>(height), bits.data(), &format, DIB_RGB_COLORS);
    ReleaseDC(nullptr, screen);
    if (rows != height) return out;
    out.width = info.bmWidth;
    out.height = height;
    out.bgra = std::move(bits);
    return out;
}

COLORREF bitmappixels::at(LONG x, LONG y) const
{
    if (x < 0 || y < 0 || x >= width || y >= height) return CLR_INVALID;
    const DWORD px = bgra[static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(x)];
    // The stored value has red in bits 16 to 23, while a COLORREF has it in the lowest byte:
    // 0x00FF8000 becomes RGB(255, 128, 0).
    return RGB((px >> 16) & 0xFF, (px >> 8) & 0xFF, px & 0xFF);
}

BYTE bitmappixels::alpha(LONG x, LONG y) const
{
    if (x < 0 || y < 0 || x >= width || y >= height) return 0;
    return static_cast<BYTE>(bgra[static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(x)] >> 24);
}
