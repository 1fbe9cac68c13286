// What the file walk leaves in place although the manifest records it: a
// path that passes through a link inside the product, and a file other
// products still use by Windows' shared-DLL count.
#pragma once

#include <cstdint>

struct folderitem;

// Whether the recorded path of a file or folder node passes through a
// reparse point (a junction, a symbolic link, a mount point) at or below the
// outermost recorded folder above it. What lies behind such a link is not
// the product's. The node's own last component is not looked at: a file or
// folder that is itself a link is removed as the link it is.
bool throughlink(const folderitem* node, const char* path);

// The count HKLM\Software\Microsoft\Windows\CurrentVersion\SharedDLLs holds
// for path, the highest of the 32-bit and 64-bit registry views; 0 when
// neither names it.
uint32_t sharedcount(const char* path);
