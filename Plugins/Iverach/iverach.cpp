// The global method Iverach: an executable gets the icon of an icon file.
#include "iconresources.h"
#include "ownedtext.h"
#include "rbplugin.h"

namespace {

unsigned char __cdecl iverach(rbfolderitem executable, rbfolderitem iconfile)
{
    if (!executable || !iconfile) return 0;
    const ownedtext executablepath = rb::fullpath(executable);
    const ownedtext iconpath = rb::fullpath(iconfile);
    if (executablepath.failed() || iconpath.failed()) return 0;
    return replaceicons(executablepath.c_str(), iconpath.c_str()) ? 1 : 0;
}

rbmethoddef method = {
    rb::proc(&iverach), nullptr, "Iverach(ExecutableFile as Folderitem, IconFile as Folderitem) as Boolean", 4};

}  // namespace

void registerextension()
{
    rb::registermethod(method);
}
