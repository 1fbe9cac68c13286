// Libraries written out from bytes: the file is held against every change
// until it is loaded, its imports come from the system folder only, and a
// run's folder goes with its library.
#include <gtest/gtest.h>

#include <windows.h>

#include <string>

#include "files.h"
#include "privatelibrary.h"
#include "winhandle.h"

namespace {

// Tries to open an existing file for writing and closes it again at once. The request shares
// everything itself, so for a writable file a refusal comes from how another handle was opened,
// not from this one. OPEN_EXISTING keeps the check from creating a file.
bool canwrite(const std::string& path)
{
    return static_cast<bool>(unique_file(CreateFileA(path.c_str(), GENERIC_WRITE,
                                                     FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                                     OPEN_EXISTING, 0, nullptr)));
}

TEST(HeldFile, NobodyChangesItWhileItIsHeld)
{
    const std::string folder = freshfolder("heldfile");
    const std::string path = folder + "\\held.dll";
    {
        // The inner block ends the holder's life, so the checks after it show that its destructor
        // lets go of the file.
        heldfile held;
        // 13 is the length of "library bytes" without its terminator.
        ASSERT_TRUE(held.create(path.c_str(), "library bytes", 13)) << GetLastError();
        EXPECT_EQ(readfile(path), "library bytes") << "readers are welcome";
        EXPECT_FALSE(canwrite(path)) << "no writer";
        EXPECT_FALSE(MoveFileExA(path.c_str(), (folder + "\\moved.dll").c_str(), 0)) << "no renaming";
        EXPECT_FALSE(DeleteFileA(path.c_str())) << "no deleting";
        EXPECT_FALSE(MoveFileExA(folder.c_str(), (folder + "-moved").c_str(), 0)) << "nor swapping its folder";
    }
    EXPECT_TRUE(canwrite(path)) << "released with its owner";
    EXPECT_TRUE(MoveFileExA(folder.c_str(), (folder + "-moved").c_str(), 0));
    // The folder was renamed by the check just above, so the cleanup uses the new name.
    removetree(folder + "-moved");
}

// A name that exists is never written through, whatever is there.
TEST(HeldFile, OnlyANewFile)
{
    const std::string folder = freshfolder("heldnew");
    const std::string existing = folder + "\\existing.dll";
    writefile(existing, "someone's");
    heldfile held;
    EXPECT_FALSE(held.create(existing.c_str(), "ours", 4));
    EXPECT_EQ(readfile(existing), "someone's");
    const std::string victim = folder + "\\victim.txt";
    writefile(victim, "the user's");
    const std::string link = folder + "\\link.dll";
    // Creating a link can need a privilege, so this part is skipped where no link appears.
    if (CreateSymbolicLinkA(link.c_str(), victim.c_str(), 0) && exists(link)) {  // Wine answers true and makes none
        EXPECT_FALSE(held.create(link.c_str(), "ours", 4));
        EXPECT_EQ(readfile(victim), "the user's") << "through a link";
    }
    EXPECT_FALSE(held.create("relative.dll", "ours", 4)) << "a path that is not absolute";
    EXPECT_FALSE(exists("relative.dll"));
    removetree(folder);
}

// A library whose import lies beside it loads for an ordinary caller, but
// not when written out from bytes: its imports come from the system folder.
TEST(LoadFromBytes, ImportsComeFromTheSystemFolderOnly)
{
    const std::string folder = freshfolder("systemimports");
    // Copied under the name the import asks for, so the folder could serve it if the loader looked
    // there.
    ASSERT_TRUE(CopyFileA(windowspath(DEPEND_DLL).c_str(), (folder + "\\uninst_depend.dll").c_str(), FALSE));
    const std::string bytes = readfile(windowspath(DEPTASK_DLL));
    ASSERT_FALSE(bytes.empty());
    tasklibrary written;
    EXPECT_FALSE(loadfrombytes(written, (folder + "\\deptask.dll").c_str(), bytes.data(),
                               static_cast<uint32_t>(bytes.size())));
    // Has to be asked before the ordinary load below, which brings this module into the process
    // and would hide a wrong search here.
    EXPECT_EQ(GetModuleHandleA("uninst_depend.dll"), nullptr) << "the import beside it was loaded";

    const std::string copy = folder + "\\deptask-copy.dll";
    writefile(copy, bytes);
    // The counterpart: the same bytes load from the same folder by the usual route, so the failure
    // above comes from the search rule and not from a broken fixture.
    tasklibrary ordinary(copy.c_str());
    EXPECT_TRUE(ordinary) << "the fixture loads where its folder serves the import (" << GetLastError() << ")";
}

TEST(PrivateLibrary, ItsFolderGoesWithIt)
{
    const std::string bytes = readfile(bindir() + "recordtask.dll");
    ASSERT_FALSE(bytes.empty());
    const std::string temp = freshfolder("privatelibrary");
    // Sends temporary files into a folder of this test's own, so that an empty listing at the end
    // accounts for both libraries.
    scopedtempfolder pointed(temp);
    privatelibrary library;
    ASSERT_TRUE(library.load("test-", "recordtask.dll", bytes.data(), static_cast<uint32_t>(bytes.size())));
    const std::string folder = library.folder().c_str();
    // rfind with position 0 can match only at the start, so this tests for a prefix.
    EXPECT_EQ(folder.rfind(temp + "\\test-", 0), 0u) << folder;
    ASSERT_NE(library.library.uninstall, nullptr);
    char loaded[MAX_PATH] = "";
    GetModuleFileNameA(library.library.module(), loaded, MAX_PATH);
    // The folder text already ends in a backslash. The loaded module's own path is asked for,
    // which shows that the private copy is in use and not the one in the build folder.
    EXPECT_EQ(lstrcmpiA(loaded, (folder + "recordtask.dll").c_str()), 0) << loaded;
    privatelibrary second;
    ASSERT_TRUE(second.load("test-", "recordtask.dll", bytes.data(), static_cast<uint32_t>(bytes.size())));
    EXPECT_NE(second.folder().c_str(), folder) << "each its own folder";
    // Both are freed before the folder is listed, since a loaded library's file cannot be deleted.
    library.free();
    second.free();
    EXPECT_TRUE(listfolder(temp).empty());
    removetree(temp);
}

}  // namespace
