#include "taskloader.h"

#include <map>
#include <memory>

#include "files.h"

builtlibrary::builtlibrary(const std::string& filename) : path(bindir() + filename)
{
    load(path.c_str());
}

const builtlibrary& builttask(const std::string& filename)
{
    static std::map<std::string, std::unique_ptr<builtlibrary>> loaded;
    std::unique_ptr<builtlibrary>& library = loaded[filename];
    if (!library) library.reset(new builtlibrary(filename));
    return *library;
}

std::string resourcebytes(HMODULE module, LPCSTR type, int id)
{
    HRSRC found = FindResourceA(module, MAKEINTRESOURCEA(id), type);
    if (!found) return std::string();
    const char* bytes = static_cast<const char*>(LockResource(LoadResource(module, found)));
    return bytes ? std::string(bytes, SizeofResource(module, found)) : std::string();
}
