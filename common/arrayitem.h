// Growable array of pointers (children of a node, the uninstaller's tables).
// It never owns its elements. add treats a failed allocation as the end of
// the program (exception value 0, which ends it at once); tryadd reports it.
// The slot array of `capacity` slots is allocated on the first add: most
// nodes of a project are leaves and never hold a child.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <cstring>

template <typename T>
class arrayitem {
public:
    enum exception { outofmemory = 0 };

    static constexpr uint32_t initialcapacity = 128;

    T* items;
    uint32_t count;
    uint32_t capacity;

    arrayitem() : items(nullptr), count(0), capacity(initialcapacity) {}
    ~arrayitem() { std::free(items); }
    arrayitem(const arrayitem&) = delete;
    arrayitem& operator=(const arrayitem&) = delete;

    void add(T value)
    {
        if (!tryadd(value)) outofmemoryend();
    }

    // As add, but reports a failed allocation with false (nothing changes).
    bool tryadd(T value)
    {
        if (!items) {
            items = static_cast<T*>(std::malloc(sizeof(T) * capacity));
            if (!items) return false;
        }
        if (count + 1 > capacity) {
            T* grown = static_cast<T*>(std::realloc(items, sizeof(T) * capacity * 2u));
            if (!grown) return false;
            items = grown;
            capacity *= 2;
        }
        items[count++] = value;
        return true;
    }

    // Running out of memory in add: nothing is thrown, the program ends.
    [[noreturn]] static void outofmemoryend() { std::abort(); }

    T operator[](uint32_t i) const { return items[i]; }

    // Back to an empty table with the initial capacity.
    void reset()
    {
        std::free(items);
        items = nullptr;
        count = 0;
        capacity = initialcapacity;
    }
};
