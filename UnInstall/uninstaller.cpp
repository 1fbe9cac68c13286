#include "uninstaller.h"

#include <cstring>

#include "datastream.h"
#include "runfolders.h"

void showmessagebox(HWND owner, const char* text, const char* caption)
{
    MessageBoxA(owner, text, caption, MB_OK);
}

uninstaller::uninstaller() : context(new installcontext())
{
    context->setuprecord = this;
}

uninstaller::~uninstaller()
{
    delete context;
    delete root;
}

namespace {

folderitem* newroot()
{
    folderitem* node = new folderitem();
    node->root = node;
    node->setname("Setup");
    return node;
}

// Joins parts into a 260-byte field; false when they do not fit (a cut path
// would name another file).
bool joinpath(char (&out)[MAX_PATH], const std::string& text)
{
    if (text.size() >= MAX_PATH) return false;
    std::memcpy(out, text.c_str(), text.size() + 1);
    return true;
}

bool folderusable(const std::string& folder)
{
    DWORD attributes = GetFileAttributesA(folder.c_str());
    return attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

// Reads one candidate into a fresh root; a failed candidate's partial tree is
// dropped so that the next candidate does not inherit its nodes.
int readcandidate(uninstaller& owner, const char* path)
{
    delete owner.root;
    owner.root = newroot();
    return readproject(path, owner.root);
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
    std::string module = owner.modulepath;
    size_t slash = module.rfind('\\');
    std::string modulefolder = slash == std::string::npos ? std::string() : module.substr(0, slash);
    std::string filename = slash == std::string::npos ? module : module.substr(slash + 1);
    std::string folder = currentfolder ? currentfolder : "";
    if (!folder.empty() && folder.back() == '\\') folder.pop_back();

    int result = project_cannotopen;
    // The program runs elevated: a current folder that is not its own may
    // belong to anyone, and its manifest would choose what gets deleted and
    // which libraries get loaded.
    if (!folder.empty() && !modulefolder.empty() && lstrcmpiA(folder.c_str(), modulefolder.c_str()) == 0 &&
        joinpath(owner.manifestpath, folder + "\\uninstall.manifesto"))
        result = readcandidate(owner, owner.manifestpath);

    if (result != 0 && !modulefolder.empty() && folderusable(modulefolder)) {
        if (joinpath(owner.manifestpath, modulefolder + "\\UnInstall.manifesto"))
            result = readcandidate(owner, owner.manifestpath);
        if (result != 0) {
            // A program name without a dot keeps its whole name as the base.
            size_t dot = filename.rfind('.');
            std::string base = dot == std::string::npos ? filename : filename.substr(0, dot);
            if (joinpath(owner.manifestpath, modulefolder + "\\" + base + ".manifesto"))
                result = readcandidate(owner, owner.manifestpath);
        }
    }
    if (!owner.root) owner.root = newroot();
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
        runfolder = createrunfolder(temp, runfolderprefix);
        if (runfolder.empty()) break;
        owner.runfolderhold.reset(holdrunfolder(runfolder.c_str()));
    }
    if (!owner.runfolderhold) runfolder.clear();
    if (!runfolder.empty()) {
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
std::string libraryfile(const uninstaller& owner, const folderitem* node)
{
    // Without a temporary folder a bare name would land in the current folder:
    // an empty folder gives no path.
    return plainfilepath(owner.temppath, node->name).c_str();
}

void reportlibrary(const uninstaller& owner, const folderitem* node)
{
    std::string text = std::string("Cannot load library plugin ") + node->name;
    owner.message(nullptr, text.c_str(), owner.caption());
}

}  // namespace

void bindlibraries(uninstaller& owner)
{
    if (!owner.libsnode) return;
    for (uint32_t i = 0; i < owner.libsnode->children.count; ++i) {
        folderitem* node = owner.libsnode->children[i];
        const propertyitem* file = node->properties.item("File");
        if (!file || file->length == 0) continue;
        std::string path = libraryfile(owner, node);
        if (path.empty()) {
            // Never written: no temporary folder, or the name would leave it or not fit.
            reportlibrary(owner, node);
            if (!owner.unboundlibrary) owner.unboundlibrary = node;
            continue;
        }
        tasklibrary* library = new tasklibrary();
        if (!loadfrombytes(*library, path.c_str(), file->data, file->length)) {
            delete library;
            reportlibrary(owner, node);  // the user learns why nothing is undone
            if (!owner.unboundlibrary) owner.unboundlibrary = node;
            continue;
        }
        if (!library->uninstall) {
            reportlibrary(owner, node);
            if (!owner.unboundlibrary) owner.unboundlibrary = node;
        }
        owner.tagtable.add(node->properties.get("Type", ""));
        owner.moduletable.add(library);
    }
}

void releaselibraries(uninstaller& owner)
{
    for (uint32_t i = 0; i < owner.moduletable.count; ++i) delete owner.moduletable[i];
    owner.moduletable.reset();
    owner.tagtable.reset();
    if (!owner.libsnode) return;
    for (uint32_t i = 0; i < owner.libsnode->children.count; ++i) {
        std::string path = libraryfile(owner, owner.libsnode->children[i]);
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

std::string loadtext(HINSTANCE instance, UINT id)
{
    char buffer[1024];
    int n = LoadStringA(instance, id, buffer, sizeof buffer);
    return n > 0 ? std::string(buffer, static_cast<size_t>(n)) : std::string();
}
