// The launch task ("LAUN"): starts an installed program at install time and
// closes it again before the uninstaller deletes its files.
#include <windows.h>
#include <shellapi.h>

#include <cstring>

#include "processclose.h"
#include "resource.h"
#include "taskkind.h"
#include "textservices.h"
#include "winhandle.h"

namespace {

const tasksetting settings[] = {
    {"Source ID", IDC_SOURCE, setting::item, "", {}, IDC_BROWSE, "All (*.*);*"},
};

}  // namespace

const taskkind thistask = {"Launch", tasktag::launch, IDI_TASK, phase_system, false,
                           IDD_SETTINGS, IDI_LARGE, IDI_TASK, TASK_SETTINGS(settings), nullptr,
                           install_needs_context | uninstall_without_node};

bool installtask(folderitem& node, const char* /*target*/, installcontext* context)
{
    showstatus(context, "Launching...");
    const folderitem* source = referenceditem(node, "Source ID");
    if (!source) return false;
    const char* path = source->properties.get("InstalledPath", "");
    if (!*path) return false;  // the shell would open something else

    // Started in its own folder, not in the setup's current one (where the
    // user started the setup, such as a downloads folder that others can put
    // libraries into).
    char folder[MAX_PATH];
    const char* slash = std::strrchr(path, '\\');
    const size_t length = slash ? static_cast<size_t>(slash - path) + 1 : 0;
    if (length == 0 || length >= MAX_PATH) return false;
    lstrcpynA(folder, path, static_cast<int>(length) + 1);

    // Recorded first: a program started but not recorded would never be closed.
    if (!node.properties.setstring("Launched Path", path)) return false;
    com_scope com;
    const HINSTANCE started = ShellExecuteA(nullptr, "open", path, nullptr, folder, SW_SHOW);
    if (reinterpret_cast<INT_PTR>(started) > 32) return true;
    node.properties.remove("Launched Path");
    return false;
}

// False only when a running copy could not be ended: it keeps its files locked.
bool uninstalltask(folderitem& node, installcontext* /*context*/)
{
    const char* path = node.properties.get("Launched Path", "");
    if (!*path) return true;
    return !closebypath(path).survived;
}
