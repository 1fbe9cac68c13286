// The debug listing: a window that lists the full path of every node the
// setup would install, from the root down.
#include <cstring>
#include <memory>
#include <new>

#include "arrayitem.h"
#include "fallible.h"
#include "resource.h"
#include "taskkind.h"
#include "winhandle.h"

namespace {

const tasksetting settings[] = {
    {"Hasbackgroundcolor", 0, setting::flag, "False"},
    {"Background", 0, setting::color, "16777215"},
};

// Lives as long as its window: made by Install, released at WM_NCDESTROY.
struct listingwindow {
    bool usecolor = false;
    COLORREF color = RGB(255, 255, 255);
    char title[folderitem::namesize] = "";
    unique_gdiobj background;  // one brush for the window's whole life
};

listingwindow* recordof(HWND window)
{
    return reinterpret_cast<listingwindow*>(GetWindowLongPtrA(window, GWLP_USERDATA));
}

INT_PTR on_init_dialog(HWND window, listingwindow& record)
{
    SetWindowTextA(window, record.title);
    if (record.usecolor) record.background.reset(CreateSolidBrush(record.color));
    return 1;
}

INT_PTR on_ctl_color_dialog(const listingwindow& record)
{
    return reinterpret_cast<INT_PTR>(record.background.get());
}

INT_PTR on_command(HWND window, WPARAM wparam)
{
    if (LOWORD(wparam) != IDCANCEL) return 0;
    EndDialog(window, IDCANCEL);  // hides the window; it stays until the process ends
    return 1;
}

INT_PTR CALLBACK listingproc(HWND window, UINT message, WPARAM wparam, LPARAM lparam)
{
    if (message == WM_INITDIALOG) {
        SetWindowLongPtrA(window, GWLP_USERDATA, lparam);
        return on_init_dialog(window, *reinterpret_cast<listingwindow*>(lparam));
    }
    listingwindow* record = recordof(window);
    if (!record) return 0;
    switch (message) {
    case WM_CTLCOLORDLG:
        return on_ctl_color_dialog(*record);
    case WM_COMMAND:
        return on_command(window, wparam);
    case WM_NCDESTROY:
        SetWindowLongPtrA(window, GWLP_USERDATA, 0);
        delete record;
        return 0;
    default:
        return 0;
    }
}

void addline(HWND list, const char* text)
{
    SendMessageA(list, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(text));
}

// Depth first in child order; the children of a cleared container are left
// out. Without memory the listing stops where it is.
void listtree(HWND list, folderitem& root)
{
    arrayitem<folderitem*> pending;
    if (!pending.tryadd(&root)) return;
    while (pending.count) {
        folderitem* node = pending.items[--pending.count];
        const char* path = node->fullpath();
        if (!path) return;
        addline(list, path);
        if (!node->container) continue;
        for (size_t i = node->children.count; i-- > 0;)
            if (!pending.tryadd(node->children[static_cast<uint32_t>(i)])) return;
    }
}

}  // namespace

const taskkind thistask = {"Debug", tasktag::debug, IDI_TASK, phase_pictures, false,
                           0, 0, 0, TASK_SETTINGS(settings), nullptr, uninstall_without_node};

bool installtask(folderitem& node, const char* /*target*/, installcontext* /*context*/)
{
    folderitem& root = projectroot(node);
    // The window stays until the process ends, served by whatever thread
    // called Install, and its procedure is ours: this library stays loaded
    // as long, whenever its host frees it.
    HMODULE self = nullptr;
    if (!GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_PIN,
                            reinterpret_cast<LPCSTR>(&listingproc), &self))
        return false;
    std::unique_ptr<listingwindow> record(new (fallible) listingwindow());
    if (!record) return false;
    record->usecolor = node.properties.getboolean("Hasbackgroundcolor", false);
    record->color = node.properties.getcolor("Background", RGB(255, 255, 255));
    std::memcpy(record->title, root.name, sizeof record->title);
    HWND window = CreateDialogParamA(taskmodule, MAKEINTRESOURCEA(IDD_LISTING), nullptr, listingproc,
                                     reinterpret_cast<LPARAM>(record.get()));
    if (!window) return false;
    record.release();  // the window owns it now
    ShowWindow(window, SW_SHOW);
    HWND list = GetDlgItem(window, IDC_LIST);
    addline(list, "Files:");
    listtree(list, root);
    return true;
}

bool uninstalltask(folderitem& /*node*/, installcontext* /*context*/)
{
    return true;
}
