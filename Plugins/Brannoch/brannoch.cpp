// The file type registration class: its properties are plain fields, its
// two methods write and undo the file type under HKEY_CLASSES_ROOT.
#include <cstddef>

#include "association.h"
#include "rbplugin.h"

namespace {

struct brannochdata {
    rbfolderitem ExecutableFile;
    rbstring Description;
    rbstring Extension;
    rbstring FileType;
    rbfolderitem IconFile;
    int32_t IconIndex;
};

void __cdecl destroy(rbobject self)
{
    brannochdata* d = rb::data<brannochdata>(self);
    if (!d) return;
    rb::unlockstring(d->Description);
    rb::unlockstring(d->Extension);
    rb::unlockstring(d->FileType);
    d->Description = d->Extension = d->FileType = nullptr;
}

// False when a field the entries need is missing.
bool read(rbobject self, association& a)
{
    const brannochdata* d = rb::data<brannochdata>(self);
    if (!d || !d->IconFile || !d->ExecutableFile) return false;
    a.description = rb::cstring(d->Description);
    a.extension = rb::cstring(d->Extension);
    a.filetype = rb::cstring(d->FileType);
    if (a.description.empty() || a.extension.empty() || a.filetype.empty()) return false;
    a.executable = rb::fullpath(d->ExecutableFile);
    a.icon = rb::fullpath(d->IconFile);
    a.iconindex = d->IconIndex;
    return true;
}

unsigned char __cdecl create(rbobject self)
{
    association a;
    return read(self, a) && createassociation(a) ? 1 : 0;
}

unsigned char __cdecl remove(rbobject self)
{
    association a;
    const brannochdata* d = rb::data<brannochdata>(self);
    if (!d) return 0;
    a.extension = rb::cstring(d->Extension);
    a.filetype = rb::cstring(d->FileType);
    if (a.extension.empty() || a.filetype.empty()) return 0;
    return removeassociation(a) ? 1 : 0;
}

#define FIELD(name, type) {"", #name, type, 4, nullptr, nullptr, offsetof(brannochdata, name), nullptr}
rbpropertydef properties[] = {
    FIELD(ExecutableFile, "Folderitem"),
    FIELD(Description, "String"),
    FIELD(Extension, "String"),
    FIELD(FileType, "String"),
    FIELD(IconFile, "Folderitem"),
    FIELD(IconIndex, "Integer"),
};
#undef FIELD

rbmethoddef methods[] = {
    {rb::proc(&create), nullptr, "Create() as Boolean", 4},
    {rb::proc(&remove), nullptr, "Remove() as Boolean", 4},
};

rbclassdef brannoch = {rbdefinitionversion, "Brannoch", nullptr, sizeof(brannochdata), 4, nullptr, &destroy, properties,
    rb::countof(properties), methods, rb::countof(methods), nullptr, 0, nullptr, 0};

}  // namespace

void registerextension()
{
    rb::registerclass(brannoch);
}
