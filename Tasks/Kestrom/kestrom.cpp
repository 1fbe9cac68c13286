// The registry value task: sets, removes and later undoes one string value.
#include <cstdlib>
#include <cstring>

#include "registryvalue.h"
#include "resource.h"
#include "taskdialog.h"
#include "taskexports.h"

namespace {

const char displayname[] = "Registry";
const char tag[] = "REGI";

const char* const rootnames[] = {"HKEY_CLASSES_ROOT", "HKEY_CURRENT_CONFIG", "HKEY_CURRENT_USER", "HKEY_LOCAL_MACHINE",
                                 "HKEY_USERS"};

struct registrydialog : taskdialog {
    char* root = nullptr;
    char* key = nullptr;
    char* value = nullptr;
    char* data = nullptr;
    unsigned char install = 1;
    unsigned char restore = 0;
    unsigned char remove = 1;

    registrydialog() = default;
    registrydialog(const registrydialog&) = delete;
    registrydialog& operator=(const registrydialog&) = delete;
    ~registrydialog()
    {
        std::free(root);
        std::free(key);
        std::free(value);
        std::free(data);
    }
};

registrydialog& settingsof(taskdialog& dialog)
{
    return static_cast<registrydialog&>(dialog);
}

void fill(taskdialog& dialog)
{
    registrydialog& s = settingsof(dialog);
    HWND window = dialog.window;
    HWND list = GetDlgItem(window, IDC_HKEY);
    for (const char* name : rootnames) SendMessageA(list, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(name));
    SendMessageA(list, CB_SETCURSEL, 0, 0);
    for (WPARAM i = 0; i < sizeof rootnames / sizeof rootnames[0]; ++i)
        if (std::strcmp(rootnames[i], s.root) == 0) SendMessageA(list, CB_SETCURSEL, i, 0);
    SetDlgItemTextA(window, IDC_KEY, s.key);
    SetDlgItemTextA(window, IDC_VALUE, s.value);
    SetDlgItemTextA(window, IDC_DATA, s.data);
    const bool both = s.install && s.remove;
    CheckDlgButton(window, IDC_INSTALLREMOVE, both ? BST_CHECKED : BST_UNCHECKED);
    CheckDlgButton(window, IDC_INSTALLONLY, !both && s.install ? BST_CHECKED : BST_UNCHECKED);
    CheckDlgButton(window, IDC_REMOVEONLY, !both && s.remove ? BST_CHECKED : BST_UNCHECKED);
    CheckDlgButton(window, IDC_RESTORE, s.restore ? BST_CHECKED : BST_UNCHECKED);
}

void read(taskdialog& dialog)
{
    registrydialog& s = settingsof(dialog);
    HWND window = dialog.window;
    replaceheaptext(s.root, controltext(window, IDC_HKEY).c_str());
    replaceheaptext(s.key, controltext(window, IDC_KEY).c_str());
    replaceheaptext(s.value, controltext(window, IDC_VALUE).c_str());
    replaceheaptext(s.data, controltext(window, IDC_DATA).c_str());
    const bool both = IsDlgButtonChecked(window, IDC_INSTALLREMOVE) == BST_CHECKED;
    s.install = both || IsDlgButtonChecked(window, IDC_INSTALLONLY) == BST_CHECKED;
    s.remove = both || IsDlgButtonChecked(window, IDC_REMOVEONLY) == BST_CHECKED;
    s.restore = IsDlgButtonChecked(window, IDC_RESTORE) == BST_CHECKED;
}

const taskdialoghooks hooks = {fill, read, nullptr};

// Add starts from the defaults ("Install && remove"), Edit from the entry.
bool editsettings(taskentry& entry, bool adding)
{
    registrydialog dialog;
    dialog.instance = taskmodule;
    dialog.caption = displayname;
    dialog.dialogid = IDD_SETTINGS;
    dialog.largeiconid = IDI_LARGE;
    dialog.usesmallicon = 1;
    dialog.smalliconid = IDI_TASK;
    dialog.hooks = &hooks;

    propertylist& properties = entry.properties;
    const char* const empty = "";
    dialog.root = heaptext(adding ? empty : properties.get("HKey", ""));
    dialog.key = heaptext(adding ? empty : properties.get("Key", ""));
    dialog.value = heaptext(adding ? empty : properties.get("Value", ""));
    dialog.data = heaptext(adding ? empty : properties.get("Data", ""));
    dialog.install = adding ? 1 : properties.getboolean("Install", true);
    dialog.restore = adding ? 0 : properties.getboolean("Restore", false);
    dialog.remove = adding ? 1 : properties.getboolean("Remove", false);

    if (!confirmtaskdialog(dialog, entry)) return false;

    if (adding) entry.Process = phase_system;
    properties.setstring("HKey", dialog.root);
    properties.setstring("Key", dialog.key);
    properties.setstring("Value", dialog.value);
    properties.setstring("Data", dialog.data);
    properties.setboolean("Install", dialog.install);
    properties.setboolean("Restore", dialog.restore);
    properties.setboolean("Remove", dialog.remove);
    return true;
}

}  // namespace

extern "C" unsigned char __cdecl Add(taskentry* entry)
{
    if (!entry) return 0;
    return exportresult([&] { return editsettings(*entry, true); });
}

extern "C" unsigned char __cdecl Edit(taskentry* entry)
{
    if (!entry) return 0;
    return exportresult([&] { return editsettings(*entry, false); });
}

extern "C" unsigned char __cdecl Init(taskentry* entry)
{
    if (!entry) return 0;
    return exportresult([&] { return inittask(entry, displayname, tag, IDI_TASK) == 1; });
}

extern "C" unsigned char __cdecl Install(folderitem* node, const char* /*target*/, installcontext* context)
{
    if (!node || !context) return 0;
    return exportresult([&] { return installvalue(*node, *context); });
}

extern "C" unsigned char __cdecl Uninstall(folderitem* node, installcontext* /*context*/)
{
    if (!node) return 0;
    return exportresult([&] { return uninstallvalue(*node); });
}
