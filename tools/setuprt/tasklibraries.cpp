#include "tasklibraries.h"

#include <cctype>
#include <cstring>

namespace {

std::string quoted(const char* text) { return std::string("\"") + text + "\""; }

bool writewhole(const std::string& path, const char* bytes, uint32_t length, std::string& error)
{
    // CREATE_NEW: two libraries of one name must not overwrite each other.
    unique_file file(CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file) {
        DWORD code = GetLastError();
        error = code == ERROR_FILE_EXISTS ? "another library of this name was written already"
                                          : "cannot create " + path + " (error " + std::to_string(code) + ")";
        return false;
    }
    DWORD written = 0;
    if (!WriteFile(file.get(), bytes, length, &written, nullptr) || written != length) {
        error = "cannot write " + path + " (error " + std::to_string(GetLastError()) + ")";
        file.reset();
        DeleteFileA(path.c_str());
        return false;
    }
    return true;
}

}  // namespace

bool plainfilename(const char* name)
{
    if (!name || !*name || std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) return false;
    for (const char* p = name; *p; ++p) {
        auto c = static_cast<unsigned char>(*p);
        if (c < 0x20 || std::strchr("\\/:*?\"<>|", c)) return false;
    }
    // Windows drops trailing dots and blanks, and keeps device names whatever the extension.
    size_t length = std::strlen(name);
    if (name[length - 1] == '.' || name[length - 1] == ' ') return false;
    static const char* const devices[] = {"CON", "PRN", "AUX", "NUL", "COM", "LPT"};
    std::string stem(name, std::strcspn(name, "."));
    for (char& c : stem) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    for (const char* device : devices) {
        size_t n = std::strlen(device);
        if (stem.compare(0, n, device) != 0) continue;
        bool numbered = n == 3 && (std::strcmp(device, "COM") == 0 || std::strcmp(device, "LPT") == 0);
        if (stem.size() == n && !numbered) return false;
        if (numbered && stem.size() == 4 && stem[3] >= '1' && stem[3] <= '9') return false;
    }
    return true;
}

bool tasklibraries::load(const folderitem* libs, const std::string& folder, const reporter& say, std::string& error)
{
    if (!libs) return true;
    for (uint32_t i = 0; i < libs->children.count; ++i) {
        const folderitem* child = libs->children.items[i];
        const std::string what = "library " + quoted(child->name);
        if (!plainfilename(child->name)) {
            error = what + ": not a plain file name, so it is not written";
            return false;
        }
        const propertyitem* file = child->properties.item("File");
        if (!file) {
            error = what + ": it has no \"File\" property";
            return false;
        }
        tasklibrary library;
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
        tasklibrary& added = libraries_.back();
        added.module.reset(LoadLibraryExA(added.path.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH));
        if (!added.module) {
            error = what + ": cannot load " + added.path + " (error " + std::to_string(GetLastError()) + ")";
            return false;
        }
        added.install = reinterpret_cast<installproc>(
            reinterpret_cast<void*>(GetProcAddress(added.module.get(), "Install")));
        say(what + " (" + added.tag + "): written to " + added.path + " and loaded" +
            (added.install ? "" : "; it has no export \"Install\""));
    }
    return true;
}

const tasklibrary* tasklibraries::find(const char* tag) const
{
    for (const tasklibrary& library : libraries_)
        if (library.tag == tag) return &library;
    return nullptr;
}

void tasklibraries::release(const reporter& say)
{
    for (tasklibrary& library : libraries_) {
        library.module.reset();
        bool deleted = DeleteFileA(library.path.c_str()) != 0;
        if (say)
            say("library " + quoted(library.name.c_str()) + ": freed; " +
                (deleted ? "deleted " : "could not delete ") + library.path);
    }
    libraries_.clear();
}
