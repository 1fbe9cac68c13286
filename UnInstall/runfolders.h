// The uninstaller's run folders in the temporary folder: each run holds its
// own while it runs; a folder nobody holds was left by a run that was killed
// or cut off, and a later run removes it.
#pragma once

#include <windows.h>

// The name of every run folder: this prefix and sixteen hexadecimal digits.
constexpr char runfolderprefix[] = "uninstall-";

// The run folder open without delete sharing (so it cannot be removed,
// renamed or taken for a left-over one); INVALID_HANDLE_VALUE when it cannot
// be opened or is not a plain folder.
HANDLE holdrunfolder(const char* folder);

// Removes, inside the temporary folder, every folder named like a run folder
// of that prefix that no running program holds. A link of that name is never
// followed, nor is anything else touched.
void removestalerunfolders(const char* tempfolder, const char* prefix);
