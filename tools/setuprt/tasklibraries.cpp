/*
 * Writes the libraries stored in a project to a folder, loads them and finds them again by tag.
 * load() takes the bytes from each node's "File" property and keeps an entry with path, tag and
 * loaded module; find() hands out pointers to these entries. release() unloads the modules and
 * deletes the files, so it has to come after the last use of a pointer or of a function from a
 * library.
 */
#include "tasklibraries.h"

#include "systemerror.h"
#include "vocabulary.h"

#include <cstring>

namespace {

std::string quoted(const char* text) { return std::string("\"") + text + "\""; }

// Leaves either the complete file or, after a failed write, tries to remove the partial one. The
// reason goes into error.
bool writewhole(const std::string& path, const char* bytes, uint32_t length, std::string& error)
{
    // CREATE_NEW: two libraries of one name must not overwrite each other.
    unique_file file(CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file) {
        DWORD code = GetLastError();
        error = code == ERROR_FILE_EXISTS ? "another library of this name was written already"
                                          : "cannot create " + path + " (" + systemerror(code) + ")";
        return false;
    }
    DWORD written = 0;
    if (!WriteFile(file.get(), bytes, length, &written, nullptr) || written != length) {
        error = "cannot write " + path + " (" + lastsystemerror() + ")";
        // The handle was opened without sharing, so it has to be closed before the file can be
        // deleted.
        file.reset();
        DeleteFileA(path.c_str());
        return false;
    }
    return true;
}

}  // namespace

// A project without a library node is no error. The first failure ends the loading, and the
// entries made until then stay in the list for release().
bool tasklibraries::load(const folderitem* libs, const std::string& folder, const reporter& say, std::string& error)
{
    if (!libs) return true;
    for (uint32_t i = 0; i < libs->children.count; ++i) {
        const folderitem* child = libs->children.items[i];
        const std::string what = "library " + quoted(child->name);
        if (!isplainfilename(child->name)) {
            error = what + ": not a plain file name, so it is not written";
            return false;
        }
        const propertyitem* file = child->properties.item("File");
        if (!file) {
            error = what + ": it has no \"File\" property";
            return false;
        }
        writtenlibrary library;
        library.name = child->name;
        library.tag = child->properties.get("Type", "");
        library.path = folder + "\\" + child->name;
        std::string why;
        if (!writewhole(library.path, file->data, file->length, why)) {
            error = what + ": " + why;
            return false;
        }
        // Kept before loading, so that release deletes the file whatever happens next.
        libraries_.push_back(std::move(library));
        // The local variable was moved from, so work goes on with the stored entry. The reference
        // holds until the next push_back(), which may move the entries.
        writtenlibrary& added = libraries_.back();
        if (!added.library.load(added.path.c_str())) {
            error = what + ": cannot load " + added.path + " (" + lastsystemerror() + ")";
            return false;
        }
        say(what + " (" + added.tag + "): written to " + added.path + " and loaded" +
            (added.library.install ? "" : "; it has no export \"Install\""));
    }
    return true;
}

// When two libraries share a tag, the first one loaded wins. The pointer is valid until load()
// adds an entry or release() clears the list.
const writtenlibrary* tasklibraries::find(const char* tag) const
{
    for (const writtenlibrary& library : libraries_)
        if (library.tag == tag) return &library;
    return nullptr;
}

void tasklibraries::release(const reporter& say)
{
    for (writtenlibrary& library : libraries_) {
        // Unloaded first, because Windows does not delete the file of a library that is still
        // loaded.
        library.library.free();
        bool deleted = DeleteFileA(library.path.c_str()) != 0;
        if (say)
            say("library " + quoted(library.name.c_str()) + ": freed; " +
                (deleted ? "deleted " : "could not delete ") + library.path);
    }
    // Makes a second call do nothing.
    libraries_.clear();
}
