#include "keptvalue.h"

#include <cstring>

namespace {

constexpr uint32_t textvalue = 1;  // REG_SZ

}  // namespace

bool parsetype(const char* text, uint32_t& type)
{
    if (!text || !*text) return false;
    uint64_t value = 0;
    for (const char* p = text; *p; ++p) {
        if (*p < '0' || *p > '9') return false;
        value = value * 10 + static_cast<uint64_t>(*p - '0');
        if (value > UINT32_MAX) return false;
    }
    type = static_cast<uint32_t>(value);
    return true;
}

bool keepvalue(propertylist& properties, const char* dataname, const char* typename_, uint32_t type,
               const void* bytes, uint32_t size)
{
    char text[16];
    char* p = text + sizeof text;
    *--p = 0;
    uint32_t rest = type;
    do {
        *--p = static_cast<char>('0' + rest % 10);
        rest /= 10;
    } while (rest);
    // Bytes without their type would read back as a text: the type goes first.
    if (!properties.setstring(typename_, p)) {
        properties.remove(typename_);
        return false;
    }
    if (properties.set(dataname, "STRING", bytes, size)) return true;
    properties.remove(typename_);
    return false;
}

bool readkept(const propertylist& properties, const char* dataname, const char* typename_, keptvalue& value)
{
    const propertyitem* data = properties.item(dataname);
    if (!data) return false;
    value = keptvalue();
    value.bytes = data->data ? data->data : "";
    value.size = data->data ? data->length : 0;
    const propertyitem* type = properties.item(typename_);
    value.typed = type && type->data && parsetype(type->data, value.type);
    return true;
}

void forgetkept(propertylist& properties, const char* dataname, const char* typename_)
{
    properties.remove(dataname);
    properties.remove(typename_);
}

keptvalue restoredform(const keptvalue& value)
{
    if (value.typed) return value;
    keptvalue text = value;
    text.typed = true;
    text.type = textvalue;
    // The stored copy always has a zero after its bytes.
    const void* zero = std::memchr(value.bytes, 0, value.size);
    text.size = zero ? static_cast<uint32_t>(static_cast<const char*>(zero) - value.bytes) + 1 : value.size + 1;
    return text;
}

bool samebytes(uint32_t type, const void* bytes, uint32_t size, uint32_t keptype, const void* kept, uint32_t keptsize)
{
    return type == keptype && size == keptsize && (size == 0 || std::memcmp(bytes, kept, size) == 0);
}
