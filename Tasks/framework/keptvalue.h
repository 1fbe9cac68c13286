// A registry value a task keeps in its node's properties to put it back at
// uninstall: the value's bytes as read, under one name, and its registry type
// as decimal text under another. Needs no Windows: the fuzz tests read back
// what hostile manifests hold through these same functions.
#pragma once

#include <cstdint>

#include "propertylist.h"

struct keptvalue {
    bool typed = false;  // false: no type beside the bytes (an older install's text)
    uint32_t type = 0;   // the registry type, when typed
    const char* bytes = "";
    uint32_t size = 0;
};

// Stores the type, then the bytes. False when either cannot be stored: the
// bytes are then as they were, and no type is left beside them.
bool keepvalue(propertylist& properties, const char* dataname, const char* typename_, uint32_t type,
               const void* bytes, uint32_t size);

// The kept value; false when there are no bytes under dataname. A type text
// that is not plain decimal digits of a 32-bit number leaves it untyped.
bool readkept(const propertylist& properties, const char* dataname, const char* typename_, keptvalue& value);

// Removes both properties.
void forgetkept(propertylist& properties, const char* dataname, const char* typename_);

// The value a typed record or an older text gives back: an untyped one is a
// text (REG_SZ, type 1) of its bytes up to the first zero, and that zero.
keptvalue restoredform(const keptvalue& value);

// A registry type as stored: plain decimal digits of a 32-bit number. False
// for anything else (a sign, a blank, no digits, too large).
bool parsetype(const char* text, uint32_t& type);

// True when the value read now has exactly the kept type and bytes.
bool samebytes(uint32_t type, const void* bytes, uint32_t size, uint32_t keptype, const void* kept, uint32_t keptsize);
