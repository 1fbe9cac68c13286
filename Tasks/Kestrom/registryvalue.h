// Install-time and uninstall-time work of the registry value task.
#pragma once

#include "taskapi.h"

// Backs up, removes and writes the value the node describes; true when any
// of the three steps worked. Records what the uninstall step needs.
bool installvalue(folderitem& node, const installcontext& context);
// Deletes the installed value and writes the backed-up data back; true when
// either worked.
bool uninstallvalue(folderitem& node);
