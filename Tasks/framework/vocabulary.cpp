#include "vocabulary.h"

#include <cstring>

bool isbuiltintype(const char* type)
{
    if (!type) return false;
    for (const char* builtin : builtintypes)
        if (std::strcmp(type, builtin) == 0) return true;
    return false;
}

namespace {

bool isslash(char c)
{
    return c == '\\' || c == '/';
}

// One path component of at least one character, up to a slash or the end.
const char* component(const char* at)
{
    const char* start = at;
    while (*at && !isslash(*at)) ++at;
    return at == start ? nullptr : at;
}

}  // namespace

bool isfullpath(const char* path)
{
    if (!path) return false;
    const char letter = static_cast<char>(path[0] | 0x20);
    if (letter >= 'a' && letter <= 'z' && path[1] == ':') return isslash(path[2]);
    if (path[0] != '\\' || path[1] != '\\') return false;
    const char* server = component(path + 2);
    return server && *server == '\\' && component(server + 1) != nullptr;
}

namespace {

char upper(char c)
{
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

// The part before the first dot names a device whatever follows it ("NUL.txt").
bool isdevicename(const char* name)
{
    char stem[8] = {};
    size_t n = 0;
    for (; name[n] && name[n] != '.' && name[n] != ' '; ++n) {
        if (n == sizeof stem - 1) return false;  // longer than any device name
        stem[n] = upper(name[n]);
    }
    // Windows also ignores blanks before the extension ("CON .txt").
    for (size_t i = n; name[i] && name[i] != '.'; ++i)
        if (name[i] != ' ') return false;
    static const char* const plain[] = {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$"};
    for (const char* device : plain)
        if (std::strcmp(stem, device) == 0) return true;
    if (n == 4 && (std::strncmp(stem, "COM", 3) == 0 || std::strncmp(stem, "LPT", 3) == 0))
        // Digits, and the superscript digits of the ANSI code page that Windows also maps.
        return (stem[3] >= '0' && stem[3] <= '9') || stem[3] == '\xB9' || stem[3] == '\xB2' || stem[3] == '\xB3';
    return false;
}

// Letter case aside, as Windows compares file names (ASCII letters only:
// another code page's letters must then match exactly).
bool samename(const char* a, const char* b, size_t n)
{
    for (size_t i = 0; i < n; ++i)
        if (upper(a[i]) != upper(b[i])) return false;
    return true;
}

}  // namespace

bool isnamedfile(const char* path, const char* name, const char* extension)
{
    if (!isfullpath(path) || !isplainfilename(name) || !extension) return false;
    const char* file = path;
    for (const char* p = path; *p; ++p)
        if (isslash(*p)) file = p + 1;
    const size_t namelength = std::strlen(name);
    const size_t extensionlength = std::strlen(extension);
    return std::strlen(file) == namelength + extensionlength && samename(file, name, namelength) &&
           samename(file + namelength, extension, extensionlength);
}

ownedtext plainfilepath(const char* folder, const char* name, const char* extension)
{
    constexpr size_t pathlimit = 260;
    if (!folder || !*folder || !isplainfilename(name)) return ownedtext();
    ownedtext path(folder);
    if (path.back() != '\\' && path.back() != '/') path += '\\';
    path += name;
    path += extension ? extension : "";
    return path.size() < pathlimit && !path.failed() ? static_cast<ownedtext&&>(path) : ownedtext();
}

ownedtext productuninstallkey(const char* projectname)
{
    if (!projectname || !*projectname || std::strchr(projectname, '\\')) return ownedtext();
    ownedtext key(uninstallkeyprefix);
    key += projectname;
    return key.failed() ? ownedtext() : static_cast<ownedtext&&>(key);
}

bool isplainfilename(const char* name)
{
    if (!name || !*name || std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) return false;
    for (const char* p = name; *p; ++p) {
        const auto c = static_cast<unsigned char>(*p);
        if (c < 0x20 || c == 0x7F || std::strchr("\\/:*?\"<>|", c)) return false;
    }
    const char last = name[std::strlen(name) - 1];
    if (last == '.' || last == ' ') return false;
    return !isdevicename(name);
}
