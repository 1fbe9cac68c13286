#include "registrykey.h"

#include <cstring>

#include "winhandle.h"

HKEY namedroot(const char* name)
{
    static const struct {
        const char* name;
        HKEY key;
    } roots[] = {
        {"HKEY_CLASSES_ROOT", HKEY_CLASSES_ROOT},   {"HKEY_CURRENT_USER", HKEY_CURRENT_USER},
        {"HKEY_LOCAL_MACHINE", HKEY_LOCAL_MACHINE}, {"HKEY_USERS", HKEY_USERS},
        {"HKEY_CURRENT_CONFIG", HKEY_CURRENT_CONFIG},
    };
    for (const auto& root : roots)
        if (std::strcmp(name, root.name) == 0) return root.key;
    return nullptr;
}

bool splitkeytext(const char* text, keytext& key, HKEY otherroot)
{
    if (!text) return false;
    const char* slash = std::strchr(text, '\\');
    // At most 255 characters before the backslash, which leaves room in rootname for the
    // terminator that namedroot's strcmp needs.
    if (!slash || slash - text >= 256) return false;
    char rootname[256];
    std::memcpy(rootname, text, static_cast<size_t>(slash - text));
    rootname[slash - text] = 0;
    HKEY root = namedroot(rootname);
    // otherroot stands in for whatever name is not one of the five, an empty one included; when it
    // is null such a text is refused.
    if (!root) root = otherroot;
    if (!root) return false;
    key.root = root;
    return key.path.assign(slash + 1);
}

bool keypresent(const char* text, HKEY otherroot, REGSAM access)
{
    keytext key;
    if (!splitkeytext(text, key, otherroot)) return false;
    unique_hkey opened;
    return RegOpenKeyExA(key.root, key.path.c_str(), 0, access, opened.put()) == ERROR_SUCCESS;
}

bool settextvalue(HKEY root, const char* path, const char* name, const char* text)
{
    unique_hkey key;
    // Opens the key if it exists, otherwise creates it along with missing parent keys.
    if (RegCreateKeyExA(root, path, 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_SET_VALUE, nullptr, key.put(),
                        nullptr) != ERROR_SUCCESS)
        return false;
    // The stored size counts the terminator, which textheld later expects to find.
    return RegSetValueExA(key.get(), name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text),
                          static_cast<DWORD>(std::strlen(text) + 1)) == ERROR_SUCCESS;
}

bool setvaluebytes(HKEY root, const char* path, const char* name, DWORD type, const void* bytes, DWORD size,
                   REGSAM access)
{
    unique_hkey key;
    if (RegCreateKeyExA(root, path, 0, nullptr, REG_OPTION_NON_VOLATILE, access, nullptr, key.put(), nullptr) !=
        ERROR_SUCCESS)
        return false;
    return RegSetValueExA(key.get(), name, 0, type, static_cast<const BYTE*>(bytes), size) == ERROR_SUCCESS;
}

valueread readvaluebytes(HKEY root, const char* path, const char* name, DWORD& type, ownedtext& bytes, REGSAM access)
{
    unique_hkey key;
    const LONG opened = RegOpenKeyExA(root, path, 0, access, key.put());
    if (opened == ERROR_FILE_NOT_FOUND) return valueread::missing;
    if (opened != ERROR_SUCCESS) return valueread::failed;
    // The value may change between the two calls; a second size is taken as read.
    for (int attempt = 0; attempt < 3; ++attempt) {
        DWORD size = 0;
        const LONG sized = RegQueryValueExA(key.get(), name, nullptr, &type, nullptr, &size);
        if (sized == ERROR_FILE_NOT_FOUND) return valueread::missing;
        if (sized != ERROR_SUCCESS) return valueread::failed;
        bytes.clear();
        if (!bytes.resize(size)) return valueread::failed;
        const LONG read = RegQueryValueExA(key.get(), name, nullptr, &type,
                                           reinterpret_cast<BYTE*>(bytes.empty() ? nullptr : bytes.data()), &size);
        if (read == ERROR_MORE_DATA) continue;
        if (read == ERROR_FILE_NOT_FOUND) return valueread::missing;
        if (read != ERROR_SUCCESS) return valueread::failed;
        bytes.resize(size);
        return valueread::read;
    }
    return valueread::failed;
}

heldtext textheld(HKEY root, const char* path, const char* name, const char* text)
{
    DWORD type = REG_NONE;
    ownedtext bytes;
    switch (readvaluebytes(root, path, name, type, bytes)) {
    case valueread::missing:
        return heldtext::missing;
    case valueread::failed:
        return heldtext::unknown;
    case valueread::read:
        break;
    }
    const size_t length = std::strlen(text);
    const bool same = type == REG_SZ && bytes.size() == length + 1 && bytes.back() == '\0' &&
                      std::memcmp(bytes.c_str(), text, length) == 0;
    return same ? heldtext::same : heldtext::other;
}

bool deletetextvalueifheld(HKEY root, const char* path, const char* name, const char* text)
{
    switch (textheld(root, path, name, text)) {
    case heldtext::unknown:
        return false;  // not known to be ours: left, and not done
    case heldtext::missing:
    case heldtext::other:
        return true;
    case heldtext::same:
        break;
    }
    unique_hkey key;
    if (RegOpenKeyExA(root, path, 0, KEY_SET_VALUE, key.put()) != ERROR_SUCCESS) return false;
    const LONG deleted = RegDeleteValueA(key.get(), name);
    return deleted == ERROR_SUCCESS || deleted == ERROR_FILE_NOT_FOUND;
}

bool deletekeyifempty(HKEY root, const char* path)
{
    if (!path || !*path) return false;  // never the root itself
    {
        unique_hkey key;
        const LONG opened = RegOpenKeyExA(root, path, 0, KEY_QUERY_VALUE, key.put());
        if (opened == ERROR_FILE_NOT_FOUND) return true;
        if (opened != ERROR_SUCCESS) return false;
        DWORD subkeys = 0, values = 0;
        if (RegQueryInfoKeyA(key.get(), nullptr, nullptr, nullptr, &subkeys, nullptr, nullptr, &values, nullptr,
                             nullptr, nullptr, nullptr) != ERROR_SUCCESS)
            return false;
        // A key still in use stays, and that is no failure.
        if (subkeys != 0 || values != 0) return true;
    }
    // The handle is closed by now. RegDeleteKeyA refuses a key with subkeys, so a subkey added
    // since the count is not lost; the result is then false.
    const LONG deleted = RegDeleteKeyA(root, path);
    return deleted == ERROR_SUCCESS || deleted == ERROR_FILE_NOT_FOUND;
}
