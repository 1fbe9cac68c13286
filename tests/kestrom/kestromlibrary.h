// Kestrom.dll of the build, loaded once by its full path.
#pragma once

#include "taskloader.h"

inline const builtlibrary& kestrom()
{
    return builttask("Kestrom.dll");
}
