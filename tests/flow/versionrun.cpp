// Runs the Windows version requirement once: versionrun MINIMUM MAXIMUM
// prints "pass" when the subtree would be installed, else "skip".
#include <cstdio>

#include "folderitem.h"
#include "taskloader.h"

int main(int argc, char** argv)
{
    if (argc != 3) return 2;
    const builtlibrary& orrick = builttask("Orrick.dll");
    if (!orrick.install) return 3;
    folderitem root;
    root.setname("Setup");
    folderitem* node = root.addchild("Check", "WINV");
    node->container = 1;
    node->properties.setstring("Minimum", argv[1]);
    node->properties.setstring("Maximum", argv[2]);
    installcontext context;
    const unsigned char result = orrick.install(node, nullptr, &context);
    std::printf("%s\n", result == 1 && node->container == 1 ? "pass" : "skip");
    return 0;
}
