// The custom control task ("CCON"): carries an author's control library,
// writes it to a folder of its own in the temporary folder at install time
// and lets it create its control on the setup's page.
#include <windows.h>
#include <commdlg.h>

#include <cstring>
#include <new>

#include "datastream.h"
#include "fallible.h"
#include "resource.h"
#include "privatelibrary.h"
#include "taskkind.h"
#include "textservices.h"

namespace {

const char defaultlibrary[] = "CustomControl.dll";  // when the task has no "LibraryName"

const tasksetting settings[] = {
    {"LibraryName", IDC_LIBRARY, setting::text, ""},
};

// The dialog keeps the library's bytes beside the table's texts.
struct controldialog : settingsdialog {
    ownedtext bytes;
};

controldialog& recordof(settingsdialog& dialog)
{
    return static_cast<controldialog&>(dialog);
}

void showsize(controldialog& d)
{
    char text[sizetextsize];
    SetDlgItemTextA(d.window, IDC_SIZETEXT, sizetext(static_cast<uint32_t>(d.bytes.size()), text));
}

// A library that cannot be copied fails the dialog: OK would store nothing in its place.
void load(settingsdialog& dialog, const taskentry& entry, bool adding)
{
    const propertyitem* data = adding ? nullptr : entry.properties.item("Data");
    if (data && data->data && !recordof(dialog).bytes.assign(data->data, data->length)) dialog.failed = true;
}

void fill(settingsdialog& dialog)
{
    controldialog& d = recordof(dialog);
    if (!d.bytes.empty()) showsize(d);
}

bool command(settingsdialog& dialog, WORD id, WORD /*notify*/)
{
    if (id != IDC_BROWSE) return false;
    controldialog& d = recordof(dialog);
    const ownedtext path = browsefile(d.window, "Library (*.dll)\0*.dll\0",
                                      OFN_EXPLORER | OFN_PATHMUSTEXIST | OFN_FILEMUSTEXIST | OFN_HIDEREADONLY);
    if (path.empty() || !readwholefile(path.c_str(), 0xFFFFFFFFu, d.bytes)) return true;
    const char* slash = std::strrchr(path.c_str(), '\\');
    SetDlgItemTextA(d.window, IDC_LIBRARY, slash ? slash + 1 : path.c_str());
    showsize(d);
    return true;
}

void store(settingsdialog& dialog, taskentry& entry, bool /*adding*/)
{
    const ownedtext& bytes = recordof(dialog).bytes;
    entry.properties.set("Data", "STRING", bytes.c_str(), static_cast<uint32_t>(bytes.size()));
}

settingsdialog* create()
{
    return new (fallible) controldialog();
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
