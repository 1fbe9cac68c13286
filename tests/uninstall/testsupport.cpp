#include "testsupport.h"

#include <fstream>
#include <sstream>

std::string bindir()
{
    char path[MAX_PATH] = {};
    GetModuleFileNameA(nullptr, path, MAX_PATH);
    std::string text = path;
    return text.substr(0, text.find_last_of('\\') + 1);
}

std::string tempdir()
{
    char path[MAX_PATH + 1] = {};
    GetTempPathA(MAX_PATH, path);
    return path;
}

void removetree(const std::string& path)
{
    DWORD attributes = GetFileAttributesA(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) return;
    if (!(attributes & FILE_ATTRIBUTE_DIRECTORY)) {
        SetFileAttributesA(path.c_str(), FILE_ATTRIBUTE_NORMAL);
        DeleteFileA(path.c_str());
        return;
    }
    WIN32_FIND_DATAA entry;
    HANDLE search = FindFirstFileA((path + "\\*").c_str(), &entry);
    if (search != INVALID_HANDLE_VALUE) {
        do {
            std::string name = entry.cFileName;
            if (name != "." && name != "..") removetree(path + "\\" + name);
        } while (FindNextFileA(search, &entry));
        FindClose(search);
    }
    RemoveDirectoryA(path.c_str());
}

std::string freshfolder(const std::string& name)
{
    std::string base = tempdir() + "uninst-tests";
    CreateDirectoryA(base.c_str(), nullptr);
    std::string path = base + "\\" + name;
    removetree(path);
    CreateDirectoryA(path.c_str(), nullptr);
    return path;
}

bool exists(const std::string& path)
{
    return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

bool isfolder(const std::string& path)
{
    DWORD attributes = GetFileAttributesA(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

void writefile(const std::string& path, const std::string& text)
{
    std::ofstream out(path, std::ios::binary);
    out << text;
}

std::string readfile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

std::string windowspath(const std::string& path)
{
    if (path.empty() || path[0] != '/') return path;
    std::string out = "Z:" + path;
    for (char& c : out)
        if (c == '/') c = '\\';
    return out;
}

bool waitforfile(const std::string& path, DWORD timeoutms)
{
    DWORD begun = GetTickCount();
    while (!exists(path)) {
        if (GetTickCount() - begun > timeoutms) return false;
        Sleep(20);
    }
    return true;
}

manifest::manifest(const char* name)
{
    root.root = &root;
    root.setname(name);
    root.container = 1;
    files = root.addchild("FILES", "");
    files->container = 1;
    root.addchild("PROPERTIES", "")->container = 1;
    libs = root.addchild("LIBS", "");
    libs->container = 1;
}

folderitem* manifest::container(folderitem* parent, const char* name, const char* type, const std::string& path)
{
    folderitem* node = parent->addchild(name, type);
    node->container = 1;
    if (!path.empty()) node->properties.setstring("InstalledPath", path.c_str());
    return node;
}

folderitem* manifest::file(folderitem* parent, const char* name, const std::string& path)
{
    folderitem* node = parent->addchild(name, "FILE");
    node->properties.setstring("InstalledPath", path.c_str());
    return node;
}

folderitem* manifest::task(folderitem* parent, const char* name, const char* type, const char* process)
{
    folderitem* node = parent->addchild(name, type);
    if (process) node->properties.setstring("Process", process);
    node->done = 1;
    return node;
}

folderitem* manifest::library(const char* name, const char* tag, const std::string& dllpath)
{
    std::string bytes = readfile(dllpath);
    folderitem* node = libs->addchild(name, "");
    node->properties.set("File", "STRING", bytes.data(), static_cast<uint32_t>(bytes.size()));
    node->properties.setstring("Type", tag);
    return node;
}

folderitem* manifest::language(const char* name, bool done,
                               const std::vector<std::pair<const char*, const char*>>& texts)
{
    folderitem* node = files->addchild(name, "LANG");
    node->done = done ? 1 : 0;
    for (const auto& text : texts) node->properties.setstring(text.first, text.second);
    return node;
}

int manifest::write(const std::string& path)
{
    return writeproject(&root, path.c_str());
}

std::vector<logline> readlog(const std::string& path)
{
    std::vector<logline> lines;
    std::istringstream in(readfile(path));
    std::string text;
    while (std::getline(in, text)) {
        std::vector<std::string> fields;
        std::istringstream parts(text);
        std::string field;
        while (std::getline(parts, field, '|')) fields.push_back(field);
        if (fields.size() < 6) continue;
        logline line;
        line.event = fields[0];
        line.name = fields[1];
        line.process = fields[2];
        line.thread = std::stoul(fields[3]);
        line.statuswindow = fields[4] == "1";
        line.library = fields[5];
        lines.push_back(line);
    }
    return lines;
}

std::vector<std::string> names(const std::vector<logline>& log, const std::string& event)
{
    std::vector<std::string> out;
    for (const logline& line : log)
        if (line.event == event) out.push_back(line.name);
    return out;
}

int find(const std::vector<logline>& log, const std::string& event, const std::string& name)
{
    for (size_t i = 0; i < log.size(); ++i)
        if (log[i].event == event && (name.empty() || log[i].name == name)) return static_cast<int>(i);
    return -1;
}
