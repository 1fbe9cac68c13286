// A run folder for a program that is started: the redistributable task's
// installer. A file of its own, so that the calls it makes are imported only
// by the libraries that use it.
#pragma once

#include "ownedtext.h"

// As createrunfolder (privatelibrary.h), for a folder that will hold a
// program that is started, which loads libraries from its own folder. When
// this process runs elevated, the folder gets a protected DACL of its own:
// full control for Administrators and SYSTEM, reading for the user and for
// whoever owns it, nothing inherited, so that the user's processes that are
// not elevated cannot put a library beside the program. "" when no folder
// can be made, or that security cannot.
ownedtext createprogramfolder(const char* parent, const char* prefix);
