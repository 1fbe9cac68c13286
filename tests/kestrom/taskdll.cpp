/*
 * Binds a task library beside the test program; kestrom() loads it on first use and then shares
 * it.
 */
#include "taskdll.h"

taskdll::taskdll(const char* filename)
{
    char program[MAX_PATH] = "";
    GetModuleFileNameA(nullptr, program, sizeof program);
    path = program;
    // Without a separator, npos + 1 wraps to 0 and the bare filename remains.
    path = path.substr(0, path.find_last_of("\\/") + 1) + filename;
    module.reset(LoadLibraryExA(path.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH));
    // A failed load leaves the entry pointers null.
    if (!module) return;
    add = exportas<taskentryproc>(GetProcAddress(module.get(), "Add"));
    edit = exportas<taskentryproc>(GetProcAddress(module.get(), "Edit"));
    init = exportas<taskentryproc>(GetProcAddress(module.get(), "Init"));
    install = exportas<installproc>(GetProcAddress(module.get(), "Install"));
    uninstall = exportas<uninstallproc>(GetProcAddress(module.get(), "Uninstall"));
}

taskdll& kestrom()
{
    static taskdll library("Kestrom.dll");
    return library;
}
