#include "association.h"

#include <windows.h>
#include <shlobj.h>

#include <cstdio>

#include "winhandle.h"

namespace {

constexpr size_t buffersize = 1024;

struct entry {
    std::string key;
    std::string text;
};

// The four entries, or false when one does not fit its buffer with its
// terminating zero: a cut key path would address another key.
bool compose(const association& a, entry (&entries)[4])
{
    char index[16];
    std::snprintf(index, sizeof index, "%d", a.iconindex);
    entries[0] = {a.extension, a.filetype};
    entries[1] = {a.filetype + "\\DefaultIcon", "\"" + a.icon + "\"," + index};
    entries[2] = {a.filetype + "\\shell\\open\\command", "\"" + a.executable + "\" \"%1\""};
    entries[3] = {a.filetype, a.description};
    for (const entry& e : entries)
        if (e.key.size() >= buffersize || e.text.size() >= buffersize) return false;
    return true;
}

bool writeentry(const entry& e)
{
    unique_hkey key;
    if (RegCreateKeyExA(HKEY_CLASSES_ROOT, e.key.c_str(), 0, nullptr, 0, KEY_SET_VALUE, nullptr, key.put(), nullptr) !=
        ERROR_SUCCESS)
        return false;
    // The terminating zero is part of a REG_SZ value.
    return RegSetValueExA(key.get(), nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(e.text.c_str()),
               static_cast<DWORD>(e.text.size() + 1)) == ERROR_SUCCESS;
}

bool exists(const std::string& path)
{
    unique_hkey key;
    return RegOpenKeyExA(HKEY_CLASSES_ROOT, path.c_str(), 0, KEY_READ, key.put()) == ERROR_SUCCESS;
}

// Subkeys and values of a key, or false when it cannot be opened.
bool contents(const std::string& path, DWORD& subkeys, DWORD& values)
{
    unique_hkey key;
    if (RegOpenKeyExA(HKEY_CLASSES_ROOT, path.c_str(), 0, KEY_READ, key.put()) != ERROR_SUCCESS) return false;
    return RegQueryInfoKeyA(key.get(), nullptr, nullptr, nullptr, &subkeys, nullptr, nullptr, &values, nullptr, nullptr,
               nullptr, nullptr) == ERROR_SUCCESS;
}

// Deletes a key that has no subkeys; with keepvalues false only when it has
// no values either (a key this class made but never gave a value).
void deleteleaf(const std::string& path, bool ownvalue)
{
    DWORD subkeys = 0, values = 0;
    if (!contents(path, subkeys, values) || subkeys != 0) return;
    if (!ownvalue && values != 0) return;
    RegDeleteKeyA(HKEY_CLASSES_ROOT, path.c_str());
}

std::string defaultvalue(const std::string& path)
{
    char text[buffersize] = "";
    DWORD size = sizeof text - 1;
    DWORD type = 0;
    unique_hkey key;
    if (RegOpenKeyExA(HKEY_CLASSES_ROOT, path.c_str(), 0, KEY_QUERY_VALUE, key.put()) != ERROR_SUCCESS) return {};
    if (RegQueryValueExA(key.get(), nullptr, nullptr, &type, reinterpret_cast<BYTE*>(text), &size) != ERROR_SUCCESS ||
        type != REG_SZ)
        return {};
    text[size] = '\0';
    return text;
}

}  // namespace

bool createassociation(const association& a)
{
    entry entries[4];
    if (!compose(a, entries)) return false;
    for (const entry& e : entries) {
        if (!writeentry(e)) return false;
    }
    SHChangeNotify(SHCNE_ASSOCCHANGED, SHCNF_IDLIST, nullptr, nullptr);
    return true;
}

bool removeassociation(const association& a)
{
    entry entries[4];
    if (!compose(a, entries)) return false;
    const std::string& type = a.filetype;
    deleteleaf(type + "\\shell\\open\\command", true);
    deleteleaf(type + "\\shell\\open", false);
    deleteleaf(type + "\\shell", false);
    deleteleaf(type + "\\DefaultIcon", true);
    deleteleaf(type, true);
    // The extension may have been given to another file type since.
    if (defaultvalue(a.extension) == type) deleteleaf(a.extension, true);
    SHChangeNotify(SHCNE_ASSOCCHANGED, SHCNF_IDLIST, nullptr, nullptr);
    const bool extensionours = exists(a.extension) && defaultvalue(a.extension) == type;
    return !extensionours && !exists(type + "\\shell\\open\\command") && !exists(type + "\\DefaultIcon") && !exists(type);
}
