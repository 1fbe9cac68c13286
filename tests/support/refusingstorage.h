// Property storage that refuses one allocation: a project tree built on it
// gives a task's property setters no memory at the Nth allocation after the
// storage is armed, and all others as usual. What a task does when it
// cannot record what it did is then seen on the real built library.
#pragma once

#include <cstdlib>

#include "propertylist.h"

struct refusingstorage : propertystorage {
    long countdown = -1;  // allocations that still succeed before the refused one; -1: none refused
    bool refused = false;  // the refusal happened

    refusingstorage() : propertystorage{"properties", allocatewith, releasewith} {}
    void arm(long succeeding)
    {
        countdown = succeeding;
        refused = false;
    }

private:
    static void* __cdecl allocatewith(propertystorage* self, size_t bytes)
    {
        auto* me = static_cast<refusingstorage*>(self);
        if (me->countdown == 0) {
            me->countdown = -1;
            me->refused = true;
            return nullptr;
        }
        if (me->countdown > 0) --me->countdown;
        return std::malloc(bytes ? bytes : 1);
    }
    static void __cdecl releasewith(propertystorage*, void* block) { std::free(block); }
};
