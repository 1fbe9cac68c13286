// The settings dialog frame shared by every task: record head, dialog
// procedure, item choosing and file browsing. A task derives its dialog
// record from taskdialog (its own fields follow the head) and supplies up to
// three hooks. A hook that fails sets `failed`, which ends the dialog as
// failed (result -1).
#pragma once

#include <windows.h>


#include "ownedtext.h"
#include "taskapi.h"

struct taskdialog;

struct taskdialoghooks {
    void (*fill)(taskdialog& dialog);                            // while WM_INITDIALOG runs
    void (*read)(taskdialog& dialog);                            // on OK, before the dialog ends; may be null
    bool (*command)(taskdialog& dialog, WORD id, WORD notify);   // other command ids; true when handled
};

struct taskdialog {
    // Common head.
    HINSTANCE instance = nullptr;      // the task library: template and large icon
    HICON largeicon = nullptr;         // 64x64, drawn into the owner-drawn icon static
    unsigned char usecolor = 0;
    COLORREF color = 0xFFFFFF;
    unsigned char usesmallicon = 0;
    UINT smalliconid = 0;              // in the host program's resources
    const char* caption = nullptr;     // window title
    HWND window = nullptr;

    // Frame bookkeeping.
    int dialogid = 0;
    int largeiconid = 0;
    const taskdialoghooks* hooks = nullptr;
    itemchooserproc chooser = nullptr;  // from the taskentry, only while the dialog is open
    void* choosercontext = nullptr;
    HBRUSH background = nullptr;        // owned; released when the dialog ends
    HICON smallicon = nullptr;          // owned; released when the dialog ends
    bool failed = false;                // set by a hook that could not do its part: the dialog fails
};

// The module handle of the task library, kept at process attach.
extern HINSTANCE taskmodule;

// Shows the dialog modally, owned by the foreground window. Result of the
// dialog: 1 means confirmed, anything else cancelled or failed. An instance
// left null is the task library itself. The icons and the background brush
// loaded for the dialog are released when it ends.
INT_PTR showtaskdialog(taskdialog& dialog);
// The same with the entry's item chooser attached while the dialog is open;
// true when the author confirmed the dialog.
bool confirmtaskdialog(taskdialog& dialog, const taskentry& entry);

INT_PTR CALLBACK taskdialogproc(HWND window, UINT message, WPARAM wparam, LPARAM lparam);

// Asks the authoring side to choose an item; on an answer, shows its caption
// in the control and returns the item's id text, else returns an empty text
// and leaves the control alone.
ownedtext chooseitem(taskdialog& dialog, int control, const char* filter);
// Shows the caption of the item with the given id text in the control.
void showitem(taskdialog& dialog, int control, const char* idtext);
// Open-file dialog; returns the chosen path or an empty text.
ownedtext browsefile(HWND owner, const char* filter, DWORD flags);

// Control text, any length (failed() when it could not be copied).
ownedtext controltext(HWND dialog, int control);

// Init's common work: name, tag, List 1 and the 16x16 icon from this library.
unsigned char inittask(taskentry* entry, const char* name, const char* tag, int iconid);
