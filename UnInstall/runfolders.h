// The uninstaller's run folders in the temporary folder: each run holds its
// own while it runs; a folder nobody holds was left by a run that was killed
// or cut off, and a later run removes it.
#pragma once

#include <windows.h>

// The name of every run folder: this prefix and sixteen hexadecimal digits.
constexpr char runfolderprefix[] = "uninstall-";

// What a run's folder holds once the run is removing the product's entry: a
// folder of this name, which the restart's plan for what the run leaves
// moves the product's program and manifest into (runs without it move
// nothing). A left-over folder that holds it is left to that restart.
constexpr char runfoldermark[] = "entry removed";

// Puts the file or folder down for deletion at the next restart of Windows
// (it need not exist yet): a folder after what is in it.
void scheduleremoval(const char* path);
// A file of the run folder (which ends in a backslash) put down for deletion
// at the next restart before it is written, and the folder again after it,
// so that a run killed at any moment leaves nothing beyond that restart.
void schedulerunfile(const char* runfolder, const char* name);

// The run folder open without delete sharing (so it cannot be removed,
// renamed or taken for a left-over one); INVALID_HANDLE_VALUE when it cannot
// be opened or is not a plain folder.
HANDLE holdrunfolder(const char* folder);

// Removes, inside the temporary folder, every folder named like a run folder
// of that prefix that no running program holds. A link of that name is never
// followed, nor is anything else touched.
void removestalerunfolders(const char* tempfolder, const char* prefix);
