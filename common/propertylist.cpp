#include "propertylist.h"

#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

namespace {

const char listlabel[] = "properties";

char* copybytes(const void* bytes, uint32_t len)
{
    char* p = static_cast<char*>(std::malloc(static_cast<size_t>(len) + 1));
    if (!p) throw std::bad_alloc();
    if (len) std::memcpy(p, bytes, len);
    p[len] = 0;
    return p;
}

char* copytext(const char* text)
{
    return copybytes(text ? text : "", text ? static_cast<uint32_t>(std::strlen(text)) : 0);
}

propertyitem* allocslots(uint32_t n)
{
    auto* p = static_cast<propertyitem*>(std::malloc(sizeof(propertyitem) * n));
    if (!p) throw std::bad_alloc();
    return p;
}

void freeitem(propertyitem& it)
{
    std::free(it.name);
    std::free(it.type);
    std::free(it.data);
    it = propertyitem{};
}

}  // namespace

uint32_t rgbtocolorref(uint32_t v)
{
    return ((v >> 16) & 0xFFu) | (v & 0xFF00u) | ((v & 0xFFu) << 16);
}

int32_t parseinteger(const char* s)
{
    if (!s) return 0;
    while (*s == ' ' || (*s >= '\t' && *s <= '\r')) ++s;
    bool negative = false;
    if (*s == '+' || *s == '-') negative = (*s++ == '-');
    uint32_t v = 0;  // unsigned arithmetic wraps instead of overflowing
    while (*s >= '0' && *s <= '9') v = v * 10u + static_cast<uint32_t>(*s++ - '0');
    return static_cast<int32_t>(negative ? 0u - v : v);
}

propertylist::propertylist()
    : count(0), capacity(initialcapacity), items(allocslots(initialcapacity)), name(listlabel)
{
}

propertylist::~propertylist()
{
    releaseitems();
    std::free(items);
}

void propertylist::releaseitems()
{
    for (uint32_t i = 0; i < count; ++i) freeitem(items[i]);
    count = 0;
}

int propertylist::find(const char* key) const
{
    if (!key) return -1;
    for (uint32_t i = 0; i < count; ++i)
        if (items[i].name && std::strcmp(items[i].name, key) == 0) return static_cast<int>(i);
    return -1;
}

const propertyitem* propertylist::item(const char* key) const
{
    int i = find(key);
    return i < 0 ? nullptr : &items[i];
}

const char* propertylist::get(const char* key, const char* fallback) const
{
    const propertyitem* it = item(key);
    return it ? it->data : fallback;
}

void propertylist::set(const char* key, const char* typname, const void* bytes, uint32_t len)
{
    if (!key) return;
    if (!bytes) len = 0;
    adopt(key, typname, copybytes(bytes, len), len);
}

void propertylist::adopt(const char* key, const char* typname, char* data, uint32_t len)
{
    if (!key) {
        std::free(data);
        return;
    }
    int i = find(key);
    if (i >= 0) {
        char* t = nullptr;
        try {
            t = copytext(typname);
        } catch (...) {
            std::free(data);
            throw;
        }
        std::free(items[i].type);
        std::free(items[i].data);
        items[i].type = t;
        items[i].data = data;
        items[i].length = len;
        return;
    }
    // The item is counted only once all its copies exist.
    propertyitem fresh{};
    fresh.data = data;
    fresh.length = len;
    try {
        fresh.name = copytext(key);
        fresh.type = copytext(typname);
        reserve(count + 1);
    } catch (...) {
        freeitem(fresh);
        throw;
    }
    items[count - 1] = fresh;
}

void propertylist::settext(const char* key, const char* typname, const char* text)
{
    if (!text) text = "";
    set(key, typname, text, static_cast<uint32_t>(std::strlen(text)));
}

void propertylist::setstring(const char* key, const char* text)
{
    settext(key, "STRING", text);
}

bool propertylist::getboolean(const char* key, bool fallback) const
{
    const propertyitem* it = item(key);
    if (!it) return fallback;
    return std::strcmp(it->data, "True") == 0;
}

void propertylist::setboolean(const char* key, unsigned char flag)
{
    settext(key, "BOOLEAN", flag == 1 ? "True" : "False");
}

int32_t propertylist::getinteger(const char* key) const
{
    const propertyitem* it = item(key);
    return it ? parseinteger(it->data) : 0;
}

uint32_t propertylist::getcolor(const char* key, uint32_t fallback) const
{
    const propertyitem* it = item(key);
    if (!it) return fallback;
    return rgbtocolorref(static_cast<uint32_t>(parseinteger(it->data)));
}

void propertylist::setcolor(const char* key, uint32_t rrggbb)
{
    // to_chars rather than snprintf: the C++ snprintf of MinGW brings its own
    // printf engine (about 20 KB) into every library that uses this list.
    char text[16];
    *std::to_chars(text, text + sizeof text - 1, rrggbb).ptr = '\0';
    settext(key, "COLOR", text);
}

void propertylist::reserve(uint32_t newcount)
{
    if (capacity < newcount) {
        uint32_t grown = capacity;
        while (grown < newcount) grown += growth;
        propertyitem* fresh = allocslots(grown);
        if (count) std::memcpy(fresh, items, sizeof(propertyitem) * count);
        std::free(items);
        items = fresh;
        capacity = grown;
    }
    count = newcount;
}

void propertylist::assign(const propertylist& other)
{
    if (&other == this) return;
    clear();
    if (other.count == 0) return;
    // Each copy is counted only once it exists, so a failed copy leaves no half item.
    for (uint32_t i = 0; i < other.count; ++i) {
        const propertyitem& src = other.items[i];
        set(src.name, src.type, src.data, src.length);
    }
}

void propertylist::clear()
{
    releaseitems();
    propertyitem* fresh = allocslots(capacity);
    std::free(items);
    items = fresh;
}
