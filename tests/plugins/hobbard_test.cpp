// The task plug-in loader class with the project's real task libraries and a
// small test task: Init, Add and Edit, the Action event, properties.
#include <gtest/gtest.h>

#include <windows.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "dialogdriver.h"
#include "extension.h"
#include "importpatch.h"
#include "moduleaccount.h"
#include "taskkinds.h"

using rbhost::value;

namespace {

// Each test gets a new object, but the runtime and the loaded extension are shared by all tests of
// the program. Faults are looked at after the destroy, so that leftovers of the object count as
// well.
class Hobbard : public ::testing::Test {
protected:
    rbhost::runtime& rt = extension("Hobbard.dll");
    rbobject h = nullptr;

    void SetUp() override { h = rt.create("Hobbard"); }
    void TearDown() override
    {
        rt.destroy(h);
        expectnofaults(rt);
    }

    // A value that holds an object, such as Icon, must be released by the test that asked for it.
    value get(const char* p)
    {
        value v;
        EXPECT_TRUE(rt.get(h, p, v)) << p;
        return v;
    }
    std::string text(const char* p) { return get(p).str; }
    // Turns a bare file name into a full path beside the test program, or passes nil for a null
    // name. Init takes the library alone; the other methods also get the array of variables, empty
    // by default.
    bool call(const char* method, const char* dll, std::vector<std::string> variables = {})
    {
        std::vector<value> args = {dll ? value::item(besideprogram(dll)) : value::nil()};
        if (std::string(method) != "Init") args.push_back(value::array(variables));
        return rt.call(h, method, args).number != 0;
    }
    void setvalue(const std::string& key, const std::string& data)
    {
        rt.call(h, "Value", {value::of(key), value::of("STRING"), value::of(data)});
    }
    // Value with one index reads, while the form with key, type and data in setvalue writes. An
    // index out of range gives an empty text.
    std::string valueat(int i) { return rt.call(h, "Value", {value::of(i)}).str; }
};

TEST_F(Hobbard, InitOnEveryTaskLibrary)
{
    for (const taskkindrow& k : taskkinds) {
        const std::string dll = std::string(k.library) + ".dll";
        SCOPED_TRACE(dll);
        // Process is set beforehand to show that Init leaves it alone while it fills in Name, Type
        // and List.
        rt.set(h, "Process", value::of(2));
        ASSERT_TRUE(call("Init", dll.c_str()));
        EXPECT_EQ(text("Name"), k.name);
        EXPECT_EQ(text("Type"), k.tag);
        EXPECT_EQ(get("List").number, 1);
        EXPECT_EQ(get("Process").number, 2);
        EXPECT_EQ(GetModuleHandleA(dll.c_str()), nullptr) << "library still loaded";
        // The icon draws after the library is gone.
        value icon = get("Icon");
        ASSERT_EQ(icon.kind, value::object);
        EXPECT_EQ(rt.picturesize(icon.obj).cx, 16);
        EXPECT_EQ(rt.picturesize(icon.obj).cy, 16);
        // Counts the pixels that are not white; more than 16 of the 256 must differ, so a blank
        // picture fails.
        int drawn = 0;
        for (int y = 0; y < 16; ++y)
            for (int x = 0; x < 16; ++x) drawn += rt.pixel(icon.obj, x, y) != RGB(255, 255, 255);
        EXPECT_GT(drawn, 16);
        rt.release(icon.obj);
    }
}

TEST_F(Hobbard, FailuresLeaveTheObjectAlone)
{
    rt.set(h, "Name", value::of("Mine"));
    EXPECT_FALSE(call("Init", "Brannoch.dll"));  // no export "Init"
    EXPECT_EQ(GetModuleHandleA("Brannoch.dll"), nullptr);  // freed again
    EXPECT_FALSE(call("Init", nullptr));
    EXPECT_FALSE(call("Init", "missing.dll"));
    // The same library loads elsewhere by its full path, so the refusal here is due to the bare
    // name.
    EXPECT_FALSE(rt.call(h, "Init", {value::item("choosertask.dll")}).number);  // not a full path
    EXPECT_EQ(text("Name"), "Mine");
    EXPECT_EQ(get("Icon").kind, value::none);

    // The task sets Name, Process and a property "Edited" before it answers false. None of that
    // may reach the object: the count stays 1, for "Refuse" itself.
    setvalue("Refuse", "True");
    EXPECT_FALSE(call("Edit", "choosertask.dll"));
    EXPECT_EQ(text("Name"), "Mine");
    EXPECT_EQ(get("Process").number, 0);
    EXPECT_EQ(get("Count").number, 1);
}

// Stands in for the author's choice: request 0 picks item "42", any other request gets a caption
// made from the text sent along. The answer is a runtime string, and the live object count in the
// test shows whether it is let go afterwards.
const char* __cdecl answer(rbobject, int32_t request, rbstring text)
{
    return reinterpret_cast<const char*>(
        rbhost::runtime::current().string(request == 0 ? "42" : "Caption of " + rbhost::runtime::current().textof(text)));
}

TEST_F(Hobbard, ActionEventAnswersTheItemChooser)
{
    ASSERT_TRUE(rt.sethandler(h, "Action", &answer));
    const size_t live = rt.liveobjects();
    ASSERT_TRUE(call("Add", "choosertask.dll", {"A", "B"}));
    EXPECT_EQ(text("Name"), "Picked");
    EXPECT_EQ(get("Process").number, 4);
    std::vector<std::string> keys;
    for (int i = 0; i < get("Count").number; ++i) keys.push_back(rt.call(h, "Key", {value::of(i)}).str + "=" + valueat(i));
    // The id from the first request goes into the second, hence "Caption of 42". The variables are
    // written as their count and then each name.
    EXPECT_EQ(keys, (std::vector<std::string>{"Chosen=42", "Caption=Caption of 42", "Variables=2:A;B;"}));
    EXPECT_EQ(rt.liveobjects(), live + 2);  // the new Name and Type strings only

    // Without a handler the chooser gives the task a null, which it records as "<null>". The keys
    // exist already, so their values are replaced in place and the indexes 0 and 2 still hold.
    rt.sethandler(h, "Action", nullptr);
    ASSERT_TRUE(call("Add", "choosertask.dll"));
    EXPECT_EQ(valueat(0), "<null>");
    EXPECT_EQ(valueat(2), "0:");
}

TEST_F(Hobbard, PropertiesKeepEveryByte)
{
    // The length is given because the constructor would otherwise stop at the first zero byte and
    // keep just "a".
    const std::string zeros("a\0b\0c", 5);
    setvalue("Bytes", zeros);
    setvalue("Other", "x");
    // Writing an existing key replaces its value and keeps its place, so the count stays 2 and
    // index 0 has the longer text.
    setvalue("Bytes", zeros + "d");
    EXPECT_EQ(get("Count").number, 2);
    EXPECT_EQ(valueat(0), zeros + "d");
    EXPECT_EQ(rt.call(h, "Type", {value::of(0)}).str, "STRING");
    EXPECT_EQ(rt.call(h, "Key", {value::of(2)}).str, "");
    EXPECT_EQ(valueat(-1), "");
    rt.call(h, "Value", {value::of("Nil"), value::of("STRING"), value::nil()});
    EXPECT_EQ(valueat(2), "");
    rt.call(h, "DeleteAllValues", {});
    EXPECT_EQ(get("Count").number, 0);
}

TEST_F(Hobbard, MoreThan64PropertiesComeBackFromEdit)
{
    for (int i = 0; i < 70; ++i) setvalue("P" + std::to_string(i), std::string("v\0", 2) + std::to_string(i));
    ASSERT_TRUE(call("Edit", "choosertask.dll"));
    // The 70 properties sent in plus "Edited", which the task adds at the end as index 70.
    ASSERT_EQ(get("Count").number, 71);
    for (int i = 0; i < 70; ++i) EXPECT_EQ(valueat(i), std::string("v\0", 2) + std::to_string(i));
    EXPECT_EQ(valueat(70), "yes");
}

TEST_F(Hobbard, KestromDialogThroughAdd)
{
    const bool added = withdialog([&] { return call("Add", "Kestrom.dll"); },
        [](HWND dialog) {
            settext(dialog, 1002, "Software\\Hobbard");
            settext(dialog, 1004, "Answer");
            click(dialog, IDOK);
        });
    ASSERT_TRUE(added);
    EXPECT_EQ(get("Process").number, 4);
    // The property is searched by its key, so the test does not depend on the order in which the
    // task writes them; -1 means it was not found.
    int key = -1;
    for (int i = 0; i < get("Count").number; ++i)
        if (rt.call(h, "Key", {value::of(i)}).str == "Key") key = i;
    ASSERT_GE(key, 0);
    EXPECT_EQ(valueat(key), "Software\\Hobbard");
}

TEST_F(Hobbard, MemoryStaysFlatOverManyEdits)
{
    setvalue("Data", std::string(1024 * 1024, 'd'));
    // This Edit runs before the mark so that "Edited" and anything set up on first use are not
    // counted. The next one replaces the object's copies, and those are what a hundred more must
    // not add to.
    ASSERT_TRUE(call("Edit", "choosertask.dll"));
    // The extension's own heap blocks, counted by the stand-in: after one
    // Edit and after a hundred the object holds the same.
    const uint64_t mark = rt.mark();
    ASSERT_TRUE(call("Edit", "choosertask.dll"));
    const rbhost::holding once = rbhost::heldsince(mark);
    const size_t live = rt.liveobjects();
    for (int i = 0; i < 100; ++i) ASSERT_TRUE(call("Edit", "choosertask.dll"));
    const rbhost::holding many = rbhost::heldsince(mark);
    EXPECT_EQ(many.blocks, once.blocks) << many.describe();
    EXPECT_EQ(many.bytes, once.bytes);
    // Guards the comparison above: equal counts would mean little if the 1 MiB value were not
    // among the counted blocks.
    EXPECT_GE(once.bytes, 1024u * 1024u);  // the copy of the value is counted
    EXPECT_EQ(rt.liveobjects(), live);
    EXPECT_EQ(valueat(0).size(), 1024u * 1024u);
}

// The loader's heap gives the first large block (the record's copy for the
// task) and refuses the second (the copy back into the object).
int largeblocks = 0;
void* __cdecl refusesecondlarge(size_t size)
{
    if (size >= 1024 * 1024 && ++largeblocks == 2) return nullptr;
    return std::malloc(size);
}

// An Edit whose results cannot all be copied back answers False and leaves
// the object as it was: every property in its place, the name and phase too.
TEST_F(Hobbard, EditWhoseResultsCannotBeCopiedBackChangesNothing)
{
    rt.set(h, "Name", value::of("Mine"));
    rt.set(h, "Process", value::of(2));
    const std::string big(1024 * 1024, 'b');
    for (int i = 0; i < 40; ++i) setvalue("P" + std::to_string(i), "v" + std::to_string(i));
    setvalue("Big", big);
    for (int i = 40; i < 70; ++i) setvalue("P" + std::to_string(i), "v" + std::to_string(i));
    largeblocks = 0;
    bool edited = true;
    {
        importpatch refused(GetModuleHandleA("Hobbard.dll"), "malloc", &refusesecondlarge);
        ASSERT_TRUE(refused);
        edited = call("Edit", "choosertask.dll");
    }
    EXPECT_EQ(largeblocks, 2) << "the copy back was asked for";
    EXPECT_FALSE(edited);
    EXPECT_EQ(text("Name"), "Mine");
    EXPECT_EQ(get("Process").number, 2);
    ASSERT_EQ(get("Count").number, 71);
    for (int i = 0; i < 40; ++i) EXPECT_EQ(valueat(i), "v" + std::to_string(i));
    EXPECT_EQ(valueat(40), big);
    for (int i = 40; i < 70; ++i) EXPECT_EQ(valueat(i + 1), "v" + std::to_string(i));
}

}  // namespace
