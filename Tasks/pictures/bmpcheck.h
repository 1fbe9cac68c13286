// What a stored picture must be before the system's loader sees it: the
// bytes come from a project or an uninstall manifest, which anybody may have
// made. Plain bytes, so that the fuzz target reads the same code as the tasks.
#pragma once

#include <cstddef>

// Whether the bytes are a BMP file whose parts all lie inside them: the file
// header, an info header of a size BMP files use, its colour table and, when
// uncompressed, every row of pixels. A run-length coded picture is taken
// only up to a size whose bitmap a host can hold, as its few bytes may stand
// for any number of pixels.
bool storedpictureok(const unsigned char* bytes, size_t length);
