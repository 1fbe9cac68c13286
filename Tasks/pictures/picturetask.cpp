#include "picturetask.h"

#include <commdlg.h>

#include <cstring>
#include <new>

#include "arrayitem.h"
#include "fallible.h"
#include "picturebytes.h"
#include "winhandle.h"

namespace {

constexpr char pictureproperty[] = "Picture";
constexpr char picturetype[] = "PICTURE";

// The dialog record: every bitmap loaded while it is open is kept here and
// deleted with the record, whichever way the dialog ends.
struct picturedialog : settingsdialog {
    HBITMAP current = nullptr;
    arrayitem<HBITMAP> loaded;
    ownedtext bytes;  // the current picture's file, taken on OK

    ~picturedialog()
    {
        for (uint32_t i = 0; i < loaded.count; ++i) DeleteObject(loaded.items[i]);
    }
    // False (and the bitmap deleted) when it cannot be noted.
    bool keep(HBITMAP bitmap)
    {
        if (!loaded.tryadd(bitmap)) {
            DeleteObject(bitmap);
            return false;
        }
        current = bitmap;
        return true;
    }
};

picturedialog& recordof(settingsdialog& dialog)
{
    return static_cast<picturedialog&>(dialog);
}

// Edit works on a stored picture only; without one it shows nothing.
void load(settingsdialog& dialog, const taskentry& entry, bool adding)
{
    if (adding) return;
    const propertyitem* item = entry.properties.item(pictureproperty);
    HBITMAP bitmap = item ? picturebitmap(item->data, item->length) : nullptr;
    if (!bitmap || !recordof(dialog).keep(bitmap)) dialog.failed = true;
}

void showpicture(HWND window, int control, HBITMAP bitmap)
{
    SendDlgItemMessageA(window, control, STM_SETIMAGE, IMAGE_BITMAP, reinterpret_cast<LPARAM>(bitmap));
}

void fill(settingsdialog& dialog)
{
    picturedialog& d = recordof(dialog);
    // Only a newly loaded file can be confirmed.
    EnableWindow(GetDlgItem(d.window, IDOK), FALSE);
    if (d.current) showpicture(d.window, thispicture.preview, d.current);
}

void choosepicture(picturedialog& d)
{
    const ownedtext path = browsefile(d.window, "Bitmap (*.bmp)\0*.bmp\0",
                                      OFN_HIDEREADONLY | OFN_PATHMUSTEXIST | OFN_FILEMUSTEXIST);
    if (path.empty()) return;
    HBITMAP loaded = loadbitmapfile(path.c_str());
    if (!loaded || !d.keep(loaded)) {
        // The earlier picture stays the current one: the author's choice is not lost.
        MessageBoxA(nullptr, thispicture.loadfailed, "Debug", MB_OK);
        return;
    }
    showpicture(d.window, thispicture.preview, d.current);
    EnableWindow(GetDlgItem(d.window, IDOK), TRUE);
}

bool command(settingsdialog& dialog, WORD id, WORD /*notify*/)
{
    if (id != thispicture.picturebutton) return false;
    choosepicture(recordof(dialog));
    return true;
}

// On OK: a picture that cannot be stored ends the dialog as failed, so
// nothing is written.
void read(settingsdialog& dialog)
{
    picturedialog& d = recordof(dialog);
    d.bytes = picturebytes(d.current);
    if (d.bytes.empty()) d.failed = true;
}

void store(settingsdialog& dialog, taskentry& entry, bool /*adding*/)
{
    const ownedtext& bytes = recordof(dialog).bytes;
    entry.properties.set(pictureproperty, picturetype, bytes.c_str(), static_cast<uint32_t>(bytes.size()));
}

// The welcome window: its brush is made once and lives as long as the window.
struct welcomewindow {
    bool usecolor = false;
    COLORREF color = RGB(255, 255, 255);
    char title[folderitem::namesize] = "";
    HBITMAP bitmap = nullptr;
    unique_gdiobj background;
};

INT_PTR CALLBACK welcomeproc(HWND window, UINT message, WPARAM wparam, LPARAM lparam)
{
    if (message == WM_INITDIALOG) {
        SetWindowLongPtrA(window, GWLP_USERDATA, lparam);
        welcomewindow& w = *reinterpret_cast<welcomewindow*>(lparam);
        if (w.usecolor) w.background.reset(CreateSolidBrush(w.color));
        SetWindowTextA(window, w.title);
        showpicture(window, thispicture.welcomepicture, w.bitmap);
        return 1;
    }
    auto* w = reinterpret_cast<welcomewindow*>(GetWindowLongPtrA(window, GWLP_USERDATA));
    if (!w) return 0;
    switch (message) {
    case WM_CTLCOLORDLG:
    case WM_CTLCOLORSTATIC:
        if (!w->background) return 0;
        SetBkColor(reinterpret_cast<HDC>(wparam), w->color);
        return reinterpret_cast<INT_PTR>(w->background.get());
    case WM_COMMAND:
        if (LOWORD(wparam) != IDOK && LOWORD(wparam) != IDCANCEL) return 0;
        EndDialog(window, LOWORD(wparam));
        return 1;
    default:
        return 0;
    }
}

void showwelcome(folderitem& node, HBITMAP bitmap)
{
    welcomewindow w;
    w.usecolor = node.properties.getboolean("Hasbackgroundcolor", false);
    w.color = node.properties.getcolor("Background", RGB(255, 255, 255));
    std::memcpy(w.title, projectroot(node).name, sizeof w.title);
    w.bitmap = bitmap;
    DialogBoxParamA(taskmodule, MAKEINTRESOURCEA(thispicture.welcomewindow), nullptr, welcomeproc,
                    reinterpret_cast<LPARAM>(&w));
}

}  // namespace

const taskhooks picturehooks = {load, fill, read, command, store};

settingsdialog* createpicturedialog()
{
    return new (fallible) picturedialog();
}

bool installtask(folderitem& node, const char* /*target*/, installcontext* context)
{
    // The banner and the watermark have nothing to do for a caller without a context.
    if (!context && !thispicture.welcomewindow) return true;
    const propertyitem* item = node.properties.item(pictureproperty);
    if (!item) return false;
    unique_gdiobj bitmap(picturebitmap(item->data, item->length));
    if (!bitmap) return false;
    if (thispicture.welcomewindow) showwelcome(node, static_cast<HBITMAP>(bitmap.get()));
    if (context) context->picture = static_cast<HBITMAP>(bitmap.release());  // the caller's from now on
    return true;
}

bool uninstalltask(folderitem& node, installcontext* context)
{
    return context && node.done;
}
