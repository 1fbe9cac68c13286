// The runtime stand-in itself, with a real extension: what it records at
// registration, entry points it leaves unresolved, old method records.
#include <gtest/gtest.h>

#include <cstring>

#include "extension.h"

using rbhost::runtime;
using rbhost::value;

namespace {

// Each test makes its own runtime and calls this before it creates any object. The error text is
// the whole verdict: it stays empty when the extension loaded, so callers compare it with "".
std::string load(runtime& rt)
{
    std::string error;
    rt.load(besideprogram("Brannoch.dll"), error);
    return error;
}

TEST(RuntimeStandIn, RecordsRegistrationAtVersion9)
{
    runtime rt;
    ASSERT_EQ(load(rt), "");
    EXPECT_EQ(rt.pluginversion, 9);
    ASSERT_EQ(rt.definitions.size(), 1u);
    const rbhost::definition& d = rt.definitions[0];
    EXPECT_EQ(d.name, "Brannoch");
    EXPECT_EQ(d.cls->version, 9);
    // Both records carry flags 4: the first is read directly here, and Remove, the second, is
    // checked through the text of describe() below.
    EXPECT_EQ(d.methods.size(), 2u);
    EXPECT_EQ(d.methods[0].flags, 4);
    EXPECT_EQ(rt.asked["RegisterPluginVersion"], 1);
    EXPECT_NE(rt.describe().find("method Remove() as Boolean (flags 4)"), std::string::npos) << rt.describe();
}

// The counts in asked are per entry point name. Three property sets and three method calls would
// push them above 1 if the extension looked a function up at every use.
TEST(RuntimeStandIn, EntryPointsAreResolvedOnceAndCached)
{
    runtime rt;
    ASSERT_EQ(load(rt), "");
    rbobject b = rt.create("Brannoch");
    for (int i = 0; i < 3; ++i) rt.set(b, "Extension", value::of(".x"));
    for (int i = 0; i < 3; ++i) rt.call(b, "Remove", {});
    EXPECT_EQ(rt.asked["StringGetCString"], 1);
    rt.destroy(b);
    // Counted only after destroy, when the object's stored strings have been given back and the
    // entry point has certainly been needed.
    EXPECT_EQ(rt.asked["REALUnlockString"], 1);
    EXPECT_EQ(rt.liveobjects(), 0u);
}

TEST(RuntimeStandIn, UnresolvedEntryPointGivesItsDefault)
{
    runtime rt;
    // Has to be set before load, so that no lookup can succeed before the name is withheld.
    rt.withheld = {"StringGetCString"};
    ASSERT_EQ(load(rt), "");
    rbobject b = rt.create("Brannoch");
    ASSERT_NE(b, nullptr);
    rt.set(b, "ExecutableFile", value::item("C:\\App\\app.exe"));
    rt.set(b, "IconFile", value::item("C:\\App\\app.ico"));
    for (const char* p : {"Description", "Extension", "FileType"}) rt.set(b, p, value::of("text"));
    // Every text reads as "": Create finds no description and answers False.
    bool found = false;
    // A False answer alone could also come from a method that was not there, so found and the
    // boolean kind are checked along with the number.
    value answer = rt.call(b, "Create", {}, &found);
    EXPECT_TRUE(found);
    EXPECT_EQ(answer.kind, value::boolean);
    EXPECT_EQ(answer.number, 0);
    rt.destroy(b);
}

TEST(RuntimeStandIn, OldRuntimeGetsMethodRecordsWithoutFlags)
{
    runtime rt;
    // Set before load because the version decides which record layout the extension registers.
    rt.version = 5.5;
    ASSERT_EQ(load(rt), "");
    ASSERT_EQ(rt.definitions.size(), 1u);
    ASSERT_EQ(rt.definitions[0].methods.size(), 2u);
    // The second record is the telling one: reading the array with the wrong record size would
    // leave the first intact and garble this one.
    EXPECT_STREQ(rt.definitions[0].methods[1].declaration, "Remove() as Boolean");
    rbobject b = rt.create("Brannoch");
    bool found = false;
    EXPECT_EQ(rt.call(b, "Remove", {}, &found).number, 0);  // no file type
    EXPECT_TRUE(found);
    rt.destroy(b);
}

// A class of the test's own, registered as an extension registers: 8 bytes
// of instance data, and methods that misbehave on request.
struct testdata {
    rbstring text;
    int32_t number;
};
// Filled by the constructor callback during create and compared by the test afterwards.
unsigned char seen[sizeof(testdata)];
rbhost::resolverproc resolver = nullptr;

void __cdecl lookatnewdata(rbobject o)
{
    auto classdata = rbhost::as<void*(__cdecl*)(rbobject)>(resolver("REALGetClassData"));
    // Copied before anything is stored in the instance, so the bytes are those the runtime handed
    // out.
    std::memcpy(seen, classdata(o), sizeof seen);
}
void __cdecl writepast(rbobject o)
{
    auto* d = static_cast<unsigned char*>(runtime::current().instancedata(o));
    // The index is one past the last valid byte, the smallest overrun there is.
    d[sizeof(testdata)] = 0;
}
void __cdecl freegarbage(rbobject o)
{
    // A destructor that trusts new memory to be zero.
    auto unlock = rbhost::as<void(__cdecl*)(rbobject)>(resolver("REALUnlockString"));
    unlock(static_cast<testdata*>(runtime::current().instancedata(o))->text);
}

rbhost::methodrecord testmethods[] = {{rbhost::proc(&writepast), nullptr, "WritePast()", 0}};
// Not const: the guard test takes the destructor out for its second object and puts it back.
rbhost::classrecord testclass = {rbhost::interfaceversion, "Careless", nullptr, sizeof(testdata), 0, &lookatnewdata,
    &freegarbage, nullptr, 0, testmethods, 1, nullptr, 0, nullptr, 0};

void __cdecl registertestclass(rbhost::resolverproc resolve)
{
    // Kept before the class is registered, since the constructor and destructor callbacks look up
    // their functions through it.
    resolver = resolve;
    rbhost::as<void(__cdecl*)(rbhost::classrecord*)>(resolve("PluginRegisterClass"))(&testclass);
}

TEST(RuntimeStandIn, NewInstanceDataIsNotZeroAndItsEndIsGuarded)
{
    runtime rt;
    rt.registerfrom(&registertestclass);
    rbobject o = rt.create("Careless");
    ASSERT_NE(o, nullptr);
    for (unsigned char byte : seen) EXPECT_NE(byte, 0) << "new instance data reads as zero";
    rt.destroy(o);
    // Taking the faults also empties the list, which is why the second check below can expect
    // exactly one entry.
    const std::vector<std::string> garbage = rt.takefaults();
    ASSERT_EQ(garbage.size(), 1u);
    EXPECT_NE(garbage[0].find("REALUnlockString was given"), std::string::npos) << garbage[0];

    // Without a destructor the unset string is not unlocked, so the overrun is the only fault
    // left. This relies on the runtime reading the registered record again when it creates or
    // destroys an object.
    testclass.destructor = nullptr;
    o = rt.create("Careless");
    rt.call(o, "WritePast", {});
    rt.destroy(o);
    EXPECT_EQ(rt.takefaults(), std::vector<std::string>{"Careless wrote past its " + std::to_string(sizeof(testdata)) +
                                                        " bytes of instance data"});
    // The record is global, so a repeated run in the same process needs it whole again. No ASSERT
    // stands between the change and this line that could skip it.
    testclass.destructor = &freegarbage;
}

TEST(RuntimeStandIn, ParsesDeclarations)
{
    // Only types are kept, in order. The Assigns parameter counts as an ordinary last one, and a
    // declaration without a type after the parentheses has an empty result.
    auto d = rbhost::parsedeclaration("Value(Key as String, Type as String, Assigns Value as String)");
    EXPECT_EQ(d.name, "Value");
    EXPECT_EQ(d.params, (std::vector<std::string>{"String", "String", "String"}));
    EXPECT_EQ(d.result, "");
    d = rbhost::parsedeclaration("Add(item as Folderitem, variables() as string) as Boolean");
    // The array parentheses move from the parameter's name to its type, and the type keeps its
    // letter case: "variables() as string" gives "string()".
    EXPECT_EQ(d.params, (std::vector<std::string>{"Folderitem", "string()"}));
    EXPECT_EQ(d.result, "Boolean");
    EXPECT_TRUE(rbhost::parsedeclaration("DeleteAllValues()").params.empty());
}

}  // namespace
