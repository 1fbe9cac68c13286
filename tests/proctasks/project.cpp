/*
 * Builds the sample tree in memory from the root down, since each node is added through its
 * parent; it creates no files on disk.
 */
#include "project.h"

std::string iconpathof(const std::string& toolpath)
{
    // Without a backslash find_last_of gives npos, and npos + 1 wraps to 0, leaving plain
    // "tool.ico".
    return toolpath.substr(0, toolpath.find_last_of('\\') + 1) + "tool.ico";
}

project::project(const char* tasktype, const char* taskname, const std::string& toolpath)
{
    root.root = &root;
    root.container = 1;
    root.setname("Sample Product");
    folderitem* files = root.addchild("FILES", "FILES");
    files->container = 1;
    folderitem* app = files->addchild("App", "DEST");
    app->container = 1;
    app->id = 10;
    tool = app->addchild("tool.exe", "FILE");
    tool->id = 11;
    if (!toolpath.empty()) tool->properties.setstring("InstalledPath", toolpath.c_str());
    icon = app->addchild("tool.ico", "FILE");
    icon->id = 12;
    if (!toolpath.empty()) icon->properties.setstring("InstalledPath", iconpathof(toolpath).c_str());
    task = app->addchild(taskname, tasktype);
    task->id = 20;
}

