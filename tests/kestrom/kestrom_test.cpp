// The registry value task's exports against the real registry of the Wine
// prefix: install, carry the node through a manifest file, uninstall, and
// look at the registry after each step.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "dialogdriver.h"
#include "folderitem.h"
#include "kestromlibrary.h"
#include "importpatch.h"
#include "refusingstorage.h"
#include "registry.h"
#include "registrykill.h"

namespace {

// Has no leading backslash because removetestkeys puts it straight after rootcase::parent, so a
// parent must be empty or end in a backslash. For HKEY_USERS the joined path is
// ".DEFAULT\\Software\\KestromTest".
const char testkey[] = "Software\\KestromTest";

// A registry value as a user's tools see it; absent is its own state.
struct regvalue {
    // When this is false, type and bytes carry no meaning and the comparison skips them.
    bool present;
    DWORD type;
    // The raw data at its full length. A text includes its terminating zero here, so "old" with
    // and without that zero are two different values.
    std::string bytes;
    bool operator==(const regvalue& o) const
    {
        // Two absent values are equal whatever else they hold. Present values must agree in type,
        // length and content, so a REG_DWORD that came back as a REG_BINARY with the same four
        // bytes fails the test.
        return present == o.present && (!present || (type == o.type && bytes == o.bytes));
    }
    bool operator!=(const regvalue& o) const { return !(*this == o); }
};

// Googletest uses this operator to print a value when an expectation fails. Zero bytes are spelled
// out because they would otherwise vanish from the message: sz("old") prints as type 1, 4 bytes
// "old\0".
std::ostream& operator<<(std::ostream& out, const regvalue& v)
{
    if (!v.present) return out << "(absent)";
    out << "type " << v.type << ", " << v.bytes.size() << " bytes \"";
    for (char ch : v.bytes) {
        if (ch == 0) out << "\\0";
        else out << ch;
    }
    return out << "\"";
}

regvalue absent()
{
    return {false, REG_NONE, {}};
}

// Adds the terminating zero that a registry text is stored with. sz("old") is 4 bytes and sz("")
// is 1 byte, so an empty text stays distinct from an absent value.
regvalue sz(const std::string& text)
{
    return {true, REG_SZ, text + '\0'};
}

// Takes the bytes as they are and adds no zero. Data with zeros inside must come as a string built
// with an explicit length, such as std::string("\1\0\0\0", 4), since a plain literal would end at
// its first zero.
regvalue raw(DWORD type, const std::string& bytes)
{
    return {true, type, bytes};
}

// Reads one value with its type and exact bytes. An empty path reads from the root key itself.
// Each failure is reported as absent, including a value over 4096 bytes, so test data must stay
// below that size; the largest used here is 3000 bytes.
regvalue readvalue(HKEY root, const char* path, const char* name)
{
    HKEY key = nullptr;
    if (RegOpenKeyExA(root, path, 0, KEY_READ, &key) != ERROR_SUCCESS) return absent();
    unique_hkey owner(key);
    std::string buffer(4096, '\x5a');  // a sentinel: unwritten bytes never pass as written
    DWORD size = static_cast<DWORD>(buffer.size());
    DWORD type = REG_NONE;
    if (RegQueryValueExA(key, name, nullptr, &type, reinterpret_cast<BYTE*>(&buffer[0]), &size) != ERROR_SUCCESS)
        return absent();
    // The query has replaced size with the number of bytes it stored, so this cuts the sentinel
    // tail off and leaves the value's own length.
    buffer.resize(size);
    return {true, type, buffer};
}

// Returns void because the ASSERT macros leave the function with a plain return. A failure ends
// only this helper: the calling test is marked as failed but runs on.
void writevalue(HKEY root, const char* path, const char* name, const regvalue& v)
{
    HKEY key = nullptr;
    // Opens the key if it exists and otherwise creates it along with any missing parent keys, so
    // callers need not prepare the path.
    ASSERT_EQ(RegCreateKeyExA(root, path, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr), ERROR_SUCCESS);
    unique_hkey owner(key);
    ASSERT_EQ(RegSetValueExA(key, name, 0, v.type, reinterpret_cast<const BYTE*>(v.bytes.data()),
                             static_cast<DWORD>(v.bytes.size())),
              ERROR_SUCCESS);
}

struct rootcase {
    HKEY root;
    const char* parent;  // where this test's keys live under the root
};
// HKEY_USERS needs a parent because the tests' keys must lie inside a loaded hive. The parent ends
// in a backslash so that testkey can be joined to it directly.
const rootcase testroots[] = {
    {HKEY_CLASSES_ROOT, ""},
    {HKEY_CURRENT_CONFIG, ""},
    {HKEY_CURRENT_USER, ""},
    {HKEY_LOCAL_MACHINE, ""},
    {HKEY_USERS, ".DEFAULT\\"},
};

// The value names the cases use; a fault could leave them in a root key itself.
const char* const testnames[] = {"KestromSetting", "KestromVersion"};

// Runs before and after each test, and again at the start of most loop rounds so that one case's
// values can't decide the next. Results are ignored because normally there is nothing to delete.
void removetestkeys()
{
    for (const rootcase& r : testroots) {
        deletekeytree(r.root, std::string(r.parent) + testkey);
        // A null subkey means the value sits in the root key itself, not in a key below it.
        for (const char* name : testnames) RegDeleteKeyValueA(r.root, nullptr, name);
    }
}

// The property's bytes with their recorded length, or "(absent)".
std::string propertybytes(const propertylist& properties, const char* name)
{
    // Uses the recorded length instead of stopping at a zero, so a backup of "old" shows as 4
    // bytes while the plain setting "new" shows as 3.
    const propertyitem* item = properties.item(name);
    return item ? std::string(item->data, item->length) : "(absent)";
}

// The install-time variables of every case.
void setvariables(installcontext& context)
{
    // The three names use different bracket styles, and the cases write them literally in their
    // settings. Expansion also works within a longer text: "v[data]" is expected to be written as
    // "v1.2.3".
    context.variables.setstring("%APP%", "Demo");
    context.variables.setstring("<name>", "KestromVersion");
    context.variables.setstring("[data]", "1.2.3");
}

// What goes into the node, before any variable is expanded. Mind the order of the three flags in
// the brace lists: true, false, true means install, don't remove, restore.
struct settings {
    const char* hkey;
    const char* key;
    const char* value;
    const char* data;
    bool install, remove, restore;
};

// Builds the smallest project that holds one registry task and returns its node. The tests keep
// the project in the same scope as the node and later write the whole project to the manifest, not
// the node alone.
folderitem* addtask(folderitem& project, const settings& s)
{
    project.setname("Product");
    project.container = 1;
    folderitem* node = project.addchild("Registry", "REGI");
    propertylist& p = node->properties;
    p.setstring("Process", "4");
    p.setstring("HKey", s.hkey);
    p.setstring("Key", s.key);
    p.setstring("Value", s.value);
    p.setstring("Data", s.data);
    p.setboolean("Install", s.install);
    p.setboolean("Restore", s.restore);
    p.setboolean("Remove", s.remove);
    return node;
}

// The node as the uninstaller sees it: written into a manifest and read back.
folderitem* throughmanifest(folderitem& project, folderitem& manifest)
{
    // The returned node belongs to the manifest object passed in, so that object must outlive its
    // use. Failures are only EXPECTs because the function returns a value, which rules out ASSERT,
    // and because the file must still be deleted. Callers check the result for null.
    char folder[MAX_PATH] = "";
    GetTempPathA(sizeof folder, folder);
    // GetTempPathA returns a path that ends in a backslash, so the file name follows without a
    // separator.
    const std::string file = std::string(folder) + "kestrom-test.manifesto";
    EXPECT_EQ(writeproject(&project, file.c_str()), 0);
    EXPECT_EQ(readproject(file.c_str(), &manifest), 0);
    DeleteFileA(file.c_str());
    return manifest.findtype("REGI");
}

class KestromRegistry : public testing::Test {
protected:
    void SetUp() override
    {
        // A fatal failure here makes googletest skip the test body, so no test calls an export of
        // a library that did not load.
        ASSERT_TRUE(kestrom()) << kestrom().path;
        removetestkeys();
    }
    void TearDown() override { removetestkeys(); }
};

TEST_F(KestromRegistry, InstallAndUninstallChangeTheRegistry)
{
    // The three lengths sit on either side of 1024 once sz adds the zero: 1022 + 1, 1023 + 1 and
    // 1024 + 1.
    const std::string below(1022, 'b');    // 1023 bytes with its terminating zero
    const std::string fits(1023, 'f');     // 1024 bytes
    const std::string toolong(1024, 't');  // 1025 bytes
    const std::string users1500(1500, 'u');
    const std::string large(2000, 'l');
    std::string binary3000(3000, '\0');
    // Seven is odd, so the pattern runs through all 256 byte values before it repeats. It starts
    // 3, 10, 17 and has its first zero at index 219 (219 * 7 + 3 = 1536 = 6 * 256), so a copy that
    // stops at a zero, or loses its tail, does not compare equal.
    for (size_t i = 0; i < binary3000.size(); ++i) binary3000[i] = static_cast<char>(i * 7 + 3);
    const char* const user = "HKEY_CURRENT_USER";
    const HKEY HKCU = HKEY_CURRENT_USER;
    const char* const key = "Software\\KestromTest\\A";
    const char* const name = "KestromSetting";
    const char* const withvariable = "Software\\KestromTest\\%APP%";
    const char* const expanded = "Software\\KestromTest\\Demo";
    const char* const users = ".DEFAULT\\Software\\KestromTest\\A";  // HKEY_USERS holds only user hives
    const char* const classes = "KestromTest\\A";
    const std::string oldbytes("old\0", 4);  // a backup keeps the terminating zero it read
    // These three are declared before the table because the cases keep pointers to them in later.
    const regvalue changedtext = sz("mine");
    const regvalue changednumber = raw(REG_DWORD, std::string("\7\0\0\0", 4));
    // A non-null pointer to an absent value tells the loop to delete the value between install and
    // uninstall, whereas a null pointer leaves it alone.
    const regvalue deleted = absent();
    // Each row reads as a timeline: settings, the value before, the state after install, the state
    // after uninstall. In "remove only", the old text is deleted and install answers 1, but no
    // InstalledKey is recorded, so uninstall has nothing to undo, answers 0 and the value stays
    // absent.
    const struct {
        const char* name;
        settings stored;
        HKEY root;             // the root the stored name selects
        const char* realkey;   // the key and value name after expansion
        const char* realname;
        regvalue before;
        // 1 also covers a run that only takes a backup: in the 1024 byte case neither install nor
        // remove is set, the value stays as it was, and the answer is still 1. Removing a value
        // that isn't there answers 0.
        unsigned char installresult;
        regvalue installed;
        // With restore set and an earlier value present, the backup takes the place of the
        // setting. Otherwise the setting stays as it was stored, unexpanded: "[data]" remains
        // "[data]" although "1.2.3" went to the registry.
        std::string data;          // "Data" after install, with its recorded length
        const char* installedkey;  // null: not recorded
        // 0 means that nothing was undone, either because there was no record or because the value
        // no longer is what the install left.
        unsigned char uninstallresult;
        regvalue uninstalled;
        const regvalue* later = nullptr;  // set by the user between install and uninstall; null: untouched
    } cases[] = {
        {"install only", {user, key, name, "new", true, false, false},
         HKCU, key, name, absent(),
         1, sz("new"), "new", key, 1, absent()},
        {"install only over an earlier value", {user, key, name, "new", true, false, false},
         HKCU, key, name, sz("old"),
         1, sz("new"), "new", key, 1, absent()},
        {"install and remove", {user, key, name, "new", true, true, false},
         HKCU, key, name, sz("old"),
         1, sz("new"), "new", key, 1, absent()},
        {"remove only", {user, key, name, "new", false, true, false},
         HKCU, key, name, sz("old"),
         1, absent(), "new", nullptr, 0, absent()},
        {"remove only with nothing there", {user, key, name, "new", false, true, false},
         HKCU, key, name, absent(),
         0, absent(), "new", nullptr, 0, absent()},
        {"install and restore an earlier value", {user, key, name, "new", true, false, true},
         HKCU, key, name, sz("old"),
         1, sz("new"), oldbytes, key, 1, sz("old")},
        {"install, remove and restore an earlier value", {user, key, name, "new", true, true, true},
         HKCU, key, name, sz("old"),
         1, sz("new"), oldbytes, key, 1, sz("old")},
        {"install and restore with nothing there leaves nothing", {user, key, name, "new", true, false, true},
         HKCU, key, name, absent(),
         1, sz("new"), "new", key, 1, absent()},
        {"restore the default value", {user, key, "", "new", true, false, true},
         HKCU, key, "", sz("old"),
         1, sz("new"), oldbytes, key, 1, sz("old")},
        // Once read into 1024 bytes: the sizes around that limit, and larger
        // ones, are backed up whole and come back.
        {"a value of 1023 bytes is backed up", {user, key, name, "new", true, false, true},
         HKCU, key, name, sz(below),
         1, sz("new"), below + '\0', key, 1, sz(below)},
        {"a value of 1024 bytes is backed up", {user, key, name, "new", false, false, true},
         HKCU, key, name, sz(fits),
         1, sz(fits), fits + '\0', key, 1, sz(fits)},
        {"a value of 1025 bytes is backed up", {user, key, name, "new", true, true, true},
         HKCU, key, name, sz(toolong),
         1, sz("new"), toolong + '\0', key, 1, sz(toolong)},
        {"a user's value of 1500 characters comes back", {user, key, name, "new", true, false, true},
         HKCU, key, name, sz(users1500),
         1, sz("new"), users1500 + '\0', key, 1, sz(users1500)},
        {"install and restore over a large value", {user, key, name, "new", true, false, true},
         HKCU, key, name, sz(large),
         1, sz("new"), large + '\0', key, 1, sz(large)},
        {"a binary value of 3000 bytes comes back with its type", {user, key, name, "new", true, true, true},
         HKCU, key, name, raw(REG_BINARY, binary3000),
         1, sz("new"), binary3000, key, 1, raw(REG_BINARY, binary3000)},
        {"remove only and restore of a large value", {user, key, name, "new", false, true, true},
         HKCU, key, name, raw(REG_BINARY, binary3000),
         1, absent(), binary3000, key, 1, raw(REG_BINARY, binary3000)},
        {"a binary value comes back with its type and bytes", {user, key, name, "new", true, false, true},
         HKCU, key, name, raw(REG_BINARY, std::string("AB\0C", 4)),
         1, sz("new"), std::string("AB\0C", 4), key, 1, raw(REG_BINARY, std::string("AB\0C", 4))},
        {"a number comes back as a number", {user, key, name, "new", true, false, true},
         HKCU, key, name, raw(REG_DWORD, std::string("abc\0", 4)),
         1, sz("new"), std::string("abc\0", 4), key, 1, raw(REG_DWORD, std::string("abc\0", 4))},
        {"the number 1 comes back as the number 1", {user, key, name, "new", true, true, true},
         HKCU, key, name, raw(REG_DWORD, std::string("\1\0\0\0", 4)),
         1, sz("new"), std::string("\1\0\0\0", 4), key, 1, raw(REG_DWORD, std::string("\1\0\0\0", 4))},
        {"the number 0x100 comes back as 0x100", {user, key, name, "new", true, false, true},
         HKCU, key, name, raw(REG_DWORD, std::string("\0\1\0\0", 4)),
         1, sz("new"), std::string("\0\1\0\0", 4), key, 1, raw(REG_DWORD, std::string("\0\1\0\0", 4))},
        {"an expandable text keeps its type", {user, key, name, "new", true, false, true},
         HKCU, key, name, raw(REG_EXPAND_SZ, std::string("%windir%\0", 9)),
         1, sz("new"), std::string("%windir%\0", 9), key, 1, raw(REG_EXPAND_SZ, std::string("%windir%\0", 9))},
        {"a value changed after the install is the user's and stays", {user, key, name, "new", true, false, false},
         HKCU, key, name, absent(),
         1, sz("new"), "new", key, 0, sz("mine"), &changedtext},
        {"a value changed after the install is not overwritten by the backup",
         {user, key, name, "new", true, true, true},
         HKCU, key, name, sz("old"),
         1, sz("new"), oldbytes, key, 0, raw(REG_DWORD, std::string("\7\0\0\0", 4)), &changednumber},
        {"a value deleted after the install is not brought back", {user, key, name, "new", true, false, true},
         HKCU, key, name, sz("old"),
         1, sz("new"), oldbytes, key, 0, absent(), &deleted},
        {"a value set after a removal is not overwritten by the backup", {user, key, name, "new", false, true, true},
         HKCU, key, name, sz("old"),
         1, absent(), oldbytes, key, 0, sz("mine"), &changedtext},
        {"variables in key, name and data; the name is not expanded at uninstall",
         {user, withvariable, "<name>", "[data]", true, false, false},
         HKCU, expanded, "KestromVersion", absent(),
         1, sz("1.2.3"), "[data]", expanded, 0, sz("1.2.3")},
        {"variables in key and data", {user, withvariable, name, "v[data]", true, false, false},
         HKCU, expanded, name, absent(),
         1, sz("v1.2.3"), "v[data]", expanded, 1, absent()},
        {"empty data", {user, key, name, "", true, false, false},
         HKCU, key, name, absent(),
         1, sz(""), "", key, 1, absent()},
        {"remove only and restore writes back where the value was read",
         {user, withvariable, name, "new", false, true, true},
         HKCU, expanded, name, sz("old"),
         1, absent(), oldbytes, expanded, 1, sz("old")},
        {"remove only and restore with nothing there writes nothing", {user, key, name, "new", false, true, true},
         HKCU, key, name, absent(),
         0, absent(), "new", nullptr, 0, absent()},
        {"HKEY_CLASSES_ROOT", {"HKEY_CLASSES_ROOT", classes, name, "new", true, false, true},
         HKEY_CLASSES_ROOT, classes, name, sz("old"),
         1, sz("new"), oldbytes, classes, 1, sz("old")},
        {"HKEY_CURRENT_CONFIG", {"HKEY_CURRENT_CONFIG", classes, name, "new", true, false, true},
         HKEY_CURRENT_CONFIG, classes, name, sz("old"),
         1, sz("new"), oldbytes, classes, 1, sz("old")},
        {"HKEY_LOCAL_MACHINE", {"HKEY_LOCAL_MACHINE", key, name, "new", true, false, true},
         HKEY_LOCAL_MACHINE, key, name, sz("old"),
         1, sz("new"), oldbytes, key, 1, sz("old")},
        {"HKEY_USERS", {"HKEY_USERS", users, name, "new", true, false, true},
         HKEY_USERS, users, name, sz("old"),
         1, sz("new"), oldbytes, users, 1, sz("old")},
        {"another letter case selects HKEY_USERS", {"hkey_current_user", users, name, "new", true, false, false},
         HKEY_USERS, users, name, absent(),
         1, sz("new"), "new", users, 1, absent()},
        {"a short name selects HKEY_USERS", {"HKCU", users, name, "new", true, false, false},
         HKEY_USERS, users, name, absent(),
         1, sz("new"), "new", users, 1, absent()},
        {"no root name selects HKEY_USERS", {"", users, name, "new", true, false, false},
         HKEY_USERS, users, name, absent(),
         1, sz("new"), "new", users, 1, absent()},
    };
    // Each round plays one full life of the task: prepare the registry, install, let the user
    // interfere, pass the node through a manifest, uninstall. The registry is checked after
    // install and after uninstall.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        removetestkeys();
        // An absent value is not prepared at all, so its key is missing too and the install has to
        // create it.
        if (c.before.present) writevalue(c.root, c.realkey, c.realname, c.before);
        // Taken after the cleanup and before the install, so a later difference can only come from
        // what this round did.
        const regvalue rootbefore = readvalue(c.root, "", c.realname);

        folderitem project;
        folderitem* node = addtask(project, c.stored);
        installcontext context;
        setvariables(context);
        statuswindow status;
        context.statuswindow = status.window;
        EXPECT_EQ(kestrom().install(node, nullptr, &context), c.installresult);
        // Expected in every row, including those where install answers 0. The context has no
        // message table here, so the built-in text is shown.
        EXPECT_EQ(status.text(), "Setting registry key");
        EXPECT_EQ(readvalue(c.root, c.realkey, c.realname), c.installed);
        EXPECT_EQ(propertybytes(node->properties, "Data"), c.data);
        // The record holds the expanded key. The later uninstall has no variables, so it could not
        // work out "Software\\KestromTest\\Demo" from "%APP%" by itself.
        EXPECT_EQ(propertybytes(node->properties, "InstalledKey"), c.installedkey ? c.installedkey : "(absent)");

        if (c.later) {
            // Writes over the installed value or deletes it, which is how a user's change looks to
            // the uninstaller.
            if (c.later->present) writevalue(c.root, c.realkey, c.realname, *c.later);
            else RegDeleteKeyValueA(c.root, c.realkey, c.realname);
        }

        // Saved only now, after the user's change, but the node still holds what the install
        // recorded. The uninstall works on the copy that was read back, so a property lost in the
        // file would show up as a wrong result.
        folderitem manifest;
        folderitem* stored = throughmanifest(project, manifest);
        ASSERT_NE(stored, nullptr);
        installcontext uninstalling;  // the uninstaller has no variables
        // For the row whose value name is "<name>", the literal name finds nothing to delete: the
        // answer is 0 and "KestromVersion" stays.
        EXPECT_EQ(kestrom().uninstall(stored, &uninstalling), c.uninstallresult);
        EXPECT_EQ(readvalue(c.root, c.realkey, c.realname), c.uninstalled);
        // The root key itself is never written; put it right if it was, so
        // that one fault is not reported again by the cases after it.
        if (readvalue(c.root, "", c.realname) != rootbefore) {
            ADD_FAILURE() << "the root key's value " << c.realname << " was changed";
            if (rootbefore.present) writevalue(c.root, "", c.realname, rootbefore);
            else RegDeleteKeyValueA(c.root, nullptr, c.realname);
        }
    }
}

// Manifests written by older installs record neither what was written nor
// the backup's type: their values go only while they hold what such an
// install could have written, and only a whole text goes back.
TEST_F(KestromRegistry, OlderManifestsAreUndoneWithoutHarm)
{
    const char* const key = "Software\\KestromTest\\A";
    const char* const name = "KestromSetting";
    // No install runs in this test, so the node lacks what a current install would add. Both
    // backups are four bytes ending in a zero, but "old\0" has only that one zero while "\1\0\0\0"
    // has zeros inside, so the second is not a whole text: the installed value is deleted and
    // nothing is written back.
    const struct {
        const char* name;
        bool install, restore;
        std::string data;  // "Data" as the older install left it
        regvalue now;      // the value when the uninstall runs
        unsigned char result;
        regvalue after;
    } cases[] = {
        {"its text is deleted", true, false, "new", sz("new"), 1, absent()},
        {"another text is the user's", true, false, "new", sz("mine"), 0, sz("mine")},
        {"a number is the user's", true, false, "new", raw(REG_DWORD, std::string("\1\0\0\0", 4)), 0,
         raw(REG_DWORD, std::string("\1\0\0\0", 4))},
        {"a text backup goes back", true, true, std::string("old\0", 4), sz("new"), 1, sz("old")},
        {"a backup of a number is not written back as a text", true, true, std::string("\1\0\0\0", 4), sz("new"), 1,
         absent()},
        {"a backup never overwrites a value", false, true, std::string("old\0", 4), sz("mine"), 0, sz("mine")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The uninstall is judged by the value it finds, so c.now must be the only thing under the
        // key.
        removetestkeys();
        writevalue(HKEY_CURRENT_USER, key, name, c.now);
        folderitem project;
        folderitem* node = addtask(project, {"HKEY_CURRENT_USER", key, name, "", c.install, false, c.restore});
        // Replaces the empty "Data" from addtask. It is set with an explicit length because the
        // text backup ends in a zero that belongs to the data.
        node->properties.set("Data", "STRING", c.data.data(), static_cast<uint32_t>(c.data.size()));
        // Set by hand, since this is how the uninstall learns which key the older install wrote
        // to.
        node->properties.setstring("InstalledKey", key);
        installcontext context;
        EXPECT_EQ(kestrom().uninstall(node, &context), c.result);
        EXPECT_EQ(readvalue(HKEY_CURRENT_USER, key, name), c.after);
    }
}

TEST_F(KestromRegistry, StatusTextIsLocalized)
{
    // Null and empty differ: null passes no table at all, while an empty string passes a table
    // that lacks the wanted text. Both must fall back to the built-in text.
    const struct {
        const char* name;
        const char* translation;  // null: no message table
        const char* shown;
    } cases[] = {
        {"no message table", nullptr, "Setting registry key"},
        {"a table without the text", "", "Setting registry key"},
        {"a translated text", "Registrierungswert setzen", "Registrierungswert setzen"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        folderitem project;
        folderitem* node = addtask(project, {"HKEY_CURRENT_USER", "Software\\KestromTest\\A", "KestromSetting", "x", true, false, false});
        folderitem table;
        // The table is looked up by the English text, which serves as the property name.
        if (c.translation && *c.translation) table.properties.setstring("Setting registry key", c.translation);
        // An unrelated entry keeps the table from being empty, so the second case tests a failed
        // lookup in a filled table.
        if (c.translation) table.properties.setstring("Fonts...", "Schriften...");
        installcontext context;
        context.messagetable = c.translation ? &table : nullptr;
        statuswindow status;
        context.statuswindow = status.window;
        // The keys are not cleared between these cases, so from the second one on the install
        // writes over its own earlier value and still answers 1.
        EXPECT_EQ(kestrom().install(node, nullptr, &context), 1);
        EXPECT_EQ(status.text(), c.shown);
    }
}

TEST_F(KestromRegistry, MissingArgumentsAnswerZeroAndTouchNothing)
{
    folderitem project;
    folderitem* node = addtask(project, {"HKEY_CURRENT_USER", "Software\\KestromTest\\A", "KestromSetting", "new", true, false, false});
    installcontext context;
    EXPECT_EQ(kestrom().install(nullptr, "C:\\Target", &context), 0);
    EXPECT_EQ(kestrom().install(node, "C:\\Target", nullptr), 0);
    // Checked before the valid install further down, which would hide a value written by one of
    // the two refused calls.
    EXPECT_EQ(readvalue(HKEY_CURRENT_USER, "Software\\KestromTest\\A", "KestromSetting"), absent());
    EXPECT_EQ(kestrom().uninstall(nullptr, &context), 0);
    EXPECT_EQ(kestrom().init(nullptr), 0);
    EXPECT_EQ(kestrom().add(nullptr), 0);
    EXPECT_EQ(kestrom().edit(nullptr), 0);

    // The uninstall step needs nothing from the context.
    EXPECT_EQ(kestrom().install(node, nullptr, &context), 1);
    // This uninstall gets the very node that was installed, without a manifest in between: the
    // record lives in the node's properties.
    EXPECT_EQ(kestrom().uninstall(node, nullptr), 1);
    EXPECT_EQ(readvalue(HKEY_CURRENT_USER, "Software\\KestromTest\\A", "KestromSetting"), absent());
}

// The settings with a backup, each over a user's value: ended right after
// any change the uninstall makes, then run again to its end, the user's value
// is back (a deletion before the write would lose it for good).
const struct backupcase {
    const char* name;
    bool install, remove;
    // Restore is not a field because the test passes it as true for all of these cases.
    regvalue before;
} backupcases[] = {
    {"install and restore a text", true, false, sz("old")},
    {"install, remove and restore 3000 bytes", true, true, raw(REG_BINARY, std::string(3000, '\x42'))},
    {"remove only and restore a number", false, true, raw(REG_DWORD, std::string("\7\0\0\0", 4))},
};

TEST_F(KestromRegistry, AnUninstallEndedAfterAnyChangeStillGivesTheValueBack)
{
    const char* const key = "Software\\KestromTest\\A";
    const char* const name = "KestromSetting";
    for (const backupcase& c : backupcases) {
        // Has no upper bound because the number of registry changes an uninstall makes is not
        // assumed. Counting up from 0 stops the uninstall at each possible point in turn, until a
        // round runs to its end.
        for (int changes = 0;; ++changes) {
            SCOPED_TRACE(std::string(c.name) + ", ended after " + std::to_string(changes) + " changes");
            removetestkeys();
            writevalue(HKEY_CURRENT_USER, key, name, c.before);
            folderitem project;
            folderitem* node = addtask(project, {"HKEY_CURRENT_USER", key, name, "new", c.install, c.remove, true});
            installcontext context;
            ASSERT_EQ(kestrom().install(node, nullptr, &context), 1);
            folderitem manifest;
            folderitem* stored = throughmanifest(project, manifest);
            ASSERT_NE(stored, nullptr);
            // Declared outside the block because the result is needed after the kill object is
            // gone.
            bool stopped = false;
            {
                // The inner block limits how long this object lives: it must be gone before the
                // second uninstall, which has to run without being stopped.
                registrykill kill(kestrom().module(), changes);
                // The answer is ignored, since a run that is cut short has no meaningful one.
                kestrom().uninstall(stored, &context);
                stopped = kill.stopped();
            }
            // Finishing the work, or finding it done: nothing is left to undo.
            EXPECT_EQ(kestrom().uninstall(stored, &context), 1) << "the run again";
            EXPECT_EQ(readvalue(HKEY_CURRENT_USER, key, name), c.before);
            // Comes after the checks, so the round that was not stopped is checked too. There the
            // second uninstall meets finished work and must still answer 1 and leave the value in
            // place.
            if (!stopped) break;
        }
    }
}

// Ended after any change the install makes, "Install && remove" leaves the
// earlier value or the new one, never no value.
TEST_F(KestromRegistry, AnInstallEndedAfterAnyChangeLeavesAValue)
{
    const char* const key = "Software\\KestromTest\\A";
    const char* const name = "KestromSetting";
    // Same scheme as for the uninstall: allow one more change in each round until the install is
    // no longer stopped.
    for (int changes = 0;; ++changes) {
        SCOPED_TRACE("ended after " + std::to_string(changes) + " changes");
        removetestkeys();
        writevalue(HKEY_CURRENT_USER, key, name, sz("old"));
        folderitem project;
        // All three flags are set, so this path has to back up, remove and write. Deleting the old
        // value first and then writing the new one would leave a gap that a stop could fall into.
        folderitem* node = addtask(project, {"HKEY_CURRENT_USER", key, name, "new", true, true, true});
        installcontext context;
        bool stopped = false;
        {
            registrykill kill(kestrom().module(), changes);
            kestrom().install(node, nullptr, &context);
            stopped = kill.stopped();
        }
        const regvalue after = readvalue(HKEY_CURRENT_USER, key, name);
        // Compares type and full bytes, so a half-written value fails as well as a missing one.
        EXPECT_TRUE(after == sz("old") || after == sz("new")) << after;
        if (!stopped) break;
    }
}

// When the record of what the install did cannot be stored (no memory for
// the node's properties, at each allocation in turn), the install changes
// nothing and answers 0; when it answers 1, the uninstall gives back what
// was there.
TEST_F(KestromRegistry, AnInstallThatCannotRecordItsWorkChangesNothing)
{
    const char* const key = "Software\\KestromTest\\A";
    const char* const name = "KestromSetting";
    const struct {
        const char* name;
        bool install, remove, restore;
        regvalue before;
    } cases[] = {
        {"install and restore a text", true, false, true, sz("old")},
        {"install, remove and restore 3000 bytes", true, true, true, raw(REG_BINARY, std::string(3000, '\x17'))},
        {"remove only and restore", false, true, true, sz("old")},
        {"install only with nothing there", true, false, false, absent()},
        {"install and restore with nothing there", true, false, true, absent()},
    };
    for (const auto& c : cases) {
        // Refuses the first allocation, then the second and so on, so that each point where
        // recording can fail is met once without knowing how many there are.
        for (long allocations = 0;; ++allocations) {
            SCOPED_TRACE(std::string(c.name) + ", allocation " + std::to_string(allocations) + " refused");
            removetestkeys();
            if (c.before.present) writevalue(HKEY_CURRENT_USER, key, name, c.before);
            // Declared before the project that uses it, so it is destroyed after the project and
            // outlives the memory it handed out.
            refusingstorage storage;
            folderitem project(&storage);
            folderitem* node = addtask(project, {"HKEY_CURRENT_USER", key, name, "new", c.install, c.remove, c.restore});
            installcontext context;
            // Armed only after addtask, so the count starts with the install's own allocations and
            // building the node can't be refused.
            storage.arm(allocations);
            const unsigned char answer = kestrom().install(node, nullptr, &context);
            // Read before the storage is armed again, so that it tells about the install alone.
            const bool refused = storage.refused;
            // Ends the refusals. Otherwise one could strike while the manifest is written and be
            // mistaken for a fault of the install.
            storage.arm(-1);
            if (answer == 0) {
                // An answer of 0 is accepted only if an allocation really was refused; without
                // this check an install that fails for another reason would pass.
                EXPECT_TRUE(refused);
                EXPECT_EQ(readvalue(HKEY_CURRENT_USER, key, name), c.before) << "a refused install changed it";
            } else {
                // An install may survive a refusal and answer 1, but then its record must be
                // complete enough to undo it. With nothing there before, "new" must be gone again;
                // with 3000 bytes before, all of them must be back.
                folderitem manifest;
                folderitem* stored = throughmanifest(project, manifest);
                ASSERT_NE(stored, nullptr);
                kestrom().uninstall(stored, &context);
                EXPECT_EQ(readvalue(HKEY_CURRENT_USER, key, name), c.before) << "not given back";
            }
            // No refusal means the install needed no more allocations than were allowed, so higher
            // counts would only repeat this round.
            if (!refused) break;
        }
    }
}

// Takes the place of RegQueryValueExA. The parameters and the WINAPI calling convention must match
// the real function, because the library calls it through its import table as if it were that one.
LONG WINAPI unreadablevalue(HKEY, LPCSTR, LPDWORD, LPDWORD, LPBYTE, LPDWORD)
{
    return ERROR_ACCESS_DENIED;
}

LONG WINAPI growingvalue(HKEY, LPCSTR, LPDWORD, LPDWORD type, LPBYTE, LPDWORD size)
{
    // Larger at every look: never read whole.
    static DWORD grown = 4096;
    // The type pointer is optional in the real function, so a null must be accepted here.
    if (type) *type = REG_BINARY;
    *size = grown += 16;
    // The real function's answer to a buffer that is too small, with the needed size reported. The
    // first call reports 4112 and the next 4128, so a caller that enlarges its buffer to the
    // reported size is still short and has to give up at some point.
    return ERROR_MORE_DATA;
}

// Stands in for RegOpenKeyExA, so the failure comes one step earlier than a failed read.
LONG WINAPI keyunopened(HKEY, LPCSTR, DWORD, REGSAM, PHKEY)
{
    return ERROR_ACCESS_DENIED;
}

// A backup that is asked for and cannot be made: the value is not touched
// and the install answers 0.
TEST_F(KestromRegistry, ABackupThatCannotBeMadeMeansNoChange)
{
    const char* const key = "Software\\KestromTest\\A";
    const char* const name = "KestromSetting";
    const struct {
        const char* name;
        const char* function;
        // The replacements have different signatures, so they are stored as one generic function
        // pointer type. The cast is harmless only as long as the call is made with the real
        // signature, as the library does.
        void (*replacement)();
    } faults[] = {
        {"the value cannot be read", "RegQueryValueExA", reinterpret_cast<void (*)()>(&unreadablevalue)},
        {"the value grows at every read", "RegQueryValueExA", reinterpret_cast<void (*)()>(&growingvalue)},
        {"the key does not open", "RegOpenKeyExA", reinterpret_cast<void (*)()>(&keyunopened)},
    };
    for (const auto& f : faults) {
        // Restore is set in both rounds. With remove set as well, deleting the value before its
        // backup is known to be good would show up as a lost value.
        for (const bool remove : {false, true}) {
            SCOPED_TRACE(std::string(f.name) + (remove ? ", install and remove" : ", install only"));
            removetestkeys();
            writevalue(HKEY_CURRENT_USER, key, name, sz("old"));
            folderitem project;
            folderitem* node = addtask(project, {"HKEY_CURRENT_USER", key, name, "new", true, remove, true});
            installcontext context;
            {
                // Patches the imports of Kestrom.dll, and the block ends it before the value is
                // read back, so the check works with the real functions.
                importpatch patch(kestrom().module(), f.function, f.replacement);
                // Without the import the fault would never occur, and the install would go through
                // for a reason the later messages don't explain.
                ASSERT_TRUE(patch) << "Kestrom.dll does not import " << f.function;
                EXPECT_EQ(kestrom().install(node, nullptr, &context), 0);
            }
            EXPECT_EQ(readvalue(HKEY_CURRENT_USER, key, name), sz("old"));
            // -1 means there is no such property. A record left by a refused install would let a
            // later uninstall act on a value that the install never wrote.
            EXPECT_EQ(node->properties.find("InstalledKey"), -1);
            // The setting must survive too: a partial backup in "Data" would replace the text to
            // be written.
            EXPECT_EQ(propertybytes(node->properties, "Data"), "new");
        }
    }
}

}  // namespace
