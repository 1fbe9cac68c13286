#include "registrationhold.h"

#include <cstring>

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
// not remove while the program was held in them: removed now where empty,
// deepest first; a link is never removed in place of a folder.
void removeemptiedfolders(const folderitem* node, const char* programfolder)
{
    if (!node->container) return;
    for (uint32_t i = 0; i < node->children.count; ++i) removeemptiedfolders(node->children[i], programfolder);
    if (!node->istype(nodetype::folder)) return;
    const char* path = node->properties.get("InstalledPath", "");
    const size_t n = std::strlen(path);
    if (!isfullpath(path) || _strnicmp(path, programfolder, n) != 0 ||
        (programfolder[n] != 0 && programfolder[n] != '\\'))
        return;
    const DWORD attributes = GetFileAttributesA(path);
    if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_REPARSE_POINT)) return;
    RemoveDirectoryA(path);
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

void registrationhold::release()
{
    char guard[keysize];
    if (*key_ && joinkey(guard, key_, registrationguard)) RegDeleteKeyA(HKEY_LOCAL_MACHINE, guard);
    *key_ = 0;
    manifest_.reset();
    program_.reset();
}

void registrationhold::remove(const uninstaller& owner)
{
    if (!holding()) return;
    char key[keysize];
    lstrcpynA(key, key_, keysize);
    release();
    RegDeleteKeyA(HKEY_LOCAL_MACHINE, key);

    if (*owner.manifestpath) {
        const DWORD attributes = GetFileAttributesA(owner.manifestpath);
        if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY))
            SetFileAttributesA(owner.manifestpath, attributes & ~static_cast<DWORD>(FILE_ATTRIBUTE_READONLY));
        DeleteFileA(owner.manifestpath);
    }
    // The running program cannot be deleted, but it can be moved: into the
    // run folder, which goes when the program ends (or at the next restart).
    char parked[MAX_PATH];
    if (*owner.temppath && lstrlenA(owner.temppath) + 14 < MAX_PATH) {
        lstrcpynA(parked, owner.temppath, MAX_PATH);
        lstrcatA(parked, "uninstall.exe");
        MoveFileExA(owner.modulepath, parked, MOVEFILE_REPLACE_EXISTING);
    }
    char folder[MAX_PATH];
    lstrcpynA(folder, owner.modulepath, MAX_PATH);
    if (char* slash = std::strrchr(folder, '\\')) {
        *slash = 0;
        if (owner.filesnode) removeemptiedfolders(owner.filesnode, folder);
    }
}
