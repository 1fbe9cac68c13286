// Out of memory on demand, for the allocation sweeps: while an
// allocationfault lives, the C heap calls (malloc, calloc, realloc) of the
// given modules and the property storage it hands out are counted, and the
// Nth of them fails as a full heap would (null, nothing freed). Only calls
// made on the thread that armed it count: a helper thread of the test (the
// dialog driver, a watcher) is never refused. The delivered files carry no
// part of this: it patches their import tables from the outside.
#pragma once

#include <windows.h>

#include <memory>
#include <vector>

#include "importpatch.h"
#include "propertylist.h"

class allocationfault {
public:
    // Counts without failing until arm().
    explicit allocationfault(const std::vector<HMODULE>& modules);
    ~allocationfault();
    allocationfault(const allocationfault&) = delete;
    allocationfault& operator=(const allocationfault&) = delete;

    // From now on, on this thread, the allocation numbered `failat` (1 for the
    // next one) fails; 0 fails none. The count starts again at 0.
    void arm(unsigned failat);
    // Stops failing and counting; what was counted stays readable.
    void disarm();
    // Allocations asked for since arm().
    unsigned count() const;
    // True once the allocation numbered failat was asked for (and refused).
    bool failed() const;
    // True when every module imports the three functions (else the sweep
    // would pass for want of faults).
    bool patched() const { return patched_; }

    // A storage record whose blocks are counted and refused with the modules'
    // own (for the nodes a test hands to a task).
    static propertystorage* storage();

private:
    std::vector<std::unique_ptr<importpatch>> patches_;
    bool patched_ = true;
};
