// Ordered list of named, typed byte values carried by every project node and
// task record.
//
// Who owns the memory. Lists cross module boundaries (a task library changes
// the list of a node or entry that its host created), and the modules need
// not share one C runtime heap. So every list carries, in its `name` field, a
// pointer to the storage record of whoever created it; the record starts with
// the text "properties", so `name` still reads as the list's label. The slot
// array and each item's name, type and data copies are allocated and released
// only through that record's functions, whichever module calls the operation:
// memory always goes back to the heap it came from.
//  - A module that creates a list chooses its record (the default constructor
//    takes the creating module's own C heap) and keeps that record and its
//    functions alive for as long as the list lives.
//  - Nobody constructs a list over another module's list, swaps the `name`
//    pointer, or frees an item's copies or the slot array itself: set, clear,
//    assign and the destructor do it through the record.
//  - A host that needs results after the call copies them into a list of its
//    own (assign) before it unloads the library that filled them.
#pragma once

#include <cstddef>
#include <cstdint>

#ifndef _WIN32
#define __cdecl
#endif

struct propertystorage {
    // "properties" and its terminator: the label every list shows in `name`.
    char label[12];
    // Returns a block of at least `bytes` bytes aligned for any record, or
    // null when there is no memory.
    void*(__cdecl* allocate)(propertystorage* self, size_t bytes);
    // Returns a block that `allocate` of the same record gave out (never null).
    void(__cdecl* release)(propertystorage* self, void* block);

    // The C heap of the module this is compiled into.
    static propertystorage* standard();
};

struct propertyitem {
    char* name;       // owned, zero-terminated
    char* type;       // owned, zero-terminated
    char* data;       // owned, length bytes plus one extra zero byte
    uint32_t length;  // value bytes, not counting the extra zero
};

struct propertylist {
    uint32_t count;
    uint32_t capacity;
    propertyitem* items;  // null until the first item is stored
    const char* name;     // the label "properties": the first bytes of the storage record

    static constexpr uint32_t initialcapacity = 32;
    static constexpr uint32_t growth = 1024;

    propertylist();
    explicit propertylist(propertystorage* storage);
    ~propertylist();
    propertylist(const propertylist&) = delete;
    propertylist& operator=(const propertylist&) = delete;

    propertystorage* storage() const;

    int find(const char* key) const;
    const char* get(const char* key, const char* fallback) const;
    const propertyitem* item(const char* key) const;

    // The setters answer false, changing nothing, when a copy cannot be
    // allocated (or the key is null); callers that must not go on without
    // the value check it.
    bool set(const char* key, const char* typname, const void* bytes, uint32_t len);
    // As set, but takes ownership of data: len bytes plus a zero byte, from
    // this list's storage().
    bool adopt(const char* key, const char* typname, char* data, uint32_t len);
    bool settext(const char* key, const char* typname, const char* text);
    bool setstring(const char* key, const char* text);

    bool getboolean(const char* key, bool fallback) const;
    bool setboolean(const char* key, unsigned char flag);
    int32_t getinteger(const char* key) const;
    // Stored as 0xRRGGBB decimal text; returned as a Windows colour 0x00BBGGRR.
    uint32_t getcolor(const char* key, uint32_t fallback) const;
    bool setcolor(const char* key, uint32_t rrggbb);

    // Removes the item of that name, keeping the order of the others; false when there is none.
    bool remove(const char* key);

    bool reserve(uint32_t newcount);
    // A copy of other's items in place of this list's; false when there is
    // no memory, and the list is then as it was.
    bool assign(const propertylist& other);
    // Exchanges the items of two lists of one storage (a list built aside
    // takes the place of another); false, changing nothing, for lists of
    // different storages.
    bool swap(propertylist& other)
    {
        if (other.name != name) return false;  // the label is the first bytes of the storage record
        const uint32_t c = count, k = capacity;
        propertyitem* at = items;
        count = other.count, capacity = other.capacity, items = other.items;
        other.count = c, other.capacity = k, other.items = at;
        return true;
    }
    void clear();

    // For the stream reader: makes sure `expected` more items
    // fit without growing; an empty list gets exactly that many slots (a list
    // filled from a file knows its size). False when there is no memory.
    bool presize(uint32_t expected);
    // Stores an item at `index`, replacing its type and data
    // (keycopy is then released), or, with index -1, appends it into a slot
    // that presize made. Every copy comes from this list's storage().
    void put(int index, char* keycopy, char* typecopy, char* data, uint32_t len);

private:
    void releaseitems();
    void releaseitem(propertyitem& it);
};

#if defined(_WIN32) && !defined(_WIN64)
static_assert(sizeof(propertyitem) == 16, "propertyitem is four 32-bit fields");
static_assert(sizeof(propertylist) == 16, "propertylist is four 32-bit fields");
static_assert(offsetof(propertylist, count) == 0 && offsetof(propertylist, capacity) == 4 &&
                  offsetof(propertylist, items) == 8 && offsetof(propertylist, name) == 12,
              "propertylist layout");
static_assert(offsetof(propertystorage, label) == 0 && offsetof(propertystorage, allocate) == 12 &&
                  offsetof(propertystorage, release) == 16 && sizeof(propertystorage) == 20,
              "propertystorage layout");
#endif

// Converts a 0xRRGGBB number to the Windows colour value 0x00BBGGRR.
uint32_t rgbtocolorref(uint32_t rrggbb);
// Decimal value of a text: leading white space, one sign, digits up to the first non-digit.
int32_t parseinteger(const char* text);
