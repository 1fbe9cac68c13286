// Loaded into the uninstaller before its first instruction (crashrun): every
// call of the program and of the libraries it loads that changes the system
// (files and folders, registry, services, fonts, other processes) is counted
// and noted in the log that CRASHPOINT_LOG names, one line each:
//   <n> <module> <function> <what>
// and right after the call that CRASHPOINT_AFTER numbers the process ends,
// as a kill would end it (exit code crashkilled). Only the import tables of
// modules outside the system folder are patched: what Windows does inside
// its own libraries to carry a call out is not counted again.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "crashpoint.h"
#include "importpatch.h"

extern "C" IMAGE_DOS_HEADER __ImageBase;

namespace {

LONG counted = 0;
LONG after = 0;  // 0: count only
char logpath[MAX_PATH] = {};

// What a module is called, for the log.
void modulename(const void* address, char (&name)[64])
{
    lstrcpynA(name, "?", sizeof name);
    HMODULE module = nullptr;
    char path[MAX_PATH];
    if (!GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                            static_cast<const char*>(address), &module) ||
        !GetModuleFileNameA(module, path, MAX_PATH))
        return;
    const char* slash = std::strrchr(path, '\\');
    lstrcpynA(name, slash ? slash + 1 : path, sizeof name);
}

// One call that changed something: noted, and the end when it is the one.
void changed(const void* caller, const char* function, const char* what)
{
    const LONG n = InterlockedIncrement(&counted);
    char module[64];
    modulename(caller, module);
    char line[700];
    const int length = std::snprintf(line, sizeof line, "%ld %s %s %.512s\r\n", static_cast<long>(n), module, function,
                                     what ? what : "");
    HANDLE log = CreateFileA(logpath, FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_ALWAYS,
                             FILE_ATTRIBUTE_NORMAL, nullptr);
    if (log != INVALID_HANDLE_VALUE) {
        DWORD written = 0;
        WriteFile(log, line, static_cast<DWORD>(length > 0 ? length : 0), &written, nullptr);
        FlushFileBuffers(log);
        CloseHandle(log);
    }
    if (after && n == after) TerminateProcess(GetCurrentProcess(), crashkilled);
}

#define CALLER __builtin_return_address(0)

HANDLE WINAPI hookCreateFileA(LPCSTR name, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES security, DWORD disposition,
                              DWORD flags, HANDLE model)
{
    HANDLE file = CreateFileA(name, access, share, security, disposition, flags, model);
    // Opening what is there changes nothing; making, emptying or marking for deletion does.
    if (file != INVALID_HANDLE_VALUE && (disposition != OPEN_EXISTING || (flags & FILE_FLAG_DELETE_ON_CLOSE)))
        changed(CALLER, "CreateFileA", name);
    return file;
}

BOOL WINAPI hookWriteFile(HANDLE file, LPCVOID data, DWORD size, LPDWORD written, LPOVERLAPPED overlapped)
{
    const BOOL ok = WriteFile(file, data, size, written, overlapped);
    char what[32];
    std::snprintf(what, sizeof what, "%lu bytes", static_cast<unsigned long>(size));
    changed(CALLER, "WriteFile", what);
    return ok;
}

BOOL WINAPI hookDeleteFileA(LPCSTR name)
{
    const BOOL ok = DeleteFileA(name);
    changed(CALLER, "DeleteFileA", name);
    return ok;
}

BOOL WINAPI hookMoveFileA(LPCSTR from, LPCSTR to)
{
    const BOOL ok = MoveFileA(from, to);
    char what[2 * MAX_PATH + 8];
    std::snprintf(what, sizeof what, "%s -> %s", from ? from : "", to ? to : "");
    changed(CALLER, "MoveFileA", what);
    return ok;
}

BOOL WINAPI hookMoveFileExA(LPCSTR from, LPCSTR to, DWORD flags)
{
    const BOOL ok = MoveFileExA(from, to, flags);
    char what[2 * MAX_PATH + 24];
    std::snprintf(what, sizeof what, "%s -> %s%s", from ? from : "", to ? to : "(deleted)",
                  (flags & MOVEFILE_DELAY_UNTIL_REBOOT) ? " at restart" : "");
    changed(CALLER, "MoveFileExA", what);
    return ok;
}

BOOL WINAPI hookCreateDirectoryA(LPCSTR name, LPSECURITY_ATTRIBUTES security)
{
    const BOOL ok = CreateDirectoryA(name, security);
    changed(CALLER, "CreateDirectoryA", name);
    return ok;
}

BOOL WINAPI hookRemoveDirectoryA(LPCSTR name)
{
    const BOOL ok = RemoveDirectoryA(name);
    changed(CALLER, "RemoveDirectoryA", name);
    return ok;
}

BOOL WINAPI hookSetFileAttributesA(LPCSTR name, DWORD attributes)
{
    const BOOL ok = SetFileAttributesA(name, attributes);
    changed(CALLER, "SetFileAttributesA", name);
    return ok;
}

// Ending another process; the uninstaller never ends itself this way.
BOOL WINAPI hookTerminateProcess(HANDLE process, UINT code)
{
    const bool other = GetProcessId(process) != GetCurrentProcessId();
    const BOOL ok = TerminateProcess(process, code);
    if (other) changed(CALLER, "TerminateProcess", "another process");
    return ok;
}

// Asking another process's window to close.
BOOL WINAPI hookPostMessageA(HWND window, UINT message, WPARAM w, LPARAM l)
{
    DWORD owner = 0;
    GetWindowThreadProcessId(window, &owner);
    const bool closing = owner != GetCurrentProcessId() && (message == WM_CLOSE || message == WM_QUIT);
    const BOOL ok = PostMessageA(window, message, w, l);
    if (closing) changed(CALLER, "PostMessageA", message == WM_CLOSE ? "WM_CLOSE" : "WM_QUIT");
    return ok;
}

LSTATUS WINAPI hookRegCreateKeyExA(HKEY root, LPCSTR subkey, DWORD reserved, LPSTR kind, DWORD options, REGSAM access,
                                   LPSECURITY_ATTRIBUTES security, PHKEY key, LPDWORD disposition)
{
    const LSTATUS status = RegCreateKeyExA(root, subkey, reserved, kind, options, access, security, key, disposition);
    changed(CALLER, "RegCreateKeyExA", subkey);
    return status;
}

LSTATUS WINAPI hookRegSetValueExA(HKEY key, LPCSTR name, DWORD reserved, DWORD type, const BYTE* data, DWORD size)
{
    const LSTATUS status = RegSetValueExA(key, name, reserved, type, data, size);
    changed(CALLER, "RegSetValueExA", name && *name ? name : "(default)");
    return status;
}

LSTATUS WINAPI hookRegDeleteKeyA(HKEY root, LPCSTR subkey)
{
    const LSTATUS status = RegDeleteKeyA(root, subkey);
    changed(CALLER, "RegDeleteKeyA", subkey);
    return status;
}

LSTATUS WINAPI hookRegDeleteValueA(HKEY key, LPCSTR name)
{
    const LSTATUS status = RegDeleteValueA(key, name);
    changed(CALLER, "RegDeleteValueA", name && *name ? name : "(default)");
    return status;
}

BOOL WINAPI hookControlService(SC_HANDLE service, DWORD control, LPSERVICE_STATUS status)
{
    const BOOL ok = ControlService(service, control, status);
    char what[32];
    std::snprintf(what, sizeof what, "control %lu", static_cast<unsigned long>(control));
    changed(CALLER, "ControlService", what);
    return ok;
}

BOOL WINAPI hookDeleteService(SC_HANDLE service)
{
    const BOOL ok = DeleteService(service);
    changed(CALLER, "DeleteService", "");
    return ok;
}

BOOL WINAPI hookRemoveFontResourceA(LPCSTR name)
{
    const BOOL ok = RemoveFontResourceA(name);
    changed(CALLER, "RemoveFontResourceA", name);
    return ok;
}

void patchmodule(HMODULE module);

HMODULE WINAPI hookLoadLibraryExA(LPCSTR name, HANDLE file, DWORD flags)
{
    HMODULE module = LoadLibraryExA(name, file, flags);
    if (module && !(flags & (LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE))) patchmodule(module);
    return module;
}

HMODULE WINAPI hookLoadLibraryA(LPCSTR name)
{
    HMODULE module = LoadLibraryA(name);
    if (module) patchmodule(module);
    return module;
}

FARPROC WINAPI hookGetProcAddress(HMODULE module, LPCSTR name);

struct hook {
    const char* name;
    FARPROC replacement;
};

template <typename Function>
FARPROC as(Function* function)
{
    return reinterpret_cast<FARPROC>(reinterpret_cast<void (*)()>(function));
}

const hook hooks[] = {
    {"CreateFileA", as(hookCreateFileA)},
    {"WriteFile", as(hookWriteFile)},
    {"DeleteFileA", as(hookDeleteFileA)},
    {"MoveFileA", as(hookMoveFileA)},
    {"MoveFileExA", as(hookMoveFileExA)},
    {"CreateDirectoryA", as(hookCreateDirectoryA)},
    {"RemoveDirectoryA", as(hookRemoveDirectoryA)},
    {"SetFileAttributesA", as(hookSetFileAttributesA)},
    {"TerminateProcess", as(hookTerminateProcess)},
    {"PostMessageA", as(hookPostMessageA)},
    {"RegCreateKeyExA", as(hookRegCreateKeyExA)},
    {"RegSetValueExA", as(hookRegSetValueExA)},
    {"RegDeleteKeyA", as(hookRegDeleteKeyA)},
    {"RegDeleteValueA", as(hookRegDeleteValueA)},
    {"ControlService", as(hookControlService)},
    {"DeleteService", as(hookDeleteService)},
    {"RemoveFontResourceA", as(hookRemoveFontResourceA)},
    {"LoadLibraryExA", as(hookLoadLibraryExA)},
    {"LoadLibraryA", as(hookLoadLibraryA)},
    {"GetProcAddress", as(hookGetProcAddress)},
};

// A name the program asks for at run time gets the counting hook too.
FARPROC WINAPI hookGetProcAddress(HMODULE module, LPCSTR name)
{
    FARPROC found = GetProcAddress(module, name);
    if (found && reinterpret_cast<ULONG_PTR>(name) > 0xFFFF)
        for (const hook& h : hooks)
            if (std::strcmp(h.name, name) == 0) return h.replacement;
    return found;
}

bool insystemfolder(HMODULE module)
{
    char path[MAX_PATH], system[MAX_PATH];
    const UINT n = GetWindowsDirectoryA(system, MAX_PATH);
    return GetModuleFileNameA(module, path, MAX_PATH) && n && n < MAX_PATH && _strnicmp(path, system, n) == 0;
}

void patchmodule(HMODULE module)
{
    if (module == reinterpret_cast<HMODULE>(&__ImageBase) || insystemfolder(module)) return;
    for (const hook& h : hooks) {
        FARPROC* slot = findimportslot(module, h.name);
        if (!slot || *slot == h.replacement) continue;
        DWORD was = 0;
        if (!VirtualProtect(slot, sizeof *slot, PAGE_READWRITE, &was)) continue;
        *slot = h.replacement;
        VirtualProtect(slot, sizeof *slot, was, &was);
    }
}

}  // namespace

BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID)
{
    if (reason != DLL_PROCESS_ATTACH) return TRUE;
    char number[32] = {};
    if (!GetEnvironmentVariableA(crashlogvariable, logpath, MAX_PATH)) return FALSE;
    if (GetEnvironmentVariableA(crashaftervariable, number, sizeof number))
        after = static_cast<LONG>(std::strtol(number, nullptr, 10));
    patchmodule(GetModuleHandleA(nullptr));
    return TRUE;
}
