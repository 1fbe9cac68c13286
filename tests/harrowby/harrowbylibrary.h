// The Harrowby.dll built beside the tests, loaded once by its full path, with
// its exports bound by name.
#pragma once

#include <windows.h>

#include <string>

#include "taskloader.h"

inline const builtlibrary& harrowby()
{
    return builttask("Harrowby.dll");
}

// RCDATA 105 as the library carries it.
inline std::string programresource()
{
    HMODULE module = harrowby().module();
    HRSRC found = FindResourceA(module, MAKEINTRESOURCEA(105), MAKEINTRESOURCEA(10));
    if (!found) return {};
    const char* bytes = static_cast<const char*>(LockResource(LoadResource(module, found)));
    return bytes ? std::string(bytes, SizeofResource(module, found)) : std::string();
}
