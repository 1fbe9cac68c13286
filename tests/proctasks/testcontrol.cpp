// An author's control library: CreateControl puts a solid blue control with
// a caption onto the parent window it is given. Built twice more: as a
// planted library that tells when it was loaded (ROGUE_CONTROL), and as one
// that imports a library of its own (DEPENDENT_CONTROL).
#include <windows.h>

#ifdef DEPENDENT_CONTROL
extern "C" __declspec(dllimport) int dependvalue();
#endif

namespace {

HINSTANCE self = nullptr;

LRESULT CALLBACK controlproc(HWND window, UINT message, WPARAM wparam, LPARAM lparam)
{
    if (message == WM_PAINT) {
        PAINTSTRUCT paint;
        HDC dc = BeginPaint(window, &paint);
        RECT area;
        GetClientRect(window, &area);
        HBRUSH blue = CreateSolidBrush(RGB(0, 96, 224));
        FillRect(dc, &area, blue);
        DeleteObject(blue);
        SetBkMode(dc, TRANSPARENT);
        SetTextColor(dc, RGB(255, 255, 255));
        DrawTextA(dc, "Custom control", -1, &area, DT_CENTER | DT_VCENTER | DT_SINGLELINE);
        EndPaint(window, &paint);
        return 0;
    }
    return DefWindowProcA(window, message, wparam, lparam);
}

}  // namespace

extern "C" __declspec(dllexport) unsigned char __cdecl CreateControl(HWND parent)
{
#ifdef DEPENDENT_CONTROL
    if (dependvalue() != 42) return 0;
#endif
    WNDCLASSA type = {};
    type.lpfnWndProc = controlproc;
    type.hInstance = self;
    type.lpszClassName = "ProcTestControl";
    RegisterClassA(&type);
    return CreateWindowA("ProcTestControl", "Custom control", WS_CHILD | WS_VISIBLE, 20, 20, 200, 60, parent, nullptr,
                         self, nullptr) != nullptr;
}

BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID)
{
    if (reason == DLL_PROCESS_ATTACH) self = instance;
#ifdef ROGUE_CONTROL
    if (reason == DLL_PROCESS_ATTACH) SetEnvironmentVariableA("PROCTEST_ROGUE", "loaded");
#endif
    return TRUE;
}
