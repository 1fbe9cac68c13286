// The redistributable download task: when a prerequisite's registry key is
// missing, offers to open the address where it can be downloaded, then ends
// the setup.
#include "prerequisite.h"
#include "resource.h"

namespace {

const tasksetting settings[] = {
    {"Key", IDC_KEY, setting::text, ""},
    {"URL", IDC_URL, setting::text, ""},
};

const taskhooks hooks = {nullptr, fillprerequisite, nullptr, prerequisitecommand, nullptr};

}  // namespace

const taskkind thistask = {"ReDistributableURL", tasktag::redistributableurl, IDI_TASK, phase_prerequisites, false,
                           IDD_SETTINGS, IDI_LARGE, IDI_TASK, TASK_SETTINGS(settings), &hooks,
                           install_needs_context | uninstall_without_node, IDC_NAME};

bool installtask(folderitem& node, const char* /*target*/, installcontext* context)
{
    return installprerequisite(node, *context, IDS_QUESTION, [&] {
        // What the shell makes of an empty address is not defined: open nothing.
        const char* url = node.properties.get("URL", "");
        return *url != '\0' && shellopen(url);
    });
}

bool uninstalltask(folderitem& /*node*/, installcontext* /*context*/)
{
    return true;
}
