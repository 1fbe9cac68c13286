// The custom control task ("CCON"): carries an author's control library,
// writes it to a folder of its own in the temporary folder at install time
// and lets it create its control on the setup's page.
#include <windows.h>
#include <commdlg.h>

#include <cstdio>
#include <string>

#include "datastream.h"
#include "resource.h"
#include "privatelibrary.h"
#include "taskkind.h"

namespace {

const char defaultlibrary[] = "CustomControl.dll";  // when the task has no "LibraryName"

const tasksetting settings[] = {
    {"LibraryName", IDC_LIBRARY, setting::text, ""},
};

// The dialog keeps the library's bytes beside the table's texts.
struct controldialog : settingsdialog {
    std::string bytes;
};

controldialog& recordof(settingsdialog& dialog)
{
    return static_cast<controldialog&>(dialog);
}

std::string sizetext(uint32_t bytes)
{
    char text[32];
    if (bytes < 1024u) return "1 KB";
    if (bytes < 1048576u) std::snprintf(text, sizeof text, "%.2f KB", bytes / 1024.0);
    else if (bytes < 1073741824u) std::snprintf(text, sizeof text, "%.2f MB", bytes / 1048576.0);
    else std::snprintf(text, sizeof text, "%.2f GB", bytes / 1073741824.0);
    return text;
}

void showsize(controldialog& d)
{
    if (!d.bytes.empty()) SetDlgItemTextA(d.window, IDC_SIZETEXT, sizetext(static_cast<uint32_t>(d.bytes.size())).c_str());
}

void load(settingsdialog& dialog, const taskentry& entry, bool adding)
{
    const propertyitem* data = adding ? nullptr : entry.properties.item("Data");
    if (data && data->data) recordof(dialog).bytes.assign(data->data, data->length);
}

void fill(settingsdialog& dialog)
{
    showsize(recordof(dialog));
}

bool command(settingsdialog& dialog, WORD id, WORD /*notify*/)
{
    if (id != IDC_BROWSE) return false;
    controldialog& d = recordof(dialog);
    const std::string path = browsefile(d.window, "Library (*.dll)\0*.dll\0",
                                        OFN_EXPLORER | OFN_PATHMUSTEXIST | OFN_FILEMUSTEXIST | OFN_HIDEREADONLY);
    if (path.empty() || !readwholefile(path.c_str(), 0xFFFFFFFFu, d.bytes)) return true;
    const size_t slash = path.find_last_of('\\');
    SetDlgItemTextA(d.window, IDC_LIBRARY, path.substr(slash == std::string::npos ? 0 : slash + 1).c_str());
    showsize(d);
    return true;
}

void store(settingsdialog& dialog, taskentry& entry, bool /*adding*/)
{
    const std::string& bytes = recordof(dialog).bytes;
    entry.properties.set("Data", "STRING", bytes.data(), static_cast<uint32_t>(bytes.size()));
}

settingsdialog* create()
{
    return new controldialog();
}

const taskhooks hooks = {load, fill, nullptr, command, store};

typedef unsigned char(__cdecl* createcontrolproc)(HWND parent);

}  // namespace

const taskkind thistask = {"CustomControl", tasktag::customcontrol, IDI_TASK, phase_prerequisites, false,
                           IDD_SETTINGS, IDI_LARGE, IDI_TASK, TASK_SETTINGS(settings), &hooks,
                           install_needs_context | uninstall_without_node, 0, "", false, create};

bool installtask(folderitem& node, const char* /*target*/, installcontext* context)
{
    const propertyitem* data = node.properties.item("Data");
    if (!data) return false;
    // A folder of this run's own in the temporary folder, never a name known
    // beforehand: another program could put its own library there first.
    privatelibrary control;
    if (!control.load("control-", node.properties.get("LibraryName", defaultlibrary), data->data, data->length))
        return false;
    const auto createcontrol = control.library.bind<createcontrolproc>("CreateControl");
    if (!createcontrol) return false;
    const bool created = createcontrol(context->pagewindow) != 0;
    control.keep();  // the control's window procedure lives in the library
    return created;
}

bool uninstalltask(folderitem& /*node*/, installcontext* /*context*/)
{
    return true;
}
