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
    if (!slash || slash - text >= 256) return false;
    const std::string rootname(text, slash);
    HKEY root = namedroot(rootname.c_str());
    if (!root) root = otherroot;
    if (!root) return false;
    key.root = root;
    key.path = slash + 1;
    return true;
}

bool keypresent(const char* text, HKEY otherroot, REGSAM access)
{
    keytext key;
    if (!splitkeytext(text, key, otherroot)) return false;
    unique_hkey opened;
    return RegOpenKeyExA(key.root, key.path.c_str(), 0, access, opened.put()) == ERROR_SUCCESS;
}

bool settextvalue(HKEY root, const std::string& path, const char* name, const std::string& text)
{
    unique_hkey key;
    if (RegCreateKeyExA(root, path.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_SET_VALUE, nullptr, key.put(),
                        nullptr) != ERROR_SUCCESS)
        return false;
    return RegSetValueExA(key.get(), name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                          static_cast<DWORD>(text.size() + 1)) == ERROR_SUCCESS;
}
