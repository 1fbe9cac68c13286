// The process termination task ("TERP"): ends every running copy of a
// program, by its file name, before the setup replaces its files.
#include <cstdlib>
#include <memory>

#include "processclose.h"
#include "resource.h"
#include "taskkind.h"
#include "textservices.h"

namespace {

const tasksetting settings[] = {
    {"Process Name", IDC_PROCESSNAME, setting::text, ""},
    {"Display Warning", IDC_WARNING, setting::flag, "False"},
};

// Informs only: the user cannot refuse.
void warn(const folderitem& node, const installcontext& context, const char* name)
{
    const char* text = localize(&context, "All running processes called \"^1\" will now be terminated...");
    std::unique_ptr<char, void (*)(void*)> message(fillplaceholder(text, name), std::free);
    const HWND owner = context.pagewindow ? GetParent(context.pagewindow) : nullptr;
    MessageBoxA(owner, message ? message.get() : text, node.root ? node.root->name : "", MB_OK);
}

}  // namespace

const taskkind thistask = {"TerminateProcess", tasktag::terminateprocess, IDI_TASK, phase_processes, false,
                           IDD_SETTINGS, IDI_LARGE, IDI_TASK, TASK_SETTINGS(settings), nullptr,
                           install_needs_context | uninstall_without_node};

bool installtask(folderitem& node, const char* /*target*/, installcontext* context)
{
    showstatus(context, "Terminating Process...");
    const char* name = node.properties.get("Process Name", "");
    if (!isrunning(name)) return false;
    if (node.properties.getboolean("Display Warning", false)) warn(node, *context, name);
    const closeresult result = closebyname(name);
    return result.matched && !result.survived;
}

bool uninstalltask(folderitem& /*node*/, installcontext* /*context*/)
{
    return true;
}
