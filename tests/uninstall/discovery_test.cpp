// Where the uninstaller finds its manifest, read in this process with the
// places given (the real program is driven the same way in program_test.cpp).
#include <gtest/gtest.h>

#include "testsupport.h"
#include "uninstaller.h"

namespace {

// An ASSERT in a helper returns from the helper only: the test is marked failed, but the code that
// called this goes on without its manifest. The files are named f0, f1 and so on, so filecount
// shows up later as the number of children under the files node.
void writemanifest(const std::string& path, const char* rootname, int filecount = 1)
{
    manifest m(rootname);
    for (int i = 0; i < filecount; ++i) m.file(m.files, ("f" + std::to_string(i)).c_str(), "");
    ASSERT_EQ(m.write(path), 0);
}

// A manifest cut inside its node records: it reads as 3 with a partial tree.
void writebroken(const std::string& path)
{
    // Forty file nodes make the manifest far longer than the 30 bytes cut off below. The size is
    // unsigned, so with fewer than 30 bytes the subtraction would wrap round and substr would keep
    // the whole text, leaving nothing broken.
    writemanifest(path, "Broken", 40);
    std::string bytes = readfile(path);
    writefile(path, bytes.substr(0, bytes.size() - 30));
}

// One row of the table. A null in incurrent, upper or basename means that this manifest is not
// written. Each manifest gets a root name of its own, so rootname tells which candidate was read;
// "Setup" goes with result 2, where none was.
struct discoverycase {
    const char* name;
    const char* program;       // file name of the running program
    bool currentisprogram;     // the current folder is the program's own
    const char* incurrent;     // root name of a manifest in the current folder (uninstall.manifesto)
    const char* upper;         // of UnInstall.manifesto next to the program
    const char* basename;      // of <program base name>.manifesto next to the program
    int result;
    const char* rootname;
};

const discoverycase cases[] = {
    {"the current folder comes first when it is the program's", "remove.exe", true, "Current", nullptr, "Base", 0,
     "Current"},
    {"a current folder that is not the program's is never read", "remove.exe", false, "Current", "Upper", "Base", 0,
     "Upper"},
    {"not even when nothing else is there", "remove.exe", false, "Current", nullptr, nullptr, 2, "Setup"},
    {"then UnInstall.manifesto next to the program", "remove.exe", false, nullptr, "Upper", "Base", 0, "Upper"},
    {"then the program's base name", "remove.exe", false, nullptr, nullptr, "Base", 0, "Base"},
    {"a renamed copy reads its own base name", "setupremove.exe", false, nullptr, nullptr, "Base", 0, "Base"},
    {"a program name without a dot keeps its whole name", "setupremove", false, nullptr, nullptr, "Base", 0, "Base"},
    {"a name with two dots loses only the last part", "my.setup.exe", false, nullptr, nullptr, "Base", 0, "Base"},
    {"nothing to read", "remove.exe", false, nullptr, nullptr, nullptr, 2, "Setup"},
};

// Cuts at the last dot: "my.setup.exe" has it at index 8 and gives "my.setup", while "setupremove"
// has none and stays whole. It expects a bare file name, since a dot in a folder name would count
// too.
std::string basename(const std::string& program)
{
    size_t dot = program.rfind('.');
    return dot == std::string::npos ? program : program.substr(0, dot);
}

TEST(ManifestDiscovery, CandidatesInOrder)
{
    for (const discoverycase& c : cases) {
        SCOPED_TRACE(c.name);
        std::string folder = freshfolder("discovery");
        std::string programfolder = folder + "\\program";
        std::string current = c.currentisprogram ? programfolder : folder + "\\current";
        // When the current folder is the program's, both calls name the same folder and the second
        // fails because it exists already; that is why neither result is checked.
        CreateDirectoryA(current.c_str(), nullptr);
        CreateDirectoryA(programfolder.c_str(), nullptr);
        // Windows file names ignore case, so uninstall.manifesto and UnInstall.manifesto are one
        // file within one folder. A row whose current folder is the program's must therefore leave
        // upper null, or the second write would replace the first.
        if (c.incurrent) writemanifest(current + "\\uninstall.manifesto", c.incurrent);
        if (c.upper) writemanifest(programfolder + "\\UnInstall.manifesto", c.upper);
        if (c.basename) writemanifest(programfolder + "\\" + basename(c.program) + ".manifesto", c.basename);

        uninstaller owner;
        std::string program = programfolder + "\\" + c.program;
        EXPECT_EQ(loadmanifestfrom(owner, current.c_str(), program.c_str(), tempdir().c_str()), c.result);
        EXPECT_EQ(owner.loadresult, c.result);
        // Also holds for the rows that find nothing: a failed load still leaves a root, and the
        // next line reads its name.
        ASSERT_NE(owner.root, nullptr);
        EXPECT_STREQ(owner.root->name, c.rootname);
        // The file that was read, kept for a run that must be started again.
        std::string read;
        // Stays empty for a load that fails, so manifestpath is then expected to be empty as well.
        // The choice below repeats the order of the candidates: current folder,
        // UnInstall.manifesto, base name.
        if (c.result == 0)
            read = c.currentisprogram ? current + "\\uninstall.manifesto"
                   : c.upper          ? programfolder + "\\UnInstall.manifesto"
                                      : programfolder + "\\" + basename(c.program) + ".manifesto";
        EXPECT_EQ(std::string(owner.manifestpath), read);
        EXPECT_EQ(std::string(owner.modulepath), program);
        EXPECT_EQ(std::string(owner.temppath), tempdir());
        EXPECT_EQ(owner.filesnode != nullptr, c.result == 0);
    }
}

// Only remove.manifesto exists, the last candidate for remove.exe, so its own error has to come
// back instead of the 2 given for a missing file.
TEST(ManifestDiscovery, ResultOfTheLastCandidate)
{
    const struct {
        const char* name;
        // A std::string because a version may hold a zero byte: the "wrong version" row passes its
        // length of 7, as a plain literal would end at the zero. The magic is compared with case,
        // and five bytes of magic with no version after them count as a version error.
        std::string bytes;
        int result;
    } cases[] = {
        {"wrong magic", "KIVRA\x01\x00", -1},
        {"empty file", "", -1},
        {"wrong version", std::string("kivra\x02\x00", 7), -2},
        {"only the magic", "kivra", -2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string folder = freshfolder("results");
        writefile(folder + "\\remove.manifesto", c.bytes);
        uninstaller owner;
        EXPECT_EQ(loadmanifestfrom(owner, folder.c_str(), (folder + "\\remove.exe").c_str(), tempdir().c_str()),
                  c.result);
        EXPECT_EQ(owner.loadresult, c.result);
    }
}

TEST(ManifestDiscovery, FailedCandidateLeavesNothingBehind)
{
    std::string folder = freshfolder("partial");
    std::string current = folder + "\\current";
    CreateDirectoryA(current.c_str(), nullptr);
    writebroken(current + "\\uninstall.manifesto");
    // Two files here against forty in the broken manifest, so the number of children under
    // filesnode shows which tree the owner holds.
    writemanifest(folder + "\\UnInstall.manifesto", "Whole", 2);

    uninstaller owner;
    ASSERT_EQ(loadmanifestfrom(owner, current.c_str(), (folder + "\\remove.exe").c_str(), tempdir().c_str()), 0);
    EXPECT_STREQ(owner.root->name, "Whole");
    ASSERT_EQ(owner.root->children.count, 3u) << "FILES, PROPERTIES and LIBS of the whole manifest only";
    EXPECT_EQ(owner.filesnode, owner.root->children[0]);
    EXPECT_EQ(owner.filesnode->children.count, 2u);
    EXPECT_EQ(owner.libsnode, owner.root->children[2]);
    EXPECT_EQ(owner.filesnode->root, owner.root);

    // Here the program lies in the same folder as the broken manifest, so that file is a
    // candidate. No remove.manifesto stands beside it, and the 2 of this last, missing candidate
    // is the result.
    uninstaller broken;
    EXPECT_EQ(loadmanifestfrom(broken, current.c_str(), (current + "\\remove.exe").c_str(), tempdir().c_str()), 2);
}

// A folder text that is empty (not readable, or too long for its field)
// builds no candidate: "\\UnInstall.manifesto" would be the root of the
// current drive.
TEST(ManifestDiscovery, PathsThatDoNotFitBuildNoCandidate)
{
    std::string folder = freshfolder("unfit");
    char saved[MAX_PATH] = {};
    GetCurrentDirectoryA(MAX_PATH, saved);
    // Relative paths now resolve against this folder and its drive, so a candidate built from an
    // empty folder text would hit one of the files planted below. The folder is put back at the
    // end of the test; an ASSERT added in between would return early and skip that and the
    // deletion of the planted files.
    ASSERT_TRUE(SetCurrentDirectoryA(folder.c_str()));
    const std::string root = folder.substr(0, 3);  // the drive of the current folder
    writemanifest(root + "UnInstall.manifesto", "Planted");
    writemanifest(root + ".manifesto", "Planted");
    writemanifest(folder + "\\uninstall.manifesto", "Current");
    // The run of MAX_PATH letters alone exceeds the limit, however short the test folder's path
    // is.
    const std::string toolong = folder + "\\" + std::string(MAX_PATH, 'x') + "\\remove.exe";
    const struct {
        const char* name;
        std::string current, program;
    } cases[] = {
        {"neither could be read", "", ""},
        {"the program's path did not fit", folder, ""},
        {"a program path too long for its field", folder, toolong},
        {"a program path without a folder", folder, "remove.exe"},
        {"the current folder did not fit", "", folder + "\\remove.exe"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        uninstaller owner;
        bool expectcurrent = false;
        int result = loadmanifestfrom(owner, c.current.c_str(), c.program.c_str(), tempdir().c_str());
        EXPECT_STRNE(owner.root->name, "Planted");
        // Only the program's own folder may serve its manifest.
        if (c.program == folder + "\\remove.exe") expectcurrent = true;
        EXPECT_EQ(result, expectcurrent ? 0 : 2);
        EXPECT_STREQ(owner.root->name, expectcurrent ? "Current" : "Setup");
    }
    SetCurrentDirectoryA(saved);
    DeleteFileA((root + "UnInstall.manifesto").c_str());
    DeleteFileA((root + ".manifesto").c_str());
}

// Kept outside the tests because recordmessage receives nothing that could lead it to a test's own
// list. Whoever uses it must clear it before each load.
std::vector<std::string> messages;
void recordmessage(HWND, const char* text, const char*)
{
    messages.push_back(text);
}

// Without a temporary folder to write to, no library is written anywhere
// else (a bare name would land in the current folder) and each one is
// reported, so the user learns why its tasks are not undone.
TEST(LibraryFolder, EveryLibraryThatCannotBeWrittenIsReported)
{
    std::string folder = freshfolder("libfolder");
    std::string program = folder + "\\program", current = folder + "\\current";
    CreateDirectoryA(program.c_str(), nullptr);
    CreateDirectoryA(current.c_str(), nullptr);
    manifest m("Libraries");
    // Two libraries, so that the expected messages prove the first failure does not stop the
    // second from being tried and reported.
    m.library("first-nowhere.dll", "FRST", bindir() + "recordtask.dll");
    m.library("second-nowhere.dll", "SCND", bindir() + "recordtask.dll");
    ASSERT_EQ(m.write(program + "\\uninstall.manifesto"), 0);
    const struct {
        const char* name;
        // In the last row 240 letters, two backslashes and the 17 characters of
        // "first-nowhere.dll" make 259 before the folder's own length is added, which is past
        // MAX_PATH.
        std::string temp;
    } cases[] = {
        {"no temporary folder", ""},
        {"a temporary folder that is not there", folder + "\\missing\\"},
        {"a library path longer than a path may be", folder + "\\" + std::string(240, 'y') + "\\"},
    };
    char saved[MAX_PATH] = {};
    GetCurrentDirectoryA(MAX_PATH, saved);
    ASSERT_TRUE(SetCurrentDirectoryA(current.c_str()));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        messages.clear();
        uninstaller owner;
        // Set before the load, since the libraries are written and reported while the manifest is
        // being loaded. The load itself still returns 0: a library that fails does not make the
        // manifest fail.
        owner.message = recordmessage;
        ASSERT_EQ(loadmanifestfrom(owner, program.c_str(), (program + "\\uninstall.exe").c_str(), c.temp.c_str()), 0);
        EXPECT_EQ(messages, (std::vector<std::string>{"Cannot load library plugin first-nowhere.dll",
                                                       "Cannot load library plugin second-nowhere.dll"}));
        EXPECT_EQ(owner.moduletable.count, 0u);
        EXPECT_TRUE(listfolder(current).empty()) << "nothing is written to the current folder";
        EXPECT_TRUE(listfolder(program).size() == 1) << "nor next to the program";
        releaselibraries(owner);
    }
    SetCurrentDirectoryA(saved);
}

// Each run gets a new folder of its own; at exit it goes with everything in
// it, links removed without touching what they point at.
TEST(LibraryFolder, RunFolderIsNewAndRemovedWhole)
{
    std::string base = freshfolder("runfolders");
    // The base folder is given once without and once with a closing backslash; both must work.
    std::string first = createrunfolder(base.c_str(), "uninstall-").c_str();
    std::string second = createrunfolder((base + "\\").c_str(), "uninstall-").c_str();
    ASSERT_FALSE(first.empty());
    ASSERT_FALSE(second.empty());
    EXPECT_NE(first, second);
    EXPECT_EQ(first.rfind(base + "\\", 0), 0u);
    // The closing backslash is part of the result, and the lines below append file names to it
    // directly.
    EXPECT_EQ(first.back(), '\\');
    EXPECT_TRUE(isfolder(first));
    EXPECT_STREQ(createrunfolder("", "uninstall-").c_str(), "") << "no temporary folder, no run folder";
    EXPECT_STREQ(createrunfolder((base + "\\missing").c_str(), "uninstall-").c_str(), "");

    std::string victim = base + "\\victim.txt";
    writefile(victim, "the user's");
    writefile(first + "lib.dll", "x");
    // Windows refuses to delete a file marked read-only, so the removal has to clear that mark
    // first or the folder would stay behind.
    writefile(first + "readonly.dll", "x", true);
    CreateDirectoryA((first + "sub").c_str(), nullptr);
    writefile(first + "sub\\inner.txt", "x");
    // Creating a link can need a privilege the user lacks. The test then goes on without it, and
    // the check of the victim's text says in its message which of the two happened.
    bool linked = CreateSymbolicLinkA((first + "link.dll").c_str(), victim.c_str(), 0) != 0;
    removerunfolder(first.c_str());
    EXPECT_FALSE(exists(first));
    EXPECT_EQ(readfile(victim), "the user's") << (linked ? "through a link" : "no link could be made here");
    removerunfolder(second.c_str());
    EXPECT_FALSE(exists(second));
}

}  // namespace
