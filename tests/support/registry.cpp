/*
 * Each function opens its key by root and path with just the access it asks for, and the owner
 * closes it on every way out. Reading covers single values, the direct names of one key, or a
 * whole tree gathered by recursion into a map that compares with ==. A key that cannot be opened
 * reads as absent: nullopt, false or an empty result. Writing and deleting report no failure, so a
 * test has to read back to be sure.
 */
#include "registry.h"

#include <cstring>

#include "winhandle.h"

namespace {

unique_hkey openkey(HKEY root, const std::string& key, REGSAM access)
{
    unique_hkey opened;
    if (RegOpenKeyExA(root, key.c_str(), 0, access, opened.put()) != ERROR_SUCCESS) return unique_hkey();
    return opened;
}

}  // namespace

std::optional<std::string> registrytext(HKEY root, const std::string& key, const char* name)
{
    unique_hkey opened = openkey(root, key, KEY_QUERY_VALUE);
    if (!opened) return std::nullopt;
    DWORD type = 0, size = 0;
    // A null buffer asks only for type and size; the second query then fills a string of exactly
    // that size.
    if (RegQueryValueExA(opened.get(), name, nullptr, &type, nullptr, &size) != ERROR_SUCCESS) return std::nullopt;
    std::string data(size, '\0');
    RegQueryValueExA(opened.get(), name, nullptr, &type, reinterpret_cast<BYTE*>(&data[0]), &size);
    data.resize(size);
    if (type != REG_SZ && type != REG_EXPAND_SZ) return "<not a text value>";
    // "ab" stored properly is 3 bytes: strlen gives 2, equal to 3 - 1. With two closing zeros it
    // is 4 bytes and 2 differs from 3, and a zero inside the text is caught the same way.
    if (data.empty() || data.back() != '\0' || std::strlen(data.c_str()) != data.size() - 1)
        return "<text without one terminating zero>";
    return data.substr(0, data.size() - 1);
}

bool keyexists(HKEY root, const std::string& key)
{
    return static_cast<bool>(openkey(root, key, KEY_READ));
}

bool valueexists(HKEY root, const std::string& key, const char* name)
{
    unique_hkey opened = openkey(root, key, KEY_QUERY_VALUE);
    // With every output null the query only tells whether the value exists, whatever its type.
    return opened && RegQueryValueExA(opened.get(), name, nullptr, nullptr, nullptr, nullptr) == ERROR_SUCCESS;
}

void writeregistrytext(HKEY root, const std::string& key, const char* name, const std::string& text)
{
    unique_hkey created;
    // Opens the key if it exists, else creates it along with missing parents.
    if (RegCreateKeyExA(root, key.c_str(), 0, nullptr, 0, KEY_SET_VALUE, nullptr, created.put(), nullptr) != ERROR_SUCCESS)
        return;
    // The + 1 stores the terminating zero too, which registrytext demands when reading back.
    RegSetValueExA(created.get(), name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                   static_cast<DWORD>(text.size() + 1));
}

void deleteregistryvalue(HKEY root, const std::string& key, const char* name)
{
    unique_hkey opened = openkey(root, key, KEY_SET_VALUE);
    if (opened) RegDeleteValueA(opened.get(), name);
}

void deletekeytree(HKEY root, const std::string& key)
{
    if (key.empty()) return;  // never the root itself
    RegDeleteTreeA(root, key.c_str());
    RegDeleteKeyA(root, key.c_str());
}

keysnapshot snapshot(HKEY root, const std::string& key)
{
    keysnapshot s;
    unique_hkey opened = openkey(root, key, KEY_READ);
    if (!opened) return s;
    s.present = true;
    char name[16384];
    for (DWORD i = 0;; ++i) {
        // Reset on each turn, because the call replaces the buffer's size with the length of the
        // name it returned.
        DWORD n = sizeof name;
        if (RegEnumKeyExA(opened.get(), i, name, &n, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
        s.subkeys.insert(name);
    }
    for (DWORD i = 0;; ++i) {
        DWORD n = sizeof name;
        if (RegEnumValueA(opened.get(), i, name, &n, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
        s.values.insert(name);
    }
    return s;
}

namespace {

void filltree(HKEY root, const std::string& key, const std::string& below, keytree& tree)
{
    unique_hkey opened = openkey(root, key, KEY_READ);
    if (!opened) return;
    // Indexing creates the entry even when the key has no values, so an empty key still appears in
    // the tree and differs from a missing one.
    auto& values = tree[below];
    char name[16384];
    for (DWORD i = 0;; ++i) {
        // One call yields the name, the type and the data size; the data itself is then queried by
        // that name.
        DWORD n = sizeof name, type = 0, size = 0;
        if (RegEnumValueA(opened.get(), i, name, &n, nullptr, &type, nullptr, &size) != ERROR_SUCCESS) break;
        std::string data(size, '\0');
        RegQueryValueExA(opened.get(), name, nullptr, &type, reinterpret_cast<BYTE*>(&data[0]), &size);
        data.resize(size);
        // The type number goes in front, so equal bytes under different types compare as
        // different: REG_SZ data starts with "1:", REG_EXPAND_SZ data with "2:".
        values[name] = std::to_string(type) + ":" + data;
    }
    for (DWORD i = 0;; ++i) {
        DWORD n = sizeof name;
        if (RegEnumKeyExA(opened.get(), i, name, &n, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
        // The full path is used to open the subkey, the relative one to label it: below the start
        // key, A is stored as "A" and its child B as "A\B". Labels therefore do not depend on
        // where the start key lies.
        filltree(root, key + "\\" + name, below.empty() ? name : below + "\\" + name, tree);
    }
}

}  // namespace

keytree registrytree(HKEY root, const std::string& key)
{
    keytree tree;
    filltree(root, key, "", tree);
    return tree;
}
