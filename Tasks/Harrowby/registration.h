// The install-time and uninstall-time work of the uninstall registration task.
#pragma once

#include "taskapi.h"

// Writes the uninstaller and the manifest into the target folder, records
// their paths and the done flag on the node, and registers the product for
// removal. False, with nothing registered and no file left behind, when
// either file cannot be written completely.
bool installuninstaller(folderitem& node, const char* target, const installcontext& context);

// Removes the registration and the manifest and parks the (possibly
// running) uninstaller in the temporary folder. False when the node was
// never installed.
bool removeuninstaller(folderitem& node);
