// The contract every plug-in module keeps, checked on the real DLL under
// Wine: loaded by its full path, its exports bound by name; for task
// libraries Init, null arguments and Escape on Add and Edit as well.
//   plugin_contract_tests task|authoring NAME.dll
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "bitmaps.h"
#include "dialogdriver.h"
#include "files.h"
#include "rbruntime.h"
#include "taskkinds.h"
#include "taskloader.h"

namespace {

std::string kind;
std::string filename;

std::string basename()
{
    return filename.substr(0, filename.find_last_of('.'));
}

const builtlibrary& library()
{
    return builttask(filename);
}

// An entry as the authoring side hands it over, with values that no export
// may invent; with a stored picture for the tasks whose Edit needs one.
struct sentinelentry {
    taskentry entry = {};
    char name[8] = "before";
    char type[8] = "XXXX";
    std::string picture;

    explicit sentinelentry(bool withpicture = false)
    {
        entry.Name = name;
        entry.Type = type;
        entry.List = 7;
        entry.Process = 77;
        entry.Version = 12345;
        entry.Directory = 9;
        entry.properties.setstring("Sentinel", "kept");
        if (withpicture) {
            picture = solidbmp(8, 4, RGB(0x20, 0x40, 0x80));
            entry.properties.set("Picture", "PICTURE", picture.data(), static_cast<uint32_t>(picture.size()));
        }
    }

    void expectunchanged(const char* what) const
    {
        EXPECT_EQ(entry.Name, name) << what;
        EXPECT_EQ(entry.Type, type) << what;
        EXPECT_STREQ(name, "before") << what;
        EXPECT_EQ(entry.List, 7) << what;
        EXPECT_EQ(entry.Process, 77) << what;
        EXPECT_EQ(entry.Version, 12345) << what;
        EXPECT_EQ(entry.Directory, 9) << what;
        EXPECT_EQ(entry.Icon, nullptr) << what;
        EXPECT_EQ(entry.properties.count, picture.empty() ? 1u : 2u) << what;
        EXPECT_STREQ(entry.properties.get("Sentinel", ""), "kept") << what;
        if (picture.empty()) return;
        const propertyitem* stored = entry.properties.item("Picture");
        ASSERT_NE(stored, nullptr) << what;
        EXPECT_EQ(std::string(stored->data, stored->length), picture) << what;
    }
};

class taskcontract : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (kind != "task") GTEST_SKIP() << "not a task library";
        ASSERT_TRUE(library()) << library().path << " does not load (error " << GetLastError() << ")";
        row = findkind(basename().c_str());
        ASSERT_NE(row, nullptr) << basename() << " has no row in the table of task kinds";
    }
    const taskkindrow* row = nullptr;
};

TEST_F(taskcontract, exports_by_name_are_those_by_ordinal)
{
    const char* const names[] = {"Add", "Edit", "Init", "Install", "Uninstall"};
    for (int ordinal = 1; ordinal <= 5; ++ordinal) {
        FARPROC byname = GetProcAddress(library().module(), names[ordinal - 1]);
        EXPECT_NE(byname, nullptr) << names[ordinal - 1];
        EXPECT_EQ(GetProcAddress(library().module(), MAKEINTRESOURCEA(ordinal)), byname) << names[ordinal - 1];
    }
}

TEST_F(taskcontract, init_gives_name_tag_and_a_small_icon_and_touches_nothing_else)
{
    sentinelentry e;
    ASSERT_EQ(library().init(&e.entry), 1);
    EXPECT_STREQ(e.entry.Name, row->name);
    EXPECT_STREQ(e.entry.Type, row->tag);
    EXPECT_EQ(e.entry.List, 1);
    ASSERT_NE(e.entry.Icon, nullptr);
    EXPECT_EQ(iconwidth(e.entry.Icon), 16);
    DestroyIcon(e.entry.Icon);
    EXPECT_EQ(e.entry.Process, 77);
    EXPECT_EQ(e.entry.Version, 12345);
    EXPECT_EQ(e.entry.Directory, 9);
    EXPECT_EQ(e.entry.properties.count, 1u);
    EXPECT_STREQ(e.entry.properties.get("Sentinel", ""), "kept");
}

// Init, Add and Edit answer 0 without an entry. Install and Uninstall answer
// what the task's own rule says, and touch neither the context nor the node.
TEST_F(taskcontract, null_arguments_answer_as_the_task_says)
{
    EXPECT_EQ(library().add(nullptr), 0);
    EXPECT_EQ(library().edit(nullptr), 0);
    EXPECT_EQ(library().init(nullptr), 0);

    const nullanswers& answers = row->null;
    installcontext context;
    EXPECT_EQ(library().install(nullptr, nullptr, nullptr), answers.installwithoutnode);
    EXPECT_EQ(library().install(nullptr, "C:\\", &context), answers.installwithoutnode);
    EXPECT_EQ(library().uninstall(nullptr, nullptr), answers.uninstallwithoutnode);
    EXPECT_EQ(library().uninstall(nullptr, &context), answers.uninstallwithoutnode);
    EXPECT_EQ(context.destination, nullptr);
    EXPECT_EQ(context.picture, nullptr);
    EXPECT_EQ(context.variables.count, 0u);

    folderitem node;
    node.setname("Contract");
    node.container = 1;
    if (answers.installwithoutcontext >= 0) {
        EXPECT_EQ(library().install(&node, "C:\\", nullptr), answers.installwithoutcontext);
    }
    EXPECT_EQ(library().uninstall(&node, nullptr), answers.uninstallwithoutcontext);
    EXPECT_EQ(node.container, 1) << "a condition without a context leaves its children in";
    EXPECT_EQ(node.done, 0);
    EXPECT_EQ(node.properties.count, 0u);
}

bool picturetask(const taskkindrow& row)
{
    for (const char* tag : {tasktag::banner, tasktag::watermark, tasktag::welcomepicture})
        if (std::strcmp(row.tag, tag) == 0) return true;
    return false;
}

// Escape on the opened dialog: Edit of a picture task opens only on a stored
// picture, so the entry carries one.
TEST_F(taskcontract, escape_on_add_and_edit_leaves_the_entry_unchanged)
{
    if (!row->dialog) GTEST_SKIP() << "no settings dialog";
    for (taskentryproc show : {library().add, library().edit}) {
        const char* what = show == library().add ? "Add" : "Edit";
        sentinelentry e(show == library().edit && picturetask(*row));
        bool opened = false;
        const unsigned char result = withdialog([&] { return show(&e.entry); }, [&](HWND dialog) {
            opened = true;
            pressescape(dialog);
        });
        EXPECT_TRUE(opened) << what << " showed no dialog";
        EXPECT_EQ(result, 0) << what;
        e.expectunchanged(what);
    }
}

TEST_F(taskcontract, add_confirmed_sets_the_phase_and_the_container_flag)
{
    if (!row->okatonce) GTEST_SKIP() << "OK is enabled only after a picture was loaded; the task's own tests confirm it";
    sentinelentry e;
    unsigned char result;
    if (row->dialog)
        result = withdialog([&] { return library().add(&e.entry); }, [](HWND dialog) { click(dialog, IDOK); });
    else
        result = library().add(&e.entry);
    ASSERT_EQ(result, 1);
    EXPECT_EQ(e.entry.Process, row->phase);
    EXPECT_EQ(e.entry.Directory, row->container ? 1 : 9);
    EXPECT_STREQ(e.entry.properties.get("Sentinel", ""), "kept");
}

TEST(authoringcontract, loads_by_full_path_and_exports_its_main_by_name)
{
    if (kind != "authoring") GTEST_SKIP() << "not an authoring extension";
    const builtlibrary& module = library();
    ASSERT_TRUE(module) << module.path << " does not load (error " << GetLastError() << ")";
    FARPROC main = GetProcAddress(module.module(), "REALPluginMain");
    EXPECT_NE(main, nullptr);
    EXPECT_EQ(GetProcAddress(module.module(), MAKEINTRESOURCEA(1)), main);
}

// Every class and control the extension registers lives and dies in the
// runtime stand-in as a runtime may treat it: instance data not zeroed,
// checked past its end, the host window closed before the control or after
// it, in the running and the design view, each method (and a global one)
// called with nil, 0 and empty arguments; nothing is left behind.
TEST(authoringcontract, objects_live_and_die_cleanly_in_the_runtime)
{
    if (kind != "authoring") GTEST_SKIP() << "not an authoring extension";
    for (bool designview : {false, true}) {
        for (bool hostfirst : {true, false}) {
            rbhost::runtime rt;
            rt.designview = designview;
            rt.hostfirst = hostfirst;
            std::string error;
            ASSERT_TRUE(rt.load(library().path, error)) << error;
            for (const rbhost::definition& d : rt.definitions) {
                if (d.kind == rbhost::definition::methodkind) {
                    const rbhost::declaration m = rbhost::parsedeclaration(d.methods[0].declaration);
                    rt.release(rt.call(nullptr, m.name, std::vector<rbhost::value>(m.params.size())).obj);
                    continue;
                }
                // A record read at the wrong places shows as a definition without members.
                EXPECT_FALSE(d.properties.empty() && d.methods.empty()) << d.name << " registered no members";
                for (const rbhost::propertyrecord* p : d.properties) EXPECT_TRUE(p->name && p->type) << d.name;
                rbobject o = rt.create(d.name);
                ASSERT_NE(o, nullptr) << d.name;
                rt.pump(20);
                for (const rbhost::registeredmethod& r : d.methods) {
                    const rbhost::declaration m = rbhost::parsedeclaration(r.declaration);
                    rt.release(rt.call(o, m.name, std::vector<rbhost::value>(m.params.size())).obj);
                }
                rt.destroy(o);
            }
            for (const std::string& fault : rt.takefaults())
                ADD_FAILURE() << fault << (designview ? " (design view" : " (running") << (hostfirst ? ", host first)" : ")");
        }
    }
}

}  // namespace

int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    if (argc != 3) {
        std::fprintf(stderr, "usage: plugin_contract_tests task|authoring NAME.dll\n");
        return 2;
    }
    kind = argv[1];
    filename = argv[2];
    return RUN_ALL_TESTS();
}
