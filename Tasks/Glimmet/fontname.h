// The registry value name of a font file: its PostScript name and the kind
// of its outlines, read from the file's "name" table.
#pragma once

#include "ownedtext.h"

constexpr size_t fontnamesize = 1024;  // a value name, suffix included, holds at most 1023 characters

// "Name (TrueType)" or "Name (OpenType)", or empty for a file that is not a
// single TrueType or OpenType font, whose name cannot be read from it, or
// whose value name would not fit.
// Every offset and length is checked against the bytes: a cut or damaged
// file gives no name, and so does a lack of memory.
ownedtext fontvaluename(const ownedtext& file);
