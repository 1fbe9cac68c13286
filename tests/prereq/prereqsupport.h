// What the prerequisite tests share: a setup record as the setup runtime
// fills it, a task node under a named project, and Install run with its
// message boxes answered from a second thread.
#pragma once

#include <windows.h>

#include <memory>
#include <string>
#include <vector>

#include "taskloader.h"

constexpr char projectname[] = "Prereq Demo";
constexpr char absentkey[] = "HKEY_CURRENT_USER\\Software\\PrereqTests\\Absent";

struct setuprun {
    std::vector<unsigned char> record;  // the setup record
    installcontext context;
    setuprun(const std::string& package, const std::string& tempfolder, HMODULE zlib);
};

// A project root and its task node (the node is the root's only child).
struct tasknode {
    folderitem root;
    folderitem* node;
    explicit tasknode(const char* name);
};

struct installrun {
    unsigned char result = 0xEE;
    std::vector<std::string> boxes;  // "title|text" of each message box, in order
    bool quit = false;               // the quit message reached the calling thread
};

// Calls Install on this thread; the first message box gets `answer`, every later one OK.
installrun runinstall(const tasklibrary& library, folderitem& node, installcontext& context, int answer = IDOK);

// The setup's zlib beside the test program.
HMODULE zlibmodule();
// The bytes of the stand-in installer that leaves "<path>.ran" when started.
const std::string& markerprogram();
