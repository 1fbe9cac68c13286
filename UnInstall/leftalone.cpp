#include "leftalone.h"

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

// Sorts n numbers in place (a heap sort: no recursion, no allocation).
void sortnumbers(uint32_t* a, uint32_t n)
{
    auto sift = [a](uint32_t root, uint32_t end) {
        for (uint32_t child; (child = 2 * root + 1) < end; root = child) {
            if (child + 1 < end && a[child] < a[child + 1]) ++child;
            if (a[root] >= a[child]) return;
            const uint32_t t = a[root];
            a[root] = a[child];
            a[child] = t;
        }
    };
    for (uint32_t i = n / 2; i-- > 0;) sift(i, n);
    for (uint32_t end = n; end-- > 1;) {
        const uint32_t t = a[0];
        a[0] = a[end];
        a[end] = t;
        sift(0, end);
    }
}

bool holds(const uint32_t* a, uint32_t n, uint32_t value)
{
    uint32_t low = 0, high = n;
    while (low < high) {
        const uint32_t middle = low + (high - low) / 2;
        if (a[middle] < value)
            low = middle + 1;
        else
            high = middle;
    }
    return low < n && a[low] == value;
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
        if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, sharedkey, 0, KEY_QUERY_VALUE | sams[i], v.key.put()) != ERROR_SUCCESS) {
            v.key.release();  // not opened: nothing to close
            continue;
        }
        list(v);
    }
}

void sharedcounts::unload()
{
    for (view& v : views_) {
        v.key.reset();
        std::free(v.hashes);
        v.hashes = nullptr;
        v.count = 0;
    }
}

uint32_t sharedcounts::hash(const WCHAR* name, size_t length) const
{
    uint32_t h = 2166136261u;  // FNV-1a over the folded characters
    for (size_t i = 0; i < length; ++i) {
        const WCHAR c = upcase_(name[i]);
        h = (h ^ (c & 0xFF)) * 16777619u;
        h = (h ^ (c >> 8)) * 16777619u;
    }
    return h;
}

bool sharedcounts::list(view& v)
{
    DWORD values = 0, longest = 0;
    if (!upcase_ || RegQueryInfoKeyW(v.key.get(), nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &values, &longest,
                        nullptr, nullptr, nullptr) != ERROR_SUCCESS || values > 0x1000000)
        return false;
    // Room for names added while they are listed; more than that, or a name
    // longer than the key said, gives the table up.
    const uint32_t room = values + 64;
    const DWORD namesize = longest + 1;
    WCHAR* name = static_cast<WCHAR*>(std::malloc(namesize * sizeof(WCHAR)));
    v.hashes = static_cast<uint32_t*>(std::malloc(room * sizeof(uint32_t)));
    bool complete = name && v.hashes;
    for (DWORD index = 0; complete; ++index) {
        DWORD length = namesize;
        const LONG result = RegEnumValueW(v.key.get(), index, name, &length, nullptr, nullptr, nullptr, nullptr);
        if (result == ERROR_NO_MORE_ITEMS) break;
        complete = result == ERROR_SUCCESS && v.count < room;
        if (complete) v.hashes[v.count++] = hash(name, length);
    }
    std::free(name);
    if (complete) {
        sortnumbers(v.hashes, v.count);
        return true;
    }
    std::free(v.hashes);
    v.hashes = nullptr;
    v.count = 0;
    return false;
}

uint32_t sharedcounts::count(const char* path) const
{
    // The path as the registry takes a name from a program of this code
    // page, folded once for every view that has a table.
    WCHAR wide[MAX_PATH + 1];
    int length = -1;
    uint32_t folded = 0, most = 0;
    for (const view& v : views_) {
        if (!v.key) continue;
        if (v.hashes) {
            if (length < 0) {
                length = MultiByteToWideChar(CP_ACP, 0, path, -1, wide, MAX_PATH + 1);
                if (length > 0) folded = hash(wide, static_cast<size_t>(length - 1));
            }
            if (length > 0 && !holds(v.hashes, v.count, folded)) continue;
        }
        // Named, or the names are not known: the value itself decides.
        const uint32_t count = readcount(v.key.get(), path);
        if (count > most) most = count;
    }
    return most;
}
