// The uninstaller's one object: the tree read from the manifest, the nodes the
// walks start from, and the task libraries bound from "LIBS".
#pragma once

#include <windows.h>

#include <cstdint>

#include "arrayitem.h"
#include "folderitem.h"
#include "ownedtext.h"
#include "privatelibrary.h"
#include "winhandle.h"
#include "taskapi.h"
#include "tasklibrary.h"
#include "vocabulary.h"

// Shows a message box; tests replace it to read the messages instead.
typedef void (*messagefunction)(HWND owner, const char* text, const char* caption);
void showmessagebox(HWND owner, const char* text, const char* caption);

struct uninstaller {
    folderitem* root = nullptr;
    folderitem* filesnode = nullptr;
    folderitem* libsnode = nullptr;
    folderitem* languagenode = nullptr;
    arrayitem<const char*> tagtable;
    arrayitem<tasklibrary*> moduletable;  // owned; freed by releaselibraries
    int32_t loadresult = 0;
    char modulepath[MAX_PATH] = {};
    char manifestpath[MAX_PATH] = {};  // the manifest that was read; "" for none
    char temppath[MAX_PATH] = {};
    installcontext* context = nullptr;
    // The first library of "LIBS" that could not be loaded or has no
    // "Uninstall": the run then changes nothing. Null when all are bound.
    const folderitem* unboundlibrary = nullptr;
    // This run's folder (temppath), open without delete sharing while the
    // program runs: a later run sees that it is not left over.
    unique_file runfolderhold;

    messagefunction message = showmessagebox;

    uninstaller();
    ~uninstaller();
    uninstaller(const uninstaller&) = delete;
    uninstaller& operator=(const uninstaller&) = delete;

    // Caption of the uninstaller's own messages: the project's name.
    const char* caption() const { return root ? root->name : ""; }
};

// Removes the run folders of earlier runs that ended without removing their
// own (killed, crashed, cut off by the end of the session), then makes this
// run's own folder in the temporary folder (held, and TMP and TEMP pointing
// at it), reads the manifest from the first of its places that holds a whole
// project (the current folder only when it is the program's own, then next to
// the program under two names), then binds the libraries into that folder and
// finds the language node. Result: loadresult.
int loadmanifest(uninstaller& owner);
// The same with the places given (tests run it without moving the program);
// tempfolder is the folder the libraries are written to, "" for none.
int loadmanifestfrom(uninstaller& owner, const char* currentfolder, const char* programpath, const char* tempfolder);

// Writes every "LIBS" child into the temporary folder and loads it, each
// held unchangeable until it is loaded, its imports from the system folder only.
void bindlibraries(uninstaller& owner);
// Frees every bound library and deletes the files written for "LIBS".
void releaselibraries(uninstaller& owner);
// The library bound for a task tag (exact, first match), or null.
const tasklibrary* findlibrary(const uninstaller& owner, const char* tag);

// The language chosen at install time: the first "LANG" leaf with done set.
folderitem* findlanguagenode(folderitem* node);

// What the wizard takes from the settings node.
struct wizardsettings {
    COLORREF titlecolor = 0x640064;
    ownedtext producttext;
};
// Product text falls back to the given text when there is no settings node.
wizardsettings readsettings(const uninstaller& owner, const char* noproduct);

// A string of the program's string table ("" when missing).
ownedtext loadtext(HINSTANCE instance, UINT id);
