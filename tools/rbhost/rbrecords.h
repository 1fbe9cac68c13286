// The records an extension hands the runtime, as the runtime stand-in reads
// them: written on their own, not taken from the extensions' header, so a
// layout mistake on either side shows as a failing test. Offsets are those
// of the 32-bit delivery; every record starts with what the interface
// version 9 defines and nothing follows what is listed.
#pragma once

#include <windows.h>

#include <cstddef>
#include <cstdint>

// Every runtime value an extension holds is an opaque object of the runtime.
struct rbobjectdata;
typedef rbobjectdata* rbobject;
typedef rbobject rbstring;
typedef rbobject rbfolderitem;
typedef rbobject rbpicture;
typedef rbobject rbgraphics;
typedef rbobject rbarray;
typedef rbobject rbcontrol;

namespace rbhost {

constexpr int32_t interfaceversion = 9;

typedef void*(__cdecl* resolverproc)(const char* name);
typedef void(__cdecl* mainproc)(resolverproc resolver);
typedef void(__cdecl* objectproc)(rbobject);

// group, name, type name, flags, getter, setter, instance offset,
// enumeration texts (a null-terminated list, or none).
struct propertyrecord {
    const char* group;
    const char* name;
    const char* type;
    int32_t flags;
    void* getter;
    void* setter;
    int32_t offset;
    const char* const* choices;
};

// function, setter, declaration, flags; runtimes before 5.9 read the first
// three only.
struct methodrecord {
    void* function;
    void* setter;
    const char* declaration;
    int32_t flags;
};
struct oldmethodrecord {
    void* function;
    void* setter;
    const char* declaration;
};

// The runtime stores the event's id in the record when it registers it.
struct eventrecord {
    const char* declaration;
    intptr_t id;
};

struct constantrecord {
    const char* declaration;  // name = value
};

struct classrecord {
    int32_t version;
    const char* name;
    const char* superclass;
    int32_t datasize;
    int32_t flags;
    objectproc constructor;
    objectproc destructor;
    propertyrecord* properties;
    int32_t propertycount;
    const void* methods;  // methodrecord, or oldmethodrecord before 5.9
    int32_t methodcount;
    eventrecord* events;
    int32_t eventcount;
    constantrecord* constants;
    int32_t constantcount;
};

// creation, destruction, design-view drawing, opening, closing, native window.
struct behaviourrecord {
    objectproc constructor;
    objectproc destructor;
    void(__cdecl* redraw)(rbobject control, rbobject graphics);
    objectproc open;
    objectproc close;
    HWND(__cdecl* nativewindow)(rbobject control);
};

struct controlrecord {
    int32_t version;
    const char* name;
    int32_t datasize;
    int32_t flags;
    int32_t toolbarpicture;
    int32_t toolbardownpicture;
    int32_t width;
    int32_t height;
    propertyrecord* properties;
    int32_t propertycount;
    const void* methods;
    int32_t methodcount;
    eventrecord* events;
    int32_t eventcount;
    behaviourrecord* behaviour;
    constantrecord* constants;
    int32_t constantcount;
};

// A control's bounds: 16-bit top, left, bottom, right.
struct boundsrecord {
    int16_t top;
    int16_t left;
    int16_t bottom;
    int16_t right;
};

#if defined(_WIN32) && !defined(_WIN64)
static_assert(offsetof(propertyrecord, flags) == 12 && offsetof(propertyrecord, offset) == 24 &&
                  offsetof(propertyrecord, choices) == 28 && sizeof(propertyrecord) == 32,
    "property record");
static_assert(offsetof(methodrecord, declaration) == 8 && offsetof(methodrecord, flags) == 12 &&
                  sizeof(methodrecord) == 16 && sizeof(oldmethodrecord) == 12,
    "method records");
static_assert(offsetof(eventrecord, id) == 4 && sizeof(eventrecord) == 8 && sizeof(constantrecord) == 4, "event record");
static_assert(offsetof(classrecord, name) == 4 && offsetof(classrecord, datasize) == 12 &&
                  offsetof(classrecord, flags) == 16 && offsetof(classrecord, constructor) == 20 &&
                  offsetof(classrecord, destructor) == 24 && offsetof(classrecord, properties) == 28 &&
                  offsetof(classrecord, methods) == 36 && offsetof(classrecord, events) == 44 &&
                  offsetof(classrecord, constants) == 52 && sizeof(classrecord) == 60,
    "class record");
static_assert(offsetof(behaviourrecord, redraw) == 8 && offsetof(behaviourrecord, open) == 12 &&
                  offsetof(behaviourrecord, close) == 16 && offsetof(behaviourrecord, nativewindow) == 20 &&
                  sizeof(behaviourrecord) == 24,
    "behaviour record");
static_assert(offsetof(controlrecord, datasize) == 8 && offsetof(controlrecord, flags) == 12 &&
                  offsetof(controlrecord, toolbarpicture) == 16 && offsetof(controlrecord, width) == 24 &&
                  offsetof(controlrecord, properties) == 32 && offsetof(controlrecord, methods) == 40 &&
                  offsetof(controlrecord, events) == 48 && offsetof(controlrecord, behaviour) == 56 &&
                  offsetof(controlrecord, constants) == 60 && sizeof(controlrecord) == 68,
    "control record");
static_assert(sizeof(boundsrecord) == 8 && offsetof(boundsrecord, bottom) == 4, "bounds record");
#endif

// Function addresses as the records carry them, and back.
template <typename Function>
Function as(void* address)
{
    return reinterpret_cast<Function>(reinterpret_cast<void (*)()>(address));
}

template <typename Function>
void* proc(Function f)
{
    return reinterpret_cast<void*>(reinterpret_cast<void (*)()>(f));
}

}  // namespace rbhost
