// The five exports of every task library, over the task's descriptor and its
// own install and uninstall work. They check the arguments, call the task and
// answer 1 or 0; nothing is thrown across the module boundary.
#include "taskexports.h"
#include "taskkind.h"

unsigned char __cdecl Add(taskentry* entry)
{
    if (!entry) return 0;
    return exportresult([&] { return edittask(thistask, *entry, true); });
}

unsigned char __cdecl Edit(taskentry* entry)
{
    if (!entry) return 0;
    return exportresult([&] { return edittask(thistask, *entry, false); });
}

unsigned char __cdecl Init(taskentry* entry)
{
    if (!entry) return 0;
    return exportresult([&] { return inittask(entry, thistask.name, thistask.tag, thistask.iconid) == 1; });
}

unsigned char __cdecl Install(folderitem* node, const char* target, installcontext* context)
{
    if (!node) return (thistask.arguments & install_without_node) ? 1 : 0;
    if ((thistask.arguments & needs_target) && !target) return 0;
    if ((thistask.arguments & install_needs_context) && !context) return 0;
    return exportresult([&] { return installtask(*node, target, context); });
}

unsigned char __cdecl Uninstall(folderitem* node, installcontext* context)
{
    if (!node) return (thistask.arguments & uninstall_without_node) ? 1 : 0;
    if ((thistask.arguments & uninstall_needs_context) && !context) return 0;
    return exportresult([&] { return uninstalltask(*node, context); });
}
