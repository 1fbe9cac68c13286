// Drives a modal dialog from a second thread, the way a user would: finds the
// window, types into controls, clicks buttons, presses Escape, looks at pixels.
#pragma once

#include <windows.h>

#include <functional>
#include <string>
#include <thread>
#include <vector>

// The first visible dialog window of the thread (owned by owner when given),
// or null when none shows up within the time.
HWND waitfordialog(DWORD thread, HWND owner = nullptr, DWORD milliseconds = 15000);
bool waitclosed(HWND window, DWORD milliseconds = 15000);
// Another visible dialog window of the dialog's thread (a message box it shows
// without an owner), or null when none shows up within the time.
HWND waitforotherdialog(HWND dialog, DWORD milliseconds = 15000);

void settext(HWND dialog, int control, const char* text);
std::string gettext(HWND dialog, int control);
bool checked(HWND dialog, int control);
void selectitem(HWND dialog, int control, const char* text);  // a drop-down list's item
std::vector<std::string> comboitems(HWND combo);               // a combo box's items, in order
void click(HWND dialog, int control);                         // a button, through its own click handling
void pressescape(HWND dialog);                                // as the keyboard does, through the dialog manager

// What a message box shows.
struct boxseen {
    std::string caption;
    std::string text;
};
boxseen readbox(HWND box);

// A status line of its own (a message-only static) for a task's context.
struct statuswindow {
    HWND window;
    statuswindow();
    ~statuswindow();
    statuswindow(const statuswindow&) = delete;
    statuswindow& operator=(const statuswindow&) = delete;
    std::string text() const;  // "(not set)" when it cannot be read
};

// Waits until the window's client pixel has the colour (it may not be painted
// yet) and returns the last colour seen.
COLORREF waitforpixel(HWND window, int x, int y, COLORREF expected, DWORD milliseconds = 5000);
// Colour of an icon's pixel and its width.
COLORREF iconpixel(HICON icon, int x, int y);
int iconwidth(HICON icon);

// Runs show on this thread while drive runs on a helper thread with the
// dialog that show opens. A dialog that drive leaves open is cancelled, so a
// failing test never hangs.
template <typename Show>
auto withdialog(Show&& show, const std::function<void(HWND)>& drive) -> decltype(show())
{
    const DWORD self = GetCurrentThreadId();
    std::thread driver([&] {
        HWND dialog = waitfordialog(self);
        if (!dialog) return;
        drive(dialog);
        if (!waitclosed(dialog, 3000)) PostMessageA(dialog, WM_COMMAND, IDCANCEL, 0);
    });
    auto result = show();
    driver.join();
    return result;
}
