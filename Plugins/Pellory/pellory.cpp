// The drive and folder navigation control: an owner-drawn drop-down list of
// the chain from "My Computer" through the drive down to the current
// folder, each level with its shell icon, indented by its depth.
#include <windows.h>

#include <shellapi.h>

#include <cstddef>
#include <cstring>
#include <new>

#include "ownedtext.h"
#include "fallible.h"
#include "rbplugin.h"
#include "resource.h"

namespace {

struct pellorydata {
    HWND combo;
    WNDPROC hostproc;
    WNDPROC comboproc;
    HBITMAP picture;
    HICON icons[16];  // the small icons of the shell library's table that rows use, by number
    rbfolderitem CurrentDirectory;
    HFONT font;
};

// One row of the list: the level's path (no trailing backslash, empty for
// "My Computer"), the text drawn, its icon and its indent in pixels.
struct level {
    ownedtext path;
    ownedtext label;
    HICON icon;
    int indent;
};

// A fresh level entry; null when it cannot be made.
level* newlevel(const char* path, const char* label, HICON icon, int indent)
{
    auto* entry = new (fallible) level;
    if (!entry) return nullptr;
    entry->path.assign(path);
    entry->label.assign(label);
    entry->icon = icon;
    entry->indent = indent;
    if (entry->path.failed() || entry->label.failed()) {
        delete entry;
        return nullptr;
    }
    return entry;
}

rbeventdef events[] = {{"Action(Item as Folderitem)", 0}};

// Numbers in the shell library's icon table.
enum : int32_t {
    icon_computer = 15,
    icon_folder = 3,
    icon_removable = 6,
    icon_fixed = 8,
    icon_remote = 9,
    icon_cdrom = 11,
};
constexpr int32_t usedicons[] = {icon_computer, icon_folder, icon_removable, icon_fixed, icon_remote, icon_cdrom};

constexpr int comboheight = 23;
constexpr int rowheight = 16;
constexpr int iconside = 16;
const COLORREF framecolour = RGB(127, 157, 185);

pellorydata* self(rbcontrol c)
{
    return rb::data<pellorydata>(c);
}

HMODULE thismodule()
{
    HMODULE module = nullptr;
    GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
        reinterpret_cast<const char*>(&thismodule), &module);
    return module;
}

// An icon of the table; a number outside it gives none.
HICON tableicon(const pellorydata& d, int32_t number)
{
    if (number < 0 || number >= rb::countof(d.icons)) return nullptr;
    return d.icons[number];
}

int32_t driveicon(const char* drive)
{
    ownedtext root(drive);
    root += '\\';
    if (root.failed()) return icon_folder;
    switch (GetDriveTypeA(root.c_str())) {
    case DRIVE_REMOVABLE: return icon_removable;
    case DRIVE_FIXED: return icon_fixed;
    case DRIVE_REMOTE: return icon_remote;
    case DRIVE_CDROM: return icon_cdrom;
    default: return icon_folder;
    }
}

// A drive without a medium answers with an error, not with the system's
// "insert a disk" box. failed() when the text cannot be made.
ownedtext drivelabel(const char* drive)
{
    char label[MAX_PATH] = "";
    ownedtext root(drive);
    root += '\\';
    const UINT before = SetErrorMode(SEM_FAILCRITICALERRORS);
    SetErrorMode(before | SEM_FAILCRITICALERRORS);
    if (root.failed() || !GetVolumeInformationA(root.c_str(), label, sizeof label, nullptr, nullptr, nullptr, nullptr, 0))
        label[0] = '\0';
    SetErrorMode(before);
    const char* name = label;
    if (!*name) {
        if (!lstrcmpiA(drive, "C:")) name = "Local Disk";
        if (!lstrcmpiA(drive, "A:") || !lstrcmpiA(drive, "B:")) name = "Floppy";
    }
    ownedtext text(*name ? name : drive);
    if (*name) {
        text += " (";
        text += drive;
        text += ')';
    }
    return text;
}

// The next level of a path from at: its text and length, skipping empty
// ones; false after the last.
bool nextpiece(const char* path, size_t& at, const char*& piece, size_t& length)
{
    while (path[at] == '\\') ++at;
    if (!path[at]) return false;
    piece = path + at;
    length = std::strcspn(piece, "\\");
    at += length;
    return true;
}

level* entryat(HWND combo, LRESULT row)
{
    if (row < 0) return nullptr;
    const LRESULT data = SendMessageA(combo, CB_GETITEMDATA, static_cast<WPARAM>(row), 0);
    return data == CB_ERR ? nullptr : reinterpret_cast<level*>(data);
}

// Removes every row and frees its level entry.
void clear(HWND combo)
{
    const LRESULT count = SendMessageA(combo, CB_GETCOUNT, 0, 0);
    for (LRESULT row = 0; row < count; ++row) {
        delete entryat(combo, row);
        SendMessageA(combo, CB_SETITEMDATA, static_cast<WPARAM>(row), 0);
    }
    SendMessageA(combo, CB_RESETCONTENT, 0, 0);
}

// A row for the entry; nothing when the entry could not be made.
void addrow(HWND combo, const char* text, level* entry)
{
    if (!entry) return;
    const LRESULT row = SendMessageA(combo, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(text));
    if (row < 0) {
        delete entry;
        return;
    }
    SendMessageA(combo, CB_SETITEMDATA, static_cast<WPARAM>(row), reinterpret_cast<LPARAM>(entry));
}

// The rows of the path's levels. A network path keeps "\\server\share" as
// its first level, the place a drive letter takes in a local path. A level
// that cannot be made in memory ends the list there.
void fill(const pellorydata& d, const char* path)
{
    if (!d.combo) return;
    clear(d.combo);
    addrow(d.combo, "My Computer", newlevel("", "My Computer", tableicon(d, icon_computer), 0));
    const bool network = path[0] == '\\' && path[1] == '\\';
    ownedtext joined;
    ownedtext piece;
    size_t at = 0;
    const char* text = nullptr;
    size_t length = 0;
    for (int depth = 1; nextpiece(path, at, text, length); ++depth) {
        if (depth == 1 && network) {
            piece.assign("\\\\");
            piece.append(text, length);
            if (nextpiece(path, at, text, length)) {
                piece += '\\';
                piece.append(text, length);
            }
        } else {
            piece.assign(text, length);
        }
        if (depth > 1) joined += '\\';
        joined += piece;
        if (piece.failed() || joined.failed()) break;
        const int indent = 8 * depth;
        if (depth == 1) {
            const ownedtext label = drivelabel(piece.c_str());
            if (label.failed()) break;
            addrow(d.combo, piece.c_str(), newlevel(joined.c_str(), label.c_str(), tableicon(d, driveicon(piece.c_str())), indent));
        } else {
            addrow(d.combo, piece.c_str(), newlevel(joined.c_str(), piece.c_str(), tableicon(d, icon_folder), indent));
        }
    }
    const LRESULT last = SendMessageA(d.combo, CB_GETCOUNT, 0, 0) - 1;
    if (SendMessageA(d.combo, CB_SETCURSEL, static_cast<WPARAM>(last), 0) == CB_ERR)
        MessageBoxA(nullptr, "Select Error", "", MB_OK);
}

void pick(rbcontrol c, LRESULT row)
{
    pellorydata* d = self(c);
    const level* entry = entryat(d->combo, row);
    if (!entry) return;
    // The refill frees the entry: keep its path first.
    ownedtext path(entry->path.c_str());
    if (path.failed()) return;
    fill(*d, path.c_str());
    auto handler = rb::as<void(__cdecl*)(rbcontrol, rbfolderitem)>(rb::eventhandler(c, events[0]));
    if (!handler) return;
    const bool computer = path.empty();
    path += '\\';
    if (path.failed()) return;
    rb::ref item(computer ? nullptr : rb::folderitemfrompath(path.c_str()));
    handler(c, item.get());
}

// Takes the combo box down while its host still hears of it: the level
// entries, the box, the runtime's procedure back, the font.
void teardown(pellorydata& d)
{
    if (!d.combo) return;
    clear(d.combo);
    HWND host = GetParent(d.combo);
    SendMessageA(d.combo, WM_CLOSE, 0, 0);  // the default handling destroys it
    if (IsWindow(d.combo)) DestroyWindow(d.combo);
    d.combo = nullptr;
    rb::releasehost(host, d.hostproc);
    d.hostproc = d.comboproc = nullptr;
    if (d.font) DeleteObject(d.font);
    d.font = nullptr;
}

// --- windows ----------------------------------------------------------------

void on_drawitem(const DRAWITEMSTRUCT& draw)
{
    const auto* entry = reinterpret_cast<const level*>(draw.itemData);
    if (draw.itemID == static_cast<UINT>(-1) || !entry) return;
    const bool selected = (draw.itemState & ODS_SELECTED) != 0;
    SetTextColor(draw.hDC, GetSysColor(selected ? COLOR_HIGHLIGHTTEXT : COLOR_WINDOWTEXT));
    SetBkColor(draw.hDC, GetSysColor(selected ? COLOR_HIGHLIGHT : COLOR_WINDOW));
    // The selection field of the closed list shows the level without its indent.
    const int indent = (draw.itemState & ODS_COMBOBOXEDIT) ? 0 : entry->indent;
    const RECT& r = draw.rcItem;
    ExtTextOutA(draw.hDC, r.left + indent + 20, r.top + 1, ETO_CLIPPED | ETO_OPAQUE, &r, entry->label.c_str(),
        static_cast<UINT>(entry->label.size()), nullptr);
    if (entry->icon) DrawIconEx(draw.hDC, r.left + indent + 1, r.top, entry->icon, iconside, iconside, 0, nullptr, DI_NORMAL);
}

LRESULT CALLBACK hostproc(HWND window, UINT message, WPARAM wparam, LPARAM lparam)
{
    rbcontrol c = rb::hostcontrol(window);
    pellorydata* d = c ? self(c) : nullptr;
    if (!d || !d->hostproc) return DefWindowProcA(window, message, wparam, lparam);
    switch (message) {
    case WM_DRAWITEM: on_drawitem(*reinterpret_cast<const DRAWITEMSTRUCT*>(lparam)); return 1;
    case WM_MEASUREITEM: reinterpret_cast<MEASUREITEMSTRUCT*>(lparam)->itemHeight = rowheight; return 1;
    case WM_DESTROY: {
        // The runtime may close the host window before it closes the control.
        WNDPROC original = d->hostproc;
        teardown(*d);
        return CallWindowProcA(original, window, message, wparam, lparam);
    }
    default: return CallWindowProcA(d->hostproc, window, message, wparam, lparam);
    }
}

LRESULT CALLBACK comboproc(HWND window, UINT message, WPARAM wparam, LPARAM lparam)
{
    rbcontrol c = rb::hostcontrol(GetParent(window));
    pellorydata* d = c ? self(c) : nullptr;
    if (!d || !d->comboproc) return DefWindowProcA(window, message, wparam, lparam);
    if (message == WM_COMMAND && HIWORD(wparam) == LBN_SELCHANGE) {
        SetFocus(GetParent(window));
        SetFocus(window);
        pick(c, SendMessageA(window, CB_GETCURSEL, 0, 0));
        return 1;
    }
    return CallWindowProcA(d->comboproc, window, message, wparam, lparam);
}

// --- behaviour --------------------------------------------------------------

// The runtime's new memory holds anything: every field is set here.
void __cdecl construct(rbcontrol c)
{
    pellorydata* d = self(c);
    if (!d) return;
    d->combo = nullptr;
    d->hostproc = d->comboproc = nullptr;
    d->picture = nullptr;
    for (HICON& icon : d->icons) icon = nullptr;
    d->CurrentDirectory = nullptr;
    d->font = nullptr;
    // Only the icons the rows show, and from the system folder's library, never
    // one a search would find first.
    char library[MAX_PATH] = {};
    const UINT n = GetSystemDirectoryA(library, MAX_PATH);
    if (n == 0 || n + sizeof "\\shell32.dll" > MAX_PATH) return;
    lstrcatA(library, "\\shell32.dll");
    for (int32_t number : usedicons) ExtractIconExA(library, number, nullptr, &d->icons[number], 1);
}

void __cdecl destruct(rbcontrol c)
{
    pellorydata* d = self(c);
    if (!d) return;
    teardown(*d);
    if (d->picture) DeleteObject(d->picture);
    d->picture = nullptr;
    for (HICON& icon : d->icons) {
        if (icon) DestroyIcon(icon);
        icon = nullptr;
    }
}

void __cdecl open(rbcontrol c)
{
    pellorydata* d = self(c);
    if (!d) return;
    if (!rb::inruntime()) {
        d->picture = static_cast<HBITMAP>(LoadImageA(thismodule(), MAKEINTRESOURCEA(IDB_ARROW), IMAGE_BITMAP, 0, 0, 0));
        return;
    }
    rbrect bounds;
    rb::controlbounds(c, bounds);
    HWND host = rb::controlhandle(c);
    if (!host) return;
    d->combo = CreateWindowExA(0, "COMBOBOX", "",
        WS_CHILD | WS_VISIBLE | WS_VSCROLL | WS_TABSTOP | CBS_OWNERDRAWFIXED | CBS_HASSTRINGS | CBS_DROPDOWNLIST, 0, 0,
        bounds.right - bounds.left, comboheight, host, nullptr, GetModuleHandleA(nullptr), nullptr);
    if (!d->combo) return;
    d->font = CreateFontA(14, 0, 0, 0, FW_DONTCARE, FALSE, FALSE, FALSE, DEFAULT_CHARSET, OUT_DEFAULT_PRECIS,
        CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY, DEFAULT_PITCH | FF_DONTCARE, "Microsoft Sans Serif");
    SendMessageA(d->combo, WM_SETFONT, reinterpret_cast<WPARAM>(d->font), FALSE);
    d->hostproc = rb::takehost(host, c, &hostproc);
    d->comboproc = reinterpret_cast<WNDPROC>(
        SetWindowLongPtrA(d->combo, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&comboproc)));
    // The list measured its rows while it was made, before the host answered.
    SendMessageA(d->combo, CB_SETITEMHEIGHT, 0, rowheight);
}

void __cdecl close(rbcontrol c)
{
    pellorydata* d = self(c);
    if (!d) return;
    if (d->picture) DeleteObject(d->picture);
    d->picture = nullptr;
    teardown(*d);
}

void __cdecl redraw(rbcontrol c, rbgraphics g)
{
    pellorydata* d = self(c);
    HDC dc = rb::graphicsdc(g);
    rbrect b;
    if (!d || !dc || rb::inruntime() || !rb::controlbounds(c, b)) return;
    RECT r = {b.left, b.top, b.right, b.top + comboheight};
    FillRect(dc, &r, static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH)));
    HBRUSH frame = CreateSolidBrush(framecolour);
    FrameRect(dc, &r, frame);
    DeleteObject(frame);
    if (!d->picture) return;
    BITMAP size = {};
    GetObjectA(d->picture, sizeof size, &size);
    HDC memory = CreateCompatibleDC(dc);
    HGDIOBJ old = SelectObject(memory, d->picture);
    BitBlt(dc, b.right - 17, b.top + 2, size.bmWidth, size.bmHeight, memory, 0, 0, SRCCOPY);
    SelectObject(memory, old);
    DeleteDC(memory);
}

HWND __cdecl nativewindow(rbcontrol c)
{
    pellorydata* d = self(c);
    return d ? d->combo : nullptr;
}

// --- methods ----------------------------------------------------------------

void __cdecl list(rbcontrol c, rbfolderitem f)
{
    pellorydata* d = self(c);
    if (!d) return;
    const ownedtext path = rb::fullpath(f);
    if (path.failed()) return;
    // The field keeps a reference of its own.
    rbfolderitem kept = f ? rb::folderitemfrompath(path.c_str()) : nullptr;
    rb::unlockobject(d->CurrentDirectory);
    d->CurrentDirectory = kept;
    fill(*d, path.c_str());
}

rbstring __cdecl drivelabelof(rbcontrol, rbfolderitem f)
{
    if (!f) return rb::buildstring("");
    ownedtext drive = rb::fullpath(f);
    drive.truncate(2);
    const ownedtext label = drivelabel(drive.c_str());
    return drive.failed() || label.failed() ? nullptr : rb::buildstring(label.c_str());
}

rbpropertydef properties[] = {
    {"", "CurrentDirectory", "Folderitem", 32, nullptr, nullptr, offsetof(pellorydata, CurrentDirectory), nullptr},
};

rbmethoddef methods[] = {
    {rb::proc(&list), nullptr, "List(Item as Folderitem)", 0},
    {rb::proc(&drivelabelof), nullptr, "DriveLabel(Item as Folderitem) as String", 0},
};

rbcontrolbehaviour behaviour = {&construct, &destruct, &redraw, &open, &close, &nativewindow};

rbcontroldef pellory = {rbdefinitionversion, "Pellory", sizeof(pellorydata), 384, 128, 128, 200, 21, properties,
    rb::countof(properties), methods, rb::countof(methods), events, rb::countof(events), &behaviour, nullptr, 0};

}  // namespace

void registerextension()
{
    rb::registercontrol(pellory);
}
