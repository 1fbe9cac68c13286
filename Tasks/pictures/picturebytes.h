// A picture as the project stores it: the bytes of a whole BMP file, made
// from a bitmap handle and turned back into one.
#pragma once

#include <windows.h>

#include <cstdint>

#include "ownedtext.h"

// The BMP file of the bitmap, uncompressed, rows bottom-up, with the colour
// table its depth calls for; empty when the bitmap cannot be read (or there
// is no memory for it).
ownedtext picturebytes(HBITMAP bitmap);
// A device-compatible bitmap made from stored BMP bytes, or null. The bytes
// pass through a temporary file of this call's own, removed on every path.
HBITMAP picturebitmap(const void* bytes, uint32_t length);
// A device-compatible bitmap loaded from a BMP file, or null.
HBITMAP loadbitmapfile(const char* path);
