#include "bitmaps.h"

std::string solidbmp(int width, int height, COLORREF colour)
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
    std::string line(row, '\0');
    for (int x = 0; x < width; ++x) {
        line[x * 3] = static_cast<char>(GetBValue(colour));
        line[x * 3 + 1] = static_cast<char>(GetGValue(colour));
        line[x * 3 + 2] = static_cast<char>(GetRValue(colour));
    }
    for (int y = 0; y < height; ++y) out += line;
    return out;
}
