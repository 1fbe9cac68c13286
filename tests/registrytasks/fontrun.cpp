// Runs the font task once in a process of its own, so the Windows version
// Wine reports can be set for it first:
//   fontrun install FONTPATH          prints the value name entered
//   fontrun uninstall FONTPATH NAME   withdraws what an install entered
// The exit code is the task's result.
#include <cstdio>
#include <cstring>

#include "projectnodes.h"
#include "taskloader.h"

int main(int argc, char** argv)
{
    const bool install = argc == 3 && std::strcmp(argv[1], "install") == 0;
    const bool uninstall = argc == 4 && std::strcmp(argv[1], "uninstall") == 0;
    if (!install && !uninstall) return 2;
    const builtlibrary& glimmet = builttask("Glimmet.dll");
    if (!glimmet.install) return 3;
    testproject project;
    project.file(5, argv[2]);
    folderitem* node = project.task("Font", "FONT", "4");
    node->properties.setstring("Source ID", "5");
    installcontext context;
    if (install) {
        const unsigned char result = glimmet.install(node, nullptr, &context);
        std::printf("%s\n", node->properties.get("InstalledFont", ""));
        return result;
    }
    node->properties.setstring("InstalledPath", argv[2]);
    node->properties.setstring("InstalledFont", argv[3]);
    return glimmet.uninstall(node, &context);
}
