/*
 * Builds small project trees in memory, writes them out as manifests, and reads recorded calls
 * back as lines that a test can search. A tree starts with FILES, PROPERTIES and LIBS under its
 * root, and the builders add nodes below these or below a given parent. The pointers they return
 * stay part of the tree and must not be deleted by the caller. After a run, readlog turns the
 * records into lines in their recorded order, on which names and find work.
 */
#include "testsupport.h"

#include <cstdlib>

#include "recordlog.h"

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
    // An empty path leaves the property out altogether instead of storing an empty one.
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
    // Null leaves the node without a Process property.
    if (process) node->properties.setstring("Process", process);
    node->done = 1;
    return node;
}

folderitem* manifest::library(const char* name, const char* tag, const std::string& dllpath)
{
    std::string bytes = readfile(dllpath);
    folderitem* node = libs->addchild(name, "");
    // Stored with its length, because a DLL contains zero bytes that would cut a string short.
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

// The child must hang directly below root: it is deleted in any case, and another parent would
// keep a dangling pointer.
void manifest::drop(folderitem* child)
{
    arrayitem<folderitem*>& children = root.children;
    uint32_t kept = 0;
    // Closes the gap in place and keeps the order: dropping PROPERTIES from FILES, PROPERTIES,
    // LIBS moves LIBS to index 1 and leaves a count of 2.
    for (uint32_t i = 0; i < children.count; ++i)
        if (children.items[i] != child) children.items[kept++] = children.items[i];
    children.count = kept;
    delete child;
    // After this, language and library have no node to add to, so call them before dropping
    // theirs.
    if (child == files) files = nullptr;
    if (child == libs) libs = nullptr;
}

int manifest::write(const std::string& path)
{
    return writeproject(&root, path.c_str());
}

std::vector<logline> readlog(const std::string& path)
{
    std::vector<logline> lines;
    for (recordedcall& call : readrecords(path)) {
        logline line;
        line.event = call["event"];
        line.name = call["name"];
        line.process = call["process"];
        line.thread = std::strtoul(call["thread"].c_str(), nullptr, 10);
        line.statuswindow = call["status"] == "1";
        line.library = call["library"];
        line.watched = call["watched"];
        line.shown = call["shown"];
        // Only a record with this field sets it; otherwise the line keeps its initial value.
        if (call.count("at")) line.at = std::strtol(call["at"].c_str(), nullptr, 10);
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
    // The first match wins, and an empty name accepts any. Comparing two results shows which call
    // came first, once both are known not to be -1.
    for (size_t i = 0; i < log.size(); ++i)
        if (log[i].event == event && (name.empty() || log[i].name == name)) return static_cast<int>(i);
    return -1;
}
