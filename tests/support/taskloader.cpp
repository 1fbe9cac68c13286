#include "taskloader.h"

#include <map>
#include <memory>

#include "files.h"
#include "winhandle.h"

builtlibrary::builtlibrary(const std::string& filename) : path(bindir() + filename)
{
    load(path.c_str());
}

namespace {

// Tests ask from several threads at once: one lock over the table and each
// first load, so that a name is loaded once and its library never replaced.
critical_section tablelock;
std::map<std::string, std::unique_ptr<builtlibrary>> loaded;

}  // namespace

const builtlibrary& builttask(const std::string& filename)
{
    section_lock hold(tablelock);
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
