/*
 * Shows how far a run has got: a status line, a progress bar and a frame around both. The status
 * line is a window whose own text is the state, so a task needs only its handle: WM_SETTEXT
 * reaches statusproc(), which stores and prints the text and asks for a repaint, and on_paint()
 * reads it back. create() has to run before the handles are used. Headless, it makes the status
 * window alone, and step() then does nothing.
 */
#include "statuswindow.h"

#include <commctrl.h>

#include <cstdio>

namespace {

const char statusclass[] = "setuprtstatus";
const char frameclass[] = "setuprtframe";
constexpr int framewidth = 520;
constexpr int frameheight = 140;

// Draws from the stored window text, at most 1023 characters, and ends a line that is too wide
// with an ellipsis.
void on_paint(HWND window)
{
    PAINTSTRUCT paint;
    HDC dc = BeginPaint(window, &paint);
    char text[1024] = "";
    GetWindowTextA(window, text, sizeof text);
    RECT area;
    GetClientRect(window, &area);
    SetBkMode(dc, TRANSPARENT);
    HGDIOBJ old = SelectObject(dc, GetStockObject(DEFAULT_GUI_FONT));
    DrawTextA(dc, text, -1, &area, DT_LEFT | DT_VCENTER | DT_SINGLELINE | DT_END_ELLIPSIS);
    // The stock font must not stay selected when the device context is given back.
    SelectObject(dc, old);
    EndPaint(window, &paint);
}

LRESULT on_settext(HWND window, WPARAM wparam, LPARAM lparam)
{
    // The default handler stores the text, which GetWindowTextA() in on_paint() later returns.
    LRESULT result = DefWindowProcA(window, WM_SETTEXT, wparam, lparam);
    const char* text = reinterpret_cast<const char*>(lparam);
    std::printf("status: %s\n", text ? text : "");
    std::fflush(stdout);
    InvalidateRect(window, nullptr, TRUE);
    return result;
}

LRESULT CALLBACK statusproc(HWND window, UINT message, WPARAM wparam, LPARAM lparam)
{
    switch (message) {
    case WM_SETTEXT: return on_settext(window, wparam, lparam);
    case WM_PAINT: on_paint(window); return 0;
    default: return DefWindowProcA(window, message, wparam, lparam);
    }
}

// The frame class copies the status class and changes only procedure and name. Registering a class
// name again in the same process fails, so create() works once per process.
bool registerclasses(HINSTANCE instance)
{
    WNDCLASSA status = {};
    status.lpfnWndProc = statusproc;
    status.hInstance = instance;
    status.hCursor = LoadCursor(nullptr, IDC_ARROW);
    // Windows takes a system colour in place of a brush when 1 is added to its index.
    status.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
    status.lpszClassName = statusclass;
    WNDCLASSA frame = status;
    frame.lpfnWndProc = DefWindowProcA;
    frame.lpszClassName = frameclass;
    return RegisterClassA(&status) && RegisterClassA(&frame);
}

}  // namespace

statuswindow::~statuswindow()
{
    // Destroying the frame destroys the status line and the bar with it, as they are its children.
    // Headless, the status window has no frame and is destroyed directly.
    if (frame_) DestroyWindow(frame_);
    else if (status_) DestroyWindow(status_);
}

bool statuswindow::create(bool headless, const std::string& title, int steps)
{
    HINSTANCE instance = GetModuleHandleA(nullptr);
    if (!registerclasses(instance)) return false;
    if (headless) {
        // A message-only window is not shown but still receives WM_SETTEXT, so status texts are
        // printed here too.
        status_ = CreateWindowExA(0, statusclass, "", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, instance, nullptr);
        return status_ != nullptr;
    }
    INITCOMMONCONTROLSEX controls = {sizeof controls, ICC_PROGRESS_CLASS};
    InitCommonControlsEx(&controls);
    frame_ = CreateWindowExA(0, frameclass, title.c_str(), WS_OVERLAPPED | WS_CAPTION | WS_MINIMIZEBOX, CW_USEDEFAULT,
                             CW_USEDEFAULT, framewidth, frameheight, nullptr, nullptr, instance, nullptr);
    if (!frame_) return false;
    status_ = CreateWindowExA(0, statusclass, "", WS_CHILD | WS_VISIBLE, 12, 12, framewidth - 40, 24, frame_, nullptr,
                              instance, nullptr);
    progress_ = CreateWindowExA(0, PROGRESS_CLASSA, "", WS_CHILD | WS_VISIBLE, 12, 48, framewidth - 40, 20, frame_,
                                nullptr, instance, nullptr);
    if (!status_ || !progress_) return false;
    // A tree without steps still gets the range 0 to 1, so that the range is not empty.
    SendMessageA(progress_, PBM_SETRANGE32, 0, steps > 0 ? steps : 1);
    SendMessageA(progress_, PBM_SETSTEP, 1, 0);
    ShowWindow(frame_, SW_SHOWNORMAL);
    // Paints at once, since messages are not handled until the first pump().
    UpdateWindow(frame_);
    return true;
}

void statuswindow::step()
{
    if (progress_) SendMessageA(progress_, PBM_STEPIT, 0, 0);
}
