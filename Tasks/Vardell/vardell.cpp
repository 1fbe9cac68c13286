// The process termination task ("TERP"): ends every running copy of a
// program, by its file name, before the setup replaces its files.
#include <cstdlib>
#include <memory>

#include "processclose.h"
#include "vocabulary.h"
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

// Which programs the task may close.
enum class closing { byname, bypath, none };

// The product's own copy of the program: a file of that name installed beside
// this task, in the folder the runtime names. Only that one is closed, not
// a program of the same name in another folder. When the project has no such
// file the name alone is all there is to go on. When it has one but its path
// cannot be built (no full target folder, or too long for a path), nothing is
// closed: a wider match would end other programs of that name.
closing productprogram(const folderitem& node, const char* target, const char* name, char (&path)[MAX_PATH])
{
    path[0] = 0;
    if (!node.parent || !isplainfilename(name)) return closing::byname;
    const folderitem& folder = *node.parent;
    for (uint32_t i = 0; i < folder.children.count; ++i) {
        const folderitem* child = folder.children.items[i];
        if (!child->istype(nodetype::file) || lstrcmpiA(child->name, name) != 0) continue;
        if (!isfullpath(target)) return closing::none;
        const size_t length = lstrlenA(target);
        const bool slash = length > 0 && (target[length - 1] == '\\' || target[length - 1] == '/');
        if (length + (slash ? 0 : 1) + lstrlenA(name) >= MAX_PATH) return closing::none;
        lstrcpynA(path, target, MAX_PATH);
        if (!slash) lstrcatA(path, "\\");
        lstrcatA(path, name);
        return closing::bypath;
    }
    return closing::byname;
}

}  // namespace

const taskkind thistask = {"TerminateProcess", tasktag::terminateprocess, IDI_TASK, phase_processes, false,
                           IDD_SETTINGS, IDI_LARGE, IDI_TASK, TASK_SETTINGS(settings), nullptr,
                           install_needs_context | uninstall_without_node};

bool installtask(folderitem& node, const char* target, installcontext* context)
{
    showstatus(context, "Terminating Process...");
    const char* name = node.properties.get("Process Name", "");
    char program[MAX_PATH];
    const closing how = productprogram(node, target, name, program);
    if (how == closing::none) return false;
    const bool bypath = how == closing::bypath;
    if (bypath ? !isrunningpath(program) : !isrunning(name)) return false;
    if (node.properties.getboolean("Display Warning", false)) warn(node, *context, name);
    const closeresult result = bypath ? closebypath(program) : closebyname(name);
    return result.matched && !result.survived;
}

bool uninstalltask(folderitem& /*node*/, installcontext* /*context*/)
{
    return true;
}
