// A task library loaded by its full path, with the current folder out of the
// search for it and its dependencies, its exports bound by name with their
// fixed signatures, and freed by its owner. The uninstaller, the setup
// stand-in, the tests and the authoring side load task libraries through it.
#pragma once

#include <windows.h>

#include "taskapi.h"
#include "winhandle.h"

// Where a library's own imports are looked for besides the system folder.
enum class dependencies {
    libraryfolder,  // the library's own folder first (libraries of the build, the authoring side)
    systemonly,     // the system folder alone (a library written out from bytes)
};

class tasklibrary {
public:
    tasklibrary() = default;
    explicit tasklibrary(const char* path) { load(path); }

    // False for a path that is not absolute, or a library that does not load
    // (GetLastError tells why). An export that is missing stays null.
    bool load(const char* path, dependencies from = dependencies::libraryfolder);
    void free();
    // Gives up ownership: the module stays loaded for good (a library whose
    // windows outlive the caller's use of it).
    HMODULE release();

    explicit operator bool() const { return static_cast<bool>(module_); }
    HMODULE module() const { return module_.get(); }

    // Any export by name, as the signature the caller expects.
    template <typename Function>
    Function bind(const char* name) const
    {
        return module_ ? reinterpret_cast<Function>(reinterpret_cast<void (*)()>(GetProcAddress(module_.get(), name)))
                       : nullptr;
    }

    taskentryproc add = nullptr;
    taskentryproc edit = nullptr;
    taskentryproc init = nullptr;
    installproc install = nullptr;
    uninstallproc uninstall = nullptr;

private:
    unique_hmodule module_;
};
