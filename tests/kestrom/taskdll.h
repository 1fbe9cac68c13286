// A task library loaded by its full path next to the test program, its
// exports bound by name as the uninstaller and the setup runtime bind them.
#pragma once

#include <string>

#include "taskapi.h"
#include "winhandle.h"

template <typename Function>
Function exportas(FARPROC address)
{
    return reinterpret_cast<Function>(reinterpret_cast<void (*)()>(address));
}

struct taskdll {
    explicit taskdll(const char* filename);

    std::string path;
    unique_hmodule module;
    taskentryproc add = nullptr;
    taskentryproc edit = nullptr;
    taskentryproc init = nullptr;
    installproc install = nullptr;
    uninstallproc uninstall = nullptr;
};

// The library every test of this program uses, loaded once.
taskdll& kestrom();
