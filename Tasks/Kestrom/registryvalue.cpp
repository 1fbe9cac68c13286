#include "registryvalue.h"

#include <cstring>

#include "registrykey.h"
#include "textservices.h"
#include "valueplan.h"
#include "winhandle.h"

namespace {

HKEY rootkey(const char* name)
{
    const HKEY root = namedroot(name);
    return root ? root : HKEY_USERS;  // any other name, "HKEY_USERS" among them
}

bool deletevalue(HKEY root, const char* path, const char* name)
{
    unique_hkey key;
    return RegOpenKeyExA(root, path, 0, KEY_ALL_ACCESS, key.put()) == ERROR_SUCCESS &&
           RegDeleteValueA(key.get(), name) == ERROR_SUCCESS;
}

// A value read whole, whatever its size; its bytes stay in `bytes`.
struct readvalue {
    valueread outcome = valueread::missing;
    DWORD type = REG_NONE;
    ownedtext bytes;
    valuestate state() const
    {
        valuestate s;
        s.present = outcome == valueread::read;
        s.type = type;
        s.bytes = bytes.c_str();
        s.size = static_cast<uint32_t>(bytes.size());
        return s;
    }
};

void readwhole(HKEY root, const char* path, const char* name, readvalue& value, REGSAM access = KEY_QUERY_VALUE)
{
    value.outcome = readvaluebytes(root, path, name, value.type, value.bytes, access);
}

valuestate textstate(const ownedtext& text)
{
    valuestate s;
    s.present = true;
    s.type = REG_SZ;
    s.bytes = text.c_str();
    s.size = static_cast<uint32_t>(std::strlen(text.c_str()) + 1);  // as written: with its terminating zero
    return s;
}

// With the install's records in place, a failed write leaves the value as
// the other steps made it: the records say so, or, when they cannot, the
// value goes back as it was and the install answers false.
bool settle(propertylist& properties, HKEY root, const char* path, const char* name, bool removed,
            const valuestate& before, bool backedup)
{
    if (removed || backedup) {
        valuestate after;  // deleted, or as it was
        if (!removed) after = before;
        if (recordinstalled(properties, after)) return true;
        if (removed && backedup) setvaluebytes(root, path, name, before.type, before.bytes, before.size, KEY_ALL_ACCESS);
    }
    forgetrecords(properties);
    return false;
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
    forgetrecords(properties);

    // The backup reads what was there before this task, whatever its size
    // and type. One that is asked for and cannot be made means no change.
    readvalue before;
    if (restore) {
        readwhole(root, path.c_str(), name.c_str(), before, KEY_ALL_ACCESS);
        if (before.outcome == valueread::failed) return false;
    }
    const bool backedup = before.outcome == valueread::read;

    // Every record goes in before the first change: a record that cannot be
    // stored then costs nothing. The restore writes back where the data came
    // from, even when this task only removes the value.
    if (install || backedup) {
        valuestate after;  // what the steps leave: the text, no value, or the value as it was
        if (install) after = textstate(data);
        else if (!remove) after = before.state();
        if (!properties.setstring("InstalledKey", path.c_str()) || !recordname(properties, name.c_str()) ||
            !recordinstalled(properties, after) ||
            (backedup && !keepbackup(properties, before.state()))) {
            forgetrecords(properties);
            return false;
        }
    }

    // One write replaces any earlier value, of any type: with "Install &&
    // remove" the value is never gone between a deletion and the write.
    if (install && settextvalue(root, path.c_str(), name.c_str(), data.c_str())) return true;
    const bool removed = remove && deletevalue(root, path.c_str(), name.c_str());
    if (!install) return removed || backedup;
    return settle(properties, root, path.c_str(), name.c_str(), removed, before.state(), backedup);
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

    readvalue now;
    readwhole(root, path, name, now);
    if (now.outcome == valueread::failed) return false;  // not known: nothing is decided
    const undoplan plan = planuninstall(properties, now.state());
    switch (plan.action) {
    case undoaction::leave:
        return uninstalled(properties, now.state());
    case undoaction::remove:
        return deletevalue(root, path, name);
    case undoaction::write:
        return setvaluebytes(root, path, name, plan.type, plan.bytes, plan.size, KEY_ALL_ACCESS);
    }
    return false;
}
