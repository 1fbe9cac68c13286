/*
 * Tests whether a registry key can be opened, by cutting the text at its first backslash into a
 * root name and the path below it.
 */
#include "keypresence.h"

#include <cstring>

HKEY rootkeynamed(const char* name, size_t length)
{
    static const struct {
        const char* name;
        HKEY key;
    } roots[] = {
        {"HKEY_CLASSES_ROOT", HKEY_CLASSES_ROOT},   {"HKEY_CURRENT_USER", HKEY_CURRENT_USER},
        {"HKEY_LOCAL_MACHINE", HKEY_LOCAL_MACHINE}, {"HKEY_USERS", HKEY_USERS},
        {"HKEY_CURRENT_CONFIG", HKEY_CURRENT_CONFIG},
    };
    // The name is not terminated at length, so equal lengths are required first: "HKEY_USER" (9)
    // fails against "HKEY_USERS" (10), and memcmp stays inside both.
    for (const auto& root : roots)
        if (std::strlen(root.name) == length && std::memcmp(root.name, name, length) == 0) return root.key;
    return nullptr;
}

bool keypresent(const char* key)
{
    if (!key) return false;
    const char* backslash = std::strchr(key, '\\');
    if (!backslash) return false;
    const HKEY root = rootkeynamed(key, static_cast<size_t>(backslash - key));
    if (!root) return false;
    HKEY opened = nullptr;
    if (RegOpenKeyExA(root, backslash + 1, 0, KEY_READ, &opened) != ERROR_SUCCESS) return false;
    RegCloseKey(opened);
    return true;
}
