#include "engine.h"

#include <cstdlib>
#include <cstring>

#include "leftalone.h"
#include "resource.h"
#include "textservices.h"
#include "vocabulary.h"

namespace {

bool hasphase(const folderitem* node, const char* value, const char* fallback = "")
{
    return std::strcmp(node->properties.get("Process", fallback), value) == 0;
}


void connectionerror(const uninstaller& owner, const folderitem* node)
{
    static const char lead[] = "ERROR: Cannot connect to DLL \"";
    char text[sizeof lead + sizeof node->name + 1];
    lstrcpyA(text, lead);
    lstrcpynA(text + sizeof lead - 1, node->name, sizeof node->name);
    lstrcatA(text, "\"");
    owner.message(nullptr, text, owner.caption());
}

// The export of the node's library (Install or Uninstall, bound by name when
// the library was loaded); reports the connection error when there is none.
template <typename Function>
Function taskexport(const uninstaller& owner, const folderitem* node, Function tasklibrary::*which)
{
    const tasklibrary* library = findlibrary(owner, node->type);
    Function proc = library ? library->*which : nullptr;
    if (!proc) connectionerror(owner, node);
    return proc;
}

}  // namespace

void calltask(uninstaller& owner, folderitem* node, installcontext* context)
{
    if (node->istype(nodetype::logfile)) {
        const char* path = node->properties.get("InstalledPath", "");
        if (node->done && isfullpath(path)) DeleteFileA(path);
        return;
    }
    if (isbuiltintype(node->type)) return;  // handled by the uninstaller itself
    if (uninstallproc proc = taskexport(owner, node, &tasklibrary::uninstall)) proc(node, context);
}

void uninstallwalk(uninstaller& owner, folderitem* node, const char* value, installcontext* context)
{
    if (!node) return;
    if (node->container) {
        for (uint32_t i = 0; i < node->children.count; ++i) uninstallwalk(owner, node->children[i], value, context);
        return;
    }
    if (hasphase(node, value)) calltask(owner, node, context);
}

HBITMAP requestpicture(uninstaller& owner, const char* tag)
{
    folderitem* node = owner.filesnode ? owner.filesnode->findtype(tag) : nullptr;
    if (!node) return nullptr;
    installproc proc = taskexport(owner, node, &tasklibrary::install);
    if (!proc) return nullptr;
    installcontext fresh;
    if (!proc(node, nullptr, &fresh)) return nullptr;
    return fresh.picture;
}

uint32_t countsteps(const folderitem* node)
{
    uint32_t n = node->istype(nodetype::file) || node->istype(nodetype::folder) ? 1 : 0;
    if (node->container)
        for (uint32_t i = 0; i < node->children.count; ++i) n += countsteps(node->children[i]);
    return n;
}

uninstallengine::uninstallengine(uninstaller& owner, engineview& view, HINSTANCE instance)
    : instance_(instance), view_(view), owner_(owner)
{
}

void uninstallengine::run()
{
    installcontext* context = owner_.context;
    context->statuswindow = view_.statuswindow();
    context->progresswindow = view_.progresswindow();

    folderitem* files = owner_.filesnode;
    const uint32_t top = files ? files->children.count : 0;
    total_ = 0;
    for (uint32_t i = 0; i < top; ++i) total_ += countsteps(files->children[i]);
    view_.range(total_);

    auto phasewalks = [&](const char* value) {
        for (uint32_t i = 0; i < top && !stopping(); ++i) phasewalk(files->children[i], value);
    };
    if (!hold_.take(owner_)) {
        // Nothing changed: the product stays as it is, registered.
        failed_ = 1;
        view_.finished(IDD_FAILURE);
        return;
    }
    phasewalks(phasetext::aftersuccess);
    phasewalks(phasetext::registration);
    phasewalks(phasetext::system);
    // What the tasks undid in the registry reaches the disk before the files
    // those keys name are deleted.
    flushregistry();
    shared_.load();
    for (uint32_t i = 0; i < top && !stopping(); ++i) filewalk(files->children[i], nullptr);
    shared_.unload();
    phasewalks(phasetext::processes);

    // Only now is the registration removed; otherwise it stays as it was and
    // the uninstall can be started again from the list of installed programs.
    if (failed_ || stopping())
        hold_.release();
    else
        hold_.remove(owner_);
    if (!stopping()) view_.finished(failed_ ? IDD_FAILURE : IDD_SUCCESS);
}

void uninstallengine::phasewalk(folderitem* node, const char* value)
{
    if (stopping()) return;
    if (!node->container) {
        if (hasphase(node, value)) calltask(owner_, node, owner_.context);
        return;
    }
    if (!node->istype(nodetype::folder) && !node->istype(nodetype::destination) && hasphase(node, value))
        calltask(owner_, node, owner_.context);
    for (uint32_t i = 0; i < node->children.count && !stopping(); ++i) {
        phasewalk(node->children[i], value);
        if (failed_) break;
    }
}

void uninstallengine::filewalk(folderitem* node, const folderlinks* folder)
{
    if (stopping()) return;
    if (!node->container) {
        if (node->istype(nodetype::file))
            deletefile(node, folder);
        else if (hasphase(node, phasetext::conditions, phasetext::pictures))
            calltask(owner_, node, owner_.context);
        return;
    }
    // A recorded folder's links are looked at once, as the walk enters it.
    folderlinks entry;
    const bool recorded = enterfolder(node, folder, entry);
    for (uint32_t i = 0; i < node->children.count; ++i) {
        filewalk(node->children[i], recorded ? &entry : folder);
        // After a failure, or when stopped, the container stays as it is.
        if (failed_ || stopping()) return;
    }
    if (node->istype(nodetype::folder)) {
        if (recorded)
            removefolder(node, entry);
        else
            showstep("Deleting Folder: ", node);  // no full path: nothing of ours to remove
    } else if (!node->istype(nodetype::destination)) {
        calltask(owner_, node, owner_.context);
    }
}

void uninstallengine::showstep(const char* english, const folderitem* node)
{
    ++step_;
    // Cut to what the status line holds.
    char text[statustextsize];
    lstrcpynA(text, localize(owner_.languagenode, english), statustextsize);
    const size_t used = std::strlen(text);
    lstrcpynA(text + used, node->name, static_cast<int>(statustextsize - used));
    view_.step(text, step_);
}

void uninstallengine::fileerror(UINT textid, const folderitem* node)
{
    failed_ = 1;
    const ownedtext english = loadtext(instance_, textid);
    char* text = fillplaceholder(localize(owner_.languagenode, english.c_str()), node->name);
    owner_.message(view_.messageowner(), text ? text : english.c_str(), owner_.caption());
    std::free(text);
}

void uninstallengine::deletefile(folderitem* node, const folderlinks* folder)
{
    showstep("Deleting File: ", node);
    const char* path = node->properties.get("InstalledPath", "");
    // No recorded path: nothing was installed at a place we know of.
    if (!*path) return;
    // A relative path would be taken from the current folder, which is the
    // system folder when Windows starts us: someone else's file. It stays,
    // and the user learns that something did.
    if (!isfullpath(path)) {
        fileerror(IDS_CANNOTDELETE, node);
        return;
    }
    if (leftinplace(node, path, folder)) return;
    if (DeleteFileA(path)) return;
    DWORD error = GetLastError();
    // A read-only file is deleted without its attribute; one that still
    // stays keeps the attribute it had. Asked only on refusal: most files are
    // not read-only, and each question costs as much as a deletion.
    if (error == ERROR_ACCESS_DENIED) {
        DWORD attributes = GetFileAttributesA(path);
        if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY) &&
            SetFileAttributesA(path, attributes & ~static_cast<DWORD>(FILE_ATTRIBUTE_READONLY))) {
            if (DeleteFileA(path)) return;
            error = GetLastError();
            SetFileAttributesA(path, attributes);
        }
    }
    // A file that is already gone, or whose folder is gone, counts as deleted.
    if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) return;
    fileerror(error == ERROR_ACCESS_DENIED ? IDS_ACCESSDENIED : IDS_CANNOTDELETE, node);
}

void uninstallengine::removefolder(folderitem* node, const folderlinks& entry)
{
    showstep("Deleting Folder: ", node);
    // A folder that is not empty, missing or in use stays; that is no failure.
    // One that is itself a link goes as the link (RemoveDirectory does not
    // follow it); one reached through a link stays with what is behind it.
    if (entry.above.found == linkanswer::clear) {
        RemoveDirectoryA(entry.path);
    } else if (entry.above.found == linkanswer::unknown) {
        char line[statustextsize];
        wsprintfA(line, "Kept folder %.260s: its folders cannot be looked at (error %lu)", entry.path,
            static_cast<unsigned long>(entry.above.error));
        view_.note(line);
    }
}

bool uninstallengine::leftinplace(const folderitem* node, const char* path, const folderlinks* folder)
{
    char line[statustextsize];
    const linkanswer links = throughlink(node, path, folder);
    if (links.found == linkanswer::link) {
        wsprintfA(line, "Kept %.260s: its folder is reached through a link", path);
        view_.note(line);
        return true;
    }
    // Neither kept nor deleted: whether it lies behind a link is not known.
    if (links.found == linkanswer::unknown) {
        if (links.error == ERROR_FILENAME_EXCED_RANGE)
            wsprintfA(line, "Cannot delete %.260s...: its path of %lu characters is longer than the system takes",
                path, static_cast<unsigned long>(std::strlen(path)));
        else
            wsprintfA(line, "Cannot delete %.260s: its folders cannot be looked at (error %lu)", path,
                static_cast<unsigned long>(links.error));
        view_.note(line);
        fileerror(IDS_CANNOTDELETE, node);
        return true;
    }
    // Other products still use it; the count is theirs and stays as it is.
    if (const uint32_t count = shared_.count(path)) {
        wsprintfA(line, "Kept shared file %.260s: SharedDLLs count %lu", path, static_cast<unsigned long>(count));
        view_.note(line);
        return true;
    }
    return false;
}
