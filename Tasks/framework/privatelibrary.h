// Libraries that arrive as bytes (the uninstaller's task libraries, an
// author's control library) are written into a folder of their own and loaded
// from there so that nobody can change them first: a new folder of an
// unpredictable name for each run, the file written under a new name and held
// open without write or delete sharing until it is loaded, and its
// dependencies taken from the system folder only.
#pragma once

#include <windows.h>

#include <cstdint>

#include "ownedtext.h"
#include "tasklibrary.h"
#include "winhandle.h"

// A new folder inside parent, named prefix and sixteen random hexadecimal
// digits, with its trailing backslash; "" when none can be made. Creation
// fails when anything of that name exists, so a folder or link made
// beforehand is never used: another name is tried instead.
// security, when given, is the new folder's own (createprogramfolder).
// beforemaking, when given, is called with each name (its trailing backslash
// included) just before the folder is made.
ownedtext createrunfolder(const char* parent, const char* prefix, SECURITY_ATTRIBUTES* security = nullptr,
                          void (*beforemaking)(const char* folder) = nullptr);
// Deletes the folder and everything in it (links are removed, never
// followed); what is still in use is left to the next restart of Windows.
// hold, when given, keeps the folder from being renamed or replaced while it
// is emptied; it is closed before the folder itself is removed.
void removerunfolder(const char* folder, unique_file* hold = nullptr);

// A file written whole under a name that did not exist, then held until
// release(): open for reading without write or delete sharing, its folder
// open without delete sharing, and its contents read back through the held
// handle, so that while it is held the path names exactly these bytes.
class heldfile {
public:
    heldfile() = default;
    ~heldfile() { release(); }
    heldfile(const heldfile&) = delete;
    heldfile& operator=(const heldfile&) = delete;

    // False when the path is not absolute, the file exists or cannot be
    // written, or its contents changed before the hold began (a file this
    // call created is then deleted again where it can be).
    bool create(const char* path, const void* bytes, uint32_t length);
    // The same for contents made piece by piece: write puts them through the
    // writer's handle; check reads them back through the held handle (at its
    // start) and answers whether they are still what was written.
    typedef bool (*contentproc)(HANDLE file, void* state);
    bool create(const char* path, contentproc write, contentproc check, void* state);
    void release();

private:
    unique_file file_;
    unique_file folder_;
};

// Writes the bytes to path as a held file and loads it from there, its
// dependencies from the system folder only; the hold ends once it is loaded.
// False when nothing was loaded (GetLastError tells why); a file written but
// not loaded stays for its owner to delete (it may stay mapped a while).
bool loadfrombytes(tasklibrary& library, const char* path, const void* bytes, uint32_t length);

// Set once a library was kept: removes the folders of the kept libraries.
// The module calls it when it is unloaded (a task library's DllMain).
extern void (*keptfoldercleanup)();

// One library in a run folder of its own inside the temporary folder. The
// folder goes when the library is freed; a library kept loaded for good has
// its folder removed when this module is unloaded (at the end of the process
// at the latest), or at the next restart when it is still in use then.
class privatelibrary {
public:
    privatelibrary() = default;
    ~privatelibrary() { free(); }
    privatelibrary(const privatelibrary&) = delete;
    privatelibrary& operator=(const privatelibrary&) = delete;

    // The name must be a plain file name; it is checked before anything is
    // made, so a refused name leaves no trace in the temporary folder.
    bool load(const char* prefix, const char* name, const void* bytes, uint32_t length);
    // Frees the library, then removes its folder.
    void free();
    // The library stays loaded (code whose windows outlive the caller); its
    // folder goes when this module is unloaded (keptfoldercleanup).
    void keep();

    tasklibrary library;
    const ownedtext& folder() const { return folder_; }

private:
    ownedtext folder_;
};
