#include "valueplan.h"

#include <cstring>

#include "keptvalue.h"

namespace {

// What the install left in the value: its registry type ("-1" for no value
// at all) and bytes. A manifest of an older install has neither.
const char installedtype[] = "Installed Type";
const char installeddata[] = "Installed Data";
// The registry type of the backed-up "Data"; present only after a backup.
const char datatype[] = "Data Type";
const char novalue[] = "-1";
// The value name the install wrote, when its variables made it another.
const char installedname[] = "Installed Value";
constexpr uint32_t textvalue = 1;  // REG_SZ

bool same(const valuestate& now, uint32_t type, const char* bytes, uint32_t size)
{
    return now.present && samebytes(now.type, now.bytes, now.size, type, bytes, size);
}

// A manifest of an older install records neither what was written nor the
// backup's type. Its value is deleted only while it is a text (all such
// installs wrote one) holding the install's text when that is still known,
// and a backup goes back only when it is one whole text and the value is
// still the install's or gone: a backup of a number cannot be told from its
// bytes.
undoplan planolder(const propertylist& properties, const valuestate& now)
{
    const propertyitem* data = properties.item("Data");
    const char* bytes = data && data->data ? data->data : "";
    const uint32_t length = data && data->data ? data->length : 0;
    // A backup keeps the zero it read; a text the author typed has none.
    const bool backedup = length > 0 && bytes[length - 1] == 0;
    const bool wholetext = backedup && std::strlen(bytes) + 1 == length;
    const bool ours = properties.getboolean("Install", true) && now.present && now.type == textvalue &&
                      (backedup || (now.size == length + 1 && std::memcmp(now.bytes, bytes, length) == 0 &&
                                    now.bytes[length] == 0));
    undoplan plan;
    if (properties.getboolean("Restore", false) && wholetext && (ours || !now.present)) {
        plan.action = undoaction::write;
        plan.type = textvalue;
        plan.bytes = bytes;
        plan.size = length;
    } else if (ours) {
        plan.action = undoaction::remove;
    }
    return plan;
}

}  // namespace

bool keepbackup(propertylist& properties, const valuestate& before)
{
    return keepvalue(properties, "Data", datatype, before.type, before.bytes, before.size);
}

bool recordinstalled(propertylist& properties, const valuestate& after)
{
    if (!after.present) {
        properties.remove(installeddata);
        if (properties.setstring(installedtype, novalue)) return true;
        properties.remove(installedtype);
        return false;
    }
    if (keepvalue(properties, installeddata, installedtype, after.type, after.bytes, after.size)) return true;
    forgetkept(properties, installeddata, installedtype);
    return false;
}

bool recordname(propertylist& properties, const char* expanded)
{
    return std::strcmp(expanded, properties.get("Value", "")) == 0 || properties.setstring(installedname, expanded);
}

void forgetrecords(propertylist& properties)
{
    properties.remove("InstalledKey");
    properties.remove(installedname);
    properties.remove(datatype);
    forgetkept(properties, installeddata, installedtype);
}

undoplan planuninstall(const propertylist& properties, const valuestate& now)
{
    const propertyitem* recorded = properties.item(installedtype);
    if (!recorded) return planolder(properties, now);

    // Whatever was set since the install (by the user, another program, or
    // an earlier run of this uninstall) is theirs and stays as it is.
    undoplan plan;
    if (recorded->data && std::strcmp(recorded->data, novalue) == 0) {
        if (now.present) return plan;
    } else {
        keptvalue installed;
        if (!readkept(properties, installeddata, installedtype, installed) || !installed.typed ||
            !same(now, installed.type, installed.bytes, installed.size))
            return plan;
    }

    if (properties.getboolean("Restore", false) && properties.find(datatype) >= 0) {
        keptvalue backup;
        // A backup whose type cannot be read cannot be written back as it was.
        if (!readkept(properties, "Data", datatype, backup) || !backup.typed) return plan;
        plan.action = undoaction::write;
        plan.type = backup.type;
        plan.bytes = backup.bytes;
        plan.size = backup.size;
        return plan;
    }
    // Without a backup nothing was there before: nothing goes back.
    if (properties.getboolean("Install", true) && now.present) plan.action = undoaction::remove;
    return plan;
}

bool uninstalled(const propertylist& properties, const valuestate& now)
{
    // What this uninstall looks at is not where the install wrote.
    if (properties.find(installedname) >= 0) return false;
    const bool restore = properties.getboolean("Restore", false);
    keptvalue backup;
    if (properties.item(installedtype)) {
        if (!restore || properties.find(datatype) < 0) return !now.present || !properties.getboolean("Install", true);
        return readkept(properties, "Data", datatype, backup) && backup.typed &&
               same(now, backup.type, backup.bytes, backup.size);
    }
    // An older install's backup goes back only as one whole text.
    const propertyitem* data = properties.item("Data");
    const uint32_t length = data && data->data ? data->length : 0;
    const bool wholetext = length > 0 && data->data[length - 1] == 0 && std::strlen(data->data) + 1 == length;
    if (!restore || !wholetext) return !now.present;
    return same(now, textvalue, data->data, length);
}
