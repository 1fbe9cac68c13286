/*
 * Moves a task's settings between the entry's properties, texts in memory and the dialog's
 * controls, as the task's table directs. edittask loads the texts, lets fill and read exchange
 * them with the controls, and store writes them back after OK. The value at an index belongs to
 * the table row at the same index throughout. The task's own hooks run after the table's part of
 * each step, so they see its results and can change them. The last functions find the project's
 * root and items from a node and show messages.
 */
#include "taskkind.h"

#include <cstdlib>
#include <cstring>
#include <new>

#include "fallible.h"
#include "textservices.h"

settingsdialog::settingsdialog(const taskkind* kind)
{
    if (kind) attach(*kind);
}

settingsdialog::~settingsdialog()
{
    // The destructor is virtual because edittask deletes a task's derived record through this
    // type.
    delete[] values;
}

void settingsdialog::attach(const taskkind& k)
{
    // Attaching again drops all values set so far and makes references from value() invalid.
    delete[] values;
    values = nullptr;
    kind = &k;
    // At least one element even for an empty table. Null then means only that memory ran out,
    // which the caller must check.
    values = new (fallible) ownedtext[k.settingcount ? k.settingcount : 1];
}

ownedtext& settingsdialog::value(const char* property)
{
    for (size_t i = 0; values && kind && i < kind->settingcount; ++i)
        if (std::strcmp(kind->settings[i].property, property) == 0) return values[i];
    // A hook asked for a property its own table lacks: a programming error.
    std::abort();
}

namespace {

settingsdialog& recordof(taskdialog& dialog)
{
    // Valid because tablehooks is set only by edittask, on a record that is a settingsdialog.
    return static_cast<settingsdialog&>(dialog);
}

// A flag is kept as its stored text, whatever spelling the property had.
const char* loadvalue(const tasksetting& s, const propertylist& properties)
{
    if (s.kind == setting::flag) return properties.getboolean(s.property, std::strcmp(s.fallback, "True") == 0) ? "True" : "False";
    return properties.get(s.property, s.fallback);
}

void fillchoice(HWND window, const tasksetting& s, const ownedtext& value)
{
    HWND list = GetDlgItem(window, s.control);
    for (size_t i = 0; i < s.choices.count; ++i)
        SendMessageA(list, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(s.choices.texts[i]));
    // The first choice is selected beforehand, so a value found nowhere in the list still leaves a
    // selection.
    SendMessageA(list, CB_SETCURSEL, 0, 0);
    for (size_t i = 0; i < s.choices.count; ++i) {
        if (value == s.choices.texts[i]) {
            // The index counts in table order, so the combo box must not sort its entries: with
            // choices A, B, C the value B selects index 1.
            SendMessageA(list, CB_SETCURSEL, static_cast<WPARAM>(i), 0);
            return;
        }
    }
    // An editable combo box shows a text of its own; a drop-down list keeps the first choice.
    if (!value.empty()) SetWindowTextA(list, value.c_str());
}

void fill(taskdialog& dialog)
{
    settingsdialog& d = recordof(dialog);
    const taskkind& kind = *d.kind;
    HWND window = dialog.window;
    if (kind.namecontrol) SetDlgItemTextA(window, kind.namecontrol, d.name.c_str());
    for (size_t i = 0; i < kind.settingcount; ++i) {
        const tasksetting& s = kind.settings[i];
        const ownedtext& value = d.values[i];
        // Settings without a control are left to the task's fill hook.
        if (!s.control) continue;
        switch (s.kind) {
        case setting::text: SetDlgItemTextA(window, s.control, value.c_str()); break;
        case setting::flag: CheckDlgButton(window, s.control, value == "True" ? BST_CHECKED : BST_UNCHECKED); break;
        case setting::choice: fillchoice(window, s, value); break;
        case setting::radio:
            // Buttons need consecutive ids in the order of the choices: with control 1000 the
            // third choice is button 1002. A value matching no choice leaves them all unchecked.
            for (size_t c = 0; c < s.choices.count; ++c)
                CheckDlgButton(window, s.control + static_cast<int>(c),
                               value == s.choices.texts[c] ? BST_CHECKED : BST_UNCHECKED);
            break;
        case setting::item:
            // The control shows the item's caption; the id stays in the value alone.
            if (!value.empty()) showitem(dialog, s.control, value.c_str());
            break;
        case setting::color: break;
        }
    }
    if (kind.hooks && kind.hooks->fill) kind.hooks->fill(d);
}

void read(taskdialog& dialog)
{
    settingsdialog& d = recordof(dialog);
    const taskkind& kind = *d.kind;
    HWND window = dialog.window;
    if (kind.namecontrol) d.name = controltext(window, kind.namecontrol);
    for (size_t i = 0; i < kind.settingcount; ++i) {
        const tasksetting& s = kind.settings[i];
        ownedtext& value = d.values[i];
        if (!s.control) continue;
        switch (s.kind) {
        case setting::text:
        case setting::choice: value = controltext(window, s.control); break;
        case setting::flag: value = IsDlgButtonChecked(window, s.control) == BST_CHECKED ? "True" : "False"; break;
        case setting::radio:
            // With no button checked the value keeps what was loaded, so an unknown stored text
            // survives OK.
            for (size_t c = 0; c < s.choices.count; ++c)
                if (IsDlgButtonChecked(window, s.control + static_cast<int>(c)) == BST_CHECKED) value = s.choices.texts[c];
            break;
        case setting::item:   // chosen through its button, not typed
        case setting::color: break;
        }
    }
    if (kind.hooks && kind.hooks->read) kind.hooks->read(d);
}

bool command(taskdialog& dialog, WORD id, WORD notify)
{
    settingsdialog& d = recordof(dialog);
    const taskkind& kind = *d.kind;
    for (size_t i = 0; i < kind.settingcount; ++i) {
        const tasksetting& s = kind.settings[i];
        // Only item settings with a browse button react here; the first row with this id takes the
        // command.
        if (s.kind != setting::item || !s.browse || s.browse != id) continue;
        ownedtext chosen = chooseitem(dialog, s.control, s.filter);
        // When the author cancels the choice, the former id stays.
        if (!chosen.empty()) d.values[i] = static_cast<ownedtext&&>(chosen);
        // Handled even without a choice, so the task's command hook doesn't see this button.
        return true;
    }
    return kind.hooks && kind.hooks->command && kind.hooks->command(d, id, notify);
}

const taskdialoghooks tablehooks = {fill, read, command};

// False when a value could not be kept or stored (no memory).
bool store(const taskkind& kind, const settingsdialog& d, taskentry& entry, bool adding)
{
    // All texts are checked before the entry is touched, so one lost for lack of memory leaves the
    // entry as it was.
    if (d.name.failed()) return false;
    for (size_t i = 0; i < kind.settingcount; ++i)
        if (d.values[i].failed()) return false;
    if (adding || kind.phaseonedit) entry.Process = kind.phase;
    if (adding && kind.container) entry.Directory = 1;
    if (kind.namecontrol) {
        // The caller copies Name right after the export returns, before the
        // library is freed. As long as a node's name at most.
        static char name[folderitem::namesize];
        // Copies at most namesize - 1 characters and ends with a zero. The buffer is static, so
        // the next call overwrites it.
        lstrcpynA(name, d.name.c_str(), sizeof name);
        entry.Name = name;
    }
    propertylist& properties = entry.properties;
    // Combined with &= below, so a property that fails does not keep the later ones from being
    // written, yet the result is false.
    bool stored = true;
    for (size_t i = 0; i < kind.settingcount; ++i) {
        const tasksetting& s = kind.settings[i];
        if (s.addonly && !adding) continue;
        const ownedtext& value = d.values[i];
        switch (s.kind) {
        case setting::flag: stored &= properties.setboolean(s.property, value == "True" ? 1 : 0); break;
        case setting::color:
            // The text is read as decimal: "16711680" gives 0xFF0000, and text without leading
            // digits gives 0.
            stored &= properties.setcolor(s.property, static_cast<uint32_t>(std::strtoul(value.c_str(), nullptr, 10)));
            break;
        default: stored &= properties.setstring(s.property, value.c_str()); break;
        }
    }
    return stored;
}

}  // namespace

bool edittask(const taskkind& kind, taskentry& entry, bool adding)
{
    // Deletes the record on every return path below, whether the task's create or the plain new
    // made it.
    struct owner {
        settingsdialog* record;
        ~owner() { delete record; }
    } record{kind.create ? kind.create() : new (fallible) settingsdialog()};
    if (!record.record) return false;
    settingsdialog& d = *record.record;
    // Done here even if the constructor already attached a table, so a created record always gets
    // fresh values for this one.
    d.attach(kind);
    if (!d.values) return false;
    for (size_t i = 0; i < kind.settingcount; ++i) {
        const tasksetting& s = kind.settings[i];
        // With fallback "False" and initial "True", Add starts checked, while Edit of an entry
        // lacking the property shows it unchecked.
        d.values[i] = adding ? (s.initial ? s.initial : s.fallback) : loadvalue(s, entry.properties);
    }
    if (kind.namecontrol) d.name = adding ? kind.defaultname : (entry.Name ? entry.Name : "");
    if (kind.hooks && kind.hooks->load) kind.hooks->load(d, entry, adding);
    // A load hook that failed stops here, before any dialog opens or the entry changes.
    if (d.failed) return false;

    if (kind.dialogid) {
        d.instance = taskmodule;
        d.caption = kind.name;
        d.dialogid = kind.dialogid;
        d.largeiconid = kind.largeiconid;
        // Add shows the small icon whenever there is one, Edit only if smalliconinedit is set too.
        d.usesmallicon = kind.smalliconid && (adding || kind.smalliconinedit) ? 1 : 0;
        d.smalliconid = static_cast<UINT>(kind.smalliconid);
        d.hooks = &tablehooks;
        // Cancelled or failed: the entry keeps all its values, since only store writes to it.
        if (!confirmtaskdialog(d, entry)) return false;
    } else if (!adding) {
        return true;  // nothing to show and nothing changed
    }

    if (!store(kind, d, entry, adding)) return false;
    // Runs after the table's values are in the entry, so the hook can replace them or add its own.
    if (kind.hooks && kind.hooks->store) kind.hooks->store(d, entry, adding);
    return true;
}

folderitem& projectroot(folderitem& node)
{
    return node.root ? *node.root : node;
}

const folderitem& projectroot(const folderitem& node)
{
    return node.root ? *node.root : node;
}

folderitem* referenceditem(folderitem& node, const char* property)
{
    const uint32_t id = static_cast<uint32_t>(node.properties.getinteger(property));
    // Zero means no item is referenced, so the search is skipped.
    if (id == 0) return nullptr;
    return projectroot(node).findbyid(id);
}

void tellsetupuser(const folderitem& node, const installcontext& context, const char* english)
{
    // Returns only when the user closes the box, so the calling task waits until then.
    MessageBoxA(nullptr, localize(&context, english), projectroot(node).name, MB_OK);
}
