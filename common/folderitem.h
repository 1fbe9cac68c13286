// A node of the project tree and the project stream ("kivra", version 1).
//
// Node memory follows the property list's ownership rule: a node is
// allocated from a propertystorage record, remembers it in a small header in
// front of the record, and `delete` returns it there, whichever module
// deletes it. `new folderitem` takes the creating module's C heap; addchild
// takes the parent's storage; readproject puts the nodes it creates, with
// their property slots and texts, into a pool that goes when its last node
// goes. Each node's properties and cached path use the same storage as the
// node itself. The children array is the exception: it grows on the C heap of
// the module that calls add, so a task library adds no children to nodes of
// its host.
#pragma once

#include <cstddef>
#include <cstdint>
#include <new>

#include "arrayitem.h"
#include "datastream.h"
#include "propertylist.h"

struct folderitem {
    static constexpr uint32_t namesize = 260;
    static constexpr uint32_t typesize = 20;

    char* path;            // cached full path (fullpath) from the node's storage, or null
    char name[namesize];
    char type[typesize];
    uint32_t id;
    uint32_t number2;
    uint32_t size;
    uint32_t offset;
    uint32_t number5;
    unsigned char container;
    unsigned char flag2;
    unsigned char compressed;
    unsigned char done;
    folderitem* parent;
    folderitem* root;
    propertylist properties;
    arrayitem<folderitem*> children;

    folderitem();
    explicit folderitem(propertystorage* storage);
    ~folderitem();  // destroys the subtree

    // A node in `storage`, or null when there is no memory; delete it as usual.
    static folderitem* create(propertystorage* storage);
    // Null when there is no memory (the new-expression then gives null).
    static void* operator new(size_t bytes) noexcept;
    static void* operator new(size_t bytes, const std::nothrow_t&) noexcept;
    static void* operator new(size_t, void* at) noexcept { return at; }
    static void operator delete(void* node) noexcept;
    static void operator delete(void* node, const std::nothrow_t&) noexcept;
    static void operator delete(void*, void*) noexcept {}
    folderitem(const folderitem&) = delete;
    folderitem& operator=(const folderitem&) = delete;

    void setname(const char* text);
    void settype(const char* text);
    // True when the node's type is exactly `tag`.
    bool istype(const char* tag) const;

    // Creates a child with parent and root set and appends it; null when
    // there is no memory.
    folderitem* addchild(const char* childname, const char* childtype);

    int readnode(datastream& stream);
    // As readnode, with the child nodes allocated in `nodes`.
    int readnode(datastream& stream, propertystorage* nodes);
    // Containers nested deeper than this are refused: every walk of a tree is
    // recursive, and a crafted file must not exhaust a thread's stack.
    static constexpr int maxdepth = 256;
    void writenode(datastream& stream) const;

    folderitem* child(const char* childname) const;
    folderitem* findbyid(uint32_t wanted);
    folderitem* findtype(const char* tag);
    // The cached path, or null when there is no memory.
    const char* fullpath();

private:
    int readnode(datastream& stream, int depth, propertystorage* nodes);
};

// Result codes of readproject and readnode.
enum : int {
    project_ok = 0,
    project_badmagic = -1,
    project_badversion = -2,
    project_outofmemory = -3,
    project_toodeep = -4,
    project_cannotopen = 2,
    project_cutshort = 3,
};

constexpr char project_magic[5] = {'k', 'i', 'v', 'r', 'a'};
constexpr uint16_t project_version = 1;

// stoppedat, when given, receives the number of bytes read when reading
// stopped: where a damaged file went wrong.
int readproject(const char* filepath, folderitem* root, uint64_t* stoppedat = nullptr);
// Only the root's name (the product's name in an uninstall manifest), without
// reading the tree: 0, or the readproject code of what went wrong first.
int readprojectname(const char* filepath, char (&name)[folderitem::namesize]);
// 0 only when the whole stream was written and the file closed cleanly.
int writeproject(folderitem* root, const char* filepath);

// Plain-language meaning of a readproject result (for tools and messages).
const char* projectresulttext(int result);
