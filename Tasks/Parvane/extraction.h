// Writes the installer that the setup package carries for a prerequisite
// node into a new folder of its own in the setup's temporary folder.
#pragma once

#include <windows.h>

#include "privatelibrary.h"
#include "taskapi.h"

// True when the node's run of chunks was written whole to path (a new
// folder of an unpredictable name in the temporary folder, the node's name,
// ".exe") and is held: nobody can write, rename or delete it until held is
// released. On false nothing is left behind.
bool extractinstaller(const folderitem& node, const void* setuprecord, heldfile& held, char (&path)[MAX_PATH]);
