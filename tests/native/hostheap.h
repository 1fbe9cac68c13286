// A host whose property lists and nodes take their memory from a heap of its
// own (a private Win32 heap on Windows, tracked operator new blocks natively),
// as a host built with another C runtime would. A block that goes to the
// wrong heap is caught: released here without coming from here, or handed to
// the C runtime's free (the sanitizers or the Windows heap report that).
#pragma once

#include <cstddef>
#include <new>
#include <set>

#include "propertylist.h"

#ifdef _WIN32
#include <windows.h>
#endif

class hostheap {
public:
    hostheap()
    {
#ifdef _WIN32
        heap_ = HeapCreate(0, 0, 0);
#endif
        record_.owner = this;
    }
    ~hostheap()
    {
#ifdef _WIN32
        HeapDestroy(heap_);
#endif
    }
    hostheap(const hostheap&) = delete;
    hostheap& operator=(const hostheap&) = delete;

    propertystorage* storage() { return &record_.record; }
    size_t live() const { return blocks_.size(); }
    size_t allocations() const { return allocations_; }
    size_t foreignreleases() const { return foreign_; }
    // Allocations left before allocate reports no memory; negative: never.
    long failafter = -1;

    // The heap's own bookkeeping is intact (Windows checks every block).
    bool consistent() const
    {
#ifdef _WIN32
        return HeapValidate(heap_, 0, nullptr) != FALSE;
#else
        return true;
#endif
    }

private:
    struct hostrecord {
        propertystorage record;  // first: lists point here
        hostheap* owner;
    };
    hostrecord record_{{"properties", &hostheap::allocate, &hostheap::release}, nullptr};
    std::set<void*> blocks_;
    size_t allocations_ = 0;
    size_t foreign_ = 0;
#ifdef _WIN32
    HANDLE heap_ = nullptr;
#endif

    static hostheap& of(propertystorage* self) { return *reinterpret_cast<hostrecord*>(self)->owner; }

    static void* __cdecl allocate(propertystorage* self, size_t bytes)
    {
        hostheap& h = of(self);
        if (h.failafter == 0) return nullptr;
        if (h.failafter > 0) --h.failafter;
#ifdef _WIN32
        void* p = HeapAlloc(h.heap_, 0, bytes);
#else
        void* p = ::operator new(bytes, std::nothrow);
#endif
        if (!p) return nullptr;
        h.blocks_.insert(p);
        ++h.allocations_;
        return p;
    }

    static void __cdecl release(propertystorage* self, void* block)
    {
        hostheap& h = of(self);
        if (h.blocks_.erase(block) == 0) {
            ++h.foreign_;  // not ours: leave it alone
            return;
        }
#ifdef _WIN32
        HeapFree(h.heap_, 0, block);
#else
        ::operator delete(block);
#endif
    }
};
