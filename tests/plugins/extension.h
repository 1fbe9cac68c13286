// One extension loaded into the runtime stand-in, from the folder of the
// test program.
#pragma once

#include <windows.h>

#include <string>

#include "rbruntime.h"

std::string besideprogram(const char* filename);
// The runtime of this test program with the extension loaded into it once.
rbhost::runtime& extension(const char* filename);
// Fails the running test with each fault the stand-in caught since the last
// look (a write past instance data, an object it never gave out, resources
// left once every object is gone).
void expectnofaults(rbhost::runtime& rt);

// Saves what the screen shows of a window as a 24-bit BMP file in the
// folder the build names for screenshots; false when it cannot.
bool saveshot(HWND window, const std::string& name);
