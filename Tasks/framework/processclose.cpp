#include "processclose.h"

#include <psapi.h>

#include <cstdlib>
#include <cstring>

#include "winhandle.h"

namespace {

enum class namepart { fullpath, basename };

// A block from the C heap, freed with its holder.
template <typename T>
struct heapblock {
    T* items = nullptr;
    size_t count = 0;
    heapblock() = default;
    heapblock(const heapblock&) = delete;
    heapblock& operator=(const heapblock&) = delete;
    ~heapblock() { std::free(items); }
    bool resize(size_t n)
    {
        T* grown = static_cast<T*>(std::realloc(items, n * sizeof(T)));
        if (!grown) return false;
        items = grown;
        count = n;
        return true;
    }
};

// Every process id of the system; the buffer grows while it comes back full,
// since a full buffer may have dropped some. Empty when there is no memory.
void processids(heapblock<DWORD>& ids)
{
    if (!ids.resize(1024)) return;
    for (;;) {
        const DWORD size = static_cast<DWORD>(ids.count * sizeof(DWORD));
        DWORD returned = 0;
        if (!EnumProcesses(ids.items, size, &returned)) {
            ids.count = 0;
            return;
        }
        if (returned < size || ids.count >= (1u << 20)) {
            ids.count = returned / sizeof(DWORD);
            return;
        }
        if (!ids.resize(ids.count * 2)) {
            ids.count = 0;
            return;
        }
    }
}

// The text in UTF-16 without its terminator; empty when it cannot be converted.
void widetext(const char* text, heapblock<wchar_t>& wide)
{
    const int n = MultiByteToWideChar(CP_ACP, 0, text, -1, nullptr, 0);
    if (n <= 0 || !wide.resize(static_cast<size_t>(n))) return;
    MultiByteToWideChar(CP_ACP, 0, text, -1, wide.items, n);
    wide.count = static_cast<size_t>(n - 1);
}

// File names compare as the file system does: ordinal, letter case ignored.
bool samefilename(const char* a, const char* b)
{
    heapblock<wchar_t> wa, wb;
    widetext(a, wa);
    widetext(b, wb);
    if (wa.count == 0 || wb.count == 0) return false;
    return CompareStringOrdinal(wa.items, static_cast<int>(wa.count), wb.items, static_cast<int>(wb.count),
                                TRUE) == CSTR_EQUAL;
}

// The program file of a process, as Windows names its image. Empty when
// unreadable. Unlike a walk of its modules this works from a 32-bit library
// on a 64-bit process, and with the limited right that other users'
// processes still grant.
const char* programname(HANDLE process, namepart part, char (&buffer)[32768])
{
    DWORD size = sizeof buffer;
    if (!QueryFullProcessImageNameA(process, 0, buffer, &size) || size >= sizeof buffer) return "";
    buffer[size] = 0;
    if (part == namepart::fullpath) return buffer;
    const char* slash = std::strrchr(buffer, '\\');
    return slash ? slash + 1 : buffer;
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
    heapblock<DWORD> ids;
    processids(ids);
    char buffer[32768];
    for (size_t i = 0; i < ids.count; ++i) {
        const DWORD id = ids.items[i];
        if (id == 0 || id == self) continue;
        unique_handle process(OpenProcess(access, FALSE, id));
        if (!process) continue;
        const char* name = programname(process.get(), part, buffer);
        if (!samefilename(name, wanted)) continue;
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
