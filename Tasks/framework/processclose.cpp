#include "processclose.h"

#include <psapi.h>

#include <string>
#include <vector>

#include "winhandle.h"

namespace {

enum class namepart { fullpath, basename };

// Every process id of the system; the buffer grows while it comes back full,
// since a full buffer may have dropped some.
std::vector<DWORD> processids()
{
    std::vector<DWORD> ids(1024);
    for (;;) {
        const DWORD size = static_cast<DWORD>(ids.size() * sizeof(DWORD));
        DWORD returned = 0;
        if (!EnumProcesses(ids.data(), size, &returned)) return {};
        if (returned < size || ids.size() >= (1u << 20)) {
            ids.resize(returned / sizeof(DWORD));
            return ids;
        }
        ids.resize(ids.size() * 2);
    }
}

std::wstring widetext(const char* text)
{
    const int n = MultiByteToWideChar(CP_ACP, 0, text, -1, nullptr, 0);
    if (n <= 0) return {};
    std::wstring wide(static_cast<size_t>(n), L'\0');
    MultiByteToWideChar(CP_ACP, 0, text, -1, &wide[0], n);
    wide.resize(static_cast<size_t>(n - 1));
    return wide;
}

// File names compare as the file system does: ordinal, letter case ignored.
bool samefilename(const char* a, const char* b)
{
    const std::wstring wa = widetext(a);
    const std::wstring wb = widetext(b);
    if (wa.empty() || wb.empty()) return false;
    return CompareStringOrdinal(wa.c_str(), static_cast<int>(wa.size()), wb.c_str(), static_cast<int>(wb.size()),
                                TRUE) == CSTR_EQUAL;
}

// The program file of a process, as Windows names its image. Empty when
// unreadable. Unlike a walk of its modules this works from a 32-bit library
// on a 64-bit process, and with the limited right that other users'
// processes still grant.
std::string programname(HANDLE process, namepart part)
{
    char buffer[32768];
    DWORD size = sizeof buffer;
    if (!QueryFullProcessImageNameA(process, 0, buffer, &size) || size >= sizeof buffer) return {};
    const std::string path(buffer, size);
    if (part == namepart::fullpath) return path;
    const size_t slash = path.find_last_of('\\');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

BOOL CALLBACK postclose(HWND window, LPARAM processid)
{
    DWORD owner = 0;
    GetWindowThreadProcessId(window, &owner);
    if (owner == static_cast<DWORD>(processid)) PostMessageA(window, WM_CLOSE, 0, 0);
    return TRUE;
}

// True only once the process has ended: a termination that failed, or one
// still under way, leaves its files locked.
bool endprocess(HANDLE process, DWORD processid)
{
    EnumWindows(postclose, static_cast<LPARAM>(processid));
    if (WaitForSingleObject(process, closewaitms) == WAIT_OBJECT_0) return true;
    return TerminateProcess(process, 0) && WaitForSingleObject(process, closewaitms) == WAIT_OBJECT_0;
}

closeresult scan(const char* wanted, namepart part, bool close)
{
    closeresult result;
    if (!wanted || !*wanted) return result;
    const DWORD self = GetCurrentProcessId();
    // Only what naming and ending a process need: a process that grants no
    // more is still found.
    const DWORD access = PROCESS_QUERY_LIMITED_INFORMATION | (close ? PROCESS_TERMINATE | SYNCHRONIZE : 0);
    for (DWORD id : processids()) {
        if (id == 0 || id == self) continue;
        unique_handle process(OpenProcess(access, FALSE, id));
        if (!process) continue;
        const std::string name = programname(process.get(), part);
        if (!samefilename(name.c_str(), wanted)) continue;
        result.matched = true;
        if (close && !endprocess(process.get(), id)) result.survived = true;
    }
    return result;
}

}  // namespace

closeresult closebypath(const char* path)
{
    return scan(path, namepart::fullpath, true);
}

closeresult closebyname(const char* name)
{
    return scan(name, namepart::basename, true);
}

bool isrunning(const char* name)
{
    return scan(name, namepart::basename, false).matched;
}

bool isrunningpath(const char* path)
{
    return scan(path, namepart::fullpath, false).matched;
}
