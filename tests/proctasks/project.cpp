#include "project.h"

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
    if (!toolpath.empty()) icon->properties.setstring("InstalledPath", toolpath.c_str());
    task = app->addchild(taskname, tasktype);
    task->id = 20;
}

statuswindow::statuswindow()
    : window(CreateWindowExA(0, "STATIC", "", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr, nullptr))
{
}

statuswindow::~statuswindow()
{
    DestroyWindow(window);
}

std::string statuswindow::text() const
{
    char buffer[1024] = "(not set)";
    GetWindowTextA(window, buffer, sizeof buffer);
    return buffer;
}
