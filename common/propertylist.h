// Ordered list of named, typed byte values carried by every project node and
// task record. Storage comes from the C heap (malloc/free) so that a list
// filled by one module can be grown or cleared by another one in the same
// process: all modules share the system C runtime's heap.
#pragma once

#include <cstddef>
#include <cstdint>

struct propertyitem {
    char* name;       // owned, zero-terminated
    char* type;       // owned, zero-terminated
    char* data;       // owned, length bytes plus one extra zero byte
    uint32_t length;  // value bytes, not counting the extra zero
};

struct propertylist {
    uint32_t count;
    uint32_t capacity;
    propertyitem* items;
    const char* name;  // always the label "properties"

    static constexpr uint32_t initialcapacity = 32;
    static constexpr uint32_t growth = 1024;

    propertylist();
    ~propertylist();
    propertylist(const propertylist&) = delete;
    propertylist& operator=(const propertylist&) = delete;

    int find(const char* key) const;
    const char* get(const char* key, const char* fallback) const;
    const propertyitem* item(const char* key) const;

    void set(const char* key, const char* typname, const void* bytes, uint32_t len);
    // As set, but takes ownership of data: len bytes plus a zero byte, from malloc.
    void adopt(const char* key, const char* typname, char* data, uint32_t len);
    void settext(const char* key, const char* typname, const char* text);
    void setstring(const char* key, const char* text);

    bool getboolean(const char* key, bool fallback) const;
    void setboolean(const char* key, unsigned char flag);
    int32_t getinteger(const char* key) const;
    // Stored as 0xRRGGBB decimal text; returned as a Windows colour 0x00BBGGRR.
    uint32_t getcolor(const char* key, uint32_t fallback) const;
    void setcolor(const char* key, uint32_t rrggbb);

    // Removes the item of that name, keeping the order of the others; false when there is none.
    bool remove(const char* key);

    void reserve(uint32_t newcount);
    void assign(const propertylist& other);
    void clear();

private:
    void releaseitems();
};

// Converts a 0xRRGGBB number to the Windows colour value 0x00BBGGRR.
uint32_t rgbtocolorref(uint32_t rrggbb);
// Decimal value of a text: leading white space, one sign, digits up to the first non-digit.
int32_t parseinteger(const char* text);
