// The package task: an optional component, a container whose subtree is
// installed only when its "Install" setting says so.
#include "resource.h"
#include "taskkind.h"

namespace {

const tasksetting settings[] = {
    {"Description", IDC_DESCRIPTION, setting::text, ""},
    {"Install", IDC_INSTALL, setting::flag, "True"},
    {"Expanded", IDC_EXPANDED, setting::flag, "False"},
    {"Selected", IDC_SELECTED, setting::flag, "False"},
};

}  // namespace

const taskkind thistask = {"Package", tasktag::package, IDI_TASK, phase_conditions, true,
                           IDD_SETTINGS, IDI_LARGE, IDI_TASK, TASK_SETTINGS(settings), nullptr,
                           install_without_node | uninstall_without_node, IDC_NAME, "Package"};

bool installtask(folderitem& node, const char* /*target*/, installcontext* context)
{
    // Unlike the dialog, a node without the setting is not installed.
    if (context) node.container = node.properties.getboolean("Install", false) ? 1 : 0;
    return true;
}

bool uninstalltask(folderitem& /*node*/, installcontext* /*context*/)
{
    return true;
}
