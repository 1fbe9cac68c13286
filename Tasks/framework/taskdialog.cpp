/*
 * Shows a task's settings dialog modally and passes its messages to the task's hooks. The record's
 * address travels through DialogBoxParamA into the window's user data, where each later message
 * finds it again. The fill hook runs while the window is being set up, the read hook on OK while
 * the controls still exist. The item chooser is attached only for the time confirmtaskdialog has
 * the dialog open, so choosing or showing items does nothing outside it. Icons and brush belong to
 * the record and go once the window has closed.
 */
#include "taskdialog.h"

#include <commdlg.h>

#include <cstddef>
#include <cstring>

namespace {

constexpr int largeiconsize = 64;
constexpr int smalliconsize = 16;

// The open-file request without the fields added after Windows 2000, so the
// dialog looks the same on every system the setup runs on.
constexpr DWORD openfilerequestsize = static_cast<DWORD>(offsetof(OPENFILENAMEA, lpTemplateName) + sizeof(LPCSTR));
#if defined(_WIN32) && !defined(_WIN64)
static_assert(openfilerequestsize == 76, "open-file request without the extended fields");
#endif

taskdialog* recordof(HWND window)
{
    return reinterpret_cast<taskdialog*>(GetWindowLongPtrA(window, GWLP_USERDATA));
}

// Without LR_SHARED each call makes a new icon, which its holder must destroy. Null when the
// resource can't be loaded.
HICON loadicon(HINSTANCE module, UINT id, int size)
{
    return static_cast<HICON>(LoadImageA(module, MAKEINTRESOURCEA(id), IMAGE_ICON, size, size, LR_DEFAULTCOLOR));
}

void releaseresources(taskdialog& dialog)
{
    if (dialog.largeicon) DestroyIcon(dialog.largeicon);
    if (dialog.smallicon) DestroyIcon(dialog.smallicon);
    if (dialog.background) DeleteObject(dialog.background);
    // Cleared so that the same record can be shown again: on_ctl_color_dialog would otherwise hand
    // out the deleted brush.
    dialog.largeicon = nullptr;
    dialog.smallicon = nullptr;
    dialog.background = nullptr;
}

void centre(HWND window)
{
    RECT r;
    if (!GetWindowRect(window, &r)) return;
    const int width = r.right - r.left;
    const int height = r.bottom - r.top;
    // Signed division: a window larger than the screen goes to negative coordinates.
    const int x = (GetSystemMetrics(SM_CXSCREEN) - width) / 2;
    // A third of the spare height goes above the window: 480 pixels high on a 1080 screen gives y
    // = 200, a little above the middle.
    const int y = (GetSystemMetrics(SM_CYSCREEN) - height) / 3;
    SetWindowPos(window, nullptr, x, y, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
}

INT_PTR on_init_dialog(taskdialog& dialog, HWND window)
{
    // Set before the fill hook runs, because hooks and showitem reach the controls through it.
    dialog.window = window;
    if (dialog.caption) SetWindowTextA(window, dialog.caption);
    if (dialog.usesmallicon == 1) {
        dialog.smallicon = loadicon(GetModuleHandleA(nullptr), dialog.smalliconid, smalliconsize);
        if (dialog.smallicon)
            SendMessageA(window, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(dialog.smallicon));
    }
    if (dialog.hooks && dialog.hooks->fill) dialog.hooks->fill(dialog);
    if (dialog.largeiconid) dialog.largeicon = loadicon(dialog.instance, static_cast<UINT>(dialog.largeiconid), largeiconsize);
    centre(window);
    // Nonzero lets the system put the focus on the first control.
    return 1;
}

INT_PTR on_draw_item(const taskdialog& dialog, const DRAWITEMSTRUCT* item)
{
    // The control's id is not looked at: the icon goes into whichever owner-drawn control asks.
    if (item && dialog.largeicon)
        DrawIconEx(item->hDC, item->rcItem.left, item->rcItem.top, dialog.largeicon, largeiconsize, largeiconsize, 0,
                   nullptr, DI_NORMAL);
    return 0;
}

INT_PTR on_command(taskdialog& dialog, HWND window, WPARAM wparam)
{
    // The low word is the control's id, the high word its notification code. A button click has
    // code 0, so OK arrives as exactly 1.
    const WORD id = LOWORD(wparam);
    if (id == IDOK) {
        if (dialog.hooks && dialog.hooks->read) dialog.hooks->read(dialog);
        // A hook that could not do its part ends the dialog as failed, so its task writes nothing.
        EndDialog(window, dialog.failed ? -1 : static_cast<INT_PTR>(wparam));
        return 1;
    }
    if (id == IDCANCEL) {
        EndDialog(window, static_cast<INT_PTR>(wparam));
        return 1;
    }
    if (dialog.hooks && dialog.hooks->command) return dialog.hooks->command(dialog, id, HIWORD(wparam)) ? 1 : 0;
    return 0;
}

INT_PTR on_ctl_color_dialog(taskdialog& dialog)
{
    if (dialog.usecolor != 1) return 0;
    // Made at the first request and kept, since the message comes again with repaints. For this
    // message the dialog procedure returns the brush itself as its result.
    if (!dialog.background) dialog.background = CreateSolidBrush(dialog.color);
    return reinterpret_cast<INT_PTR>(dialog.background);
}

INT_PTR dispatch(taskdialog& dialog, HWND window, UINT message, WPARAM wparam, LPARAM lparam)
{
    switch (message) {
    case WM_DRAWITEM:
        return on_draw_item(dialog, reinterpret_cast<const DRAWITEMSTRUCT*>(lparam));
    case WM_INITDIALOG:
        return on_init_dialog(dialog, window);
    case WM_COMMAND:
        return on_command(dialog, window, wparam);
    case WM_CTLCOLORDLG:
        return on_ctl_color_dialog(dialog);
    default:
        return 0;
    }
}

}  // namespace

INT_PTR CALLBACK taskdialogproc(HWND window, UINT message, WPARAM wparam, LPARAM lparam)
{
    // Must come before the lookup below, or WM_INITDIALOG itself would find no record and the
    // hooks would never fill the dialog.
    if (message == WM_INITDIALOG) SetWindowLongPtrA(window, GWLP_USERDATA, lparam);
    taskdialog* dialog = recordof(window);
    // Some messages, such as WM_SETFONT, arrive before WM_INITDIALOG; they get the default
    // handling.
    if (!dialog) return 0;
    return dispatch(*dialog, window, message, wparam, lparam);
}

INT_PTR showtaskdialog(taskdialog& dialog)
{
    if (!dialog.instance) dialog.instance = taskmodule;
    const INT_PTR result = DialogBoxParamA(dialog.instance, MAKEINTRESOURCEA(dialog.dialogid), GetForegroundWindow(),
                                           taskdialogproc, reinterpret_cast<LPARAM>(&dialog));
    // The window is gone by now, so nothing draws with the icons or the brush any more.
    dialog.window = nullptr;
    releaseresources(dialog);
    return result;
}

bool confirmtaskdialog(taskdialog& dialog, const taskentry& entry)
{
    dialog.chooser = entry.chooser;
    dialog.choosercontext = entry.choosercontext;
    const INT_PTR result = showtaskdialog(dialog);
    dialog.chooser = nullptr;
    dialog.choosercontext = nullptr;
    // OK ends with 1, Cancel with 2, a failed hook or a dialog that could not open with -1 or 0.
    return result == 1;
}

ownedtext chooseitem(taskdialog& dialog, int control, const char* filter)
{
    if (!dialog.chooser) return {};
    const char* answer = dialog.chooser(dialog.choosercontext, chooser_pickitem, filter ? filter : "");
    if (!answer || !*answer) return {};
    ownedtext id(answer);  // the authoring side owns its answer: copy it at once
    showitem(dialog, control, id.c_str());
    return id;
}

void showitem(taskdialog& dialog, int control, const char* idtext)
{
    if (!dialog.chooser || !idtext) return;
    const char* caption = dialog.chooser(dialog.choosercontext, chooser_caption, idtext);
    // Without a caption the control keeps the text it had.
    if (caption && *caption) SetDlgItemTextA(dialog.window, control, caption);
}

ownedtext browsefile(HWND owner, const char* filter, DWORD flags)
{
    char path[MAX_PATH] = "";
    OPENFILENAMEA request;
    std::memset(&request, 0, sizeof request);
    request.lStructSize = openfilerequestsize;
    request.hwndOwner = owner;
    request.lpstrFilter = filter;
    request.nFilterIndex = 1;
    request.lpstrFile = path;
    request.nMaxFile = sizeof path;
    request.Flags = flags;
    // Cancelling and an error, such as a path that does not fit the buffer, both come back as an
    // empty text.
    if (!GetOpenFileNameA(&request)) return {};
    return ownedtext(path);
}

ownedtext controltext(HWND dialog, int control)
{
    HWND item = GetDlgItem(dialog, control);
    if (!item) return {};
    const int length = GetWindowTextLengthA(item);
    if (length <= 0) return {};
    ownedtext text;
    if (!text.resize(static_cast<size_t>(length))) return text;  // failed() tells
    // The count includes the terminating zero, so the text must have room for one character beyond
    // its length.
    const int copied = GetWindowTextA(item, text.data(), length + 1);
    // The length asked for earlier may be larger than the text really is; this trims to what was
    // copied.
    text.resize(copied > 0 ? static_cast<size_t>(copied) : 0);
    return text;
}

unsigned char inittask(taskentry* entry, const char* name, const char* tag, int iconid)
{
    if (!entry) return 0;
    entry->Name = name;
    entry->Type = tag;
    entry->List = 1;
    // An icon that fails to load leaves Icon null and does not fail the call.
    entry->Icon = loadicon(taskmodule, static_cast<UINT>(iconid), smalliconsize);
    return 1;
}
