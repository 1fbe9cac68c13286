// The uninstall registration task ("UINS"): makes an installed product
// removable from the list of installed programs.
#include <cstdlib>
#include <string>

#include "registration.h"
#include "resource.h"
#include "taskdialog.h"
#include "taskexports.h"

namespace {

// The settings dialog's record: the frame's head, then the six settings.
// Texts are heap copies; a null text is unset and leaves its control empty.
struct settingsdialog : taskdialog {
    char* iconid = nullptr;
    char* locationid = nullptr;
    char* publisher = nullptr;
    char* version = nullptr;
    char* publisherurl = nullptr;
    char* helpurl = nullptr;

    settingsdialog() = default;
    settingsdialog(const settingsdialog&) = delete;
    settingsdialog& operator=(const settingsdialog&) = delete;
    ~settingsdialog()
    {
        for (char* text : {iconid, locationid, publisher, version, publisherurl, helpurl}) std::free(text);
    }
};

settingsdialog& settingsof(taskdialog& dialog)
{
    return static_cast<settingsdialog&>(dialog);
}

// The six settings in the order they are stored.
struct setting {
    const char* property;
    char* settingsdialog::*field;
};
const setting settings[] = {
    {"DisplayIcon ID", &settingsdialog::iconid},
    {"InstallLocation ID", &settingsdialog::locationid},
    {"Install Version", &settingsdialog::version},
    {"Publisher", &settingsdialog::publisher},
    {"Publisher URL", &settingsdialog::publisherurl},
    {"Help URL", &settingsdialog::helpurl},
};

// The texts typed into the dialog: control, field.
struct textcontrol {
    int control;
    char* settingsdialog::*field;
};
const textcontrol textcontrols[] = {
    {IDC_PUBLISHER, &settingsdialog::publisher},
    {IDC_VERSION, &settingsdialog::version},
    {IDC_PUBLISHERURL, &settingsdialog::publisherurl},
    {IDC_HELPURL, &settingsdialog::helpurl},
};

void fill(taskdialog& dialog)
{
    settingsdialog& s = settingsof(dialog);
    if (s.iconid && *s.iconid) showitem(dialog, IDC_DISPLAYICON, s.iconid);
    if (s.locationid && *s.locationid) showitem(dialog, IDC_LOCATION, s.locationid);
    for (const textcontrol& t : textcontrols) {
        if (const char* text = s.*t.field) SetDlgItemTextA(dialog.window, t.control, text);
    }
}

void read(taskdialog& dialog)
{
    settingsdialog& s = settingsof(dialog);
    for (const textcontrol& t : textcontrols) replaceheaptext(s.*t.field, controltext(dialog.window, t.control).c_str());
}

void choose(taskdialog& dialog, int control, const char* filter, char*& id)
{
    std::string chosen = chooseitem(dialog, control, filter);
    if (!chosen.empty()) replaceheaptext(id, chosen.c_str());
}

bool command(taskdialog& dialog, WORD id, WORD /*notify*/)
{
    settingsdialog& s = settingsof(dialog);
    switch (id) {
    case IDC_BROWSEICON: choose(dialog, IDC_DISPLAYICON, "All (*.*);*", s.iconid); return true;
    case IDC_BROWSELOCATION: choose(dialog, IDC_LOCATION, "FOLDERONLY;FOLDERONLY", s.locationid); return true;
    default: return false;
    }
}

const taskdialoghooks hooks = {fill, read, command};

// Add and Edit: the dialog over the entry's settings; true when confirmed.
bool editsettings(taskentry& entry, bool adding)
{
    settingsdialog dialog;
    dialog.instance = taskmodule;
    dialog.caption = "UnInstall";
    dialog.usesmallicon = 1;
    dialog.smalliconid = IDI_LARGE;
    dialog.dialogid = IDD_SETTINGS;
    dialog.largeiconid = IDI_LARGE;
    dialog.hooks = &hooks;
    if (adding) {
        dialog.iconid = heaptext("");
        dialog.locationid = heaptext("");
    } else {
        for (const setting& s : settings) dialog.*s.field = heaptext(entry.properties.get(s.property, ""));
    }

    if (!confirmtaskdialog(dialog, entry)) return false;

    if (adding) entry.Process = phase_registration;
    for (const setting& s : settings) {
        const char* text = dialog.*s.field;
        entry.properties.setstring(s.property, text ? text : "");
    }
    return true;
}

}  // namespace

unsigned char __cdecl Add(taskentry* entry)
{
    return entry ? exportresult([&] { return editsettings(*entry, true); }) : 0;
}

unsigned char __cdecl Edit(taskentry* entry)
{
    return entry ? exportresult([&] { return editsettings(*entry, false); }) : 0;
}

unsigned char __cdecl Init(taskentry* entry)
{
    return inittask(entry, "UnInstall", "UINS", IDI_TASK);
}

unsigned char __cdecl Install(folderitem* node, const char* target, installcontext* context)
{
    if (!node || !target || !context) return 0;
    return exportresult([&] { return installuninstaller(*node, target, *context); });
}

unsigned char __cdecl Uninstall(folderitem* node, installcontext* context)
{
    if (!node || !context) return 0;
    return exportresult([&] { return removeuninstaller(*node); });
}
