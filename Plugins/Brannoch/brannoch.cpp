// The file type registration class: its properties are plain fields, its
// two methods write and undo the file type under HKEY_CLASSES_ROOT.
#include <cstddef>
#include <cstring>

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
    // The file type whose class this object created, or null: that class it
    // may write again with other values.
    rbstring made;
};

// The runtime's new memory holds anything: every field is set here.
void __cdecl construct(rbobject self)
{
    brannochdata* d = rb::data<brannochdata>(self);
    if (!d) return;
    d->ExecutableFile = d->IconFile = nullptr;
    d->Description = d->Extension = d->FileType = nullptr;
    d->IconIndex = 0;
    d->made = nullptr;
}

void __cdecl destroy(rbobject self)
{
    brannochdata* d = rb::data<brannochdata>(self);
    if (!d) return;
    rb::unlockstring(d->Description);
    rb::unlockstring(d->Extension);
    rb::unlockstring(d->FileType);
    rb::unlockstring(d->made);
    d->Description = d->Extension = d->FileType = d->made = nullptr;
}

// The entries as the object's current properties make them: the texts
// stay the object's strings' and the paths the caller's.
association read(const brannochdata& d, const ownedtext& executable, const ownedtext& icon)
{
    association a;
    a.description = rb::cstring(d.Description);
    a.extension = rb::cstring(d.Extension);
    a.filetype = rb::cstring(d.FileType);
    a.executable = executable.c_str();
    a.icon = icon.c_str();
    a.iconindex = d.IconIndex;
    return a;
}

unsigned char __cdecl create(rbobject self)
{
    brannochdata* d = rb::data<brannochdata>(self);
    if (!d || !d->IconFile || !d->ExecutableFile) return 0;
    const ownedtext executable = rb::fullpath(d->ExecutableFile);
    const ownedtext icon = rb::fullpath(d->IconFile);
    if (executable.failed() || icon.failed()) return 0;
    const association a = read(*d, executable, icon);
    if (!*a.description || !*a.extension || !*a.filetype) return 0;
    bool made = false;
    const bool written = createassociation(a, d->made && std::strcmp(a.filetype, rb::cstring(d->made)) == 0, made);
    if (made) {
        rb::unlockstring(d->made);
        d->made = rb::buildstring(a.filetype);
    }
    return written ? 1 : 0;
}

unsigned char __cdecl remove(rbobject self)
{
    brannochdata* d = rb::data<brannochdata>(self);
    if (!d) return 0;
    const ownedtext executable = rb::fullpath(d->ExecutableFile);
    const ownedtext icon = rb::fullpath(d->IconFile);
    if (executable.failed() || icon.failed()) return 0;
    const bool removed = removeassociation(read(*d, executable, icon));
    if (d->made && !classexists(rb::cstring(d->made))) {
        rb::unlockstring(d->made);
        d->made = nullptr;
    }
    return removed ? 1 : 0;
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

rbclassdef brannoch = {rbdefinitionversion, "Brannoch", nullptr, sizeof(brannochdata), 4, &construct, &destroy, properties,
    rb::countof(properties), methods, rb::countof(methods), nullptr, 0, nullptr, 0};

}  // namespace

void registerextension()
{
    rb::registerclass(brannoch);
}
