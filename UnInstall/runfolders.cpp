#include "runfolders.h"

#include <cstring>

#include "privatelibrary.h"
#include "vocabulary.h"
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

// The folder opened as itself (a link is not followed); invalid unless it is
// a plain folder.
HANDLE openplainfolder(const char* path, DWORD access, DWORD sharing)
{
    HANDLE folder = CreateFileA(path, access, sharing, nullptr, OPEN_EXISTING,
                                FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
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

void scheduleremoval(const char* path)
{
    // A folder by its name, without the trailing backslash.
    char name[MAX_PATH];
    const int n = lstrlenA(path);
    if (n <= 3 || n >= MAX_PATH) return;
    lstrcpynA(name, path, MAX_PATH);
    if (name[n - 1] == '\\') name[n - 1] = 0;
    MoveFileExA(name, nullptr, MOVEFILE_DELAY_UNTIL_REBOOT);
}

void schedulerunfile(const char* runfolder, const char* name)
{
    const ownedtext file = plainfilepath(runfolder, name);
    if (file.empty()) return;
    scheduleremoval(file.c_str());
    scheduleremoval(runfolder);
}

HANDLE holdrunfolder(const char* folder)
{
    return openplainfolder(folder, FILE_LIST_DIRECTORY, FILE_SHARE_READ | FILE_SHARE_WRITE);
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
        // A live run holds its folder without delete sharing, so opening it
        // for deletion fails: that folder is left to its run.
        const DWORD all = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
        if (!unique_file(openplainfolder(path, DELETE | FILE_LIST_DIRECTORY, all))) continue;
        // A run killed while it removed its product's entry: the restart
        // finishes what it left and takes its folder (emptied now, its plan
        // would no longer move what the run left).
        char mark[MAX_PATH];
        if (lstrlenA(path) + 1 + lstrlenA(runfoldermark) < MAX_PATH) {
            wsprintfA(mark, "%s\\%s", path, runfoldermark);
            if (GetFileAttributesA(mark) != INVALID_FILE_ATTRIBUTES) continue;
        }
        // No run takes an existing name, so none can take it now. Held as a
        // run holds its own while it is emptied, so that nobody can rename it
        // or put a link in its place meanwhile; a hold with delete access
        // would keep the listing of its contents from opening it.
        unique_file hold(holdrunfolder(path));
        if (!hold) continue;
        removerunfolder(path, &hold);
    } while (FindNextFileA(find.get(), &entry));
}
