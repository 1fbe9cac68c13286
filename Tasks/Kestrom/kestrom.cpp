// The registry value task: sets, removes and later undoes one string value.
#include "registryvalue.h"
#include "resource.h"
#include "taskkind.h"

namespace {

// A name that namedroot does not know becomes HKEY_USERS in rootkey, so a misspelt entry here
// would silently write under that root.
const char* const rootnames[] = {"HKEY_CLASSES_ROOT", "HKEY_CURRENT_CONFIG", "HKEY_CURRENT_USER", "HKEY_LOCAL_MACHINE",
                                 "HKEY_USERS"};

// Add starts from "Install && remove"; a missing "Remove" reads as False.
const tasksetting settings[] = {
    {"HKey", IDC_HKEY, setting::choice, "", rootnames},
    {"Key", IDC_KEY, setting::text, ""},
    {"Value", IDC_VALUE, setting::text, ""},
    {"Data", IDC_DATA, setting::text, ""},
    {"Install", 0, setting::flag, "True"},
    {"Restore", IDC_RESTORE, setting::flag, "False"},
    {"Remove", 0, setting::flag, "False", {}, 0, "", "True"},
};

// Two flags behind three radio buttons: "Install && remove", "Install only", "Remove only".
void fill(settingsdialog& dialog)
{
    const bool install = dialog.flag("Install");
    const bool remove = dialog.flag("Remove");
    // Install and Remove both True check only the first button, True and False only the second;
    // both False leave all three clear.
    const bool both = install && remove;
    CheckDlgButton(dialog.window, IDC_INSTALLREMOVE, both ? BST_CHECKED : BST_UNCHECKED);
    CheckDlgButton(dialog.window, IDC_INSTALLONLY, !both && install ? BST_CHECKED : BST_UNCHECKED);
    CheckDlgButton(dialog.window, IDC_REMOVEONLY, !both && remove ? BST_CHECKED : BST_UNCHECKED);
}

// Inverse of fill: "Remove only" gives Install False and Remove True. With no button checked both
// flags become False, and installvalue then does no more than the optional backup.
void read(settingsdialog& dialog)
{
    const bool both = IsDlgButtonChecked(dialog.window, IDC_INSTALLREMOVE) == BST_CHECKED;
    dialog.setflag("Install", both || IsDlgButtonChecked(dialog.window, IDC_INSTALLONLY) == BST_CHECKED);
    dialog.setflag("Remove", both || IsDlgButtonChecked(dialog.window, IDC_REMOVEONLY) == BST_CHECKED);
}

const taskhooks hooks = {nullptr, fill, read, nullptr, nullptr};

}  // namespace

// install_needs_context has to stay, because installtask dereferences its context unchecked.
const taskkind thistask = {"Registry", tasktag::registry, IDI_TASK, phase_system, false,
                           IDD_SETTINGS, IDI_LARGE, IDI_TASK, TASK_SETTINGS(settings), &hooks, install_needs_context};

bool installtask(folderitem& node, const char* /*target*/, installcontext* context)
{
    return installvalue(node, *context);
}

// Needs the node that was installed: uninstallvalue works from what installvalue recorded in its
// properties and returns false without "InstalledKey".
bool uninstalltask(folderitem& node, installcontext* /*context*/)
{
    return uninstallvalue(node);
}
