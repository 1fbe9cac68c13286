// A task library loaded by its full path for one call, its entry exports
// bound by name. Stands in one place until the shared loader type replaces it.
#pragma once

#include <string>

#include "taskapi.h"
#include "winhandle.h"

class tasklibrary {
public:
    // Loads nothing for a relative path; dependencies are not looked for in
    // the current folder.
    explicit tasklibrary(const std::string& path);
    explicit operator bool() const { return static_cast<bool>(module_); }
    taskentryproc entry(const char* name) const;

private:
    unique_hmodule module_;
};
