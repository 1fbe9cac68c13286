// The redistributable task: when a prerequisite's registry key is missing,
// offers to run the installer the setup carries for it, then ends the setup.
#include <windows.h>
#include <commdlg.h>

#include "extraction.h"
#include "prerequisite.h"
#include "resource.h"

namespace {

const tasksetting settings[] = {
    {"Key", IDC_KEY, setting::text, ""},
    {"Path", IDC_PATH, setting::text, ""},
};

bool command(settingsdialog& dialog, WORD id, WORD notify)
{
    if (id != IDC_BROWSE) return prerequisitecommand(dialog, id, notify);
    static const char filter[] = "Executable (*.exe)\0*.exe\0All Files(*.*)\0*.*\0";
    const ownedtext path = browsefile(dialog.window, filter, OFN_PATHMUSTEXIST | OFN_FILEMUSTEXIST);
    if (!path.empty()) SetDlgItemTextA(dialog.window, IDC_PATH, path.c_str());
    return true;
}

const taskhooks hooks = {nullptr, fillprerequisite, nullptr, command, nullptr};

}  // namespace

const taskkind thistask = {"ReDistributable", tasktag::redistributable, IDI_TASK, phase_prerequisites, false,
                           IDD_SETTINGS, IDI_LARGE, IDI_TASK, TASK_SETTINGS(settings), &hooks,
                           install_needs_context | uninstall_without_node, IDC_NAME};

bool installtask(folderitem& node, const char* /*target*/, installcontext* context)
{
    return installprerequisite(node, *context, IDS_QUESTION, [&] {
        char path[MAX_PATH];
        heldfile held;
        if (!extractinstaller(node, context->setuprecord, held, path)) {
            tellsetupuser(node, *context, "Cannot Save Executable");
            return false;
        }
        // Held until the started installer's process has its file open.
        const bool started = shellstart(path);
        held.release();
        if (started) return true;
        tellsetupuser(node, *context, "Cannot Run Executable");
        return false;
    });
}

bool uninstalltask(folderitem& /*node*/, installcontext* /*context*/)
{
    return true;
}
