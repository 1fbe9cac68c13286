/*
 * Loads a DLL only when its path begins like a drive or network path, then looks up exports by
 * name; after a refused or failed load the handle stays empty and entry returns null.
 */
#include "tasklibrary.h"

tasklibrary::tasklibrary(const std::string& path)
{
    const bool full = path.size() > 2 && (path[1] == ':' || (path[0] == '\\' && path[1] == '\\'));
    if (!full) return;
    module_.reset(LoadLibraryExA(path.c_str(), nullptr, LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR | LOAD_LIBRARY_SEARCH_SYSTEM32));
    if (!module_ && GetLastError() == ERROR_INVALID_PARAMETER)  // a system without the search flags
        module_.reset(LoadLibraryExA(path.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH));
}

taskentryproc tasklibrary::entry(const char* name) const
{
    if (!module_) return nullptr;
    return reinterpret_cast<taskentryproc>(reinterpret_cast<void (*)()>(GetProcAddress(module_.get(), name)));
}
