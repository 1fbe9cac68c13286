#include "propertylist.h"

#include <cstdlib>
#include <cstring>

namespace {

void* __cdecl heapallocate(propertystorage*, size_t bytes)
{
    return std::malloc(bytes ? bytes : 1);
}

void __cdecl heaprelease(propertystorage*, void* block)
{
    std::free(block);
}

propertystorage heapstorage = {"properties", heapallocate, heaprelease};

// Null when there is no memory.
char* copybytes(propertystorage* s, const void* bytes, uint32_t len)
{
    char* p = static_cast<char*>(s->allocate(s, static_cast<size_t>(len) + 1));
    if (!p) return nullptr;
    if (len) std::memcpy(p, bytes, len);
    p[len] = 0;
    return p;
}

char* copytext(propertystorage* s, const char* text)
{
    return copybytes(s, text ? text : "", text ? static_cast<uint32_t>(std::strlen(text)) : 0);
}

void releaseblock(propertystorage* s, void* block)
{
    if (block) s->release(s, block);
}

// The first item beyond `capacity` grows the slot array in steps of `growth`.
uint32_t grownfor(uint32_t capacity, uint32_t wanted)
{
    uint64_t grown = capacity;
    while (grown < wanted) grown += propertylist::growth;
    return grown > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(grown);
}

}  // namespace

propertystorage* propertystorage::standard()
{
    return &heapstorage;
}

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

propertylist::propertylist() : propertylist(propertystorage::standard()) {}

// The slot array is allocated when the first item is stored: most nodes of a
// project carry few properties or none.
propertylist::propertylist(propertystorage* storage)
    : count(0), capacity(initialcapacity), items(nullptr),
      name(storage ? storage->label : propertystorage::standard()->label)
{
}

propertylist::~propertylist()
{
    releaseitems();
    releaseblock(storage(), items);
}

propertystorage* propertylist::storage() const
{
    // name points at the label, the first member of the record. A list that
    // a host zeroed has none: it gets this module's heap, as it always did.
    if (!name) return propertystorage::standard();
    return reinterpret_cast<propertystorage*>(const_cast<char*>(name));
}

void propertylist::releaseitem(propertyitem& it)
{
    propertystorage* s = storage();
    releaseblock(s, it.name);
    releaseblock(s, it.type);
    releaseblock(s, it.data);
    it = propertyitem{};
}

void propertylist::releaseitems()
{
    for (uint32_t i = 0; i < count; ++i) releaseitem(items[i]);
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

bool propertylist::set(const char* key, const char* typname, const void* bytes, uint32_t len)
{
    if (!key) return false;
    if (!bytes) len = 0;
    char* data = copybytes(storage(), bytes, len);
    return data && adopt(key, typname, data, len);
}

bool propertylist::adopt(const char* key, const char* typname, char* data, uint32_t len)
{
    propertystorage* s = storage();
    if (!key || !data) {
        releaseblock(s, data);
        return false;
    }
    int i = find(key);
    if (i >= 0) {
        char* t = copytext(s, typname);
        if (!t) {
            releaseblock(s, data);
            return false;
        }
        put(i, nullptr, t, data, len);
        return true;
    }
    // The item is counted only once all its copies exist.
    propertyitem fresh{};
    fresh.data = data;
    fresh.length = len;
    fresh.name = copytext(s, key);
    fresh.type = copytext(s, typname);
    if (!fresh.name || !fresh.type || !reserve(count + 1)) {
        releaseitem(fresh);
        return false;
    }
    items[count - 1] = fresh;
    return true;
}

void propertylist::put(int index, char* keycopy, char* typecopy, char* data, uint32_t len)
{
    propertystorage* s = storage();
    if (index >= 0) {
        propertyitem& it = items[index];
        releaseblock(s, keycopy);
        releaseblock(s, it.type);
        releaseblock(s, it.data);
        it.type = typecopy;
        it.data = data;
        it.length = len;
        return;
    }
    items[count++] = propertyitem{keycopy, typecopy, data, len};
}

bool propertylist::presize(uint32_t expected)
{
    if (expected == 0) return true;
    uint64_t wanted = static_cast<uint64_t>(count) + expected;
    if (wanted > UINT32_MAX) return false;
    uint32_t slots;
    if (!items && count == 0) slots = expected;
    else if (wanted > capacity) slots = grownfor(capacity, static_cast<uint32_t>(wanted));
    else if (items) return true;
    else slots = capacity;
    propertystorage* s = storage();
    auto* fresh = static_cast<propertyitem*>(s->allocate(s, sizeof(propertyitem) * slots));
    if (!fresh) return false;
    if (count) std::memcpy(fresh, items, sizeof(propertyitem) * count);
    releaseblock(s, items);
    items = fresh;
    capacity = slots;
    return true;
}

bool propertylist::settext(const char* key, const char* typname, const char* text)
{
    if (!text) text = "";
    return set(key, typname, text, static_cast<uint32_t>(std::strlen(text)));
}

bool propertylist::setstring(const char* key, const char* text)
{
    return settext(key, "STRING", text);
}

bool propertylist::getboolean(const char* key, bool fallback) const
{
    const propertyitem* it = item(key);
    if (!it) return fallback;
    // The whole value: "True" followed by a zero byte and more is not true.
    return it->length == 4 && std::memcmp(it->data, "True", 4) == 0;
}

bool propertylist::setboolean(const char* key, unsigned char flag)
{
    return settext(key, "BOOLEAN", flag == 1 ? "True" : "False");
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

bool propertylist::setcolor(const char* key, uint32_t rrggbb)
{
    // Written out: snprintf brings MinGW's printf engine (about 20 KB) and
    // to_chars a 200-byte digit table into every library that uses this list.
    char text[16];
    char* digit = text + sizeof text;
    *--digit = '\0';
    do {
        *--digit = static_cast<char>('0' + rrggbb % 10);
        rrggbb /= 10;
    } while (rrggbb);
    return settext(key, "COLOR", digit);
}

bool propertylist::reserve(uint32_t newcount)
{
    if (capacity < newcount || (!items && newcount > 0)) {
        uint32_t grown = grownfor(capacity, newcount);
        propertystorage* s = storage();
        auto* fresh = static_cast<propertyitem*>(s->allocate(s, sizeof(propertyitem) * grown));
        if (!fresh) return false;
        if (count) std::memcpy(fresh, items, sizeof(propertyitem) * count);
        releaseblock(s, items);
        items = fresh;
        capacity = grown;
    }
    count = newcount;
    return true;
}

bool propertylist::assign(const propertylist& other)
{
    if (&other == this) return true;
    // Built aside and swapped in once whole: a copy that cannot be made
    // leaves the list as it was, never half of it.
    propertylist copy(storage());
    for (uint32_t i = 0; i < other.count; ++i) {
        const propertyitem& src = other.items[i];
        if (!copy.set(src.name, src.type, src.data, src.length)) return false;
    }
    return swap(copy);
}


bool propertylist::remove(const char* key)
{
    const int i = find(key);
    if (i < 0) return false;
    releaseitem(items[i]);
    for (uint32_t j = static_cast<uint32_t>(i) + 1; j < count; ++j) items[j - 1] = items[j];
    --count;
    return true;
}

void propertylist::clear()
{
    releaseitems();
    // A fresh slot array of the same capacity comes with the next item.
    releaseblock(storage(), items);
    items = nullptr;
}
