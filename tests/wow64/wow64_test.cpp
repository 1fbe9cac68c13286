// The delivered 32-bit libraries on 64-bit Windows (a WoW64 process).
#include <gtest/gtest.h>
#include <windows.h>

#include <string>
#include <vector>

#include "files.h"
#include "folderitem.h"
#include "processes.h"
#include "registry.h"
#include "taskloader.h"
#include "winhandle.h"

namespace {

TEST(Wow64, TheLaneRunsAs32BitOn64BitWindows)
{
    BOOL wow64 = FALSE;
    ASSERT_TRUE(IsWow64Process(GetCurrentProcess(), &wow64));
    EXPECT_TRUE(wow64) << "a 32-bit process on 64-bit Windows";
    ASSERT_TRUE(exists(windowspath(PROGRAM64))) << PROGRAM64 << ": build the win64 preset first";
}

// Reserves every free range of the address space of at least 64 KB, so that
// any larger allocation fails; released on destruction.
class addressspacefull {
public:
    addressspacefull()
    {
        ranges.reserve(1 << 16);
        for (SIZE_T size = SIZE_T(1) << 30; size >= 0x10000; size /= 2) {
            while (ranges.size() < ranges.capacity()) {
                void* p = VirtualAlloc(nullptr, size, MEM_RESERVE, PAGE_NOACCESS);
                if (!p) break;
                ranges.push_back(p);
            }
        }
    }
    ~addressspacefull()
    {
        for (void* p : ranges) VirtualFree(p, 0, MEM_RELEASE);
    }
    addressspacefull(const addressspacefull&) = delete;
    addressspacefull& operator=(const addressspacefull&) = delete;

private:
    std::vector<void*> ranges;
};

const char* const testkey = "Software\\Wow64LaneTest";

folderitem* registrytask(folderitem& project, const std::string& data)
{
    project.root = &project;
    project.setname("Product");
    project.container = 1;
    folderitem* node = project.addchild("Registry", "REGI");
    propertylist& p = node->properties;
    p.setstring("Process", "4");
    p.setstring("HKey", "HKEY_CURRENT_USER");
    p.setstring("Key", testkey);
    p.setstring("Value", "Setting");
    p.setstring("Data", data.c_str());
    p.setboolean("Install", 1);
    p.setboolean("Restore", 0);
    p.setboolean("Remove", 1);
    return node;
}

// A bad_alloc thrown deep inside a task's own code unwinds through the
// delivered library's tables to its export, which answers 0; the library
// then works as before. An exception that found no handler there would end
// this process.
TEST(Exceptions, AFailedAllocationInATaskIsAnsweredWithZero)
{
    const builtlibrary& kestrom = builttask("Kestrom.dll");
    ASSERT_TRUE(kestrom) << kestrom.path;
    deletekeytree(HKEY_CURRENT_USER, testkey);
    const std::string big(4 << 20, 'x');  // needs a new range of the address space to be copied
    folderitem project;
    folderitem* node = registrytask(project, big);
    installcontext context;
    unsigned char starved;
    {
        addressspacefull full;
        starved = kestrom.install(node, nullptr, &context);
    }
    EXPECT_EQ(starved, 0);
    EXPECT_FALSE(valueexists(HKEY_CURRENT_USER, testkey, "Setting"));

    folderitem again;
    EXPECT_EQ(kestrom.install(registrytask(again, "after"), nullptr, &context), 1);
    EXPECT_EQ(registrytext(HKEY_CURRENT_USER, testkey, "Setting"), "after");
    deletekeytree(HKEY_CURRENT_USER, testkey);
}

constexpr DWORD closedcode = 7;  // the test program's exit code when its window closed

// A copy of a test program under its own name, started and handed back once
// its window shows.
unique_handle startcopy(const std::string& program, const std::string& path)
{
    CopyFileA(program.c_str(), path.c_str(), FALSE);
    return startwindowed(path);
}

bool is64bit(const unique_handle& process)
{
    BOOL wow64 = TRUE;
    return IsWow64Process(process.get(), &wow64) && !wow64;
}

// Both process tasks find and close a 64-bit program (which a 32-bit process
// cannot enumerate the modules of) as well as a 32-bit one.
TEST(Closing, SixtyFourAndThirtyTwoBitPrograms)
{
    const std::string folder = freshfolder("wow64-closing");
    const struct {
        const char* what;
        std::string program;
        bool sixtyfour;
    } programs[] = {
        {"64-bit", windowspath(PROGRAM64), true},
        {"32-bit", bindir() + "proctest_app.exe", false},
    };
    for (const auto& p : programs) {
        SCOPED_TRACE(p.what);
        {  // the process termination task, by file name
            const std::string path = folder + "\\Lane_" + (p.sixtyfour ? "64" : "32") + "_name.exe";
            unique_handle running = startcopy(p.program, path);
            ASSERT_TRUE(running);
            EXPECT_EQ(is64bit(running), p.sixtyfour);
            folderitem project;
            project.root = &project;
            project.setname("Product");
            folderitem* task = project.addchild("TerminateProcess", "TERP");
            task->properties.setstring("Process Name", path.substr(path.rfind('\\') + 1).c_str());
            task->properties.setboolean("Display Warning", 0);
            installcontext context;
            EXPECT_EQ(builttask("Vardell.dll").install(task, nullptr, &context), 1);
            EXPECT_EQ(exitcode(running, 2000), closedcode) << "closed through its window";
            TerminateProcess(running.get(), 99);
        }
        {  // the launch task's uninstall, by the launched path
            const std::string path = folder + "\\Lane_" + (p.sixtyfour ? "64" : "32") + "_path.exe";
            unique_handle running = startcopy(p.program, path);
            ASSERT_TRUE(running);
            folderitem project;
            project.root = &project;
            project.setname("Product");
            folderitem* task = project.addchild("Launch", "LAUN");
            task->properties.setstring("Launched Path", path.c_str());
            EXPECT_EQ(builttask("Tamsk.dll").uninstall(task, nullptr), 1);
            EXPECT_EQ(exitcode(running, 2000), closedcode) << "closed through its window";
            TerminateProcess(running.get(), 99);
        }
    }
}

}  // namespace
