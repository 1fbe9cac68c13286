// The file list view control: files and folders with their shell icons and
// display names in a Windows list view, which lives in a child window of
// the runtime's host window. Each row keeps a heap copy of its full path as
// its data value; the copy is freed when the list view deletes the row.
#include <windows.h>

#include <commctrl.h>
#include <shellapi.h>

#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <new>

#include "arrayitem.h"
#include "fallible.h"
#include "ownedtext.h"
#include "rbplugin.h"

namespace {

struct corvanedata {
    HWND listview;
    int32_t ColumnCount;
    int32_t View;
    int32_t LastIndex;
    int32_t ListIndex;
    unsigned char MultipleSelection;
    unsigned char HScroll;
    unsigned char VScroll;
    rbstring InitialColumnNames;
    rbstring InitialColumnWidths;
    HIMAGELIST large;
    HIMAGELIST small;
    // Every row's path copy, to find a row again by its path without asking
    // the list view row by row.
    arrayitem<char*>* rows;
    WNDPROC hostproc;  // the runtime's own procedure of the host window
};

rbeventdef events[] = {
    {"Changed()", 0},
    {"DoubleClicked()", 0},
    {"HeadingClicked()", 0},
    {"KeyDown(Key as String)", 0},
};
enum { ev_changed, ev_doubleclicked, ev_headingclicked, ev_keydown };

// The list view's own view numbers that are style bits; the tile view has
// no style bit and is only reached through LVM_SETVIEW.
constexpr int32_t lastviewstyle = LV_VIEW_LIST;
const COLORREF framecolour = RGB(127, 157, 185);

corvanedata* self(rbcontrol c)
{
    return rb::data<corvanedata>(c);
}

// The list view, or null when the control has none (design view, or it
// failed to open).
HWND listof(rbcontrol c)
{
    corvanedata* d = self(c);
    return d ? d->listview : nullptr;
}

void raise(rbcontrol c, int event)
{
    if (auto handler = rb::as<void(__cdecl*)(rbcontrol)>(rb::eventhandler(c, events[event]))) handler(c);
}

void raisekey(rbcontrol c, WORD key)
{
    auto handler = rb::as<void(__cdecl*)(rbcontrol, rbstring)>(rb::eventhandler(c, events[ev_keydown]));
    if (!handler) return;
    const char text = static_cast<char>(key & 0xFF);
    rb::ref s(rb::buildstring(&text, 1));
    handler(c, s.get());
}

void failure(const char* text)
{
    char message[160];
    wsprintfA(message, "%s%lu", text, GetLastError());
    MessageBoxA(nullptr, message, "Debug", MB_OK);
}

// The stored path of a row, or null.
const char* rowpath(HWND list, int32_t row)
{
    if (row < 0) return nullptr;
    LVITEMA item = {};
    item.mask = LVIF_PARAM;
    item.iItem = row;
    if (!SendMessageA(list, LVM_GETITEMA, 0, reinterpret_cast<LPARAM>(&item))) return nullptr;
    return reinterpret_cast<const char*>(item.lParam);
}

void setstate(HWND list, int32_t row, UINT state, UINT mask)
{
    LVITEMA item = {};
    item.stateMask = mask;
    item.state = state;
    SendMessageA(list, LVM_SETITEMSTATE, static_cast<WPARAM>(row), reinterpret_cast<LPARAM>(&item));
    SendMessageA(list, LVM_REDRAWITEMS, static_cast<WPARAM>(row), row);
}

void select(rbcontrol c, int32_t row)
{
    corvanedata* d = self(c);
    setstate(d->listview, row, LVIS_FOCUSED | LVIS_SELECTED, LVIS_FOCUSED | LVIS_SELECTED);
    d->ListIndex = row;
    raise(c, ev_changed);
}

// The next comma-separated piece of text from at, empty pieces skipped;
// false after the last (or when the piece cannot be copied).
bool nextpiece(const ownedtext& text, size_t& at, ownedtext& piece)
{
    while (at < text.size() && text[at] == ',') ++at;
    if (at >= text.size()) return false;
    const char* start = text.c_str() + at;
    const void* comma = std::memchr(start, ',', text.size() - at);
    const size_t length = comma ? static_cast<size_t>(static_cast<const char*>(comma) - start) : text.size() - at;
    at += length;
    return piece.assign(start, length);
}

// Takes a row's path copy out of the index; the last one fills its place.
void forget(arrayitem<char*>& rows, const char* path)
{
    for (uint32_t i = rows.count; i-- > 0;) {
        if (rows.items[i] == path) {
            rows.items[i] = rows.items[--rows.count];
            return;
        }
    }
}

void insertcolumn(corvanedata& d, const char* title, int32_t width, int32_t alignment)
{
    LVCOLUMNA column = {};
    column.mask = LVCF_FMT | LVCF_WIDTH | LVCF_TEXT | LVCF_SUBITEM;
    column.fmt = alignment;
    column.cx = width;
    column.pszText = const_cast<char*>(title);
    column.iSubItem = d.ColumnCount;
    SendMessageA(d.listview, LVM_INSERTCOLUMNA, static_cast<WPARAM>(d.ColumnCount), reinterpret_cast<LPARAM>(&column));
    ++d.ColumnCount;
}

void initialcolumns(corvanedata& d)
{
    const ownedtext names = rb::text(d.InitialColumnNames);
    const ownedtext widths = rb::text(d.InitialColumnWidths);
    if (names.failed() || widths.failed()) return;
    ownedtext name;
    ownedtext width;
    int32_t count = 0;
    for (size_t at = 0; nextpiece(names, at, name);) ++count;
    if (!count) return;
    RECT r = {};
    GetWindowRect(d.listview, &r);
    const int32_t fallback = (r.right - r.left) / count;
    size_t widthat = 0;
    for (size_t at = 0; nextpiece(names, at, name);) {
        const int32_t given = nextpiece(widths, widthat, width) ? std::atoi(width.c_str()) : 0;
        insertcolumn(d, name.c_str(), given ? given : fallback, LVCFMT_LEFT);
    }
}

// Takes the list view down while its host still hears of it: the rows'
// paths go with the rows, and the list view destroys both image lists with
// itself (they are not shared). Then the runtime's procedure is back.
void teardown(corvanedata& d)
{
    if (!d.listview) return;
    HWND host = GetParent(d.listview);
    SendMessageA(d.listview, LVM_DELETEALLITEMS, 0, 0);
    DestroyWindow(d.listview);
    d.listview = nullptr;
    d.large = d.small = nullptr;
    rb::releasehost(host, d.hostproc);
    d.hostproc = nullptr;
}

// --- host window ------------------------------------------------------------

void on_notify(rbcontrol c, const NMHDR& header)
{
    corvanedata* d = self(c);
    if (!d || header.hwndFrom != d->listview) return;
    switch (header.code) {
    case NM_CLICK:
        d->ListIndex = reinterpret_cast<const NMITEMACTIVATE&>(header).iItem;
        raise(c, ev_changed);
        break;
    case NM_DBLCLK: raise(c, ev_doubleclicked); break;
    case LVN_COLUMNCLICK:
        SendMessageA(d->listview, LVM_SETSELECTEDCOLUMN,
            static_cast<WPARAM>(reinterpret_cast<const NMLISTVIEW&>(header).iSubItem), 0);
        raise(c, ev_headingclicked);
        break;
    case LVN_KEYDOWN: raisekey(c, reinterpret_cast<const NMLVKEYDOWN&>(header).wVKey); break;
    case LVN_DELETEITEM: {
        char* path = reinterpret_cast<char*>(reinterpret_cast<const NMLISTVIEW&>(header).lParam);
        if (path && d->rows) forget(*d->rows, path);
        std::free(path);
        break;
    }
    default: break;
    }
}

LRESULT CALLBACK hostproc(HWND window, UINT message, WPARAM wparam, LPARAM lparam)
{
    rbcontrol c = rb::hostcontrol(window);
    corvanedata* d = c ? self(c) : nullptr;
    HWND list = d ? d->listview : nullptr;
    if (list) {
        switch (message) {
        case WM_MOVE:
            SetWindowPos(list, nullptr, 0, 0, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
            break;
        case WM_SIZE: {
            RECT r = {};
            GetClientRect(window, &r);
            SetWindowPos(list, nullptr, 0, 0, r.right, r.bottom, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
            break;
        }
        case WM_NOTIFY: on_notify(c, *reinterpret_cast<const NMHDR*>(lparam)); return 0;
        case WM_DESTROY: {
            // The runtime may close the host window before it destroys the control.
            WNDPROC original = d->hostproc;
            teardown(*d);
            return original ? CallWindowProcA(original, window, message, wparam, lparam)
                            : DefWindowProcA(window, message, wparam, lparam);
        }
        default: break;
        }
    }
    if (d && d->hostproc) return CallWindowProcA(d->hostproc, window, message, wparam, lparam);
    return DefWindowProcA(window, message, wparam, lparam);
}

// --- behaviour --------------------------------------------------------------

// The runtime's new memory holds anything: every field is set here.
void __cdecl construct(rbcontrol c)
{
    corvanedata* d = self(c);
    if (!d) return;
    d->listview = nullptr;
    d->ColumnCount = 0;
    d->View = 0;
    d->LastIndex = 0;
    d->ListIndex = -1;
    d->MultipleSelection = d->HScroll = d->VScroll = 0;
    d->InitialColumnNames = d->InitialColumnWidths = nullptr;
    d->large = d->small = nullptr;
    d->rows = nullptr;
    d->hostproc = nullptr;
}

void __cdecl destruct(rbcontrol c)
{
    corvanedata* d = self(c);
    if (!d) return;
    teardown(*d);
    delete d->rows;
    d->rows = nullptr;
    rb::unlockstring(d->InitialColumnNames);
    rb::unlockstring(d->InitialColumnWidths);
    d->InitialColumnNames = d->InitialColumnWidths = nullptr;
}

void __cdecl open(rbcontrol c)
{
    corvanedata* d = self(c);
    if (!d || !rb::inruntime()) return;
    HWND host = rb::controlhandle(c);
    INITCOMMONCONTROLSEX controls = {sizeof controls, ICC_LISTVIEW_CLASSES};
    InitCommonControlsEx(&controls);
    if (!host) {
        failure("Failed to create new Corvane control\rError: ");
        return;
    }
    rbrect bounds;
    rb::controlbounds(c, bounds);
    DWORD style = WS_CHILD | WS_VISIBLE | WS_TABSTOP | LVS_SHOWSELALWAYS | LVS_SORTASCENDING | LVS_AUTOARRANGE;
    if (!d->MultipleSelection) style |= LVS_SINGLESEL;
    if (d->HScroll) style |= WS_HSCROLL;
    if (d->VScroll) style |= WS_VSCROLL;
    // Only the views that are style bits go into the style: a larger value
    // would set sorting and other bits.
    if (d->View >= 0 && d->View <= lastviewstyle) style |= static_cast<DWORD>(d->View);
    d->listview = CreateWindowExA(WS_EX_COMPOSITED | WS_EX_CONTROLPARENT | WS_EX_CLIENTEDGE, WC_LISTVIEWA, "", style, 0, 0,
        bounds.right - bounds.left, bounds.bottom - bounds.top, host, nullptr, GetModuleHandleA(nullptr), nullptr);
    if (!d->listview) {
        failure("Failed to create Corvane control\rError: ");
        return;
    }
    d->hostproc = rb::takehost(host, c, &hostproc);
    SendMessageA(d->listview, LVM_SETVIEW, static_cast<WPARAM>(d->View), 0);
    d->small = ImageList_Create(16, 16, ILC_COLOR32 | ILC_MASK, 0, 16);
    d->large = ImageList_Create(32, 32, ILC_COLOR32 | ILC_MASK, 0, 16);
    SendMessageA(d->listview, LVM_SETIMAGELIST, LVSIL_SMALL, reinterpret_cast<LPARAM>(d->small));
    SendMessageA(d->listview, LVM_SETIMAGELIST, LVSIL_NORMAL, reinterpret_cast<LPARAM>(d->large));
    initialcolumns(*d);
    SetFocus(d->listview);
}

void __cdecl redraw(rbcontrol c, rbgraphics g)
{
    HDC dc = rb::graphicsdc(g);
    rbrect b;
    if (!dc || !rb::controlbounds(c, b)) return;
    RECT r = {b.left, b.top, b.right, b.bottom};
    FillRect(dc, &r, static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH)));
    HBRUSH frame = CreateSolidBrush(framecolour);
    FrameRect(dc, &r, frame);
    DeleteObject(frame);
}

HWND __cdecl nativewindow(rbcontrol c)
{
    return rb::inruntime() ? listof(c) : nullptr;
}

// --- rows -------------------------------------------------------------------

// Appends the path's shell icon to a list and lets the shell's icon go: the
// list keeps its own copy. -1 when the shell has none.
int addicon(HIMAGELIST list, const char* path, UINT size)
{
    SHFILEINFOA info = {};
    if (!SHGetFileInfoA(path, 0, &info, sizeof info, SHGFI_ICON | size) || !info.hIcon) return -1;
    const int index = ImageList_AddIcon(list, info.hIcon);
    DestroyIcon(info.hIcon);
    return index;
}

int32_t findrow(const corvanedata& d, const char* path)
{
    if (!d.rows) return -1;
    const char* copy = nullptr;
    for (uint32_t i = 0; i < d.rows->count && !copy; ++i)
        if (std::strcmp(d.rows->items[i], path) == 0) copy = d.rows->items[i];
    if (!copy) return -1;
    LVFINDINFOA find = {};
    find.flags = LVFI_PARAM;
    find.lParam = reinterpret_cast<LPARAM>(copy);
    return static_cast<int32_t>(SendMessageA(d.listview, LVM_FINDITEMA, static_cast<WPARAM>(-1), reinterpret_cast<LPARAM>(&find)));
}

void __cdecl addrow(rbcontrol c, rbfolderitem f)
{
    corvanedata* d = self(c);
    if (!d || !d->listview || !f) return;
    ownedtext path = rb::fullpath(f);
    if (path.failed() || !path.reserve(path.size())) return;
    const int32_t existing = findrow(*d, path.c_str());
    if (existing >= 0) {
        d->LastIndex = existing;
        select(c, existing);
        return;
    }
    SHFILEINFOA info = {};
    if (!SHGetFileInfoA(path.c_str(), 0, &info, sizeof info, SHGFI_DISPLAYNAME)) return;
    // A row is made only when it can be found again: the index has room.
    if (!d->rows) d->rows = new (fallible) arrayitem<char*>;
    if (!d->rows || !d->rows->tryadd(nullptr)) return;
    --d->rows->count;
    // Icons only for a row that is made.
    const int image = addicon(d->small, path.c_str(), SHGFI_SMALLICON);
    addicon(d->large, path.c_str(), SHGFI_LARGEICON);
    char* copy = path.release();
    LVITEMA item = {};
    item.mask = LVIF_TEXT | LVIF_IMAGE | LVIF_PARAM;
    item.iItem = static_cast<int>(SendMessageA(d->listview, LVM_GETITEMCOUNT, 0, 0));
    item.pszText = info.szDisplayName;
    item.iImage = image;
    item.lParam = reinterpret_cast<LPARAM>(copy);
    const int32_t row = static_cast<int32_t>(SendMessageA(d->listview, LVM_INSERTITEMA, 0, reinterpret_cast<LPARAM>(&item)));
    if (row < 0) {
        std::free(copy);
        return;
    }
    d->rows->tryadd(copy);  // the room was made above
    d->LastIndex = row;
}

void __cdecl deleteallrows(rbcontrol c)
{
    corvanedata* d = self(c);
    if (!d || !d->listview) return;
    SendMessageA(d->listview, LVM_DELETEALLITEMS, 0, 0);
    // No row shows an icon any more: the lists start again.
    if (d->small) ImageList_RemoveAll(d->small);
    if (d->large) ImageList_RemoveAll(d->large);
    if (d->ListIndex != -1) {
        d->ListIndex = -1;
        raise(c, ev_changed);
    }
}

void __cdecl removerow(rbcontrol c, int32_t row)
{
    corvanedata* d = self(c);
    if (!d || !d->listview) return;
    SendMessageA(d->listview, LVM_DELETEITEM, static_cast<WPARAM>(row), 0);
    if (row == d->ListIndex) {
        d->ListIndex = -1;
        raise(c, ev_changed);
    }
}

rbfolderitem __cdecl item(rbcontrol c, int32_t row)
{
    HWND list = listof(c);
    const char* path = list ? rowpath(list, row) : nullptr;
    return path ? rb::folderitemfrompath(path) : nullptr;
}

// The size from the file's attributes: the whole 64-bit size, and no need
// to open a file that another program holds.
// The size from the file's attributes: the whole 64-bit size, and no need
// to open a file that another program holds. text holds any 64-bit figure.
void sizetext(unsigned long long size, char (&text)[32])
{
    const unsigned long long kb = 1024, mb = kb * 1024, gb = mb * 1024;
    const char* unit = " KB";
    unsigned long long figure = size / kb;
    if (size < kb) figure = 1;
    else if (size >= gb) figure = size / gb, unit = " GB";
    else if (size >= mb) figure = size / mb, unit = " MB";
    char digits[24];
    size_t n = 0;
    do {
        digits[n++] = static_cast<char>('0' + figure % 10);
        figure /= 10;
    } while (figure);
    size_t at = 0;
    while (n) text[at++] = digits[--n];
    lstrcpynA(text + at, unit, static_cast<int>(sizeof text - at));
}

rbstring __cdecl itemsize(rbcontrol c, int32_t row)
{
    HWND list = listof(c);
    const char* path = list ? rowpath(list, row) : nullptr;
    WIN32_FILE_ATTRIBUTE_DATA attributes;
    if (!path || !GetFileAttributesExA(path, GetFileExInfoStandard, &attributes) ||
        (attributes.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
        return rb::buildstring("");
    const unsigned long long size =
        (static_cast<unsigned long long>(attributes.nFileSizeHigh) << 32) | attributes.nFileSizeLow;
    char text[32];
    sizetext(size, text);
    return rb::buildstring(text);
}

rbstring __cdecl itemtype(rbcontrol c, int32_t row)
{
    HWND list = listof(c);
    const char* path = list ? rowpath(list, row) : nullptr;
    SHFILEINFOA info = {};
    if (!path || !SHGetFileInfoA(path, 0, &info, sizeof info, SHGFI_TYPENAME)) return rb::buildstring("");
    return rb::buildstring(info.szTypeName);
}

void __cdecl addcolumn(rbcontrol c, rbstring title, int32_t width, int32_t alignment)
{
    corvanedata* d = self(c);
    if (!d || !d->listview) return;
    insertcolumn(*d, rb::cstring(title), width, alignment);
}

void __cdecl columnalignment(rbcontrol c, int32_t column, int32_t alignment)
{
    HWND list = listof(c);
    if (!list) return;
    LVCOLUMNA col = {};
    col.mask = LVCF_FMT;
    col.fmt = alignment;
    SendMessageA(list, LVM_SETCOLUMNA, static_cast<WPARAM>(column), reinterpret_cast<LPARAM>(&col));
}

int32_t __cdecl getcolumnwidth(rbcontrol c, int32_t column)
{
    HWND list = listof(c);
    if (!list || !rb::inruntime()) return 0;
    return static_cast<int32_t>(SendMessageA(list, LVM_GETCOLUMNWIDTH, static_cast<WPARAM>(column), 0));
}

void __cdecl setcolumnwidth(rbcontrol c, int32_t column, int32_t width)
{
    HWND list = listof(c);
    if (list && rb::inruntime()) SendMessageA(list, LVM_SETCOLUMNWIDTH, static_cast<WPARAM>(column), width);
}

void __cdecl setcell(rbcontrol c, int32_t row, int32_t column, rbstring value)
{
    HWND list = listof(c);
    if (!list) return;
    LVITEMA item = {};
    item.iSubItem = column;
    item.pszText = const_cast<char*>(rb::cstring(value));
    SendMessageA(list, LVM_SETITEMTEXTA, static_cast<WPARAM>(row), reinterpret_cast<LPARAM>(&item));
}

rbstring __cdecl getcell(rbcontrol c, int32_t row, int32_t column)
{
    HWND list = listof(c);
    if (!list) return rb::buildstring("");
    char text[260] = "";
    LVITEMA item = {};
    item.iSubItem = column;
    item.pszText = text;
    item.cchTextMax = sizeof text;
    SendMessageA(list, LVM_GETITEMTEXTA, static_cast<WPARAM>(row), reinterpret_cast<LPARAM>(&item));
    return rb::buildstring(text);
}

void __cdecl setselected(rbcontrol c, int32_t row, unsigned char value)
{
    HWND list = listof(c);
    if (list) setstate(list, row, value ? LVIS_SELECTED : 0, LVIS_SELECTED);
}

unsigned char __cdecl getselected(rbcontrol c, int32_t row)
{
    HWND list = listof(c);
    if (!list) return 0;
    return SendMessageA(list, LVM_GETITEMSTATE, static_cast<WPARAM>(row), LVIS_SELECTED) & LVIS_SELECTED ? 1 : 0;
}

// A row's text, read before the sort: row numbers move while it runs, the
// rows' path copies (their data values) do not.
struct rowtext {
    LPARAM row;
    char text[260];
};

int __cdecl byrow(const void* first, const void* second)
{
    const LPARAM a = static_cast<const rowtext*>(first)->row, b = static_cast<const rowtext*>(second)->row;
    return a < b ? -1 : a > b ? 1 : 0;
}

struct rowtexts {
    rowtext* items;
    size_t count;
    const char* of(LPARAM row) const
    {
        const rowtext key = {row, ""};
        const void* found = std::bsearch(&key, items, count, sizeof *items, &byrow);
        return found ? static_cast<const rowtext*>(found)->text : "";
    }
};

// Rows by their text, as the ascending sort style keeps them.
int CALLBACK bytext(LPARAM first, LPARAM second, LPARAM texts)
{
    const rowtexts& t = *reinterpret_cast<const rowtexts*>(texts);
    return lstrcmpiA(t.of(first), t.of(second));
}

// Without the memory for the rows' texts the order stays as it is.
void __cdecl sort(rbcontrol c)
{
    HWND list = listof(c);
    if (!list) return;
    const int32_t count = static_cast<int32_t>(SendMessageA(list, LVM_GETITEMCOUNT, 0, 0));
    if (count <= 0) return;
    rowtexts texts = {static_cast<rowtext*>(std::calloc(static_cast<size_t>(count), sizeof(rowtext))), static_cast<size_t>(count)};
    if (!texts.items) return;
    for (int32_t row = 0; row < count; ++row) {
        ListView_GetItemText(list, row, 0, texts.items[row].text, sizeof texts.items[row].text);
        texts.items[row].row = reinterpret_cast<LPARAM>(rowpath(list, row));
    }
    std::qsort(texts.items, texts.count, sizeof *texts.items, &byrow);
    SendMessageA(list, LVM_SORTITEMS, reinterpret_cast<WPARAM>(&texts), reinterpret_cast<LPARAM>(&bytext));
    std::free(texts.items);
}

// --- properties -------------------------------------------------------------

int32_t __cdecl listcount(rbcontrol c)
{
    HWND list = listof(c);
    return list ? static_cast<int32_t>(SendMessageA(list, LVM_GETITEMCOUNT, 0, 0)) : 0;
}

int32_t __cdecl selcount(rbcontrol c)
{
    HWND list = listof(c);
    return list ? static_cast<int32_t>(SendMessageA(list, LVM_GETSELECTEDCOUNT, 0, 0)) : 0;
}

int32_t __cdecl getlistindex(rbcontrol c)
{
    corvanedata* d = self(c);
    return d ? d->ListIndex : -1;
}

// -1 clears the selection; a row that does not exist changes nothing.
void __cdecl setlistindex(rbcontrol c, int32_t row)
{
    HWND list = listof(c);
    if (!list || row < -1 || row >= static_cast<int32_t>(SendMessageA(list, LVM_GETITEMCOUNT, 0, 0))) return;
    if (row >= 0) {
        select(c, row);
        return;
    }
    setstate(list, -1, 0, LVIS_SELECTED);
    self(c)->ListIndex = -1;
    raise(c, ev_changed);
}

int32_t __cdecl getview(rbcontrol c)
{
    corvanedata* d = self(c);
    return d ? d->View : 0;
}

void __cdecl setview(rbcontrol c, int32_t view)
{
    corvanedata* d = self(c);
    if (!d) return;
    // Kept before the control opens too: opening builds the list in this view.
    if (d->listview && rb::inruntime()) SendMessageA(d->listview, LVM_SETVIEW, static_cast<WPARAM>(view), 0);
    d->View = view;
}

const char* const views[] = {"ViewAsIcon", "ViewAsReport", "ViewAsSmallIcon", "ViewAsList", "ViewAsTile", nullptr};

#define FIELD(name, type, flags) {"Appearance", #name, type, flags, nullptr, nullptr, offsetof(corvanedata, name), nullptr}
rbpropertydef properties[] = {
    FIELD(ColumnCount, "Integer", 2),
    FIELD(HScroll, "Boolean", 0),
    FIELD(VScroll, "Boolean", 0),
    FIELD(MultipleSelection, "Boolean", 0),
    FIELD(InitialColumnNames, "String", 0),
    FIELD(InitialColumnWidths, "String", 0),
    FIELD(LastIndex, "Integer", 2),
    {"Appearance", "ListCount", "Integer", 2, rb::proc(&listcount), nullptr, 0, nullptr},
    {"Appearance", "ListIndex", "Integer", 2, rb::proc(&getlistindex), rb::proc(&setlistindex), 0, nullptr},
    {"Appearance", "SelCount", "Integer", 2, rb::proc(&selcount), nullptr, 0, nullptr},
    {"Appearance", "View", "Integer", 0, rb::proc(&getview), rb::proc(&setview), 0, views},
};
#undef FIELD

rbmethoddef methods[] = {
    {rb::proc(&addcolumn), nullptr, "AddColumn(Title as String, Width as Integer, Alignment as Integer)", 0},
    {rb::proc(&addrow), nullptr, "AddRow(Item as Folderitem)", 0},
    {rb::proc(&setcell), nullptr, "Cell(Row as Integer, Column as Integer, Assigns Value as String)", 0},
    {rb::proc(&getcell), nullptr, "Cell(Row as Integer, Column as Integer) as String", 0},
    {rb::proc(&columnalignment), nullptr, "ColumnAlignment(ColumnIndex as Integer, Assigns Alignment as Integer)", 0},
    {rb::proc(&deleteallrows), nullptr, "DeleteAllRows()", 0},
    {rb::proc(&getcolumnwidth), nullptr, "GetColumnWidth(Index as Integer) as Integer", 0},
    {rb::proc(&item), nullptr, "Item(Index as Integer) as Folderitem", 0},
    {rb::proc(&itemsize), nullptr, "ItemSize(Index as Integer) as String", 0},
    {rb::proc(&itemtype), nullptr, "ItemType(Index as Integer) as String", 0},
    {rb::proc(&removerow), nullptr, "RemoveRow(Index as Integer)", 0},
    {rb::proc(&setselected), nullptr, "Selected(Index as Integer, Assigns Value as Boolean)", 0},
    {rb::proc(&getselected), nullptr, "Selected(Index as Integer) as Boolean", 0},
    {rb::proc(&setcolumnwidth), nullptr, "SetColumnWidth(Index as Integer, Assigns Value as Integer)", 0},
    {rb::proc(&sort), nullptr, "Sort()", 0},
};

rbconstantdef constants[] = {
    {"ViewAsIcon = 0"},
    {"ViewAsReport = 1"},
    {"ViewAsSmallIcon = 2"},
    {"ViewAsList = 3"},
    {"ViewAsTile = 4"},
    {"AlignmentLeft = 0"},
    {"AlignmentRight = 1"},
    {"AlignmentCenter = 2"},
};

rbcontrolbehaviour behaviour = {&construct, &destruct, &redraw, &open, nullptr, &nativewindow};

rbcontroldef corvane = {rbdefinitionversion, "Corvane", sizeof(corvanedata), 457, 128, 128, 100, 100, properties,
    rb::countof(properties), methods, rb::countof(methods), events, rb::countof(events), &behaviour, constants,
    rb::countof(constants)};

}  // namespace

void registerextension()
{
    rb::registercontrol(corvane);
}
