#include "privatelibrary.h"

#include <ntsecapi.h>

#include <cstring>

#include "vocabulary.h"

namespace {

// An unpredictable name, so that nobody can plant a link under it beforehand.
ownedtext runfoldername(const char* prefix, unsigned attempt)
{
    // RtlGenRandom (advapi32) directly: the C library's rand_s reaches it
    // through a loader of its own that every task would carry.
    unsigned numbers[2] = {};
    if (!RtlGenRandom(numbers, sizeof numbers)) {
        numbers[0] = GetCurrentProcessId();
        numbers[1] = GetTickCount() ^ (attempt * 0x9E3779B9u);
    }
    // Both numbers in eight hexadecimal digits each; written out here because
    // std::snprintf links MinGW's whole printf engine (about 25 KB).
    char digits[17] = {};
    char* digit = digits + 16;
    for (unsigned value : numbers) {
        for (int i = 0; i < 8; ++i, value >>= 4) *--digit = "0123456789abcdef"[value & 0xF];
    }
    ownedtext name(prefix ? prefix : "");
    name += digits;
    return name;
}

void removeorschedule(const char* path, bool folder)
{
    if (folder ? RemoveDirectoryA(path) : DeleteFileA(path)) return;
    // Still mapped (a library in use, the parked program): gone at the next restart.
    MoveFileExA(path, nullptr, MOVEFILE_DELAY_UNTIL_REBOOT);
}

// folder ends in a backslash. What cannot be named for want of memory stays.
void removecontents(const char* folder)
{
    WIN32_FIND_DATAA entry;
    ownedtext pattern(folder);
    pattern += "*";
    if (pattern.failed()) return;
    unique_find find(FindFirstFileA(pattern.c_str(), &entry));
    if (!find) return;
    do {
        const char* name = entry.cFileName;
        if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) continue;
        ownedtext path(folder);
        path += name;
        if (path.failed()) continue;
        // A link is removed itself, never followed.
        const bool link = (entry.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
        const bool directory = (entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
        if (!link && (entry.dwFileAttributes & FILE_ATTRIBUTE_READONLY))
            SetFileAttributesA(path.c_str(), entry.dwFileAttributes & ~static_cast<DWORD>(FILE_ATTRIBUTE_READONLY));
        if (directory && !link) {
            ownedtext inner(path.c_str());
            inner += "\\";
            if (!inner.failed()) removecontents(inner.c_str());
        }
        removeorschedule(path.c_str(), directory);
    } while (FindNextFileA(find.get(), &entry));
}

bool writeall(HANDLE file, const void* bytes, uint32_t length)
{
    const char* next = static_cast<const char*>(bytes);
    while (length) {
        DWORD written = 0;
        if (!WriteFile(file, next, length, &written, nullptr) || written == 0) return false;
        next += written;
        length -= written;
    }
    return true;
}

// True for a plain file: no folder, no link.
bool isplainfile(HANDLE file)
{
    BY_HANDLE_FILE_INFORMATION info;
    return GetFileInformationByHandle(file, &info) &&
           !(info.dwFileAttributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY));
}

struct bytesource {
    const void* bytes;
    uint32_t length;
};

bool writebytes(HANDLE file, void* state)
{
    const bytesource& source = *static_cast<const bytesource*>(state);
    return writeall(file, source.bytes, source.length);
}

// True when the held file holds exactly these bytes.
bool holdsexactly(HANDLE file, void* state)
{
    const bytesource& source = *static_cast<const bytesource*>(state);
    const void* bytes = source.bytes;
    const uint32_t length = source.length;
    BY_HANDLE_FILE_INFORMATION info;
    if (!GetFileInformationByHandle(file, &info)) return false;
    if (info.nFileSizeHigh != 0 || info.nFileSizeLow != length) return false;
    const char* expected = static_cast<const char*>(bytes);
    char buffer[16384];
    for (uint32_t offset = 0; offset < length;) {
        DWORD n = 0;
        const DWORD want = length - offset < sizeof buffer ? length - offset : static_cast<DWORD>(sizeof buffer);
        if (!ReadFile(file, buffer, want, &n, nullptr) || n == 0) return false;
        if (std::memcmp(buffer, expected + offset, n) != 0) return false;
        offset += n;
    }
    return true;
}

// The folders of libraries kept loaded for good, removed when this module
// goes (removekeptfolders). Plain data, set up before any code runs: a task
// library has no start-up code that could construct or destroy an object.
SRWLOCK keptlock = SRWLOCK_INIT;
char** keptlist = nullptr;
uint32_t keptcount = 0;

void removekeptfolders()
{
    AcquireSRWLockExclusive(&keptlock);
    for (uint32_t i = 0; i < keptcount; ++i) {
        removerunfolder(keptlist[i]);
        std::free(keptlist[i]);
    }
    std::free(keptlist);
    keptlist = nullptr;
    keptcount = 0;
    ReleaseSRWLockExclusive(&keptlock);
}

// Without memory to note it, the folder is left to the next restart.
void keepfolder(const char* folder)
{
    ownedtext copy(folder);
    if (copy.failed()) return;
    AcquireSRWLockExclusive(&keptlock);
    char** grown = static_cast<char**>(std::realloc(keptlist, (keptcount + 1) * sizeof(char*)));
    if (grown) {
        keptlist = grown;
        keptlist[keptcount++] = copy.release();
        keptfoldercleanup = removekeptfolders;
    }
    ReleaseSRWLockExclusive(&keptlock);
}

}  // namespace

void (*keptfoldercleanup)() = nullptr;

ownedtext createrunfolder(const char* parent, const char* prefix, SECURITY_ATTRIBUTES* security,
                          void (*beforemaking)(const char* folder))
{
    if (!parent || !*parent) return ownedtext();
    for (unsigned attempt = 0; attempt < 16; ++attempt) {
        ownedtext folder(parent);
        if (folder.back() != '\\') folder += '\\';
        folder += runfoldername(prefix, attempt);
        folder += "\\";
        if (folder.failed() || folder.size() >= MAX_PATH) return ownedtext();
        if (beforemaking) beforemaking(folder.c_str());
        // Fails when anything of that name exists: a folder is never reused.
        if (CreateDirectoryA(folder.c_str(), security)) return folder;
        if (GetLastError() != ERROR_ALREADY_EXISTS) return ownedtext();
    }
    return ownedtext();
}

void removerunfolder(const char* folder, unique_file* hold)
{
    ownedtext path(folder ? folder : "");
    if (path.empty()) return;
    if (path.back() != '\\') path += '\\';
    if (path.failed()) return;
    removecontents(path.c_str());
    if (hold) hold->reset();
    path.truncate(path.size() - 1);
    removeorschedule(path.c_str(), true);
}

bool heldfile::create(const char* path, const void* bytes, uint32_t length)
{
    if (length && !bytes) {
        release();
        SetLastError(ERROR_INVALID_PARAMETER);
        return false;
    }
    bytesource source = {bytes, length};
    return create(path, writebytes, holdsexactly, &source);
}

bool heldfile::create(const char* path, contentproc write, contentproc check, void* state)
{
    release();
    const char* whole = isfullpath(path) ? path : "";
    const char* slash = nullptr;
    for (const char* p = whole; *p; ++p)
        if (*p == '\\' || *p == '/') slash = p;
    if (!slash || !slash[1] || !write || !check) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return false;
    }
    // The folder first: held without delete sharing, it cannot be renamed
    // and another put in its place. Only a handle with data access counts
    // in the sharing check, hence the listing right.
    ownedtext folder(whole, static_cast<size_t>(slash - whole) + 1);
    if (folder.size() > 3) folder.truncate(folder.size() - 1);  // a drive's root keeps its backslash
    if (folder.failed()) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return false;
    }
    folder_.reset(CreateFileA(folder.c_str(), FILE_LIST_DIRECTORY, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                              OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    if (!folder_) return false;

    // A new file only: an existing file or link of that name is never written through.
    unique_file writer(CreateFileA(path, GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!writer) {
        folder_.reset();
        return false;
    }
    bool held = write(writer.get(), state);
    DWORD error = held ? ERROR_SUCCESS : GetLastError();
    writer.reset();
    if (held) {
        // The loader cannot open a file that someone holds for writing, so the
        // writer is closed first; from the moment this reader holds it nobody
        // can write, rename or delete the file, and what may have happened in
        // between shows in its contents.
        file_.reset(CreateFileA(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
        error = file_ ? ERROR_SUCCESS : GetLastError();
        if (file_ && (!isplainfile(file_.get()) || !check(file_.get(), state))) {
            file_.reset();
            error = ERROR_INVALID_DATA;
        }
        held = static_cast<bool>(file_);
    }
    if (!held) {
        folder_.reset();
        DeleteFileA(path);
        SetLastError(error);
    }
    return held;
}

void heldfile::release()
{
    file_.reset();
    folder_.reset();
}

bool loadfrombytes(tasklibrary& library, const char* path, const void* bytes, uint32_t length)
{
    library.free();
    heldfile held;
    if (!held.create(path, bytes, length)) return false;
    const bool loaded = library.load(path, dependencies::systemonly);
    const DWORD error = GetLastError();
    held.release();
    SetLastError(error);
    return loaded;
}

bool privatelibrary::load(const char* prefix, const char* name, const void* bytes, uint32_t length)
{
    free();
    // Refused before anything is made.
    if (!isplainfilename(name)) {
        SetLastError(ERROR_INVALID_NAME);
        return false;
    }
    char temp[MAX_PATH + 1] = {};
    const DWORD n = GetTempPathA(MAX_PATH, temp);
    if (n == 0 || n >= MAX_PATH) return false;
    folder_ = createrunfolder(temp, prefix);
    const ownedtext path = plainfilepath(folder_.c_str(), name);
    if (!path.empty() && loadfrombytes(library, path.c_str(), bytes, length)) return true;
    const DWORD error = GetLastError();
    free();
    SetLastError(error);
    return false;
}

void privatelibrary::free()
{
    library.free();
    if (!folder_.empty()) removerunfolder(folder_.c_str());
    folder_.clear();
}

void privatelibrary::keep()
{
    library.release();
    if (!folder_.empty()) keepfolder(folder_.c_str());
    folder_.clear();
}
