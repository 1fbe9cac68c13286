// Shared by the uninstaller's tests: manifests written with the project
// stream writer, and the recording task library's log.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>
#include <vector>

#include "files.h"
#include "folderitem.h"

// A project tree as the uninstall registration task leaves it: the root with
// "FILES", "PROPERTIES" and "LIBS".
struct manifest {
    folderitem root;
    folderitem* files;
    folderitem* libs;

    explicit manifest(const char* name);
    // A "DEST", "FOLDER" or task container; path becomes "InstalledPath".
    folderitem* container(folderitem* parent, const char* name, const char* type, const std::string& path = "");
    folderitem* file(folderitem* parent, const char* name, const std::string& path);
    // A task leaf with its "Process" value (none when process is null).
    folderitem* task(folderitem* parent, const char* name, const char* type, const char* process);
    // A "LIBS" child carrying the bytes of a library file.
    folderitem* library(const char* name, const char* tag, const std::string& dllpath);
    // A "LANG" leaf (done marks the chosen language) with English -> text pairs.
    folderitem* language(const char* name, bool done, const std::vector<std::pair<const char*, const char*>>& texts);
    // Takes a direct child of the root ("FILES", "LIBS") out of the tree.
    void drop(folderitem* child);
    int write(const std::string& path);
};

// One line of the recording task library's log.
struct logline {
    std::string event;
    std::string name;
    std::string process;
    unsigned long thread = 0;
    bool statuswindow = false;
    std::string library;
    std::string watched;  // of the paths in the node's "Watch", 1 for each that existed at the call
    std::string shown;    // the status text and the bar's position the task could read ("" and -1 without them)
    long at = -1;
};
std::vector<logline> readlog(const std::string& path);
// Names of the nodes of one event, in log order.
std::vector<std::string> names(const std::vector<logline>& log, const std::string& event);
// Index of the first line of an event (and node name when given), or -1.
int find(const std::vector<logline>& log, const std::string& event, const std::string& name = "");
