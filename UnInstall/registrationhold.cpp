#include "registrationhold.h"

#include <cstring>

#include "runfolders.h"

namespace {

// Open for reading, without delete sharing: while the handle is open the file
// can be neither deleted nor renamed, by anyone.
HANDLE holdfile(const char* path)
{
    return CreateFileA(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                       FILE_ATTRIBUTE_NORMAL, nullptr);
}

bool samefile(HANDLE a, HANDLE b)
{
    BY_HANDLE_FILE_INFORMATION one, other;
    return GetFileInformationByHandle(a, &one) && GetFileInformationByHandle(b, &other) &&
           one.dwVolumeSerialNumber == other.dwVolumeSerialNumber && one.nFileIndexHigh == other.nFileIndexHigh &&
           one.nFileIndexLow == other.nFileIndexLow;
}

// Whether the key's "UninstallString" (a path, quoted or not) names the file held.
bool registeredto(HKEY key, HANDLE program)
{
    char text[MAX_PATH + 3] = {};
    DWORD size = sizeof text - 1, type = 0;
    if (RegQueryValueExA(key, "UninstallString", nullptr, &type, reinterpret_cast<BYTE*>(text), &size) != ERROR_SUCCESS ||
        (type != REG_SZ && type != REG_EXPAND_SZ))
        return false;
    char* path = text;
    if (*path == '"') {
        ++path;
        char* end = std::strchr(path, '"');
        if (end) *end = 0;
    }
    if (!isfullpath(path)) return false;
    unique_file registered(holdfile(path));
    return registered && samefile(registered.get(), program);
}

template <size_t size>
bool joinkey(char (&out)[size], const char* key, const char* subkey)
{
    const size_t n = std::strlen(key), m = std::strlen(subkey);
    if (n + 1 + m >= size) return false;
    std::memcpy(out, key, n);
    out[n] = '\\';
    std::memcpy(out + n + 1, subkey, m + 1);
    return true;
}

// The folders of the product above this program, which the file walk could
// not remove while the program was held in them, deepest first: removed now
// where empty, or put down for the next restart. A link is never taken for
// a folder.
void foreachemptiedfolder(const folderitem* node, const char* programfolder, void (*action)(const char* folder))
{
    if (!node->container) return;
    for (uint32_t i = 0; i < node->children.count; ++i) foreachemptiedfolder(node->children[i], programfolder, action);
    if (!node->istype(nodetype::folder)) return;
    const char* path = node->properties.get("InstalledPath", "");
    const size_t n = std::strlen(path);
    if (!isfullpath(path) || _strnicmp(path, programfolder, n) != 0 ||
        (programfolder[n] != 0 && programfolder[n] != '\\'))
        return;
    const DWORD attributes = GetFileAttributesA(path);
    if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_REPARSE_POINT)) return;
    action(path);
}

void removefolder(const char* folder) { RemoveDirectoryA(folder); }
void schedulefolder(const char* folder) { scheduleremoval(folder); }

void flushkey(HKEY root, const char* path)
{
    unique_hkey key;
    if (RegOpenKeyExA(root, path, 0, KEY_QUERY_VALUE, key.put()) == ERROR_SUCCESS) RegFlushKey(key.get());
}

template <size_t size>
bool joinpath(char (&out)[size], const char* a, const char* b)
{
    const size_t n = std::strlen(a), m = std::strlen(b);
    if (n + m >= size) return false;
    std::memcpy(out, a, n);
    std::memcpy(out + n, b, m + 1);
    return true;
}

// path's last component joined to folder (which ends in a backslash).
template <size_t size>
bool joinname(char (&out)[size], const char* folder, const char* path)
{
    const char* slash = std::strrchr(path, '\\');
    const char* name = slash ? slash + 1 : path;
    return *name && joinpath(out, folder, name);
}

}  // namespace

bool registrationhold::take(const uninstaller& owner)
{
    release();
    char key[keysize] = {};
    lstrcpynA(key, productuninstallkey(owner.caption()).c_str(), keysize);
    if (!*key || !*owner.modulepath) return true;
    unique_hkey product;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, key, 0, KEY_QUERY_VALUE, product.put()) != ERROR_SUCCESS) return true;

    program_.reset(holdfile(owner.modulepath));
    if (!program_) return false;
    if (!registeredto(product.get(), program_.get())) {
        // Not our registration: its task's removals take effect as they come.
        program_.reset();
        return true;
    }
    if (*owner.manifestpath) {
        manifest_.reset(holdfile(owner.manifestpath));
        if (!manifest_) {
            program_.reset();
            return false;
        }
    }
    // Volatile: a guard left by a run that was cut off goes with the next
    // start of Windows, the key itself stays.
    char guard[keysize];
    unique_hkey made;
    if (!joinkey(guard, key, registrationguard) ||
        RegCreateKeyExA(HKEY_LOCAL_MACHINE, guard, 0, nullptr, REG_OPTION_VOLATILE, KEY_QUERY_VALUE, nullptr,
                        made.put(), nullptr) != ERROR_SUCCESS) {
        manifest_.reset();
        program_.reset();
        return false;
    }
    lstrcpynA(key_, key, keysize);
    return true;
}

void registrationhold::releaseguard()
{
    char guard[keysize];
    if (*key_ && joinkey(guard, key_, registrationguard)) RegDeleteKeyA(HKEY_LOCAL_MACHINE, guard);
    *key_ = 0;
}

void registrationhold::release()
{
    releaseguard();
    manifest_.reset();
    program_.reset();
}

void flushregistry()
{
    // Each hive the tasks write to: the machine's software and system (the
    // services, the restart's file operations), the user's own and the
    // user's classes, which live in a hive of their own.
    flushkey(HKEY_LOCAL_MACHINE, "SOFTWARE");
    flushkey(HKEY_LOCAL_MACHINE, "SYSTEM");
    RegFlushKey(HKEY_CURRENT_USER);
    flushkey(HKEY_CURRENT_USER, "Software\\Classes");
}

void registrationhold::remove(const uninstaller& owner)
{
    if (!holding()) return;
    char key[keysize];
    lstrcpynA(key, key_, keysize);
    // The entry goes only while it names this program: the product installed
    // again elsewhere meanwhile has re-pointed it to that copy.
    bool ours = false;
    {
        unique_hkey product;
        if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, key, 0, KEY_QUERY_VALUE, product.put()) == ERROR_SUCCESS)
            ours = registeredto(product.get(), program_.get());
    }
    char folder[MAX_PATH];
    lstrcpynA(folder, owner.modulepath, MAX_PATH);
    char* slash = std::strrchr(folder, '\\');
    if (slash) *slash = 0;
    char parked[MAX_PATH] = {};
    if (*owner.temppath && !joinname(parked, owner.temppath, "uninstall.exe")) *parked = 0;

    // A kill from here on leaves the entry with this program and its
    // manifest, which finish the job when started again; once the entry is
    // gone, what is left goes at the next restart. That plan is written
    // first and acts only while the run folder holds the mark of the entry's
    // removal: the program and the manifest are moved into the mark at the
    // restart only when it is there (a move into a missing folder fails).
    // A run that ends removes the mark, so what is installed at these paths
    // later is left alone. The mark is made just before the entry goes; a
    // kill between the two followed by a restart leaves the entry alone,
    // naming a program that the restart removed: the two cannot be one step.
    char mark[MAX_PATH] = {}, markedmanifest[MAX_PATH] = {}, markedprogram[MAX_PATH] = {};
    bool planned = *owner.temppath && joinname(mark, owner.temppath, runfoldermark);
    if (planned) {
        // Inside the mark, under their own names.
        char inside[MAX_PATH];
        planned = joinpath(inside, mark, "\\") &&
                  (!*owner.manifestpath || joinname(markedmanifest, inside, owner.manifestpath)) &&
                  joinname(markedprogram, inside, owner.modulepath);
    }
    if (planned) {
        if (*markedmanifest) MoveFileExA(owner.manifestpath, markedmanifest, MOVEFILE_DELAY_UNTIL_REBOOT);
        MoveFileExA(owner.modulepath, markedprogram, MOVEFILE_DELAY_UNTIL_REBOOT);
        if (slash && owner.filesnode) foreachemptiedfolder(owner.filesnode, folder, schedulefolder);
        if (*markedmanifest) scheduleremoval(markedmanifest);
        scheduleremoval(markedprogram);
        scheduleremoval(mark);
        if (*parked) scheduleremoval(parked);
        scheduleremoval(owner.temppath);
        // On disk before the mark is made.
        flushkey(HKEY_LOCAL_MACHINE, "SYSTEM\\CurrentControlSet\\Control\\Session Manager");
        releaseguard();
        CreateDirectoryA(mark, nullptr);
    } else {
        releaseguard();
    }
    if (ours) {
        RegDeleteKeyA(HKEY_LOCAL_MACHINE, key);
        // The entry's removal on disk before the files it names go: a power
        // cut never brings back an entry whose program is gone.
        flushkey(HKEY_LOCAL_MACHINE, "SOFTWARE");
    }
    manifest_.reset();
    program_.reset();

    if (*owner.manifestpath) {
        const DWORD attributes = GetFileAttributesA(owner.manifestpath);
        if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY))
            SetFileAttributesA(owner.manifestpath, attributes & ~static_cast<DWORD>(FILE_ATTRIBUTE_READONLY));
        DeleteFileA(owner.manifestpath);
    }
    // The running program cannot be deleted, but it can be moved: into the
    // run folder, which goes when the program ends (or at the next restart).
    if (*parked && MoveFileExA(owner.modulepath, parked, MOVEFILE_REPLACE_EXISTING)) {
        scheduleremoval(parked);
        scheduleremoval(owner.temppath);
    }
    if (slash && owner.filesnode) foreachemptiedfolder(owner.filesnode, folder, removefolder);
    // Done: the plan has nothing left to act on.
    if (planned) RemoveDirectoryA(mark);
}
