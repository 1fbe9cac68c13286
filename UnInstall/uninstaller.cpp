#include "uninstaller.h"

#include <cstring>

#include "datastream.h"
#include "fallible.h"
#include "runfolders.h"

void showmessagebox(HWND owner, const char* text, const char* caption)
{
    MessageBoxA(owner, text, caption, MB_OK);
}

// Without memory for the context the object is unusable: loading then
// answers "out of memory" and the program says it cannot open the manifest.
uninstaller::uninstaller() : context(new (fallible) installcontext())
{
    if (context) context->setuprecord = this;
}

uninstaller::~uninstaller()
{
    delete context;
    delete root;
}

namespace {

// Null when there is no memory.
folderitem* newroot()
{
    folderitem* node = new folderitem();
    if (!node) return nullptr;
    node->root = node;
    node->setname("Setup");
    return node;
}

// Joins parts into a 260-byte field; false when they do not fit (a cut path
// would name another file).
bool joinpath(char (&out)[MAX_PATH], const char* a, const char* b = "", const char* c = "", const char* d = "")
{
    const char* parts[] = {a, b, c, d};
    size_t lengths[4];
    size_t total = 0;
    for (int i = 0; i < 4; ++i) total += lengths[i] = std::strlen(parts[i]);
    if (total >= MAX_PATH) return false;
    char* at = out;
    for (int i = 0; i < 4; ++i) {
        std::memcpy(at, parts[i], lengths[i]);
        at += lengths[i];
    }
    *at = 0;
    return true;
}

bool folderusable(const char* folder)
{
    DWORD attributes = GetFileAttributesA(folder);
    return attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

// Reads one candidate into a fresh root; a failed candidate's partial tree is
// dropped so that the next candidate does not inherit its nodes.
int readcandidate(uninstaller& owner, const char* path)
{
    delete owner.root;
    owner.root = newroot();
    return owner.root ? readproject(path, owner.root) : project_outofmemory;
}

}  // namespace

int loadmanifestfrom(uninstaller& owner, const char* currentfolder, const char* programpath, const char* tempfolder)
{
    delete owner.root;
    owner.root = nullptr;
    owner.filesnode = owner.libsnode = owner.languagenode = nullptr;
    owner.unboundlibrary = nullptr;
    owner.manifestpath[0] = 0;
    if (!joinpath(owner.temppath, tempfolder ? tempfolder : "")) owner.temppath[0] = 0;
    if (!joinpath(owner.modulepath, programpath ? programpath : "")) owner.modulepath[0] = 0;

    // An empty folder text would name the root of the current drive: such a
    // candidate is never built.
    const char* slash = std::strrchr(owner.modulepath, '\\');
    char modulefolder[MAX_PATH] = {};
    if (slash) lstrcpynA(modulefolder, owner.modulepath, static_cast<int>(slash - owner.modulepath) + 1);
    const char* filename = slash ? slash + 1 : owner.modulepath;
    char folder[MAX_PATH] = {};
    if (!joinpath(folder, currentfolder ? currentfolder : "")) folder[0] = 0;
    const size_t folderlength = std::strlen(folder);
    if (folderlength && folder[folderlength - 1] == '\\') folder[folderlength - 1] = 0;

    int result = owner.context ? project_cannotopen : project_outofmemory;
    // The program runs elevated: a current folder that is not its own may
    // belong to anyone, and its manifest would choose what gets deleted and
    // which libraries get loaded.
    if (owner.context && *folder && *modulefolder && lstrcmpiA(folder, modulefolder) == 0 &&
        joinpath(owner.manifestpath, folder, "\\uninstall.manifesto"))
        result = readcandidate(owner, owner.manifestpath);

    if (owner.context && result != 0 && *modulefolder && folderusable(modulefolder)) {
        if (joinpath(owner.manifestpath, modulefolder, "\\UnInstall.manifesto"))
            result = readcandidate(owner, owner.manifestpath);
        if (result != 0) {
            // A program name without a dot keeps its whole name as the base.
            char base[MAX_PATH];
            lstrcpynA(base, filename, MAX_PATH);
            if (char* dot = std::strrchr(base, '.')) *dot = 0;
            if (joinpath(owner.manifestpath, modulefolder, "\\", base, ".manifesto"))
                result = readcandidate(owner, owner.manifestpath);
        }
    }
    if (!owner.root) owner.root = newroot();
    if (!owner.root) result = project_outofmemory;
    if (result != 0) {
        owner.manifestpath[0] = 0;
        owner.loadresult = result;
        return result;
    }
    owner.filesnode = owner.root->child(nodetype::files);
    owner.libsnode = owner.root->child(nodetype::libs);
    bindlibraries(owner);
    owner.languagenode = findlanguagenode(owner.root);
    owner.loadresult = 0;
    return 0;
}

int loadmanifest(uninstaller& owner)
{
    char temp[MAX_PATH + 1] = {};
    DWORD n = GetTempPathA(MAX_PATH, temp);
    if (n == 0 || n >= MAX_PATH) temp[0] = 0;
    removestalerunfolders(temp, runfolderprefix);
    ownedtext runfolder;
    // Another run starting at this moment may take a new folder for a
    // left-over one before it is held: it is then gone, and a new one is made.
    for (int attempt = 0; attempt < 4 && !owner.runfolderhold; ++attempt) {
        // Put down for the next restart before it exists: a run killed at
        // any moment leaves no folder beyond it.
        runfolder = createrunfolder(temp, runfolderprefix, nullptr, scheduleremoval);
        if (runfolder.empty()) break;
        owner.runfolderhold.reset(holdrunfolder(runfolder.c_str()));
    }
    if (!owner.runfolderhold) runfolder.clear();
    if (!runfolder.empty()) {
        // Where the registration parks this program.
        schedulerunfile(runfolder.c_str(), "uninstall.exe");
        // Tasks that ask Windows for the temporary folder (the registration
        // task parking this program) get this run's own folder too.
        SetEnvironmentVariableA("TMP", runfolder.c_str());
        SetEnvironmentVariableA("TEMP", runfolder.c_str());
    }
    char program[MAX_PATH] = {};
    n = GetModuleFileNameA(nullptr, program, MAX_PATH);
    if (n == 0 || n >= MAX_PATH) program[0] = 0;
    char current[MAX_PATH] = {};
    n = GetCurrentDirectoryA(MAX_PATH, current);
    if (n == 0 || n >= MAX_PATH) current[0] = 0;
    return loadmanifestfrom(owner, current, program, runfolder.c_str());
}

namespace {

// The temporary file of a library node, or "" when its name would leave the folder.
ownedtext libraryfile(const uninstaller& owner, const folderitem* node)
{
    // Without a temporary folder a bare name would land in the current folder:
    // an empty folder gives no path.
    return plainfilepath(owner.temppath, node->name);
}

void reportlibrary(const uninstaller& owner, const folderitem* node)
{
    static const char lead[] = "Cannot load library plugin ";
    char text[sizeof lead + sizeof node->name];
    lstrcpyA(text, lead);
    lstrcpynA(text + sizeof lead - 1, node->name, sizeof node->name);
    owner.message(nullptr, text, owner.caption());
}

}  // namespace

void bindlibraries(uninstaller& owner)
{
    if (!owner.libsnode) return;
    for (uint32_t i = 0; i < owner.libsnode->children.count; ++i) {
        folderitem* node = owner.libsnode->children[i];
        const propertyitem* file = node->properties.item("File");
        if (!file || file->length == 0) continue;
        const ownedtext path = libraryfile(owner, node);
        if (path.empty()) {
            // Never written: no temporary folder, or the name would leave it or not fit.
            reportlibrary(owner, node);
            if (!owner.unboundlibrary) owner.unboundlibrary = node;
            continue;
        }
        // The run's own folder: each library put down for the next restart
        // before it is written, and again once it is there (for a system
        // that keeps only what exists).
        if (owner.runfolderhold) schedulerunfile(owner.temppath, node->name);
        tasklibrary* library = new (fallible) tasklibrary();
        const bool loaded = library && loadfrombytes(*library, path.c_str(), file->data, file->length);
        if (owner.runfolderhold) schedulerunfile(owner.temppath, node->name);
        if (!loaded) {
            delete library;
            reportlibrary(owner, node);  // the user learns why nothing is undone
            if (!owner.unboundlibrary) owner.unboundlibrary = node;
            continue;
        }
        if (!library->uninstall) {
            reportlibrary(owner, node);
            if (!owner.unboundlibrary) owner.unboundlibrary = node;
        }
        // No room in the tables (out of memory): the library stays unbound,
        // and the run changes nothing, as for one that did not load.
        if (!owner.tagtable.tryadd(node->properties.get("Type", ""))) {
            delete library;
            reportlibrary(owner, node);
            if (!owner.unboundlibrary) owner.unboundlibrary = node;
            continue;
        }
        if (!owner.moduletable.tryadd(library)) {
            --owner.tagtable.count;
            delete library;
            reportlibrary(owner, node);
            if (!owner.unboundlibrary) owner.unboundlibrary = node;
        }
    }
}

void releaselibraries(uninstaller& owner)
{
    for (uint32_t i = 0; i < owner.moduletable.count; ++i) delete owner.moduletable[i];
    owner.moduletable.reset();
    owner.tagtable.reset();
    if (!owner.libsnode) return;
    for (uint32_t i = 0; i < owner.libsnode->children.count; ++i) {
        const ownedtext path = libraryfile(owner, owner.libsnode->children[i]);
        if (path.empty() || DeleteFileA(path.c_str()) || GetLastError() == ERROR_FILE_NOT_FOUND) continue;
        // Still in use (a library that failed to load may stay mapped until the
        // process ends): removed at the next start of Windows instead.
        MoveFileExA(path.c_str(), nullptr, MOVEFILE_DELAY_UNTIL_REBOOT);
    }
}

const tasklibrary* findlibrary(const uninstaller& owner, const char* tag)
{
    if (!tag) return nullptr;
    for (uint32_t i = 0; i < owner.tagtable.count; ++i)
        if (std::strcmp(owner.tagtable[i], tag) == 0) return owner.moduletable[i];
    return nullptr;
}

folderitem* findlanguagenode(folderitem* node)
{
    if (!node) return nullptr;
    if (!node->container) return node->istype(nodetype::language) && node->done ? node : nullptr;
    for (uint32_t i = 0; i < node->children.count; ++i)
        if (folderitem* hit = findlanguagenode(node->children[i])) return hit;
    return nullptr;
}

wizardsettings readsettings(const uninstaller& owner, const char* noproduct)
{
    wizardsettings settings;
    folderitem* node = owner.filesnode ? owner.filesnode->findtype(nodetype::settings) : nullptr;
    if (!node) {
        settings.producttext = noproduct ? noproduct : "";
        return settings;
    }
    settings.titlecolor = node->properties.getcolor("Titlecolor", 0x640064);
    settings.producttext = node->properties.get("Product", "");
    return settings;
}

ownedtext loadtext(HINSTANCE instance, UINT id)
{
    char buffer[1024];
    int n = LoadStringA(instance, id, buffer, sizeof buffer);
    return n > 0 ? ownedtext(buffer, static_cast<size_t>(n)) : ownedtext();
}
