// The task libraries of a project: written from the "LIBS" node into the
// temporary folder, loaded by full path, freed and deleted again.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "taskapi.h"
#include "tasklibrary.h"

struct writtenlibrary {
    std::string name;  // file name, the "LIBS" child's name
    std::string tag;   // its "Type" property
    std::string path;  // where it was written
    tasklibrary library;
};

class tasklibraries {
public:
    using reporter = std::function<void(const std::string&)>;

    tasklibraries() = default;
    ~tasklibraries() { release(nullptr); }
    tasklibraries(const tasklibraries&) = delete;
    tasklibraries& operator=(const tasklibraries&) = delete;

    // Writes and loads every child of libs; stops at the first that fails.
    bool load(const folderitem* libs, const std::string& folder, const reporter& say, std::string& error);
    // First library with this tag, exact and case-sensitive, or null.
    const writtenlibrary* find(const char* tag) const;
    // Frees every library, then deletes its file.
    void release(const reporter& say);

private:
    std::vector<writtenlibrary> libraries_;
};
