// A task library for the uninstaller's tests. Every call appends one line to
// the file named by the environment variable RECORDTASK_LOG:
//   event|node name|"Process"|thread id|status window set (1/0)|library file
// Events: install, uninstall, returned (after Uninstall's work), attach and
// detach (the node name is then "free" for FreeLibrary, "exit" at process end).
// Node properties steer it: "Sleep" (milliseconds inside Uninstall), "Status"
// (a text sent to the status window), "Result" ("0" makes the call fail),
// "Width", "Height" and "Color" (0xRRGGBB as decimal text) for Install's picture.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "taskapi.h"

namespace {

HMODULE self = nullptr;

std::string libraryname()
{
    char path[MAX_PATH] = {};
    GetModuleFileNameA(self, path, MAX_PATH);
    std::string text = path;
    return text.substr(text.find_last_of('\\') + 1);
}

void record(const char* event, const char* name, const char* process, bool statuswindow)
{
    char logpath[MAX_PATH] = {};
    DWORD n = GetEnvironmentVariableA("RECORDTASK_LOG", logpath, MAX_PATH);
    if (n == 0 || n >= MAX_PATH) return;
    char line[1024];
    int length = std::snprintf(line, sizeof line, "%s|%s|%s|%lu|%d|%s\n", event, name, process,
                               GetCurrentThreadId(), statuswindow ? 1 : 0, libraryname().c_str());
    if (length <= 0) return;
    HANDLE file = CreateFileA(logpath, FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return;
    DWORD written = 0;
    WriteFile(file, line, static_cast<DWORD>(length), &written, nullptr);
    CloseHandle(file);
}

void record(const char* event, const folderitem* node, const installcontext* context)
{
    record(event, node->name, node->properties.get("Process", ""), context && context->statuswindow);
}

unsigned char result(const folderitem* node)
{
    return std::string(node->properties.get("Result", "1")) == "0" ? 0 : 1;
}

HBITMAP drawpicture(const folderitem* node)
{
    int width = node->properties.getinteger("Width");
    int height = node->properties.getinteger("Height");
    if (width <= 0 || height <= 0) return nullptr;
    HDC screen = GetDC(nullptr);
    HDC memory = CreateCompatibleDC(screen);
    HBITMAP picture = CreateCompatibleBitmap(screen, width, height);
    HGDIOBJ old = SelectObject(memory, picture);
    HBRUSH brush = CreateSolidBrush(node->properties.getcolor("Color", 0));
    RECT all = {0, 0, width, height};
    FillRect(memory, &all, brush);
    DeleteObject(brush);
    SelectObject(memory, old);
    DeleteDC(memory);
    ReleaseDC(nullptr, screen);
    return picture;
}

}  // namespace

extern "C" {

BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID reserved)
{
    if (reason == DLL_PROCESS_ATTACH) {
        self = instance;
        record("attach", "", "", false);
    } else if (reason == DLL_PROCESS_DETACH) {
        record("detach", reserved ? "exit" : "free", "", false);
    }
    return TRUE;
}

__declspec(dllexport) unsigned char __cdecl Init(taskentry* entry)
{
    if (!entry) return 0;
    entry->Name = "Record";
    entry->Type = "RECD";
    entry->List = 1;
    return 1;
}

__declspec(dllexport) unsigned char __cdecl Add(taskentry*)
{
    return 0;
}

__declspec(dllexport) unsigned char __cdecl Edit(taskentry*)
{
    return 0;
}

__declspec(dllexport) unsigned char __cdecl Install(folderitem* node, const char*, installcontext* context)
{
    if (!node || !context) return 0;
    record("install", node, context);
    context->picture = drawpicture(node);
    return result(node);
}

__declspec(dllexport) unsigned char __cdecl Uninstall(folderitem* node, installcontext* context)
{
    if (!node) return 0;
    record("uninstall", node, context);
    const char* status = node->properties.get("Status", "");
    if (*status && context && context->statuswindow)
        SendMessageA(context->statuswindow, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(status));
    int pause = node->properties.getinteger("Sleep");
    if (pause > 0) Sleep(static_cast<DWORD>(pause));
    record("returned", node, context);
    return result(node);
}

}  // extern "C"
