#include "registryvalue.h"

#include "registrykey.h"
#include "textservices.h"
#include "winhandle.h"

namespace {

constexpr DWORD backupsize = 1024;  // larger values are not backed up

HKEY rootkey(const char* name)
{
    const HKEY root = namedroot(name);
    return root ? root : HKEY_USERS;  // any other name, "HKEY_USERS" among them
}

unique_hkey openkey(HKEY root, const char* path)
{
    HKEY key = nullptr;
    if (RegOpenKeyExA(root, path, 0, KEY_ALL_ACCESS, &key) != ERROR_SUCCESS) return unique_hkey();
    return unique_hkey(key);
}

// The value's current bytes go to "Data" as read, terminating zero included.
bool backupvalue(propertylist& properties, HKEY root, const char* path, const char* name)
{
    unique_hkey key = openkey(root, path);
    if (!key) return false;
    BYTE buffer[backupsize] = {};
    DWORD size = sizeof buffer;
    if (RegQueryValueExA(key.get(), name, nullptr, nullptr, buffer, &size) != ERROR_SUCCESS) return false;
    return properties.set("Data", "STRING", buffer, size);
}

bool deletevalue(HKEY root, const char* path, const char* name)
{
    unique_hkey key = openkey(root, path);
    return key && RegDeleteValueA(key.get(), name) == ERROR_SUCCESS;
}


}  // namespace

bool installvalue(folderitem& node, const installcontext& context)
{
    showstatus(&context, "Setting registry key");
    propertylist& properties = node.properties;
    const HKEY root = rootkey(properties.get("HKey", ""));
    const ownedtext path = expandedtext(&context, properties.get("Key", ""));
    const ownedtext name = expandedtext(&context, properties.get("Value", ""));
    const ownedtext data = expandedtext(&context, properties.get("Data", ""));
    if (path.failed() || name.failed() || data.failed()) return false;  // no memory: nothing written
    const bool install = properties.getboolean("Install", true);
    const bool restore = properties.getboolean("Restore", false);
    const bool remove = properties.getboolean("Remove", false);

    bool worked = false;
    // Backup first, so it always reads what was there before this task.
    if (restore && backupvalue(properties, root, path.c_str(), name.c_str())) {
        // The restore writes back where the data came from, even when this
        // task only removes the value and so never records a written key.
        properties.setstring("InstalledKey", path.c_str());
        worked = true;
    }
    if (remove && deletevalue(root, path.c_str(), name.c_str())) worked = true;
    if (install && settextvalue(root, path.c_str(), name.c_str(), data.c_str())) {
        properties.setstring("InstalledKey", path.c_str());
        worked = true;
    }
    return worked;
}

bool uninstallvalue(folderitem& node)
{
    const propertylist& properties = node.properties;
    // Without a recorded key the install neither wrote nor backed up
    // anything: there is nothing of this task's to delete or write back, and
    // an empty path would address the root key itself.
    if (properties.find("InstalledKey") < 0) return false;
    const HKEY root = rootkey(properties.get("HKey", ""));
    const char* path = properties.get("InstalledKey", "");
    const char* name = properties.get("Value", "");  // as stored: variables are not expanded here
    const char* data = properties.get("Data", "");   // up to its first zero byte

    bool worked = false;
    if (properties.getboolean("Install", true)) worked = deletevalue(root, path, name);
    if (properties.getboolean("Restore", false) && settextvalue(root, path, name, data)) worked = true;
    return worked;
}
