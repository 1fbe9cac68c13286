#include "files.h"

#include "winhandle.h"

std::string bindir()
{
    char path[MAX_PATH] = {};
    GetModuleFileNameA(nullptr, path, MAX_PATH);
    std::string text = path;
    // The + 1 keeps the backslash: "C:\t\a.exe" gives "C:\t\". With no backslash, npos + 1 wraps
    // to 0 and the result is empty.
    return text.substr(0, text.find_last_of('\\') + 1);
}

std::string tempdir()
{
    char path[MAX_PATH + 1] = {};
    GetTempPathA(MAX_PATH, path);
    return path;
}

std::string freshfolder(const std::string& name)
{
    std::string base = tempdir() + "task-tests";
    // The result is ignored because the shared parent folder usually exists already, which makes
    // this call fail harmlessly.
    CreateDirectoryA(base.c_str(), nullptr);
    std::string path = base + "\\" + name;
    // Must come before the creation: CreateDirectoryA leaves an existing folder and its contents
    // as they are.
    removetree(path);
    CreateDirectoryA(path.c_str(), nullptr);
    return path;
}

void removetree(const std::string& path)
{
    DWORD attributes = GetFileAttributesA(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) return;
    // Windows refuses to delete a read-only entry, so that one bit is cleared first and the other
    // attributes are kept.
    SetFileAttributesA(path.c_str(), attributes & ~FILE_ATTRIBUTE_READONLY);
    if (!(attributes & FILE_ATTRIBUTE_DIRECTORY)) {
        DeleteFileA(path.c_str());
        return;
    }
    // Children go first because RemoveDirectoryA takes only an empty folder. The listing is a
    // finished set, so its search handle is closed before anything is deleted.
    for (const std::string& name : listfolder(path)) removetree(path + "\\" + name);
    RemoveDirectoryA(path.c_str());
}

bool exists(const std::string& path)
{
    return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

bool isfolder(const std::string& path)
{
    DWORD attributes = GetFileAttributesA(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

void writefile(const std::string& path, const std::string& bytes, bool readonly)
{
    // CREATE_ALWAYS is denied on an existing read-only file, such as one left by an earlier call
    // with readonly set. For a missing file this call just fails.
    SetFileAttributesA(path.c_str(), FILE_ATTRIBUTE_NORMAL);
    unique_file file(CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file) return;
    DWORD written = 0;
    if (!bytes.empty()) WriteFile(file.get(), bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
    file.reset();
    if (readonly) SetFileAttributesA(path.c_str(), FILE_ATTRIBUTE_READONLY);
}

std::optional<std::string> filebytes(const std::string& path)
{
    // Sharing read, write and delete lets the file be read while another process still has it open
    // for writing, provided that process shares reading.
    unique_file file(CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                 nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file) return std::nullopt;
    std::string bytes;
    char block[65536];
    DWORD n = 0;
    while (ReadFile(file.get(), block, sizeof block, &n, nullptr) && n > 0) bytes.append(block, n);
    return bytes;
}

std::string readfile(const std::string& path)
{
    return filebytes(path).value_or(std::string());
}

std::set<std::string> listfolder(const std::string& path)
{
    std::set<std::string> names;
    WIN32_FIND_DATAA entry;
    unique_find search(FindFirstFileA((path + "\\*").c_str(), &entry));
    if (!search) return names;
    do {
        std::string name = entry.cFileName;
        if (name != "." && name != "..") names.insert(name);
    } while (FindNextFileA(search.get(), &entry));
    return names;
}

std::string windowspath(const std::string& path)
{
    // "/tmp/a" becomes "Z:\tmp\a"; a path that does not start with a slash comes back unchanged.
    if (path.empty() || path[0] != '/') return path;
    std::string out = "Z:" + path;
    for (char& c : out)
        if (c == '/') c = '\\';
    return out;
}

void waitunshared(const std::string& path, DWORD timeoutms)
{
    const DWORD begun = GetTickCount();
    // The unsigned difference stays right even when the tick counter wraps to zero between the two
    // readings.
    while (GetTickCount() - begun < timeoutms) {
        // Share mode 0 makes the open succeed only if no other handle conflicts with it, the
        // caller's own included. The probe handle closes at the end of each turn.
        unique_file alone(CreateFileA(path.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr));
        // Only a sharing violation is worth another try; a missing file, for example, ends the
        // wait at once.
        if (alone || GetLastError() != ERROR_SHARING_VIOLATION) return;
        Sleep(20);
    }
}

bool waitforfile(const std::string& path, DWORD timeoutms)
{
    DWORD begun = GetTickCount();
    while (!exists(path)) {
        if (GetTickCount() - begun > timeoutms) return false;
        Sleep(20);
    }
    return true;
}

namespace {

std::optional<std::string> environment(const char* name)
{
    char value[32768];
    const DWORD n = GetEnvironmentVariableA(name, value, sizeof value);
    // On success n excludes the terminating zero; a value too long for the buffer reports the size
    // needed instead, which is at least the buffer's size.
    if (n == 0 || n >= sizeof value) return std::nullopt;
    return std::string(value, n);
}

void setenvironment(const char* name, const std::optional<std::string>& value)
{
    // A null value removes the variable, so one that was unset before goes back to being unset.
    SetEnvironmentVariableA(name, value ? value->c_str() : nullptr);
}

}  // namespace

// The initializers save both old values before the body overwrites them. Nested objects must end
// in reverse order, as scopes do, for the first values to return.
scopedtempfolder::scopedtempfolder(const std::string& folder) : tmp_(environment("TMP")), temp_(environment("TEMP"))
{
    setenvironment("TMP", folder);
    setenvironment("TEMP", folder);
}

scopedtempfolder::~scopedtempfolder()
{
    setenvironment("TMP", tmp_);
    setenvironment("TEMP", temp_);
}

std::string folderoflength(const std::string& base, size_t length)
{
    std::string path = base;
    while (length - path.size() > 61) {
        path += "\\" + std::string(59, 'p');
        if (path.size() < 248) CreateDirectoryA(path.c_str(), nullptr);
    }
    path += "\\" + std::string(length - path.size() - 1, 'q');
    if (path.size() < 248) CreateDirectoryA(path.c_str(), nullptr);
    return path;
}
