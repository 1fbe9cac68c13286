// What a task library is, as data: its descriptor (name, tag, icons, dialog,
// phase) and the table of its settings. The framework turns the two into the
// five exports, the settings dialog's fill and read, and the properties
// written on OK. A task adds its own install and uninstall work, and hooks
// only for what the table cannot say (list views, Browse buttons, combo
// boxes that change other controls).
#pragma once

#include <cstddef>

#include "ownedtext.h"
#include "taskapi.h"
#include "taskdialog.h"
#include "vocabulary.h"

// A fixed list of texts, taken from an array.
struct textlist {
    const char* const* texts = nullptr;
    size_t count = 0;

    constexpr textlist() = default;
    template <size_t N>
    constexpr textlist(const char* const (&list)[N]) : texts(list), count(N)
    {
    }
};

enum class setting : unsigned char {
    text,    // an edit box or any control whose text is the value; stored as "STRING"
    flag,    // a check box; stored as "BOOLEAN" ("True"/"False")
    choice,  // a combo box offering the choices; the value is its text; "STRING"
    radio,   // buttons control, control+1, ... each standing for one choice; "STRING"
    item,    // a project item's id chosen through the author's item chooser; "STRING"
    color,   // no control; stored as "COLOR" (decimal 0xRRGGBB)
};

struct tasksetting {
    const char* property;
    int control;               // 0: loaded and stored only (a hook shows it, or nothing does)
    setting kind;
    const char* fallback;      // a missing property reads as this; "True"/"False" for a flag
    textlist choices = {};     // choice and radio
    int browse = 0;            // item: the button that asks for the item
    const char* filter = "";   // item: the filter handed to the item chooser
    const char* initial = nullptr;  // Add's value when it differs from the fallback
    bool addonly = false;      // written by Add only; Edit keeps the stored value
};

struct settingsdialog;

// For what the table cannot say. Every hook may be null; each runs after the
// table did its part of the same step.
struct taskhooks {
    void (*load)(settingsdialog& dialog, const taskentry& entry, bool adding);  // before the dialog opens
    void (*fill)(settingsdialog& dialog);                                       // WM_INITDIALOG
    void (*read)(settingsdialog& dialog);                                       // OK, before the dialog ends
    bool (*command)(settingsdialog& dialog, WORD id, WORD notify);              // true when handled
    void (*store)(settingsdialog& dialog, taskentry& entry, bool adding);       // after OK, into the entry
};

// Which arguments Install and Uninstall need, and what they answer without a node.
enum : unsigned char {
    needs_target = 1,             // Install answers 0 without a target folder
    install_needs_context = 2,    // Install answers 0 without a context
    uninstall_needs_context = 4,  // Uninstall answers 0 without a context
    needs_context = install_needs_context | uninstall_needs_context,
    install_without_node = 8,     // Install with a null node answers 1 and does nothing
    uninstall_without_node = 16,  // Uninstall with a null node answers 1 and does nothing
};

struct taskkind {
    const char* name;        // display name: Init's Name and the dialog's title
    const char* tag;         // four letters: the node's type
    int iconid;              // Init's 16x16 icon
    int32_t phase;           // "Process", written by Add
    bool container;          // Add sets Directory 1
    int dialogid;            // 0: no dialog, Add writes the defaults and Edit changes nothing
    int largeiconid;         // the dialog's 64x64 icon
    int smalliconid;         // the dialog's small icon in the host program; 0 for none
    const tasksetting* settings;
    size_t settingcount;
    const taskhooks* hooks = nullptr;
    unsigned char arguments = needs_context;
    int namecontrol = 0;             // the name box: Name is read from and written to it
    const char* defaultname = "";    // the name box's text for Add
    bool phaseonedit = false;        // Edit writes Process again
    settingsdialog* (*create)() = nullptr;  // a task's own dialog record (derived), when it keeps more
    bool smalliconinedit = true;     // false: only Add's dialog gets the small icon
};

// The dialog record every table-driven task uses: the frame's head, then the
// settings' values as texts, in table order.
struct settingsdialog : taskdialog {
    const taskkind* kind = nullptr;
    ownedtext* values = nullptr;  // one per setting
    ownedtext name;               // the name box's text

    explicit settingsdialog(const taskkind* kind = nullptr);
    virtual ~settingsdialog();
    settingsdialog(const settingsdialog&) = delete;
    settingsdialog& operator=(const settingsdialog&) = delete;

    void attach(const taskkind& kind);
    // The value of a setting of the table; a property the table lacks is a
    // programming error that ends the program.
    ownedtext& value(const char* property);
    bool flag(const char* property) { return value(property) == "True"; }
    void setflag(const char* property, bool on) { value(property) = on ? "True" : "False"; }
};

// The task's own descriptor and work, defined once in each task library.
extern const taskkind thistask;
bool installtask(folderitem& node, const char* target, installcontext* context);
bool uninstalltask(folderitem& node, installcontext* context);

// Add (adding) and Edit: the dialog over the entry; true when confirmed and stored.
bool edittask(const taskkind& kind, taskentry& entry, bool adding);

// Declares the table of a descriptor: {"Key", IDC_KEY, setting::text, ""}, ...
#define TASK_SETTINGS(table) table, sizeof(table) / sizeof((table)[0])

// The project's root node: the node's root, or the node itself when it has none.
folderitem& projectroot(folderitem& node);
const folderitem& projectroot(const folderitem& node);

// The project item whose id a property of the node holds (decimal text),
// found from the root; null for a missing or zero id or an item not found.
folderitem* referenceditem(folderitem& node, const char* property);

// A message box of the task: localized text, OK only, no owner, titled with
// the project's name.
void tellsetupuser(const folderitem& node, const installcontext& context, const char* english);
