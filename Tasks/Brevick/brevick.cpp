// The registry key condition task ("RFOL"): lets the setup descend into the
// node's contents only when a key exists, or only when it does not.
#include <windows.h>

#include <cstring>

#include "registrykey.h"
#include "resource.h"
#include "taskkind.h"

namespace {

const char ifexists[] = "If Exists";
const char ifnotexists[] = "If Not Exists";
const char* const conditions[] = {ifexists, ifnotexists};

// A new task starts on the first condition; a stored text that is neither
// shows no selection, and so is read back as empty.
const tasksetting settings[] = {
    {"Key", IDC_KEY, setting::text, ""},
    {"Install", IDC_CONDITION, setting::choice, "", conditions, 0, "", ifexists},
};

void fill(settingsdialog& dialog)
{
    const ownedtext& stored = dialog.value("Install");
    if (stored != ifexists && stored != ifnotexists)
        SendDlgItemMessageA(dialog.window, IDC_CONDITION, CB_SETCURSEL, static_cast<WPARAM>(-1), 0);
}

const taskhooks hooks = {nullptr, fill, nullptr, nullptr, nullptr};

}  // namespace

const taskkind thistask = {"RegistryFolder", tasktag::registryfolder, IDI_TASK, phase_conditions, true,
                           IDD_SETTINGS, IDI_LARGE, IDI_TASK, TASK_SETTINGS(settings), &hooks,
                           install_without_node | uninstall_without_node};

bool installtask(folderitem& node, const char* /*target*/, installcontext* context)
{
    if (!context) return true;  // a condition that cannot be evaluated leaves the setup alone
    const char* condition = node.properties.get("Install", "");
    const bool present = keypresent(node.properties.get("Key", ""));
    const bool wanted = std::strcmp(condition, present ? ifexists : ifnotexists) == 0;
    if (!wanted) node.container = 0;
    return true;
}

bool uninstalltask(folderitem& /*node*/, installcontext* /*context*/)
{
    return true;
}
