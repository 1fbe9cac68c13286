// A program for the closing tests. Its window bears the program's file name.
// Named "*stubborn*" it ignores WM_CLOSE; named "cmd.exe" it exits at once
// with 42 (a stand-in that must never be run in place of the interpreter).
// Closed through its window it exits with 7; a terminated one exits with 0.
#include <windows.h>

#include <cctype>
#include <cstring>

namespace {

bool stubborn = false;

LRESULT CALLBACK windowproc(HWND window, UINT message, WPARAM wparam, LPARAM lparam)
{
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

int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR, int)
{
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
    RegisterClassA(&type);
    CreateWindowA("ProcTestApp", name, WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0, 0, 200, 100, nullptr, nullptr, instance,
                  nullptr);
    MSG message;
    while (GetMessageA(&message, nullptr, 0, 0) > 0) DispatchMessageA(&message);
    return static_cast<int>(message.wParam);
}
