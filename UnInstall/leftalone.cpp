#include "leftalone.h"

#include <windows.h>

#include <cstdlib>
#include <cstring>

#include "folderitem.h"
#include "vocabulary.h"
#include "winhandle.h"

namespace {

// Whether folder names path itself or a folder above it.
bool contains(const char* folder, const char* path)
{
    size_t n = std::strlen(folder);
    while (n > 0 && folder[n - 1] == '\\') --n;
    return n > 0 && _strnicmp(folder, path, n) == 0 && (path[n] == '\\' || path[n] == 0);
}

bool islink(const char* path)
{
    const DWORD attributes = GetFileAttributesA(path);
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT);
}

uint32_t countinview(REGSAM view, const char* path)
{
    HKEY opened = nullptr;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, "Software\\Microsoft\\Windows\\CurrentVersion\\SharedDLLs", 0,
            KEY_QUERY_VALUE | view, &opened) != ERROR_SUCCESS)
        return 0;
    unique_hkey key(opened);
    DWORD type = 0;
    unsigned char data[32] = {};
    DWORD size = sizeof data - 1;
    const LONG result = RegQueryValueExA(key.get(), path, nullptr, &type, data, &size);
    if (result == ERROR_FILE_NOT_FOUND) return 0;
    if (result == ERROR_SUCCESS && (type == REG_DWORD || type == REG_BINARY) && size >= 4)
        return static_cast<uint32_t>(data[0] | data[1] << 8 | data[2] << 16) | static_cast<uint32_t>(data[3]) << 24;
    if (result == ERROR_SUCCESS && type == REG_SZ) return static_cast<uint32_t>(std::strtoul(reinterpret_cast<char*>(data), nullptr, 10));
    // Named, in a form no installer of ours reads: someone counts it.
    return 1;
}

}  // namespace

bool throughlink(const folderitem* node, const char* path)
{
    // The outermost recorded folder that holds the path: the links above it
    // (a moved "Program Files") are the machine's, not ours to judge.
    const char* top = nullptr;
    for (const folderitem* above = node ? node->parent : nullptr; above; above = above->parent) {
        if (!above->istype(nodetype::folder) && !above->istype(nodetype::destination)) continue;
        const char* folder = above->properties.get("InstalledPath", "");
        if (isfullpath(folder) && contains(folder, path)) top = folder;
    }
    if (!top) return false;
    char walk[MAX_PATH];
    const size_t length = std::strlen(path);
    if (length >= sizeof walk) return true;  // cannot be looked at: not touched
    std::memcpy(walk, path, length + 1);
    size_t at = std::strlen(top);
    while (at > 0 && top[at - 1] == '\\') --at;
    if (at == 2 && top[1] == ':') at = 3;  // a drive's root is "C:\", not the drive's current folder
    // From the top folder down to the node's own folder.
    for (;;) {
        const char kept = walk[at];
        walk[at] = 0;
        const bool link = islink(walk);
        walk[at] = kept;
        if (link) return true;
        if (!kept) return false;
        const char* next = std::strchr(walk + at + 1, '\\');
        if (!next) return false;
        at = static_cast<size_t>(next - walk);
    }
}

uint32_t sharedcount(const char* path)
{
    // A 32-bit product's counts may sit in either view, depending on which
    // installer wrote them and when; one that names the file is enough.
    uint32_t most = countinview(0, path);
    const REGSAM views[] = {KEY_WOW64_32KEY, KEY_WOW64_64KEY};
    for (REGSAM view : views) {
        const uint32_t count = countinview(view, path);
        if (count > most) most = count;
    }
    return most;
}
