// The message task: one message box with the author's title and text while
// the setup runs.
#include <cstring>

#include "resource.h"
#include "taskkind.h"

namespace {

constexpr char inherit[] = "[Inherit]";
const char* const titles[] = {inherit};

const tasksetting settings[] = {
    {"Title", IDC_TITLE, setting::choice, "", titles},
    {"Message", IDC_MESSAGE, setting::text, ""},
};

}  // namespace

// Edit's dialog goes without the small icon that Add's shows.
const taskkind thistask = {"MessageBox", tasktag::message, IDI_TASK, phase_pictures, false,
                           IDD_SETTINGS, IDI_LARGE, IDI_TASK, TASK_SETTINGS(settings), nullptr, 0,
                           0, "", false, nullptr, false};

bool installtask(folderitem& node, const char* /*target*/, installcontext* context)
{
    // Set as it stands: this text is not looked up in the message table.
    if (context && context->statuswindow)
        SendMessageA(context->statuswindow, WM_SETTEXT, 0, reinterpret_cast<LPARAM>("Message..."));
    const char* title = node.properties.get("Title", "");
    if (std::strcmp(title, inherit) == 0) title = projectroot(node).name;
    MessageBoxA(nullptr, node.properties.get("Message", ""), title, MB_OK);
    return true;
}

bool uninstalltask(folderitem& /*node*/, installcontext* /*context*/)
{
    return true;
}
