#include "registration.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "registrykey.h"
#include "resource.h"
#include "taskdialog.h"
#include "taskkind.h"
#include "vocabulary.h"
#include "textservices.h"
#include "winhandle.h"

namespace {

struct resourcebytes {
    const void* data = nullptr;
    DWORD size = 0;
};

bool loadprogram(resourcebytes& program)
{
    HRSRC found = FindResourceA(taskmodule, MAKEINTRESOURCEA(IDR_UNINSTALLER), MAKEINTRESOURCEA(10) /* RCDATA */);
    if (!found) return false;
    HGLOBAL loaded = LoadResource(taskmodule, found);
    if (!loaded) return false;
    program.data = LockResource(loaded);
    program.size = SizeofResource(taskmodule, found);
    return program.data != nullptr && program.size != 0;
}

// True when the file holds exactly these bytes.
bool holdsbytes(const char* path, const void* data, DWORD size)
{
    unique_file file(CreateFileA(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                   FILE_ATTRIBUTE_NORMAL, nullptr));
    LARGE_INTEGER length = {};
    if (!file || !GetFileSizeEx(file.get(), &length) || length.QuadPart != static_cast<LONGLONG>(size)) return false;
    const BYTE* expected = static_cast<const BYTE*>(data);
    BYTE chunk[16384];
    for (DWORD at = 0; at < size;) {
        const DWORD want = size - at < sizeof chunk ? size - at : static_cast<DWORD>(sizeof chunk);
        DWORD got = 0;
        if (!ReadFile(file.get(), chunk, want, &got, nullptr) || got != want) return false;
        if (std::memcmp(chunk, expected + at, want) != 0) return false;
        at += want;
    }
    return true;
}

// The product's own uninstaller: the program now running, or (for a host
// that is not the uninstaller) a file holding exactly the program this
// library writes.
bool isownprogram(const char* path)
{
    char running[MAX_PATH] = {};
    const DWORD n = GetModuleFileNameA(nullptr, running, MAX_PATH);
    if (n > 0 && n < MAX_PATH && lstrcmpiA(running, path) == 0) return true;
    resourcebytes program;
    return loadprogram(program) && holdsbytes(path, program.data, program.size);
}

// The folder part of a path, its last backslash included; false when it does not fit.
bool folderof(const char* path, char (&folder)[MAX_PATH])
{
    const char* slash = std::strrchr(path, '\\');
    const size_t length = slash ? static_cast<size_t>(slash - path) + 1 : 0;
    if (length == 0 || length >= MAX_PATH) return false;
    lstrcpynA(folder, path, static_cast<int>(length) + 1);
    return true;
}

// A manifest of this product: a project stream that names the same product
// (the name its registration is kept under). Only its root's name is read:
// the whole reader would double this library's size.
bool isownmanifest(const char* path, const folderitem& root)
{
    char name[folderitem::namesize];
    return readprojectname(path, name) == 0 && lstrcmpiA(name, root.name) == 0;
}

// A file, not a folder (a folder of that name only makes the write fail).
bool fileexists(const char* path)
{
    const DWORD attributes = GetFileAttributesA(path);
    return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

// A file in the target folder that another product's uninstall relies on and
// that this install would replace or shadow; false when there is none. The
// uninstaller reads "UnInstall.manifesto" before its own name, so a manifest
// of that name shadows every other uninstaller in the folder.
bool othersfile(const folderitem& node, const char* folder, const char* program, const char* manifest,
                const resourcebytes& ours, char (&found)[MAX_PATH])
{
    const folderitem& root = projectroot(node);
    const bool ownmanifest = fileexists(manifest) && isownmanifest(manifest, root);
    if (fileexists(manifest) && !ownmanifest) {
        lstrcpynA(found, manifest, MAX_PATH);
        return true;
    }
    // Our earlier install's program goes with its manifest; without one, only
    // a copy of this very program may be replaced.
    if (fileexists(program) && !ownmanifest && !holdsbytes(program, ours.data, ours.size)) {
        lstrcpynA(found, program, MAX_PATH);
        return true;
    }
    const bool sharedname = lstrcmpiA(node.name, "UnInstall") == 0;
    char pattern[MAX_PATH];
    if (lstrlenA(folder) + lstrlenA("\\*.manifesto") >= MAX_PATH) return false;
    wsprintfA(pattern, "%s\\*.manifesto", folder);
    WIN32_FIND_DATAA entry;
    unique_find search(FindFirstFileA(pattern, &entry));
    if (!search) return false;
    bool conflict = false;
    do {
        if (entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) continue;
        const bool theirshared = lstrcmpiA(entry.cFileName, "UnInstall.manifesto") == 0;
        if (!sharedname && !theirshared) continue;  // distinct names: each finds its own
        if (lstrlenA(folder) + 1 + lstrlenA(entry.cFileName) >= MAX_PATH) continue;
        wsprintfA(found, "%s\\%s", folder, entry.cFileName);
        if (lstrcmpiA(found, manifest) != 0 && !isownmanifest(found, root)) conflict = true;
    } while (!conflict && FindNextFileA(search.get(), &entry));
    return conflict;
}

void refuse(const folderitem& node, const installcontext& context, const char* file)
{
    const char* text = localize(&context, "The uninstaller is not written: ^1 belongs to another product.");
    std::unique_ptr<char, void (*)(void*)> message(fillplaceholder(text, file), std::free);
    MessageBoxA(nullptr, message ? message.get() : text, projectroot(node).name, MB_OK);
}

// A file name reserved in the target folder while its contents are written;
// the file is removed again unless it was moved to its final name.
class stagedfile {
public:
    stagedfile() = default;
    stagedfile(const stagedfile&) = delete;
    stagedfile& operator=(const stagedfile&) = delete;
    ~stagedfile()
    {
        if (*path_) DeleteFileA(path_);
    }

    bool reserve(const char* folder) { return GetTempFileNameA(folder, "uin", 0, path_) != 0; }
    const char* path() const { return path_; }

    bool place(const char* finalpath)
    {
        if (!MoveFileExA(path_, finalpath, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) return false;
        *path_ = 0;
        return true;
    }

private:
    char path_[MAX_PATH] = {};
};

// Whether the entry's "UninstallString" is this path, quoted as the install
// writes it.
bool namesprogram(const char* key, const char* program)
{
    char text[MAX_PATH + 3] = {};
    DWORD size = sizeof text - 1;
    unique_hkey entry;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, key, 0, KEY_QUERY_VALUE, entry.put()) != ERROR_SUCCESS ||
        RegQueryValueExA(entry.get(), "UninstallString", nullptr, nullptr, reinterpret_cast<BYTE*>(text), &size) !=
            ERROR_SUCCESS)
        return false;
    const int n = lstrlenA(text);
    if (n < 2 || text[0] != '"' || text[n - 1] != '"') return false;
    text[n - 1] = 0;
    return lstrcmpiA(text + 1, program) == 0;
}

ownedtext productkey(const folderitem& root)
{
    return productuninstallkey(root.name);
}

// "InstalledPath" of the item the node's property refers to; "" for none.
const char* itempath(folderitem& node, const char* idproperty)
{
    folderitem* item = referenceditem(node, idproperty);
    return item ? item->properties.get("InstalledPath", "") : "";
}

const char* today(char (&text)[16])
{
    SYSTEMTIME now;
    GetLocalTime(&now);
    // wsprintfA: the C++ snprintf of MinGW would bring a printf engine of its own.
    wsprintfA(text, "%04u%02u%02u", static_cast<unsigned>(now.wYear) % 10000u,
              static_cast<unsigned>(now.wMonth) % 100u, static_cast<unsigned>(now.wDay) % 100u);
    return text;
}

// Adds the bytes of the installed files: every file node the setup wrote (it
// recorded where), each as large as the package said.
void addinstalledbytes(const folderitem& node, uint64_t& total)
{
    if (node.istype(nodetype::file) && *node.properties.get("InstalledPath", "")) total += node.size;
    for (uint32_t i = 0; i < node.children.count; ++i) addinstalledbytes(*node.children.items[i], total);
}

void registerproduct(folderitem& node, const char* programpath, uint32_t programsize)
{
    folderitem& root = projectroot(node);
    const ownedtext key = productkey(root);
    if (key.empty()) return;

    const propertylist& settings = node.properties;
    struct value {
        const char* name;
        const char* text;
        bool required;  // a failure stops the registration
    };
    // Quoted: an unquoted path with spaces may start another program.
    ownedtext uninstallstring("\"");
    uninstallstring += programpath;
    uninstallstring += "\"";
    if (uninstallstring.failed()) return;
    char date[16];
    const value values[] = {
        {"DisplayName", root.name, true},
        {"DisplayVersion", settings.get("Install Version", ""), false},
        {"UninstallString", uninstallstring.c_str(), true},
        {"DisplayIcon", itempath(node, "DisplayIcon ID"), false},
        {"InstallLocation", itempath(node, "InstallLocation ID"), false},
        {"InstallDate", today(date), true},
        {"Publisher", settings.get("Publisher", ""), false},
        {"URLInfoAbout", settings.get("Publisher URL", ""), false},
        {"HelpLink", settings.get("Help URL", ""), false},
    };
    unique_hkey opened;
    if (RegCreateKeyExA(HKEY_LOCAL_MACHINE, key.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_SET_VALUE, nullptr,
                        opened.put(), nullptr) != ERROR_SUCCESS)
        return;
    for (const value& v : values) {
        if (!v.required && !*v.text) continue;
        if (RegSetValueExA(opened.get(), v.name, 0, REG_SZ, reinterpret_cast<const BYTE*>(v.text),
                           lstrlenA(v.text) + 1) != ERROR_SUCCESS &&
            v.required)
            return;
    }
    // Without these Windows offers Modify and Repair, which would only start
    // the uninstaller, and shows no size (it has not computed one since
    // Windows 7): kilobytes, rounded up, of the installed files and the
    // uninstaller. They go with the key.
    uint64_t bytes = programsize + 1023ull;
    addinstalledbytes(root, bytes);
    const DWORD numbers[] = {1, 1, bytes >> 42 ? 0xFFFFFFFFu : static_cast<DWORD>(bytes >> 10)};
    const char* const names[] = {"NoModify", "NoRepair", "EstimatedSize"};
    for (int i = 0; i < 3; ++i)
        RegSetValueExA(opened.get(), names[i], 0, REG_DWORD, reinterpret_cast<const BYTE*>(&numbers[i]), sizeof(DWORD));
}

void deletefile(const char* path)
{
    DWORD attributes = GetFileAttributesA(path);
    if (attributes == INVALID_FILE_ATTRIBUTES) return;
    if (attributes & FILE_ATTRIBUTE_READONLY) SetFileAttributesA(path, attributes & ~FILE_ATTRIBUTE_READONLY);
    DeleteFileA(path);
}

ownedtext parkingpath()
{
    char folder[MAX_PATH];
    DWORD n = GetTempPathA(MAX_PATH, folder);
    if (n == 0 || n >= MAX_PATH) return {};
    ownedtext path(folder, n);
    if (path.back() != '\\') path += '\\';
    path += "uninstall.exe";
    return path.failed() ? ownedtext() : static_cast<ownedtext&&>(path);
}

// The two paths as they were before an install that may fail.
class recordedpaths {
public:
    explicit recordedpaths(const folderitem& node) : program_(node, "InstalledPath"), manifest_(node, "InstalledPath2") {}
    void restore(folderitem& node) const
    {
        program_.restore(node);
        manifest_.restore(node);
    }

private:
    struct saved {
        const char* key;
        bool had;
        ownedtext text;
        saved(const folderitem& node, const char* name)
            : key(name), had(node.properties.item(name) != nullptr), text(node.properties.get(name, ""))
        {
        }
        void restore(folderitem& node) const
        {
            if (had)
                node.properties.setstring(key, text.c_str());
            else
                node.properties.remove(key);
        }
    };
    saved program_;
    saved manifest_;
};

}  // namespace

bool installuninstaller(folderitem& node, const char* target, const installcontext& context)
{
    showstatus(&context, "Writing UnInstall...");

    resourcebytes program;
    if (!loadprogram(program)) return false;

    const ownedtext programpath = plainfilepath(target, node.name, ".exe");
    const ownedtext manifestpath = plainfilepath(target, node.name, ".manifesto");
    if (programpath.empty() || manifestpath.empty()) return false;

    // Another product installed into the same folder keeps its uninstaller
    // and manifest, and its uninstaller keeps finding its own manifest.
    char other[MAX_PATH] = {};
    if (othersfile(node, target, programpath.c_str(), manifestpath.c_str(), program, other)) {
        refuse(node, context, other);
        return false;
    }

    // Both files are written under reserved names first and only then put
    // in place, so a registration never points to a missing or cut file.
    stagedfile stagedprogram;
    if (!stagedprogram.reserve(target) || !writewholefile(stagedprogram.path(), program.data, program.size)) return false;

    const unsigned char wasdone = node.done;
    const recordedpaths before(node);
    // Unrecorded, the files could never be removed: no memory, no install.
    const bool recorded = node.properties.setstring("InstalledPath", programpath.c_str()) &&
                          node.properties.setstring("InstalledPath2", manifestpath.c_str());
    node.done = 1;

    stagedfile stagedmanifest;
    bool written = recorded && stagedmanifest.reserve(target) &&
                   writeproject(&projectroot(node), stagedmanifest.path()) == 0 &&
                   stagedprogram.place(programpath.c_str());
    if (written && !stagedmanifest.place(manifestpath.c_str())) {
        DeleteFileA(programpath.c_str());
        written = false;
    }
    if (!written) {
        // Nothing may point at files that were never written.
        node.done = wasdone;
        before.restore(node);
        return false;
    }

    registerproduct(node, programpath.c_str(), program.size);
    return true;
}

bool removeuninstaller(folderitem& node)
{
    if (!node.done) return false;

    const char* program = node.properties.get("InstalledPath", "");
    const char* manifest = node.properties.get("InstalledPath2", "");

    // Only the two files this task wrote are touched, whatever the manifest
    // says: full paths named after this node, side by side, the program
    // being this product's uninstaller.
    char programfolder[MAX_PATH], manifestfolder[MAX_PATH];
    if (!isnamedfile(program, node.name, ".exe") || !isnamedfile(manifest, node.name, ".manifesto") ||
        !folderof(program, programfolder) || !folderof(manifest, manifestfolder) ||
        lstrcmpiA(programfolder, manifestfolder) != 0)
        return true;
    // Called again after its work is undone, the program is parked already:
    // the parked copy (the running uninstaller) stays where it is.
    if (!fileexists(program) || !isownprogram(program)) return true;

    // The entry goes only while it still names this copy of the uninstaller
    // as the install wrote it: the same product installed again elsewhere
    // re-points it, and that copy must stay removable from the list.
    const folderitem& root = projectroot(node);
    const ownedtext key = productkey(root);
    // A name that makes a key, but no memory to build it: nothing is touched
    // yet, so that the run started again still finds the entry to remove.
    if (key.empty() && root.name[0] && !std::strchr(root.name, '\\')) return false;
    if (!key.empty() && namesprogram(key.c_str(), program)) RegDeleteKeyA(HKEY_LOCAL_MACHINE, key.c_str());

    deletefile(manifest);
    const ownedtext parking = parkingpath();
    if (!parking.empty()) {
        deletefile(parking.c_str());
        MoveFileA(program, parking.c_str());
    }
    return true;
}
