#include "nodepool.h"

#include <cstdint>
#include <new>
#include <type_traits>

static_assert(std::is_standard_layout<nodepool>::value, "the record must stay first");

namespace {

constexpr size_t firstblock = size_t(64) << 10;
constexpr size_t largestblock = size_t(1) << 20;
constexpr size_t headroom = 16;  // the block header, rounded up for alignment

}  // namespace

nodepool* nodepool::create(propertystorage* owner)
{
    void* p = owner->allocate(owner, sizeof(nodepool));
    if (!p) return nullptr;
    auto* pool = new (p) nodepool;
    pool->record = propertystorage{"properties", &nodepool::allocate, &nodepool::release};
    pool->owner_ = owner;
    pool->blocks_ = nullptr;
    pool->next_ = pool->end_ = nullptr;
    pool->live_ = 1;
    pool->nextsize_ = firstblock;
    return pool;
}

void nodepool::done()
{
    drop();
}

void nodepool::drop()
{
    if (--live_ != 0) return;
    propertystorage* owner = owner_;
    for (block* b = blocks_; b;) {
        block* previous = b->previous;
        owner->release(owner, b);
        b = previous;
    }
    owner->release(owner, this);
}

// Records (their sizes are multiples of a pointer) start on an 8-byte
// boundary; texts are packed without gaps.
void* nodepool::carve(size_t bytes)
{
    if (bytes == 0) bytes = 1;
    size_t align = bytes % sizeof(void*) == 0 ? 8 : 1;
    auto at = reinterpret_cast<uintptr_t>(next_);
    uintptr_t start = (at + align - 1) & ~static_cast<uintptr_t>(align - 1);
    if (next_ && start + bytes <= reinterpret_cast<uintptr_t>(end_)) {
        next_ = reinterpret_cast<char*>(start + bytes);
        return reinterpret_cast<void*>(start);
    }
    // A large value gets a block of its own; the current block stays in use.
    bool own = bytes > nextsize_ / 4;
    size_t size = own ? bytes + headroom : nextsize_;
    if (own && size < bytes) return nullptr;
    void* raw = owner_->allocate(owner_, size);
    if (!raw) return nullptr;
    auto* b = static_cast<block*>(raw);
    b->previous = blocks_;
    blocks_ = b;
    char* base = static_cast<char*>(raw) + headroom;
    if (own) return base;
    next_ = base + bytes;
    end_ = static_cast<char*>(raw) + size;
    if (nextsize_ < largestblock) nextsize_ *= 2;
    return base;
}

void* __cdecl nodepool::allocate(propertystorage* self, size_t bytes)
{
    auto* pool = reinterpret_cast<nodepool*>(self);
    void* p = pool->carve(bytes);
    if (p) ++pool->live_;
    return p;
}

void __cdecl nodepool::release(propertystorage* self, void*)
{
    // The memory stays in the pool until the pool goes.
    reinterpret_cast<nodepool*>(self)->drop();
}
