#include "registration.h"

#include <cstdio>
#include <cstring>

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

bool hasextension(const char* path, const char* extension)
{
    const size_t n = std::strlen(extension);
    const size_t length = std::strlen(path);
    return length > n && _stricmp(path + length - n, extension) == 0;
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

void registerproduct(folderitem& node, const char* programpath)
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
    for (const value& v : values) {
        if (!v.required && !*v.text) continue;
        if (!settextvalue(HKEY_LOCAL_MACHINE, key.c_str(), v.name, v.text) && v.required) return;
    }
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

    // Both files are written under reserved names first and only then put
    // in place, so a registration never points to a missing or cut file.
    stagedfile stagedprogram;
    if (!stagedprogram.reserve(target) || !writewholefile(stagedprogram.path(), program.data, program.size)) return false;

    const unsigned char wasdone = node.done;
    const recordedpaths before(node);
    node.properties.setstring("InstalledPath", programpath.c_str());
    node.properties.setstring("InstalledPath2", manifestpath.c_str());
    node.done = 1;

    stagedfile stagedmanifest;
    bool written = stagedmanifest.reserve(target) && writeproject(&projectroot(node), stagedmanifest.path()) == 0 &&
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

    registerproduct(node, programpath.c_str());
    return true;
}

bool removeuninstaller(folderitem& node)
{
    if (!node.done) return false;

    const ownedtext key = productkey(projectroot(node));
    if (!key.empty()) RegDeleteKeyA(HKEY_LOCAL_MACHINE, key.c_str());

    const char* program = node.properties.get("InstalledPath", "");
    const char* manifest = node.properties.get("InstalledPath2", "");

    // Only the two files this task wrote are touched, whatever the manifest says.
    if (hasextension(manifest, ".manifesto")) deletefile(manifest);

    const ownedtext parking = parkingpath();
    // Called again after its work is undone, the program is parked already:
    // the parked copy (the running uninstaller) stays where it is.
    if (hasextension(program, ".exe") && !parking.empty() &&
        GetFileAttributesA(program) != INVALID_FILE_ATTRIBUTES) {
        deletefile(parking.c_str());
        MoveFileA(program, parking.c_str());
    }
    return true;
}
