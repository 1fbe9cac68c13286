#include "runfolders.h"

#include <cstring>

#include "privatelibrary.h"
#include "winhandle.h"

namespace {

bool isrunfoldername(const char* name, const char* prefix)
{
    const size_t n = std::strlen(prefix);
    if (std::strncmp(name, prefix, n) != 0 || std::strlen(name + n) != 16) return false;
    for (const char* p = name + n; *p; ++p)
        if (!((*p >= '0' && *p <= '9') || (*p >= 'a' && *p <= 'f'))) return false;
    return true;
}

// The folder opened for deletion, as itself (a link is not followed): fails
// while a run holds it. Null unless it is a plain folder.
HANDLE openforremoval(const char* path)
{
    HANDLE folder = CreateFileA(path, DELETE | FILE_LIST_DIRECTORY, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (folder == INVALID_HANDLE_VALUE) return folder;
    BY_HANDLE_FILE_INFORMATION info;
    if (!GetFileInformationByHandle(folder, &info) || !(info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) ||
        (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
        CloseHandle(folder);
        return INVALID_HANDLE_VALUE;
    }
    return folder;
}

}  // namespace

HANDLE holdrunfolder(const char* folder)
{
    return CreateFileA(folder, FILE_LIST_DIRECTORY, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                       FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
}

void removestalerunfolders(const char* tempfolder, const char* prefix)
{
    char pattern[MAX_PATH];
    const int length = lstrlenA(tempfolder);
    if (length == 0 || tempfolder[length - 1] != '\\' || length + lstrlenA(prefix) + 18 >= MAX_PATH) return;
    lstrcpynA(pattern, tempfolder, MAX_PATH);
    lstrcatA(pattern, prefix);
    lstrcatA(pattern, "*");
    WIN32_FIND_DATAA entry;
    unique_find find(FindFirstFileA(pattern, &entry));
    if (!find) return;
    do {
        if (!(entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) || (entry.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) ||
            !isrunfoldername(entry.cFileName, prefix))
            continue;
        char path[MAX_PATH];
        lstrcpynA(path, tempfolder, MAX_PATH);
        lstrcatA(path, entry.cFileName);
        // Kept open with delete sharing while it is emptied: no run can take
        // it meanwhile, and it is the folder that was checked.
        unique_file folder(openforremoval(path));
        if (!folder) continue;
        removerunfolder(path);
    } while (FindNextFileA(find.get(), &entry));
}
