// The Harrowby.dll built beside the tests, loaded once by its full path, with
// its exports bound by name.
#pragma once

#include <windows.h>

#include <string>

#include "taskapi.h"

struct harrowbylibrary {
    std::string folder = moduledir();  // with its trailing backslash
    HMODULE module = LoadLibraryA((folder + "Harrowby.dll").c_str());
    taskentryproc add = bind<taskentryproc>("Add");
    taskentryproc edit = bind<taskentryproc>("Edit");
    taskentryproc init = bind<taskentryproc>("Init");
    installproc install = bind<installproc>("Install");
    uninstallproc uninstall = bind<uninstallproc>("Uninstall");

    template <typename T>
    T bind(const char* name) const
    {
        return module ? reinterpret_cast<T>(reinterpret_cast<void*>(GetProcAddress(module, name))) : nullptr;
    }

    // RCDATA 105 as the library carries it.
    std::string programresource() const
    {
        HRSRC found = FindResourceA(module, MAKEINTRESOURCEA(105), MAKEINTRESOURCEA(10));
        if (!found) return {};
        const char* bytes = static_cast<const char*>(LockResource(LoadResource(module, found)));
        return bytes ? std::string(bytes, SizeofResource(module, found)) : std::string();
    }

    static std::string moduledir()
    {
        char path[MAX_PATH];
        DWORD n = GetModuleFileNameA(nullptr, path, MAX_PATH);
        std::string s(path, n);
        return s.substr(0, s.find_last_of('\\') + 1);
    }
};

inline const harrowbylibrary& harrowby()
{
    static const harrowbylibrary loaded;
    return loaded;
}
