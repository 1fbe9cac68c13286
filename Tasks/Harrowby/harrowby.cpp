// The uninstall registration task ("UINS"): makes an installed product
// removable from the list of installed programs.
#include "registration.h"
#include "resource.h"
#include "taskkind.h"

namespace {

const char anyfile[] = "All (*.*);*";
const char folderonly[] = "FOLDERONLY;FOLDERONLY";

// In the order they are stored.
const tasksetting settings[] = {
    {"DisplayIcon ID", IDC_DISPLAYICON, setting::item, "", {}, IDC_BROWSEICON, anyfile},
    {"InstallLocation ID", IDC_LOCATION, setting::item, "", {}, IDC_BROWSELOCATION, folderonly},
    {"Install Version", IDC_VERSION, setting::text, ""},
    {"Publisher", IDC_PUBLISHER, setting::text, ""},
    {"Publisher URL", IDC_PUBLISHERURL, setting::text, ""},
    {"Help URL", IDC_HELPURL, setting::text, ""},
};

}  // namespace

const taskkind thistask = {"UnInstall", tasktag::uninstall, IDI_TASK, phase_registration, false,
                           IDD_SETTINGS, IDI_LARGE, IDI_LARGE, TASK_SETTINGS(settings), nullptr,
                           needs_target | needs_context};

bool installtask(folderitem& node, const char* target, installcontext* context)
{
    return installuninstaller(node, target, *context);
}

bool uninstalltask(folderitem& node, installcontext* /*context*/)
{
    return removeuninstaller(node);
}
