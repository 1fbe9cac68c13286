// Records and exports shared by every task library, the uninstaller and the
// setup runtime. installcontext's layout is fixed by the setup runtime.
#pragma once

#include <cstddef>
#include <cstdint>

#include "folderitem.h"
#include "propertylist.h"
#include "vocabulary.h"

#ifdef _WIN32
#include <windows.h>
#else
// Portable builds (tests, tools) see window and icon handles as opaque pointers.
typedef void* HWND;
typedef void* HICON;
typedef void* HBITMAP;
#define __cdecl
#endif

// Raised on the authoring side: 0 = choose an item (text is a filter list,
// answer the item's id), 1 = caption of the item whose id is the text.
typedef const char*(__cdecl* itemchooserproc)(void* context, int32_t request, const char* text);

enum : int32_t { chooser_pickitem = 0, chooser_caption = 1 };

struct taskentry {
    const char* Name;
    const char* Type;
    unsigned char List;
    int32_t Process;
    HICON Icon;
    propertylist properties;
    int32_t Version;
    unsigned char Directory;
    char** variables;
    uint32_t variablecount;
    itemchooserproc chooser;
    void* choosercontext;
};

#if defined(_WIN32) && !defined(_WIN64)
// The authoring side fills this record: its layout is fixed field by field.
static_assert(offsetof(taskentry, Name) == 0, "taskentry layout");
static_assert(offsetof(taskentry, Type) == 4, "taskentry layout");
static_assert(offsetof(taskentry, List) == 8, "taskentry layout");
static_assert(offsetof(taskentry, Process) == 12, "taskentry layout");
static_assert(offsetof(taskentry, Icon) == 16, "taskentry layout");
static_assert(offsetof(taskentry, properties) == 20, "taskentry layout");
static_assert(offsetof(taskentry, Version) == 36, "taskentry layout");
static_assert(offsetof(taskentry, Directory) == 40, "taskentry layout");
static_assert(offsetof(taskentry, variables) == 44, "taskentry layout");
static_assert(offsetof(taskentry, variablecount) == 48, "taskentry layout");
static_assert(offsetof(taskentry, chooser) == 52, "taskentry layout");
static_assert(offsetof(taskentry, choosercontext) == 56, "taskentry layout");
static_assert(sizeof(taskentry) == 60, "taskentry is 60 bytes");
#endif

struct installcontext {
    char* destination;          // out: folder text of 1024 bytes, allocated by the task
    folderitem* messagetable;   // English text -> text to show
    void* setuprecord;          // the setup runtime's own record
    propertylist variables;     // install-time variables
    HWND statuswindow;
    HWND progresswindow;
    HWND pagewindow;
    HBITMAP picture;            // out: a picture task's bitmap, owned by the caller
    uint32_t reserved1;
    uint32_t reserved2;

    installcontext()
        : destination(nullptr), messagetable(nullptr), setuprecord(nullptr), statuswindow(nullptr),
          progresswindow(nullptr), pagewindow(nullptr), picture(nullptr), reserved1(0), reserved2(0)
    {
    }
};

#if defined(_WIN32) && !defined(_WIN64)
static_assert(sizeof(propertylist) == 16, "propertylist is four 32-bit fields");
static_assert(offsetof(installcontext, destination) == 0, "installcontext layout");
static_assert(offsetof(installcontext, messagetable) == 4, "installcontext layout");
static_assert(offsetof(installcontext, setuprecord) == 8, "installcontext layout");
static_assert(offsetof(installcontext, variables) == 12, "installcontext layout");
static_assert(offsetof(installcontext, statuswindow) == 28, "installcontext layout");
static_assert(offsetof(installcontext, progresswindow) == 32, "installcontext layout");
static_assert(offsetof(installcontext, pagewindow) == 36, "installcontext layout");
static_assert(offsetof(installcontext, picture) == 40, "installcontext layout");
static_assert(offsetof(installcontext, reserved1) == 44, "installcontext layout");
static_assert(offsetof(installcontext, reserved2) == 48, "installcontext layout");
static_assert(sizeof(installcontext) == 52, "installcontext is 52 bytes");
#endif

// Export signatures, bound by name ("Install", "Uninstall", ...) and ordinal.
typedef unsigned char(__cdecl* taskentryproc)(taskentry* entry);
typedef unsigned char(__cdecl* installproc)(folderitem* node, const char* target, installcontext* context);
typedef unsigned char(__cdecl* uninstallproc)(folderitem* node, installcontext* context);

// Setup record offsets read by tasks.
namespace setuprecord {
constexpr size_t packagepath1 = 4148;
constexpr size_t packagepath2 = 4668;
constexpr size_t tempfolder = 4928;
constexpr size_t packageselector = 5188;
constexpr size_t compressionmodule = 5192;
constexpr size_t size = 5196;
}  // namespace setuprecord

#ifdef _WIN32
// The part of the setup runtime's record that tasks read. The fields before
// and between them belong to the runtime.
struct setuprecordfields {
    char runtime1[setuprecord::packagepath1];
    char packagepath1[setuprecord::packagepath2 - setuprecord::packagepath1];  // used when the selector is non-zero
    char packagepath2[setuprecord::tempfolder - setuprecord::packagepath2];    // used when the selector is zero
    char tempfolder[setuprecord::packageselector - setuprecord::tempfolder];
    unsigned char packageselector;
    HMODULE compressionmodule;  // "uncompress" and "crc32" are bound from it by name
};
static_assert(offsetof(setuprecordfields, packagepath1) == setuprecord::packagepath1, "setup record layout");
static_assert(offsetof(setuprecordfields, packagepath2) == setuprecord::packagepath2, "setup record layout");
static_assert(offsetof(setuprecordfields, tempfolder) == setuprecord::tempfolder, "setup record layout");
static_assert(offsetof(setuprecordfields, packageselector) == setuprecord::packageselector, "setup record layout");
static_assert(offsetof(setuprecordfields, compressionmodule) == setuprecord::compressionmodule, "setup record layout");
#ifndef _WIN64
static_assert(sizeof(setuprecordfields) == setuprecord::size, "setup record layout");
#endif
#endif
