// A program for the closing tests. Its window bears the program's file name.
// Named "*stubborn*" it ignores WM_CLOSE; named "cmd.exe" it exits at once
// with 42 (a stand-in that must never be run in place of the interpreter).
// Closed through its window (or its Close button) it exits with 7; a
// terminated one exits with 0. The window paints itself and names the
// program in its client area too: shown to a person on a display without a
// window manager (demo/prereq.sh) it has no frame, title or close box.
// With PROCTEST_REPORT naming a file, it first appends its working folder
// there: whoever started it can tell that it ran, and where.
#include <windows.h>

#include <cctype>
#include <cstring>

namespace {

bool stubborn = false;
constexpr int closebutton = 1;

LRESULT CALLBACK windowproc(HWND window, UINT message, WPARAM wparam, LPARAM lparam)
{
    if (message == WM_COMMAND && LOWORD(wparam) == closebutton) {
        PostMessageA(window, WM_CLOSE, 0, 0);
        return 0;
    }
    if (message == WM_CLOSE) {
        if (!stubborn) DestroyWindow(window);
        return 0;
    }
    if (message == WM_DESTROY) {
        PostQuitMessage(7);
        return 0;
    }
    return DefWindowProcA(window, message, wparam, lparam);
}

}  // namespace

// One line: the working folder.
void report()
{
    char file[MAX_PATH] = {};
    const DWORD n = GetEnvironmentVariableA("PROCTEST_REPORT", file, MAX_PATH);
    if (n == 0 || n >= MAX_PATH) return;
    char line[MAX_PATH + 2] = {};
    const DWORD length = GetCurrentDirectoryA(MAX_PATH, line);
    if (length == 0 || length >= MAX_PATH) return;
    lstrcatA(line, "\r\n");
    HANDLE out = CreateFileA(file, FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_ALWAYS,
                             FILE_ATTRIBUTE_NORMAL, nullptr);
    if (out == INVALID_HANDLE_VALUE) return;
    DWORD written = 0;
    WriteFile(out, line, static_cast<DWORD>(std::strlen(line)), &written, nullptr);
    CloseHandle(out);
}

int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR, int)
{
    report();
    char path[MAX_PATH] = {};
    GetModuleFileNameA(nullptr, path, MAX_PATH);
    const char* name = std::strrchr(path, '\\') ? std::strrchr(path, '\\') + 1 : path;
    char lower[MAX_PATH] = {};
    for (size_t i = 0; name[i] && i < MAX_PATH - 1; ++i) lower[i] = static_cast<char>(std::tolower(static_cast<unsigned char>(name[i])));
    if (std::strcmp(lower, "cmd.exe") == 0) return 42;
    stubborn = std::strstr(lower, "stubborn") != nullptr;

    WNDCLASSA type = {};
    type.lpfnWndProc = windowproc;
    type.hInstance = instance;
    type.lpszClassName = "ProcTestApp";
    type.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
    type.hCursor = LoadCursorA(nullptr, IDC_ARROW);
    RegisterClassA(&type);
    HWND window = CreateWindowA("ProcTestApp", name, WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0, 0, 320, 140, nullptr, nullptr,
                                instance, nullptr);
    const HGDIOBJ font = GetStockObject(DEFAULT_GUI_FONT);
    HWND label = CreateWindowA("STATIC", name, WS_CHILD | WS_VISIBLE | SS_CENTER, 10, 12, 290, 20, window, nullptr,
                               instance, nullptr);
    HWND button = CreateWindowA("BUTTON", "Close", WS_CHILD | WS_VISIBLE | WS_TABSTOP | BS_DEFPUSHBUTTON, 115, 44, 80,
                                26, window, reinterpret_cast<HMENU>(static_cast<INT_PTR>(closebutton)), instance, nullptr);
    SendMessageA(label, WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);
    SendMessageA(button, WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);
    MSG message;
    while (GetMessageA(&message, nullptr, 0, 0) > 0) {
        if (IsDialogMessageA(window, &message)) continue;  // Enter and Space press Close
        TranslateMessage(&message);
        DispatchMessageA(&message);
    }
    return static_cast<int>(message.wParam);
}
