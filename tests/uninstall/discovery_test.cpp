// Where the uninstaller finds its manifest, read in this process with the
// places given (the real program is driven the same way in program_test.cpp).
#include <gtest/gtest.h>

#include "testsupport.h"
#include "uninstaller.h"

namespace {

void writemanifest(const std::string& path, const char* rootname, int filecount = 1)
{
    manifest m(rootname);
    for (int i = 0; i < filecount; ++i) m.file(m.files, ("f" + std::to_string(i)).c_str(), "");
    ASSERT_EQ(m.write(path), 0);
}

// A manifest cut inside its node records: it reads as 3 with a partial tree.
void writebroken(const std::string& path)
{
    writemanifest(path, "Broken", 40);
    std::string bytes = readfile(path);
    writefile(path, bytes.substr(0, bytes.size() - 30));
}

struct discoverycase {
    const char* name;
    const char* program;       // file name of the running program
    const char* incurrent;     // root name of a manifest in the current folder (uninstall.manifesto)
    const char* upper;         // of UnInstall.manifesto next to the program
    const char* basename;      // of <program base name>.manifesto next to the program
    int result;
    const char* rootname;
};

const discoverycase cases[] = {
    {"the current folder comes first", "remove.exe", "Current", "Upper", "Base", 0, "Current"},
    {"then UnInstall.manifesto next to the program", "remove.exe", nullptr, "Upper", "Base", 0, "Upper"},
    {"then the program's base name", "remove.exe", nullptr, nullptr, "Base", 0, "Base"},
    {"a renamed copy reads its own base name", "setupremove.exe", nullptr, nullptr, "Base", 0, "Base"},
    {"a program name without a dot keeps its whole name", "setupremove", nullptr, nullptr, "Base", 0, "Base"},
    {"a name with two dots loses only the last part", "my.setup.exe", nullptr, nullptr, "Base", 0, "Base"},
    {"nothing to read", "remove.exe", nullptr, nullptr, nullptr, 2, "Setup"},
};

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
        std::string current = folder + "\\current", programfolder = folder + "\\program";
        CreateDirectoryA(current.c_str(), nullptr);
        CreateDirectoryA(programfolder.c_str(), nullptr);
        if (c.incurrent) writemanifest(current + "\\uninstall.manifesto", c.incurrent);
        if (c.upper) writemanifest(programfolder + "\\UnInstall.manifesto", c.upper);
        if (c.basename) writemanifest(programfolder + "\\" + basename(c.program) + ".manifesto", c.basename);

        uninstaller owner;
        std::string program = programfolder + "\\" + c.program;
        EXPECT_EQ(loadmanifestfrom(owner, current.c_str(), program.c_str(), tempdir().c_str()), c.result);
        EXPECT_EQ(owner.loadresult, c.result);
        ASSERT_NE(owner.root, nullptr);
        EXPECT_STREQ(owner.root->name, c.rootname);
        EXPECT_EQ(std::string(owner.manifestpath), current + "\\uninstall.manifesto");
        EXPECT_EQ(std::string(owner.modulepath), program);
        EXPECT_EQ(std::string(owner.temppath), tempdir());
        EXPECT_EQ(owner.filesnode != nullptr, c.result == 0);
    }
}

TEST(ManifestDiscovery, ResultOfTheLastCandidate)
{
    const struct {
        const char* name;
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
    writemanifest(folder + "\\UnInstall.manifesto", "Whole", 2);

    uninstaller owner;
    ASSERT_EQ(loadmanifestfrom(owner, current.c_str(), (folder + "\\remove.exe").c_str(), tempdir().c_str()), 0);
    EXPECT_STREQ(owner.root->name, "Whole");
    ASSERT_EQ(owner.root->children.count, 3u) << "FILES, PROPERTIES and LIBS of the whole manifest only";
    EXPECT_EQ(owner.filesnode, owner.root->children[0]);
    EXPECT_EQ(owner.filesnode->children.count, 2u);
    EXPECT_EQ(owner.libsnode, owner.root->children[2]);
    EXPECT_EQ(owner.filesnode->root, owner.root);

    uninstaller broken;
    EXPECT_EQ(loadmanifestfrom(broken, current.c_str(), (current + "\\remove.exe").c_str(), tempdir().c_str()), 2);
}

}  // namespace
