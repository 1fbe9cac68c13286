/*
 * Finds dialog windows of a thread by polling and works their controls through window messages, so
 * it can be used from a thread other than the dialog's. The waiting functions look again at short
 * intervals until a time limit and report a timeout through their result. Other helpers read back
 * what a dialog, message box, icon or status line shows.
 */
#include "dialogdriver.h"

#include <cstdio>
#include <vector>

#include "bitmaps.h"

namespace {

// Carries the filters into the enumeration and the match out of it; a null owner or except filters
// nothing.
struct search {
    HWND owner;
    HWND except;
    HWND found;
};

// TRUE moves on to the next window and FALSE ends the enumeration, so the first match is kept.
// "#32770" is the window class of standard dialogs, message boxes included.
BOOL CALLBACK visitwindow(HWND window, LPARAM data)
{
    auto* s = reinterpret_cast<search*>(data);
    char classname[16] = "";
    GetClassNameA(window, classname, sizeof classname);
    if (std::string(classname) != "#32770" || !IsWindowVisible(window) || window == s->except) return TRUE;
    if (s->owner && GetWindow(window, GW_OWNER) != s->owner) return TRUE;
    s->found = window;
    return FALSE;
}

// Looks at least once, even with a limit of 0. The unsigned subtraction of tick counts stays right
// when the counter wraps round.
HWND waitforwindow(DWORD thread, HWND owner, HWND except, DWORD milliseconds)
{
    const DWORD start = GetTickCount();
    do {
        search s = {owner, except, nullptr};
        EnumThreadWindows(thread, visitwindow, reinterpret_cast<LPARAM>(&s));
        if (s.found) {
            Sleep(100);  // let the dialog finish showing and painting
            return s.found;
        }
        Sleep(20);
    } while (GetTickCount() - start < milliseconds);
    return nullptr;
}

}  // namespace

HWND waitfordialog(DWORD thread, HWND owner, DWORD milliseconds)
{
    return waitforwindow(thread, owner, nullptr, milliseconds);
}

HWND waitforotherdialog(HWND dialog, DWORD milliseconds)
{
    // No owner is asked for, so a box without one is found too; the dialog itself is excluded.
    return waitforwindow(GetWindowThreadProcessId(dialog, nullptr), nullptr, dialog, milliseconds);
}

bool waitclosed(HWND window, DWORD milliseconds)
{
    const DWORD start = GetTickCount();
    while (IsWindow(window)) {
        if (GetTickCount() - start >= milliseconds) return false;
        Sleep(20);
    }
    return true;
}

void settext(HWND dialog, int control, const char* text)
{
    SendMessageA(GetDlgItem(dialog, control), WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text));
}

std::string gettext(HWND dialog, int control)
{
    HWND item = GetDlgItem(dialog, control);
    const LRESULT length = SendMessageA(item, WM_GETTEXTLENGTH, 0, 0);
    // WM_GETTEXTLENGTH leaves out the terminating null, hence the extra character.
    std::vector<char> text(static_cast<size_t>(length) + 1, '\0');
    SendMessageA(item, WM_GETTEXT, text.size(), reinterpret_cast<LPARAM>(text.data()));
    return text.data();
}

bool checked(HWND dialog, int control)
{
    return SendMessageA(GetDlgItem(dialog, control), BM_GETCHECK, 0, 0) == BST_CHECKED;
}

// The search starts before the first item because of the -1, and it matches the beginning of an
// item's text, so the first item that starts with text is selected.
void selectitem(HWND dialog, int control, const char* text)
{
    SendMessageA(GetDlgItem(dialog, control), CB_SELECTSTRING, static_cast<WPARAM>(-1), reinterpret_cast<LPARAM>(text));
}

// The message is sent, not posted, so this returns only after the click has been handled. A click
// that opens a modal box keeps the caller here until that box closes.
void click(HWND dialog, int control)
{
    SendMessageA(GetDlgItem(dialog, control), BM_CLICK, 0, 0);
}

void pressescape(HWND dialog)
{
    // The modal loop hands the key to the dialog manager, which turns it into Cancel.
    GUITHREADINFO info = {};
    info.cbSize = sizeof info;
    // The key goes to the control that has the focus, as a real one would, or to the dialog itself
    // when no focus is known.
    HWND target = dialog;
    if (GetGUIThreadInfo(GetWindowThreadProcessId(dialog, nullptr), &info) && info.hwndFocus) target = info.hwndFocus;
    PostMessageA(target, WM_KEYDOWN, VK_ESCAPE, 0x00010001);
    PostMessageA(target, WM_KEYUP, VK_ESCAPE, static_cast<LPARAM>(0xC0010001u));
}

COLORREF waitforpixel(HWND window, int x, int y, COLORREF expected, DWORD milliseconds)
{
    const DWORD start = GetTickCount();
    COLORREF seen = CLR_INVALID;
    do {
        HDC dc = GetDC(window);
        seen = GetPixel(dc, x, y);
        ReleaseDC(window, dc);
        if (seen == expected) break;
        Sleep(50);
    } while (GetTickCount() - start < milliseconds);
    return seen;
}

// GetIconInfo hands out copies of both bitmaps, which the caller must delete. An icon without a
// colour bitmap gives CLR_INVALID.
COLORREF iconpixel(HICON icon, int x, int y)
{
    ICONINFO info = {};
    if (!icon || !GetIconInfo(icon, &info)) return CLR_INVALID;
    const bitmappixels pixels = readpixels(info.hbmColor);
    DeleteObject(info.hbmColor);
    DeleteObject(info.hbmMask);
    return pixels.at(x, y);
}

std::vector<std::string> comboitems(HWND combo)
{
    std::vector<std::string> items;
    const LRESULT count = SendMessageA(combo, CB_GETCOUNT, 0, 0);
    for (LRESULT i = 0; i < count; ++i) {
        const LRESULT length = SendMessageA(combo, CB_GETLBTEXTLEN, static_cast<WPARAM>(i), 0);
        std::string item(length > 0 ? static_cast<size_t>(length) + 1 : 1, '\0');
        SendMessageA(combo, CB_GETLBTEXT, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(&item[0]));
        // Going through c_str() drops the spare null that the buffer was sized for.
        items.push_back(item.c_str());
    }
    return items;
}

boxseen readbox(HWND box)
{
    char caption[256] = "";
    GetWindowTextA(box, caption, sizeof caption);
    return {caption, gettext(box, 0xFFFF)};  // the text is the box's static of id 0xFFFF
}

statuswindow::statuswindow()
    : window(CreateWindowExA(0, "STATIC", "", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr, nullptr))
{
}

// A window can be destroyed only by the thread that created it, so the object must end on the
// thread that made it.
statuswindow::~statuswindow()
{
    DestroyWindow(window);
}

std::string statuswindow::text() const
{
    char buffer[1024] = "(not set)";
    GetWindowTextA(window, buffer, sizeof buffer);
    return buffer;
}

// The mask supplies the width when the icon has no colour bitmap. The answer is 0 for an icon that
// cannot be read.
int iconwidth(HICON icon)
{
    ICONINFO info = {};
    if (!icon || !GetIconInfo(icon, &info)) return 0;
    BITMAP bitmap = {};
    GetObjectA(info.hbmColor ? info.hbmColor : info.hbmMask, sizeof bitmap, &bitmap);
    if (info.hbmColor) DeleteObject(info.hbmColor);
    DeleteObject(info.hbmMask);
    return bitmap.bmWidth;
}

