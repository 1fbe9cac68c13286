// What the registry value task keeps in its node about the value, and what
// its uninstall makes of that and of the value it finds: no Windows here, so
// that the fuzz tests can feed it any manifest and any value.
#pragma once

#include <cstdint>

#include "propertylist.h"

// A value as read from the registry, or its absence.
struct valuestate {
    bool present = false;
    uint32_t type = 0;
    const char* bytes = "";
    uint32_t size = 0;
};

// Keeps the value read before the install's steps as "Data" with its type
// beside it. False (and "Data" as it was) when either cannot be stored.
bool keepbackup(propertylist& properties, const valuestate& before);

// Records what the value holds once the install's steps are done, for the
// uninstall to see whether it still does. False (and no record) when the
// record cannot be stored.
bool recordinstalled(propertylist& properties, const valuestate& after);

// Records the value name as the install expanded it when it differs from
// "Value" (which the uninstall uses as stored). False when that cannot be
// stored.
bool recordname(propertylist& properties, const char* expanded);

// Removes every record of an earlier run; "Data" stays.
void forgetrecords(propertylist& properties);

enum class undoaction {
    leave,   // the value is someone else's now, or nothing is known: touch nothing
    remove,  // delete the value
    write,   // write type and bytes over the value, in one step
};

struct undoplan {
    undoaction action = undoaction::leave;
    uint32_t type = 0;
    const char* bytes = "";  // inside the properties: valid while they are unchanged
    uint32_t size = 0;
};

// The uninstall's step for the value as it is now. A backup goes back in one
// write over the value, never after a deletion, so that no moment is left
// without the earlier value.
undoplan planuninstall(const propertylist& properties, const valuestate& now);

// True when the value already is as this uninstall leaves it (an earlier run
// of it finished, or nothing of the install is left): nothing to undo. A
// value someone else holds differently, a backup that cannot be written
// back, or a value the install wrote under another (expanded) name, is not.
bool uninstalled(const propertylist& properties, const valuestate& now);
