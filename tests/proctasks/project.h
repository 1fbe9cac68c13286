// A small installed project for the task tests: FILES > App (id 10) with
// tool.exe (id 11) and its icon file (id 12), and the task node (id 20).
#pragma once

#include <string>

#include "folderitem.h"
#include "taskapi.h"

struct project {
    folderitem root;
    folderitem* tool;
    folderitem* icon;
    folderitem* task;

    project(const char* tasktype, const char* taskname, const std::string& toolpath);
};
