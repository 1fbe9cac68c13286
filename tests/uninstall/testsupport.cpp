#include "testsupport.h"

#include <fstream>
#include <sstream>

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
