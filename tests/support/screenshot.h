// What the screen shows of a window, saved as a 24-bit BMP file: the
// uninstaller's wizard pages and the authoring controls in their host.
#pragma once

#include <windows.h>

#include <string>

bool savewindow(HWND window, const std::string& path);
