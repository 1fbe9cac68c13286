#include "tasklibrary.h"

#include "vocabulary.h"

#ifndef LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR
#define LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR 0x00000100
#define LOAD_LIBRARY_SEARCH_SYSTEM32 0x00000800
#endif

bool tasklibrary::load(const char* path)
{
    free();
    if (!isfullpath(path)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return false;
    }
    // The library's own folder and the system folder only: never the current
    // folder, which may belong to whoever started an elevated program.
    HMODULE module = LoadLibraryExA(path, nullptr, LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR | LOAD_LIBRARY_SEARCH_SYSTEM32);
    if (!module && GetLastError() == ERROR_INVALID_PARAMETER) {
        // Systems without the search flags: the library's folder first, by its full path.
        module = LoadLibraryExA(path, nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
    }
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
