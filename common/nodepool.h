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
    // The pool behind a storage record, or null when it is not one of ours.
    static nodepool* of(propertystorage* storage);
    // A copy of a short text (a property or type name) for a list in this
    // pool, shared with every earlier copy of the same text: names repeat
    // from node to node. Released like any block; null when there is no
    // memory.
    char* sharedtext(const char* text);
    // The same for `length` bytes that need not end in a zero (a name still
    // in the reader's buffer). `hint` picks one of a few remembered recent
    // texts, tried before the table: the reader passes the name's place in
    // its node, and the nodes of one project repeat their names in order.
    char* sharedtext(const char* text, size_t length, unsigned hint);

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
    struct sharedentry {
        char* text;  // null: an empty slot
        size_t length;
        size_t hash;
    };
    static constexpr unsigned hints = 16;
    sharedentry* texts_;  // open addressing table of shared texts, from owner_
    size_t textmask_;
    size_t textcount_;
    sharedentry recent_[hints];

    static void* __cdecl allocate(propertystorage* self, size_t bytes);
    static void __cdecl release(propertystorage* self, void* block);
    void* carve(size_t bytes);
    void drop();
    bool growtexts();
};
