/*
 * Builds an in-memory product tree whose names, ids and sizes depend only on the two counts, and
 * separately reports peak memory. The peak is a high-water mark that freeing does not lower, so
 * sample it before other large work.
 */
#include "projectgen.h"

#ifdef _WIN32
#include <windows.h>
#include <psapi.h>
#else
#include <sys/resource.h>
#endif

std::unique_ptr<folderitem> makeproject(uint32_t folders, uint32_t files)
{
    auto root = std::make_unique<folderitem>();
    root->root = root.get();
    root->setname("Bench Setup");
    root->container = 1;
    folderitem* filesnode = root->addchild("FILES", "");
    filesnode->container = 1;
    folderitem* dest = filesnode->addchild("App", "DEST");
    dest->container = 1;
    uint32_t id = 1;
    // Rounds up so the folders can hold every file: 10 files in 3 folders gives 4, filled as 4, 4
    // and 2. Zero folders avoids the division, but the loop then adds no files.
    uint32_t perfolder = folders ? (files + folders - 1) / folders : files;
    uint32_t made = 0;
    for (uint32_t f = 0; f < folders && made < files; ++f) {
        std::string foldername = "folder" + std::to_string(f);
        folderitem* folder = dest->addchild(foldername.c_str(), "FOLDER");
        folder->container = 1;
        // Folders and files draw on one counter, so with 4 files per folder the first two folders
        // get 1 and 6.
        folder->id = id++;
        folder->properties.setstring("InstalledPath", ("C:\\Program Files\\Bench\\" + foldername).c_str());
        for (uint32_t i = 0; i < perfolder && made < files; ++i, ++made) {
            std::string name = "file" + std::to_string(made) + ".dat";
            folderitem* file = folder->addchild(name.c_str(), "FILE");
            file->id = id++;
            file->size = 4096;
            file->offset = made * 4096u;
            file->properties.setstring("InstalledPath",
                                       ("C:\\Program Files\\Bench\\" + foldername + "\\" + name).c_str());
            file->properties.setstring("Source", ("D:\\build\\product\\" + name).c_str());
        }
    }
    root->addchild("PROPERTIES", "")->container = 1;
    root->addchild("LIBS", "")->container = 1;
    return root;
}

uint64_t peakmemorykb()
{
#ifdef _WIN32
    PROCESS_MEMORY_COUNTERS counters{};
    counters.cb = sizeof counters;
    if (GetProcessMemoryInfo(GetCurrentProcess(), &counters, sizeof counters))
        return counters.PeakWorkingSetSize / 1024;
    return 0;
#else
    rusage usage{};
    // Linux gives ru_maxrss in kilobytes, so unlike the Windows byte count it needs no division.
    if (getrusage(RUSAGE_SELF, &usage) == 0) return static_cast<uint64_t>(usage.ru_maxrss);
    return 0;
#endif
}
