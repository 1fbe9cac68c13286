// A task library for the tests of the setup runtime and of the uninstaller.
// Every call appends one line to a log, each field after the event as key=value:
//   event|name=NODE|process=PROCESS|thread=ID|status=1/0|library=FILE[|...]
// An uninstall or returned line with a status line and a progress bar in the
// context adds shown= (the status text) and at= (the bar's position) as read
// at that moment.
// Events: install, uninstall, returned (after Uninstall's work), attach and
// detach (name "free" for FreeLibrary, "exit" at process end). An install line
// adds what the setup runtime handed over: target, package1, package2, temp,
// selector, zlib, hello (localized "Hello"), expanded ("Expand" expanded),
// source (InstalledPath of the node named by "Source ID"), page, destination.
// The log is the file named by the node's "Log" property, else (and for attach
// and detach) the one named by the environment variable RECORDTASK_LOG.
// Node properties steer it:
//   "Answer" "0"            Install and Uninstall answer 0 instead of 1
//   "Status" TEXT           show TEXT in the status window (localized)
//   "Sleep" MS              pause inside Uninstall
//   "Mark" PATH             Uninstall creates the file PATH before its pause (a test
//                           learns that the call is under way); once PATH exists,
//                           Uninstall no longer pauses (a block for the first run only)
//   "Watch" PATH;PATH...    Uninstall records watched=, a 1 for each path that exists, else 0
//   "Width", "Height", "Color" (0xRRGGBB as decimal text): Install hands back a picture
//   "Clear" "True"          Install clears the node's container flag (a condition that failed)
//   "Destination" TEXT      Install hands TEXT back as the folder for the node's children
//   "Define" NAME=VALUE     Install defines an install-time variable
//   "Quit" "True"           Install posts the quit message, ending the setup
#include <windows.h>
#include <commctrl.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "taskapi.h"
#include "textservices.h"

namespace {

HMODULE self = nullptr;

std::string libraryname()
{
    char path[MAX_PATH] = {};
    GetModuleFileNameA(self, path, MAX_PATH);
    std::string text = path;
    return text.substr(text.find_last_of('\\') + 1);
}

std::string logpath(const folderitem* node)
{
    const char* own = node ? node->properties.get("Log", "") : "";
    if (*own) return own;
    char path[MAX_PATH] = {};
    DWORD n = GetEnvironmentVariableA("RECORDTASK_LOG", path, MAX_PATH);
    return n == 0 || n >= MAX_PATH ? "" : path;
}

// Appends in one write, so the lines of two threads never interleave.
void appendline(const std::string& path, std::string line)
{
    if (path.empty()) return;
    line += '\n';
    HANDLE file = CreateFileA(path.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                              OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return;
    DWORD written = 0;
    WriteFile(file, line.data(), static_cast<DWORD>(line.size()), &written, nullptr);
    CloseHandle(file);
}

std::string commonfields(const char* event, const char* name, const char* process, bool statuswindow)
{
    return std::string(event) + "|name=" + name + "|process=" + process +
           "|thread=" + std::to_string(GetCurrentThreadId()) + "|status=" + (statuswindow ? "1" : "0") +
           "|library=" + libraryname();
}

std::string commonfields(const char* event, const folderitem* node, const installcontext* context)
{
    return commonfields(event, node->name, node->properties.get("Process", ""), context && context->statuswindow);
}

std::string recordfield(const installcontext* context, size_t offset)
{
    if (!context->setuprecord) return "";
    return static_cast<const char*>(context->setuprecord) + offset;
}

std::string zlibstate(const installcontext* context)
{
    if (!context->setuprecord) return "none";
    HMODULE zlib = nullptr;
    std::memcpy(&zlib, static_cast<const char*>(context->setuprecord) + setuprecord::compressionmodule, sizeof zlib);
    if (!zlib) return "none";
    return GetProcAddress(zlib, "uncompress") && GetProcAddress(zlib, "crc32") ? "ok" : "no-functions";
}

// The InstalledPath of the node named by "Source ID", as a task that refers to another item reads it.
std::string sourcepath(folderitem* node)
{
    const char* id = node->properties.get("Source ID", "");
    if (!*id || !node->root) return "";
    folderitem* source = node->root->findbyid(static_cast<uint32_t>(std::strtoul(id, nullptr, 10)));
    return source ? source->properties.get("InstalledPath", "") : "";
}

std::string setupfields(folderitem* node, const char* target, installcontext* context)
{
    int selector = context->setuprecord
                       ? static_cast<const unsigned char*>(context->setuprecord)[setuprecord::packageselector]
                       : 0;
    return std::string("|target=") + (target ? target : "(null)") +
           "|package1=" + recordfield(context, setuprecord::packagepath1) +
           "|package2=" + recordfield(context, setuprecord::packagepath2) +
           "|temp=" + recordfield(context, setuprecord::tempfolder) + "|selector=" + std::to_string(selector) +
           "|zlib=" + zlibstate(context) + "|hello=" + localize(context, "Hello") +
           "|expanded=" + expandedtext(context, node->properties.get("Expand", "")).c_str() + "|source=" + sourcepath(node) +
           "|page=" + (context->pagewindow ? "1" : "0") +
           "|destination=" + (context->destination ? "set" : "null");
}

unsigned char answer(const folderitem* node)
{
    return std::strcmp(node->properties.get("Answer", "1"), "0") == 0 ? 0 : 1;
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

unsigned char install(folderitem* node, const char* target, installcontext* context)
{
    const propertylist& p = node->properties;
    if (*p.get("Status", "")) showstatus(context, p.get("Status", ""));
    std::string define = p.get("Define", "");
    size_t equals = define.find('=');
    if (equals != std::string::npos)
        context->variables.setstring(define.substr(0, equals).c_str(), define.substr(equals + 1).c_str());

    appendline(logpath(node), commonfields("install", node, context) + setupfields(node, target, context));

    if (HBITMAP picture = drawpicture(node)) context->picture = picture;
    if (p.getboolean("Clear", false)) node->container = 0;
    const char* destination = p.get("Destination", "");
    if (*destination) {
        // A newly allocated text of 1024 bytes, as the destination task hands it over.
        char* text = static_cast<char*>(std::calloc(1024, 1));
        if (text) std::strncpy(text, destination, 1023);
        context->destination = text;
    }
    if (p.getboolean("Quit", false)) PostQuitMessage(0);
    return answer(node);
}

// "1" or "0" for each path of the node's "Watch", in order.
std::string watched(const folderitem* node)
{
    std::string paths = node->properties.get("Watch", ""), out;
    for (size_t start = 0; start < paths.size();) {
        size_t end = paths.find(';', start);
        if (end == std::string::npos) end = paths.size();
        out += GetFileAttributesA(paths.substr(start, end - start).c_str()) != INVALID_FILE_ATTRIBUTES ? '1' : '0';
        start = end + 1;
    }
    return out;
}

// What the status line and the progress bar handed to the task hold now:
// "|shown=TEXT|at=POSITION", nothing without them.
std::string progressfields(const installcontext* context)
{
    if (!context || !context->statuswindow || !context->progresswindow) return "";
    char text[1024] = {};
    GetWindowTextA(context->statuswindow, text, sizeof text);
    LRESULT position = SendMessageA(context->progresswindow, PBM_GETPOS, 0, 0);
    return std::string("|shown=") + text + "|at=" + std::to_string(position);
}

unsigned char uninstall(folderitem* node, installcontext* context)
{
    std::string log = logpath(node);
    appendline(log, commonfields("uninstall", node, context) + "|watched=" + watched(node) + progressfields(context));
    const char* status = node->properties.get("Status", "");
    if (*status) showstatus(context, status);
    const char* mark = node->properties.get("Mark", "");
    const bool marked = *mark && GetFileAttributesA(mark) != INVALID_FILE_ATTRIBUTES;
    if (*mark) appendline(mark, "called");
    int pause = marked ? 0 : node->properties.getinteger("Sleep");
    if (pause > 0) Sleep(static_cast<DWORD>(pause));
    appendline(log, commonfields("returned", node, context) + progressfields(context));
    return answer(node);
}

}  // namespace

extern "C" {

BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID reserved)
{
    if (reason == DLL_PROCESS_ATTACH) {
        self = instance;
        appendline(logpath(nullptr), commonfields("attach", "", "", false));
    } else if (reason == DLL_PROCESS_DETACH) {
        appendline(logpath(nullptr), commonfields("detach", reserved ? "exit" : "free", "", false));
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

__declspec(dllexport) unsigned char __cdecl Install(folderitem* node, const char* target, installcontext* context)
{
    if (!node || !context) return 0;
    return install(node, target, context);
}

__declspec(dllexport) unsigned char __cdecl Uninstall(folderitem* node, installcontext* context)
{
    if (!node) return 0;
    return uninstall(node, context);
}

}  // extern "C"
