// Pictures as a task stores them: the bytes of a BMP file.
#pragma once

#include <windows.h>

#include <string>

// A 24-bit BMP file of one colour.
std::string solidbmp(int width, int height, COLORREF colour);
// The same with a frame of border pixels in another colour.
std::string framedbmp(int width, int height, COLORREF fill, COLORREF frame, int border);
