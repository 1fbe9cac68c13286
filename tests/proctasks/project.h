// A small installed project for the task tests: FILES > App (id 10) with
// tool.exe (id 11) and its icon file tool.ico (id 12) beside it, and the task
// node (id 20). The two paths differ, so a task that takes one item for the
// other is caught.
#pragma once

#include <string>

#include "folderitem.h"
#include "taskapi.h"

// The icon item's path: tool.ico in the tool's folder.
std::string iconpathof(const std::string& toolpath);

struct project {
    folderitem root;
    folderitem* tool;
    folderitem* icon;
    folderitem* task;

    project(const char* tasktype, const char* taskname, const std::string& toolpath);
};
