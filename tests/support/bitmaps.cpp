#include "bitmaps.h"

std::string framedbmp(int width, int height, COLORREF fill, COLORREF frame, int border)
{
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
