// The Windows version requirement: a container whose subtree is installed
// only on the versions between the author's minimum and maximum.
#include <cstring>

#include "resource.h"
#include "taskkind.h"
#include "textservices.h"
#include "windowsversion.h"

namespace {

// In the order of their codes, 3 to 10.
const char* const versionnames[] = {"Windows 95", "Windows 98",          "Windows ME",    "Windows 2000",
                                    "Windows XP", "Windows Server 2003", "Windows Vista", "Windows 7"};
constexpr int firstnamedcode = 3;

const tasksetting settings[] = {
    {"Minimum", IDC_MINIMUM, setting::choice, "", versionnames},
    {"Maximum", IDC_MAXIMUM, setting::choice, "", versionnames},
    {"Continue", IDC_CONTINUE, setting::flag, "True"},
};

// A text that names no version keeps code 1.
int codeof(const char* name)
{
    for (size_t i = 0; i < sizeof versionnames / sizeof versionnames[0]; ++i)
        if (std::strcmp(name, versionnames[i]) == 0) return firstnamedcode + static_cast<int>(i);
    return 1;
}

}  // namespace

const taskkind thistask = {"WindowsVersion", tasktag::windowsversion, IDI_TASK, phase_conditions, true,
                           IDD_SETTINGS, IDI_LARGE, IDI_TASK, TASK_SETTINGS(settings), nullptr,
                           install_needs_context | uninstall_without_node};

bool installtask(folderitem& node, const char* /*target*/, installcontext* context)
{
    const int running = windowsversioncode();
    if (codeof(node.properties.get("Minimum", "")) <= running && running <= codeof(node.properties.get("Maximum", "")))
        return true;
    node.container = 0;  // the runtime skips the subtree; the manifest will not hold it
    if (node.properties.getboolean("Continue", true)) return true;
    tellsetupuser(node, *context, "This version of Windows doesn't support this installation!");
    return false;
}

bool uninstalltask(folderitem& /*node*/, installcontext* /*context*/)
{
    return true;
}
