// The five exports of a task library (bound by name and by ordinal 1 to 5)
// and the guard that keeps them thin.
#pragma once

#include "taskapi.h"

extern "C" {
unsigned char __cdecl Add(taskentry* entry);
unsigned char __cdecl Edit(taskentry* entry);
unsigned char __cdecl Init(taskentry* entry);
unsigned char __cdecl Install(folderitem* node, const char* target, installcontext* context);
unsigned char __cdecl Uninstall(folderitem* node, installcontext* context);
}

// Runs a task's work for an export: 1 when it answered true, 0 when it
// answered false or failed. The libraries are built without exceptions:
// every failure, running out of memory included, comes back as false.
template <typename Work>
unsigned char exportresult(Work&& work) noexcept
{
    return work() ? 1 : 0;
}
