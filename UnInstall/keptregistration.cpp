#include "keptregistration.h"

#include "datastream.h"
#include "winhandle.h"

namespace {

// An installed product's manifest or this program; anything larger is not ours.
constexpr uint64_t filelimit = 256u * 1024u * 1024u;

void readvalues(const std::string& path, keptregistration& kept)
{
    // This process's own registry view: the registration task ran in a
    // process of the same kind (the setup of the same build) and wrote there.
    unique_hkey key;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_QUERY_VALUE, key.put()) != ERROR_SUCCESS) return;
    DWORD count = 0, namelength = 0, datalength = 0;
    if (RegQueryInfoKeyA(key.get(), nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &count, &namelength,
                         &datalength, nullptr, nullptr) != ERROR_SUCCESS)
        return;
    kept.key = path;
    std::string name(namelength + 1, '\0');
    std::string data(datalength + 1, '\0');
    for (DWORD i = 0; i < count; ++i) {
        DWORD namesize = static_cast<DWORD>(name.size()), datasize = static_cast<DWORD>(data.size()), type = 0;
        if (RegEnumValueA(key.get(), i, &name[0], &namesize, nullptr, &type, reinterpret_cast<BYTE*>(&data[0]),
                          &datasize) != ERROR_SUCCESS)
            continue;
        kept.values.push_back({std::string(name.c_str(), namesize), type, data.substr(0, datasize)});
    }
}

// The path with the file's name as the folder holds it: the program finds
// its manifest under a name of any case, and its copy comes back as it was.
std::string storedname(const std::string& path)
{
    WIN32_FIND_DATAA found;
    HANDLE find = FindFirstFileA(path.c_str(), &found);
    if (find == INVALID_HANDLE_VALUE) return path;
    FindClose(find);
    const size_t slash = path.rfind('\\');
    if (slash == std::string::npos || lstrcmpiA(path.c_str() + slash + 1, found.cFileName) != 0) return path;
    return path.substr(0, slash + 1) + found.cFileName;
}

void readfile(const char* path, keptregistration::keptfile& file)
{
    ownedtext bytes;
    if (!path || !*path || !readwholefile(path, filelimit, bytes)) return;
    file.bytes.assign(bytes.c_str(), bytes.size());
    file.path = storedname(path);
}

// Makes the folders above a file that a cancelled run removed already.
void makefoldersfor(const std::string& path)
{
    for (size_t at = path.find('\\', 3); at != std::string::npos; at = path.find('\\', at + 1))
        CreateDirectoryA(path.substr(0, at).c_str(), nullptr);
}

void putback(const keptregistration::keptfile& file)
{
    if (file.path.empty() || GetFileAttributesA(file.path.c_str()) != INVALID_FILE_ATTRIBUTES) return;
    const DWORD error = GetLastError();
    if (error == ERROR_PATH_NOT_FOUND)
        makefoldersfor(file.path);
    else if (error != ERROR_FILE_NOT_FOUND)
        return;
    if (!writewholefile(file.path.c_str(), file.bytes.data(), static_cast<uint32_t>(file.bytes.size())))
        DeleteFileA(file.path.c_str());  // a cut copy would only mislead the next run
}

}  // namespace

keptregistration keepregistration(const uninstaller& owner)
{
    keptregistration kept;
    kept.taken = true;
    const std::string key = productuninstallkey(owner.caption()).c_str();
    if (!key.empty()) readvalues(key, kept);
    readfile(owner.manifestpath, kept.manifest);
    readfile(owner.modulepath, kept.program);
    return kept;
}

void putbackregistration(const keptregistration& kept)
{
    if (!kept.taken) return;
    // The program first: the key must never point to a missing program.
    putback(kept.program);
    putback(kept.manifest);
    if (kept.key.empty()) return;
    unique_hkey key;
    if (RegCreateKeyExA(HKEY_LOCAL_MACHINE, kept.key.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                        KEY_QUERY_VALUE | KEY_SET_VALUE, nullptr, key.put(), nullptr) != ERROR_SUCCESS)
        return;
    for (const keptregistration::value& v : kept.values) {
        if (RegQueryValueExA(key.get(), v.name.c_str(), nullptr, nullptr, nullptr, nullptr) != ERROR_FILE_NOT_FOUND)
            continue;
        RegSetValueExA(key.get(), v.name.c_str(), 0, v.type, reinterpret_cast<const BYTE*>(v.data.data()),
                       static_cast<DWORD>(v.data.size()));
    }
}
