#include "leftalone.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "folderitem.h"
#include "vocabulary.h"
#include "winhandle.h"

namespace {

const char sharedkey[] = "Software\\Microsoft\\Windows\\CurrentVersion\\SharedDLLs";

// The length of a folder's path without trailing backslashes.
size_t trimmed(const char* folder)
{
    size_t n = std::strlen(folder);
    while (n > 0 && folder[n - 1] == '\\') --n;
    return n;
}

// Whether folder names path itself or a folder above it.
bool contains(const char* folder, const char* path)
{
    const size_t n = trimmed(folder);
    return n > 0 && _strnicmp(folder, path, n) == 0 && (path[n] == '\\' || path[n] == 0);
}

// Whether the first length characters of path name a link. A folder that is
// not there is none (nor is anything below it); any other failure leaves the
// question open.
linkanswer lookat(const char* path, size_t length)
{
    linkanswer answer;
    char folder[MAX_PATH];
    if (length >= sizeof folder - 1) {
        answer.found = linkanswer::unknown;
        answer.error = ERROR_FILENAME_EXCED_RANGE;
        return answer;
    }
    std::memcpy(folder, path, length);
    folder[length] = 0;
    if (length == 2 && path[1] == ':') lstrcpyA(folder + 2, "\\");  // a drive's root, not its current folder
    const DWORD attributes = GetFileAttributesA(folder);
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        const DWORD error = GetLastError();
        if (error != ERROR_FILE_NOT_FOUND && error != ERROR_PATH_NOT_FOUND) {
            answer.found = linkanswer::unknown;
            answer.error = error;
        }
    } else if (attributes & FILE_ATTRIBUTE_REPARSE_POINT) {
        answer.found = linkanswer::link;
    }
    return answer;
}

// Looks at each folder of path that ends after from and at or before upto,
// from the outside in; the first that is a link, or cannot be looked at, is
// the answer.
linkanswer lookdown(const char* path, size_t from, size_t upto)
{
    for (size_t at = from; at < upto; ++at) {
        if (path[at] != '\\' || at == from) continue;
        const linkanswer answer = lookat(path, at);
        if (answer.found != linkanswer::clear) return answer;
    }
    return lookat(path, upto);
}

// Where the folder of path ends: its last backslash (0 when it has none).
size_t parentlength(const char* path, size_t length)
{
    while (length > 0 && path[length - 1] != '\\') --length;
    while (length > 0 && path[length - 1] == '\\') --length;
    return length;
}

// The outermost recorded folder above node that holds path: the links above
// it (a moved "Program Files") are the machine's, not ours to judge.
const char* outermost(const folderitem* node, const char* path)
{
    const char* top = nullptr;
    for (const folderitem* above = node ? node->parent : nullptr; above; above = above->parent) {
        if (!above->istype(nodetype::folder) && !above->istype(nodetype::destination)) continue;
        const char* folder = above->properties.get("InstalledPath", "");
        if (isfullpath(folder) && contains(folder, path)) top = folder;
    }
    return top;
}

// The folders of path from top down to the first upto characters; top
// itself alone when it is no folder above them.
linkanswer fromtop(const char* top, const char* path, size_t upto)
{
    if (!top) return {};
    const size_t at = trimmed(top);
    const linkanswer answer = lookat(path, at);
    if (answer.found != linkanswer::clear || at >= upto) return answer;
    return lookdown(path, at, upto);
}

using upcaseproc = WCHAR(WINAPI*)(WCHAR);

int compare(const WCHAR* a, const WCHAR* b)
{
    while (*a && *a == *b) ++a, ++b;
    return static_cast<int>(*a) - static_cast<int>(*b);
}

uint32_t readcount(HKEY key, const char* path)
{
    DWORD type = 0;
    unsigned char data[32] = {};
    DWORD size = sizeof data - 1;
    const LONG result = RegQueryValueExA(key, path, nullptr, &type, data, &size);
    if (result == ERROR_FILE_NOT_FOUND) return 0;
    if (result == ERROR_SUCCESS && (type == REG_DWORD || type == REG_BINARY) && size >= 4)
        return static_cast<uint32_t>(data[0] | data[1] << 8 | data[2] << 16) | static_cast<uint32_t>(data[3]) << 24;
    if (result == ERROR_SUCCESS && type == REG_SZ) return static_cast<uint32_t>(std::strtoul(reinterpret_cast<char*>(data), nullptr, 10));
    // Named, in a form no installer of ours reads: someone counts it.
    return 1;
}

}  // namespace

bool enterfolder(const folderitem* node, const folderlinks* outer, folderlinks& entry)
{
    if (!node->istype(nodetype::folder) && !node->istype(nodetype::destination)) return false;
    const char* path = node->properties.get("InstalledPath", "");
    if (!isfullpath(path)) return false;
    entry.path = path;
    entry.length = trimmed(path);
    if (entry.length >= MAX_PATH) {
        entry.above = entry.within = {linkanswer::unknown, ERROR_FILENAME_EXCED_RANGE};
        return true;
    }
    const char* top = outermost(node, path);
    entry.top = top ? top : path;
    const size_t parent = parentlength(path, entry.length);
    if (outer && top && top == outer->top && contains(outer->path, path) && parent >= outer->length) {
        // The folders down to the recorded one above are known: only those
        // between it and this one are looked at.
        entry.above = outer->within.found != linkanswer::clear || parent == outer->length
                          ? outer->within
                          : lookdown(path, outer->length, parent);
    } else {
        entry.above = fromtop(top, path, parent);
    }
    entry.within = entry.above.found != linkanswer::clear ? entry.above : lookat(path, entry.length);
    return true;
}

linkanswer throughlink(const folderitem* node, const char* path, const folderlinks* folder)
{
    const size_t length = std::strlen(path);
    if (length >= MAX_PATH) return {linkanswer::unknown, ERROR_FILENAME_EXCED_RANGE};
    const char* top = outermost(node, path);
    const size_t parent = parentlength(path, length);
    if (folder && top == folder->top && parent == folder->length && _strnicmp(folder->path, path, parent) == 0)
        return folder->within;
    return fromtop(top, path, parent);
}

void sharedcounts::load()
{
    unload();
    if (HMODULE ntdll = GetModuleHandleA("ntdll.dll"))
        upcase_ = reinterpret_cast<upcaseproc>(reinterpret_cast<void*>(GetProcAddress(ntdll, "RtlUpcaseUnicodeChar")));
    // A 32-bit product's counts may sit in either view, depending on which
    // installer wrote them and when; one that names the file is enough.
    const REGSAM sams[] = {0, KEY_WOW64_32KEY, KEY_WOW64_64KEY};
    for (size_t i = 0; i < 3; ++i) {
        view& v = views_[i];
        if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, sharedkey, 0, KEY_QUERY_VALUE | sams[i], &v.key) != ERROR_SUCCESS) {
            v.key = nullptr;
            continue;
        }
        v.listed = list(v);
    }
}

void sharedcounts::unload()
{
    for (view& v : views_) {
        if (v.key) RegCloseKey(v.key);
        std::free(v.names);
        std::free(v.starts);
        v = view();
    }
}

bool sharedcounts::list(view& v)
{
    DWORD values = 0, longest = 0;
    if (!upcase_ || RegQueryInfoKeyW(v.key, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &values, &longest,
                        nullptr, nullptr, nullptr) != ERROR_SUCCESS)
        return false;
    // Names added while they are listed grow the room; a name longer than
    // the key said gives up the table.
    size_t room = static_cast<size_t>(values) * 64 + 1024, used = 0;
    uint32_t slots = values + 16;
    const DWORD namesize = longest + 1;
    WCHAR* name = static_cast<WCHAR*>(std::malloc(namesize * sizeof(WCHAR)));
    v.names = static_cast<WCHAR*>(std::malloc(room * sizeof(WCHAR)));
    v.starts = static_cast<uint32_t*>(std::malloc(slots * sizeof(uint32_t)));
    bool complete = name && v.names && v.starts;
    for (DWORD index = 0; complete; ++index) {
        DWORD length = namesize;
        const LONG result = RegEnumValueW(v.key, index, name, &length, nullptr, nullptr, nullptr, nullptr);
        if (result == ERROR_NO_MORE_ITEMS) break;
        if (result != ERROR_SUCCESS) {
            complete = false;
            break;
        }
        if (room - used < length + 1) {
            room = (room + length + 1) * 2;
            WCHAR* wider = room < 0x20000000 ? static_cast<WCHAR*>(std::realloc(v.names, room * sizeof(WCHAR))) : nullptr;
            if (!wider) {
                complete = false;
                break;
            }
            v.names = wider;
        }
        if (v.count == slots) {
            slots *= 2;
            uint32_t* more = slots < 0x10000000 ? static_cast<uint32_t*>(std::realloc(v.starts, slots * sizeof(uint32_t))) : nullptr;
            if (!more) {
                complete = false;
                break;
            }
            v.starts = more;
        }
        v.starts[v.count++] = static_cast<uint32_t>(used);
        for (DWORD c = 0; c < length; ++c) v.names[used++] = upcase_(name[c]);
        v.names[used++] = 0;
    }
    std::free(name);
    if (!complete) return false;
    const WCHAR* names = v.names;
    std::sort(v.starts, v.starts + v.count, [names](uint32_t a, uint32_t b) { return compare(names + a, names + b) < 0; });
    return true;
}

uint32_t sharedcounts::countin(const view& v, const char* path) const
{
    if (!v.key) return 0;
    if (v.listed) {
        // As the registry takes a name from a program of this code page.
        WCHAR wide[MAX_PATH + 1];
        const int length = MultiByteToWideChar(CP_ACP, 0, path, -1, wide, MAX_PATH + 1);
        if (length > 0) {
            for (int c = 0; c < length; ++c) wide[c] = upcase_(wide[c]);
            const WCHAR* names = v.names;
            const uint32_t* end = v.starts + v.count;
            const WCHAR* sought = wide;
            const uint32_t* at = std::lower_bound(static_cast<const uint32_t*>(v.starts), end, sought,
                [names](uint32_t a, const WCHAR* b) { return compare(names + a, b) < 0; });
            if (at == end || compare(names + *at, sought) != 0) return 0;
        }
    }
    // Named, or the names are not known: the value itself decides.
    return readcount(v.key, path);
}

uint32_t sharedcounts::count(const char* path) const
{
    uint32_t most = 0;
    for (const view& v : views_) {
        const uint32_t count = countin(v, path);
        if (count > most) most = count;
    }
    return most;
}
