// Writes the installer that the setup package carries for a prerequisite
// node to the setup's temporary folder.
#pragma once

#include "ownedtext.h"

#include "taskapi.h"

// True when the node's run of chunks was written whole to path (the temporary
// folder, the node's name, ".exe"). On false nothing is left behind.
bool extractinstaller(const folderitem& node, const void* setuprecord, ownedtext& path);
