// A task library of the build, loaded by its full path beside the test
// program through the same type the uninstaller and the setup stand-in use.
#pragma once

#include <string>

#include "tasklibrary.h"

struct builtlibrary : tasklibrary {
    std::string path;
    explicit builtlibrary(const std::string& filename);
};

// Loaded once per test program and kept for its whole run; safe to ask from
// several threads at once.
const builtlibrary& builttask(const std::string& filename);

// The bytes of a module's resource; empty when it has none of that type and id.
std::string resourcebytes(HMODULE module, LPCSTR type, int id);
