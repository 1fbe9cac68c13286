/*
 * Serves nodes, property slots and texts by moving a pointer through large blocks taken from an
 * owner's storage. The pool poses as a storage record itself, so allocate and release find it
 * again from the record pointer. One counter, live_, covers the creator's reference, the blocks
 * handed out and repeated shared texts; when drop brings it to zero, the table, the large blocks
 * and the pool return to the owner. The creator calls done once, after its last direct use of the
 * pool.
 */
#include "nodepool.h"

#include <cstdint>
#include <cstring>
#include <new>
#include <type_traits>

// allocate, release and of cast between the record's address and the pool's, which works only
// while the two are equal.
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
    // The creator's own reference keeps the pool alive when blocks are released before the creator
    // has finished.
    pool->live_ = 1;
    pool->nextsize_ = firstblock;
    pool->texts_ = nullptr;
    pool->textmask_ = 0;
    pool->textcount_ = 0;
    for (sharedentry& e : pool->recent_) e = sharedentry{nullptr, 0, 0};
    return pool;
}

nodepool* nodepool::of(propertystorage* storage)
{
    // The allocate pointer serves as the type tag: a record with another allocator gives null, as
    // does a null storage.
    return storage && storage->allocate == &nodepool::allocate ? reinterpret_cast<nodepool*>(storage) : nullptr;
}

namespace {

size_t texthash(const char* text, size_t length)
{
    size_t h = 2166136261u;
    const auto* p = reinterpret_cast<const unsigned char*>(text);
    for (size_t i = 0; i < length; ++i) h = (h ^ p[i]) * 16777619u;
    return h;
}

}  // namespace

bool nodepool::growtexts()
{
    // Sizes stay powers of two so that textmask_ can replace a modulo. The old table is released
    // only after its entries have moved, so a failed allocation leaves it usable.
    size_t size = texts_ ? (textmask_ + 1) * 2 : 256;
    auto* fresh = static_cast<sharedentry*>(owner_->allocate(owner_, size * sizeof(sharedentry)));
    if (!fresh) return false;
    for (size_t i = 0; i < size; ++i) fresh[i] = sharedentry{nullptr, 0, 0};
    for (size_t i = 0; texts_ && i <= textmask_; ++i) {
        if (!texts_[i].text) continue;
        size_t at = texts_[i].hash & (size - 1);
        while (fresh[at].text) at = (at + 1) & (size - 1);
        fresh[at] = texts_[i];
    }
    if (texts_) owner_->release(owner_, texts_);
    texts_ = fresh;
    textmask_ = size - 1;
    return true;
}

char* nodepool::sharedtext(const char* text)
{
    return sharedtext(text, std::strlen(text), 0);
}

char* nodepool::sharedtext(const char* text, size_t length, unsigned hint)
{
    sharedentry& recent = recent_[hint % hints];
    // A remembered text stays readable even after its users released it, because single texts are
    // not freed before the pool.
    if (recent.text && recent.length == length && std::memcmp(recent.text, text, length) == 0) {
        ++live_;  // handed out again: released again
        return recent.text;
    }
    // The table stays at most half full, so probing meets an empty slot. With mask and count 0, 2
    // > 1 creates 256 slots; the 129th text gives 258 > 256 and doubles them.
    if ((textcount_ + 1) * 2 > textmask_ + 1 && !growtexts()) return nullptr;
    const size_t hash = texthash(text, length);
    size_t at = hash & textmask_;
    for (; texts_[at].text; at = (at + 1) & textmask_) {
        const sharedentry& e = texts_[at];
        if (e.hash == hash && e.length == length && std::memcmp(e.text, text, length) == 0) {
            ++live_;
            recent = e;
            return e.text;
        }
    }
    auto* copy = static_cast<char*>(allocate(&record, length + 1));
    if (!copy) return nullptr;
    std::memcpy(copy, text, length);
    copy[length] = 0;
    texts_[at] = sharedentry{copy, length, hash};
    ++textcount_;
    recent = texts_[at];
    return copy;
}

void nodepool::done()
{
    drop();
}

void nodepool::drop()
{
    if (--live_ != 0) return;
    // Copied out first, because the last release frees the pool that holds owner_.
    propertystorage* owner = owner_;
    if (texts_) owner->release(owner, texts_);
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
    // With next_ at 13, 16 bytes start at (13 + 7) & ~7 = 16, while a 5-byte text starts at 13.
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
    // The rest of the previous block stays unused from here on. Block sizes run 64, 128, 256, 512
    // KiB, then stay at 1 MiB.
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
