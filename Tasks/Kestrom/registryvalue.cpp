#include "registryvalue.h"

#include <cstdlib>
#include <cstring>
#include <memory>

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

bool deletevalue(HKEY root, const char* path, const char* name)
{
    unique_hkey key = openkey(root, path);
    return key && RegDeleteValueA(key.get(), name) == ERROR_SUCCESS;
}

// What the install left in the value, for the uninstall to see whether it is
// still there: its registry type and bytes, or this type for no value at all.
const char installedtype[] = "Installed Type";
const char installeddata[] = "Installed Data";
// The registry type of the backed-up "Data"; present only after a backup.
const char datatype[] = "Data Type";
constexpr int32_t novalue = -1;

// The value's current bytes go to "Data" as read, terminating zero included,
// and its type beside them, so that a number comes back as a number.
bool backupvalue(propertylist& properties, HKEY root, const char* path, const char* name)
{
    unique_hkey key = openkey(root, path);
    if (!key) return false;
    BYTE buffer[backupsize] = {};
    DWORD size = sizeof buffer;
    DWORD type = REG_NONE;
    if (RegQueryValueExA(key.get(), name, nullptr, &type, buffer, &size) != ERROR_SUCCESS) return false;
    if (!properties.set("Data", "STRING", buffer, size)) return false;
    char text[16];
    wsprintfA(text, "%lu", static_cast<unsigned long>(type));
    properties.setstring(datatype, text);
    return true;
}

struct heldvalue {
    bool present = false;
    DWORD type = REG_NONE;
    DWORD size = 0;
    std::unique_ptr<BYTE, void (*)(void*)> bytes{nullptr, std::free};
};

// The value as it is now; false when it cannot be read (a key that opens but
// a value that changes size under us, or no memory): nothing is decided then.
bool readheld(HKEY root, const char* path, const char* name, heldvalue& held)
{
    HKEY opened = nullptr;
    const LONG status = RegOpenKeyExA(root, path, 0, KEY_QUERY_VALUE, &opened);
    if (status == ERROR_FILE_NOT_FOUND) return true;  // no key: no value
    if (status != ERROR_SUCCESS) return false;
    unique_hkey key(opened);
    DWORD size = 0;
    LONG read = RegQueryValueExA(opened, name, nullptr, &held.type, nullptr, &size);
    if (read == ERROR_FILE_NOT_FOUND) return true;
    if (read != ERROR_SUCCESS) return false;
    held.bytes.reset(static_cast<BYTE*>(std::malloc(size ? size : 1)));
    if (!held.bytes) return false;
    held.size = size;
    if (RegQueryValueExA(opened, name, nullptr, &held.type, held.bytes.get(), &held.size) != ERROR_SUCCESS ||
        held.size != size)
        return false;
    held.present = true;
    return true;
}

// Records what the value holds after the install's steps.
void recordinstalled(propertylist& properties, HKEY root, const char* path, const char* name)
{
    heldvalue held;
    if (!readheld(root, path, name, held)) {
        // Unknown: the uninstall will then find it changed and leave it.
        properties.remove(installeddata);
        properties.setstring(installedtype, "-2");
        return;
    }
    char text[16];
    wsprintfA(text, "%ld", held.present ? static_cast<long>(held.type) : static_cast<long>(novalue));
    properties.setstring(installedtype, text);
    if (held.present) properties.set(installeddata, "STRING", held.bytes.get(), held.size);
    else properties.remove(installeddata);
}

// True while the value holds exactly what the install left there.
bool stillinstalled(const propertylist& properties, const heldvalue& held)
{
    const int32_t type = properties.getinteger(installedtype);
    if (!held.present) return type == novalue;
    const propertyitem* data = properties.item(installeddata);
    return data && type >= 0 && static_cast<DWORD>(type) == held.type && data->length == held.size &&
           (held.size == 0 || std::memcmp(data->data, held.bytes.get(), held.size) == 0);
}

bool writevalue(HKEY root, const char* path, const char* name, DWORD type, const void* bytes, DWORD size)
{
    HKEY created = nullptr;
    if (RegCreateKeyExA(root, path, 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS, nullptr, &created,
                        nullptr) != ERROR_SUCCESS)
        return false;
    unique_hkey key(created);
    return RegSetValueExA(created, name, 0, type, static_cast<const BYTE*>(bytes), size) == ERROR_SUCCESS;
}

// A manifest of an older install records neither what was written nor the
// backup's type. Its value is deleted only while it is a text (all such
// installs wrote one) holding the install's text when that is still known,
// and a backup goes back only when it is one whole text and nothing holds
// the value's place: a backup of a number cannot be told from its bytes.
bool uninstallolder(const propertylist& properties, HKEY root, const char* path, const char* name)
{
    const propertyitem* data = properties.item("Data");
    const char* bytes = data ? data->data : "";
    const uint32_t length = data ? data->length : 0;
    // A backup keeps the zero it read; a text the author typed has none.
    const bool backedup = length > 0 && bytes[length - 1] == 0;
    const bool wholetext = backedup && std::strlen(bytes) + 1 == length;

    bool worked = false;
    heldvalue held;
    if (properties.getboolean("Install", true) && readheld(root, path, name, held) && held.present &&
        held.type == REG_SZ) {
        const char* now = reinterpret_cast<const char*>(held.bytes.get());
        const bool ours = backedup || (held.size == length + 1 && std::memcmp(now, bytes, length) == 0 && !now[length]);
        if (ours) worked = deletevalue(root, path, name);
    }
    if (properties.getboolean("Restore", false) && wholetext) {
        heldvalue after;
        if (readheld(root, path, name, after) && !after.present &&
            writevalue(root, path, name, REG_SZ, bytes, length))
            worked = true;
    }
    return worked;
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

    // Only this run's records count.
    properties.remove(datatype);
    properties.remove(installedtype);
    properties.remove(installeddata);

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
    if (properties.find("InstalledKey") >= 0) recordinstalled(properties, root, path.c_str(), name.c_str());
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

    if (properties.find(installedtype) < 0) return uninstallolder(properties, root, path, name);

    // Whatever was set since the install (by the user, another program, or
    // an earlier run of this uninstall) is theirs and stays as it is.
    heldvalue held;
    if (!readheld(root, path, name, held) || !stillinstalled(properties, held)) return false;

    bool worked = false;
    if (properties.getboolean("Install", true) && held.present) worked = deletevalue(root, path, name);
    // Without a backup nothing was there before: nothing goes back.
    const propertyitem* data = properties.item("Data");
    if (properties.getboolean("Restore", false) && properties.find(datatype) >= 0 && data &&
        writevalue(root, path, name, static_cast<DWORD>(properties.getinteger(datatype)), data->data,
                   data->length))
        worked = true;
    return worked;
}
