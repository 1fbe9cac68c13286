// Small project trees for the task tests: a root with installed file items
// that tasks refer to by id, and the task node itself.
#pragma once

#include <memory>
#include <string>

#include "folderitem.h"

struct testproject {
    std::unique_ptr<folderitem> root;
    // The nodes' properties in the given storage (one that refuses an
    // allocation, say), or in this program's heap.
    explicit testproject(propertystorage* storage = nullptr)
        : root(storage ? new folderitem(storage) : new folderitem())
    {
        root->setname("Product");
        root->container = 1;
    }

    // An installed file whose "InstalledPath" the task reads.
    folderitem* file(uint32_t id, const std::string& installedpath)
    {
        folderitem* f = root->addchild("file", "FILE");
        f->id = id;
        f->properties.setstring("InstalledPath", installedpath.c_str());
        return f;
    }
    folderitem* task(const char* name, const char* tag, const char* process)
    {
        folderitem* t = root->addchild(name, tag);
        t->properties.setstring("Process", process);
        return t;
    }
};
