// Storage for the nodes a stream reader creates, with their property slots
// and texts: a few large blocks instead of thousands of small allocations.
// Blocks are never handed back one by one; the pool counts the blocks it gave
// out and returns its large blocks to its owner's storage once every one of
// them has been released (the last node of the tree destroyed). The pool is a
// propertystorage record, so lists and nodes inside it follow the ordinary
// ownership rule. Not safe for use by two threads at once.
#pragma once

#include <cstddef>

#include "propertylist.h"

struct nodepool {
    propertystorage record;  // first: lists of pooled nodes point here

    // A pool whose large blocks come from `owner`; null when there is no
    // memory. The creator holds one reference until it calls done().
    static nodepool* create(propertystorage* owner);
    // Drops the creator's reference.
    void done();

    // The rest is the pool's own (public only so that the record stays first
    // in a standard-layout struct).
    struct block {
        block* previous;
    };
    propertystorage* owner_;
    block* blocks_;
    char* next_;
    char* end_;
    size_t live_;
    size_t nextsize_;

    static void* __cdecl allocate(propertystorage* self, size_t bytes);
    static void __cdecl release(propertystorage* self, void* block);
    void* carve(size_t bytes);
    void drop();
};
