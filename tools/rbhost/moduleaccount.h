// What one loaded module holds of the process's resources: the heap blocks
// it allocates through the C runtime and the GDI objects and icons it
// makes, each counted through the module's own import table. Under Wine the
// process-wide counters (private bytes, GUI resources) read 0, so a leak
// shows only when the module's own calls are counted.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>
#include <vector>

namespace rbhost {

// Routes the module's imports of the allocation and release functions
// through counting ones. One module at a time; false when it has no import
// table.
bool watchmodule(HMODULE module);

// A point to count from: what the module holds afterwards, made since the
// latest mark, is what heldsincemark reports.
uint64_t accountmark();
struct holding {
    size_t blocks = 0;  // heap blocks still allocated
    size_t bytes = 0;
    std::vector<std::string> handles;  // "font", "icon", ... still alive
    bool empty() const { return blocks == 0 && handles.empty(); }
    std::string describe() const;
};
holding heldsince(uint64_t mark);
// The largest single heap block the module asked for since mark, freed or
// not: how much it held at once of a file it was meant to read in pieces.
size_t largestsince(uint64_t mark);

}  // namespace rbhost
