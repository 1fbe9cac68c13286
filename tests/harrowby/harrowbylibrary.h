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
    return resourcebytes(harrowby().module(), RT_RCDATA, 105);
}
