// Pictures as a task stores them: the bytes of a BMP file.
#pragma once

#include <windows.h>

#include <string>

// A 24-bit BMP file of one colour.
std::string solidbmp(int width, int height, COLORREF colour);
