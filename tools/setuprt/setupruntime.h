// Stand-in for the setup runtime: installs a project stream's "FILES" tree
// from a setup package into a target folder and runs its tasks.
#pragma once

#include <cstdio>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "packageformat.h"
#include "statuswindow.h"
#include "taskapi.h"
#include "tasklibraries.h"
#include "winhandle.h"

struct runoptions {
    std::string project;
    std::string package;
    std::string target;
    bool headless = false;
    std::string language;  // name of the "LANG" node to use, or empty
    std::vector<std::pair<std::string, std::string>> variables;
    std::string save;      // where to write the tree as the run left it, or empty
};

class setupruntime {
public:
    setupruntime() = default;
    ~setupruntime();
    setupruntime(const setupruntime&) = delete;
    setupruntime& operator=(const setupruntime&) = delete;

    // 0 when everything was installed and every task answered 1.
    int run(const runoptions& options);

private:
    bool prepare();
    bool bindzlib();
    bool maketempfolder();
    bool chooselanguage();
    void fillrecord();
    void fillvariables();
    void planfolders(const folderitem* node, const std::string& folder);
    void runpass(folderitem* node, int32_t pass);
    void installchildren(folderitem* node, const std::string& folder);
    void installfolder(folderitem* node, const std::string& path);
    void installfile(folderitem* node, const std::string& folder);
    // Runs one task; the result is the folder for its children.
    std::string runtask(folderitem* node, const std::string& folder, int32_t pass);
    std::string folderfor(const folderitem* container) const;
    void pump();
    void cleanup();
    bool stopped() const { return fatal_ || quit_; }

    void say(const std::string& line);
    void fail(const std::string& line);

    runoptions options_;
    folderitem root_;
    folderitem* files_ = nullptr;
    std::FILE* package_ = nullptr;
    unique_hmodule zlib_;
    zlibfunctions zlibcalls_;
    std::string temp_;
    std::vector<unsigned char> record_;
    installcontext context_;
    tasklibraries libraries_;
    statuswindow window_;
    // Folder into which each container's children are installed.
    std::map<const folderitem*, std::string> folders_;
    bool fatal_ = false;
    bool quit_ = false;
    int taskfailures_ = 0;
    int filecount_ = 0;
    int foldercount_ = 0;
    int taskcount_ = 0;
};
