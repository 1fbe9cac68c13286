#include "tasklibrary.h"

#include "vocabulary.h"

#ifndef LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR
#define LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR 0x00000100
#define LOAD_LIBRARY_SEARCH_SYSTEM32 0x00000800
#endif

bool tasklibrary::load(const char* path, dependencies from)
{
    free();
    if (!isfullpath(path)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return false;
    }
    // Never the current folder, which may belong to whoever started an
    // elevated program. A full path is loaded as it is whatever the flags say;
    // they choose where its imports come from.
    const DWORD search = from == dependencies::systemonly
                             ? LOAD_LIBRARY_SEARCH_SYSTEM32
                             : LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR | LOAD_LIBRARY_SEARCH_SYSTEM32;
    HMODULE module = LoadLibraryExA(path, nullptr, search);
    // Systems without the search flags (Windows 7 without its loader update)
    // can only search the library's folder first: a library that must take
    // its imports from the system folder alone is not loaded there at all.
    if (!module && GetLastError() == ERROR_INVALID_PARAMETER && from == dependencies::libraryfolder)
        module = LoadLibraryExA(path, nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
    if (!module) return false;
    module_.reset(module);
    add = bind<taskentryproc>("Add");
    edit = bind<taskentryproc>("Edit");
    init = bind<taskentryproc>("Init");
    install = bind<installproc>("Install");
    uninstall = bind<uninstallproc>("Uninstall");
    return true;
}

void tasklibrary::free()
{
    add = edit = init = nullptr;
    install = nullptr;
    uninstall = nullptr;
    module_.reset();
}

HMODULE tasklibrary::release()
{
    add = edit = init = nullptr;
    install = nullptr;
    uninstall = nullptr;
    return module_.release();
}
