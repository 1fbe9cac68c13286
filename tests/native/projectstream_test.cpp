/*
 * Checks writeproject and readproject against each other, against stream bytes built by hand, and
 * against the verdict that streamreference gives on the same bytes. A typical test makes a tree
 * with sampletree or bytes with streambuilder, puts them in a scratchfile, reads that into a fresh
 * folderitem and compares the trees with expectsame. Before a read that should get as far as the
 * records, the root's own root link is pointed at itself, because read nodes are expected to carry
 * that address. Where memory is the subject, the root is built on a hostheap, which counts blocks
 * and can refuse them.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "folderitem.h"
#include "hostheap.h"
#include "streamreference.h"

namespace {

using bytes = std::vector<unsigned char>;

// A scratch file owned by one test.
class scratchfile {
public:
    // The path depends on the tag alone, so two live objects with one tag would share a file and
    // the first destroyed would delete it for the other. The remove here clears what an
    // interrupted run left behind.
    explicit scratchfile(const std::string& tag)
        : path_(testing::TempDir() + "projectstream_" + tag + ".kivra") { std::remove(path_.c_str()); }
    ~scratchfile() { std::remove(path_.c_str()); }
    const char* path() const { return path_.c_str(); }
    void write(const bytes& b) const
    {
        // Binary mode matters on Windows, where text mode would write each 0x0A as two bytes and
        // shift the rest. Opening also truncates, so every write replaces the whole file and the
        // tests can reuse one object for many contents.
        std::ofstream out(path_, std::ios::binary);
        out.write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
    }
    bytes read() const
    {
        std::ifstream in(path_, std::ios::binary);
        // The empty braces are the end-of-stream iterator. Stream buffer iterators deliver every
        // byte, while formatted ones would skip blanks and line ends. A file that can't be opened
        // gives an empty vector.
        return bytes(std::istreambuf_iterator<char>(in), {});
    }

private:
    std::string path_;
};

// Builds stream bytes by hand, independently of the writer under test.
struct streambuilder {
    bytes out;
    // Copies as many bytes as the string holds, zeros included. A plain literal stops at its first
    // zero when it becomes a std::string, so such texts need the constructor that takes a length.
    streambuilder& raw(const std::string& s) { out.insert(out.end(), s.begin(), s.end()); return *this; }
    streambuilder& u8(unsigned v) { out.push_back(static_cast<unsigned char>(v)); return *this; }
    // Low byte first: 0x1234 becomes 34 12. u32 does the same with its two halves.
    streambuilder& u16(unsigned v) { return u8(v & 0xFF).u8(v >> 8); }
    streambuilder& u32(uint32_t v) { return u16(v & 0xFFFF).u16(v >> 16); }
    // The length goes into one byte, so s may have at most 255 characters. With 300, the prefix
    // would be 44 while all 300 bytes followed, and the stream would be out of step.
    streambuilder& str(const std::string& s) { u8(static_cast<unsigned>(s.size())); return raw(s); }
    streambuilder& header(const std::string& text = "", const std::string& reserved = "")
    {
        // With both arguments empty the header takes 5 + 2 + 1 + 2 = 10 bytes. The reserved
        // block's length is a 16-bit number, so at most 65535 bytes fit.
        raw("kivra").u16(1).str(text).u16(static_cast<unsigned>(reserved.size()));
        return raw(reserved);
    }
    // name, type, numbers, properties (name, type, data), flags, child count
    streambuilder& node(const std::string& name, const std::string& type, bool container, unsigned childcount,
                        const std::vector<std::vector<std::string>>& props = {})
    {
        // The child count is only a promise: the children have to be appended by later node()
        // calls, depth first, each child's whole subtree before its next sibling.
        str(name).str(type).u32(1).u32(2).u32(3).u32(4).u32(5).u16(static_cast<unsigned>(props.size()));
        for (const auto& p : props) str(p[0]).str(p[1]).u32(static_cast<uint32_t>(p[2].size())).raw(p[2]);
        return u8(container).u8(0).u8(0).u8(0).u16(childcount);
    }
};

// The tree is handed out by pointer because the root's root link holds its own address; a
// folderitem returned by value could leave that link pointing at a dead object.
std::unique_ptr<folderitem> sampletree()
{
    auto root = std::make_unique<folderitem>();
    root->root = root.get();
    root->setname("Setup");
    root->container = 1;
    folderitem* files = root->addchild("FILES", "");
    files->container = 1;
    folderitem* dest = files->addchild("App", "DEST");
    dest->container = 1;
    dest->id = 10;
    folderitem* file = dest->addchild("a.exe", "FILE");
    file->id = 11;
    file->size = 1234;
    file->offset = 99;
    file->compressed = 1;
    // The five numbers of this node all differ, so a reader that takes two of them in another
    // order than the writer is noticed. This one fills all four bytes, which would show a lost
    // high half.
    file->number2 = 0xDEADBEEF;
    file->number5 = 7;
    file->flag2 = 1;
    file->properties.setstring("InstalledPath", "C:\\App\\a.exe");
    folderitem* task = dest->addchild("Reg", "REGI");
    task->properties.setstring("Process", "4");
    // The value begins with a zero byte, so code that measured it as text would store nothing; the
    // length 4 has to travel with it.
    task->properties.set("Blob", "PICTURE", "\0\1\2\3", 4);
    task->done = 1;
    folderitem* sett = files->addchild("Settings", "SETT");
    sett->properties.setcolor("Titlecolor", 0xFF0000);
    root->addchild("PROPERTIES", "")->container = 1;
    // LIBS has to stay the root's last child: TreeMemoryComesFromTheRootsOwner takes it out by
    // lowering the root's child count by one.
    folderitem* libs = root->addchild("LIBS", "");
    libs->container = 1;
    folderitem* lib = libs->addchild("Kestrom.dll", "");
    lib->properties.set("File", "BINARY", "MZ\0\0binary", 10);
    lib->properties.setstring("Type", "REGI");
    return root;
}

// The arguments are not interchangeable: a is the tree that was written or expected, b the one
// read back. Parent and root links are not compared. An ASSERT ends only the current call, so
// after a mismatch in one node the recursion goes on with that node's siblings.
void expectsame(const folderitem& a, const folderitem& b, const std::string& where)
{
    EXPECT_STREQ(a.name, b.name) << where;
    EXPECT_STREQ(a.type, b.type) << where;
    EXPECT_EQ(a.id, b.id) << where;
    EXPECT_EQ(a.number2, b.number2) << where;
    EXPECT_EQ(a.size, b.size) << where;
    EXPECT_EQ(a.offset, b.offset) << where;
    EXPECT_EQ(a.number5, b.number5) << where;
    EXPECT_EQ(a.container, b.container) << where;
    EXPECT_EQ(a.flag2, b.flag2) << where;
    EXPECT_EQ(a.compressed, b.compressed) << where;
    EXPECT_EQ(a.done, b.done) << where;
    // This has to stop the call on a mismatch, since the loop below indexes b's items by a's
    // count. The length check in the loop protects memcmp in the same way.
    ASSERT_EQ(a.properties.count, b.properties.count) << where;
    for (uint32_t i = 0; i < a.properties.count; ++i) {
        const propertyitem& x = a.properties.items[i];
        const propertyitem& y = b.properties.items[i];
        EXPECT_STREQ(x.name, y.name) << where;
        EXPECT_STREQ(x.type, y.type) << where;
        ASSERT_EQ(x.length, y.length) << where;
        EXPECT_EQ(std::memcmp(x.data, y.data, x.length), 0) << where;
    }
    // Children of a node without the container flag are not written, so a leaf with 3 children in
    // a must come back with none in b.
    uint32_t expected = a.container ? a.children.count : 0;
    ASSERT_EQ(b.children.count, expected) << where;
    for (uint32_t i = 0; i < expected; ++i)
        expectsame(*a.children.items[i], *b.children.items[i], where + "/" + a.children.items[i]->name);
}

TEST(ProjectStream, WriteThenReadGivesTheSameTree)
{
    scratchfile file("roundtrip");
    auto tree = sampletree();
    ASSERT_EQ(writeproject(tree.get(), file.path()), 0);
    folderitem back;
    back.root = &back;
    ASSERT_EQ(readproject(file.path(), &back), 0);
    expectsame(*tree, back, "");
    // parent and root links of read nodes
    folderitem* files = back.child("FILES");
    ASSERT_NE(files, nullptr);
    EXPECT_EQ(files->parent, &back);
    // A grandchild of the root: its parent is FILES, but its root link must still name the top of
    // the tree.
    EXPECT_EQ(files->children.items[0]->root, &back);
}

// The expected results follow the order of the stream: five magic bytes, two version bytes, then
// the rest. A file that ends inside the version therefore counts as a bad version, and
// project_cutshort begins only after a valid one.
TEST(ProjectStream, ReadResultsForBrokenHeaders)
{
    const struct { const char* name; bytes content; int result; } cases[] = {
        {"empty file", {}, project_badmagic},
        {"magic in other case", streambuilder().raw("KIVRA").u16(1).out, project_badmagic},
        {"magic cut short", streambuilder().raw("kiv").out, project_badmagic},
        {"only the magic", streambuilder().raw("kivra").out, project_badversion},
        {"version cut after one byte", streambuilder().raw("kivra").u8(1).out, project_badversion},
        {"version 2", streambuilder().raw("kivra").u16(2).str("").u16(0).out, project_badversion},
        {"header but no root", streambuilder().header().out, project_cutshort},
    };
    for (const auto& c : cases) {
        scratchfile file("header");
        file.write(c.content);
        folderitem root;
        root.root = &root;
        EXPECT_EQ(readproject(file.path(), &root), c.result) << c.name;
    }
    folderitem root;
    EXPECT_EQ(readproject((testing::TempDir() + "no/such/file").c_str(), &root), project_cannotopen);
}

TEST(ProjectStream, HeaderTextAndReservedBlockAreSkipped)
{
    // The builder comes in by value because node() appends in place, and the callers pass
    // temporaries or the result of a chain.
    auto body = [](streambuilder b) {
        return b.node("Setup", "", true, 1).node("FILES", "", false, 0).out;
    };
    scratchfile plain("plain"), padded("padded");
    plain.write(body(streambuilder().header()));
    // The fillers move the first record from byte 10 to byte 60. A reader that ignored either
    // length would take filler letters for the root's record.
    padded.write(body(streambuilder().header(std::string(40, 'h'), std::string(10, 'r'))));
    folderitem a, b;
    a.root = &a;
    b.root = &b;
    ASSERT_EQ(readproject(plain.path(), &a), 0);
    ASSERT_EQ(readproject(padded.path(), &b), 0);
    expectsame(a, b, "");
}

// The reader must ignore the count when the container flag is 0. If it believed the leaf's 3, it
// would take the sibling's record for a lost child, and the root would not get its second child.
TEST(ProjectStream, NonContainerLosesItsChildrenButKeepsTheCount)
{
    auto tree = std::make_unique<folderitem>();
    tree->root = tree.get();
    tree->setname("Setup");
    tree->container = 1;
    // The builder writes the numbers 1 to 5 into every node() record.
    tree->id = 1;
    tree->number2 = 2;
    tree->size = 3;
    tree->offset = 4;
    tree->number5 = 5;
    folderitem* leaf = tree->addchild("leaf", "FILE");
    for (int i = 0; i < 3; ++i) leaf->addchild("lost", "FILE");
    tree->addchild("sibling", "FILE");
    scratchfile file("noncontainer");
    ASSERT_EQ(writeproject(tree.get(), file.path()), 0);

    // The leaf's record ends with child count 3 and no child records.
    streambuilder expected;
    expected.header().node("Setup", "", true, 2);
    // Spelled out field by field because node() always writes the numbers 1 to 5, while nodes
    // fresh from addchild have zeros there.
    expected.str("leaf").str("FILE").u32(0).u32(0).u32(0).u32(0).u32(0).u16(0).u8(0).u8(0).u8(0).u8(0).u16(3);
    expected.str("sibling").str("FILE").u32(0).u32(0).u32(0).u32(0).u32(0).u16(0).u8(0).u8(0).u8(0).u8(0).u16(0);
    EXPECT_EQ(file.read(), expected.out);

    folderitem back;
    back.root = &back;
    ASSERT_EQ(readproject(file.path(), &back), 0);
    ASSERT_EQ(back.children.count, 2u);
    EXPECT_EQ(back.children.items[0]->children.count, 0u);
    EXPECT_STREQ(back.children.items[1]->name, "sibling");
}

TEST(ProjectStream, RepeatedPropertyKeepsTheSecondValue)
{
    scratchfile file("repeat");
    // The record announces two properties but the list must end up with one: the second replaces
    // the type as well as the value, so STRING "one" becomes INTEGER "2".
    file.write(streambuilder().header().node("Setup", "", false, 0, {{"A", "STRING", "one"}, {"A", "INTEGER", "2"}}).out);
    folderitem root;
    root.root = &root;
    ASSERT_EQ(readproject(file.path(), &root), 0);
    ASSERT_EQ(root.properties.count, 1u);
    EXPECT_STREQ(root.properties.get("A", ""), "2");
    EXPECT_STREQ(root.properties.items[0].type, "INTEGER");
}

// A text in the stream has a single length byte, so 255 characters is the most it can carry. The
// 300 letters of the name are cut twice, to 259 by the field and to 255 by the writer; the
// property name is read back with 255.
TEST(ProjectStream, LongTextsAreCutWhereTheFormatSays)
{
    auto tree = std::make_unique<folderitem>();
    tree->root = tree.get();
    std::string longname(300, 'n');
    tree->setname(longname.c_str());  // the field holds 259
    tree->properties.setstring(std::string(300, 'k').c_str(), "v");
    scratchfile file("long");
    ASSERT_EQ(writeproject(tree.get(), file.path()), 0);
    folderitem back;
    back.root = &back;
    ASSERT_EQ(readproject(file.path(), &back), 0);
    EXPECT_EQ(std::string(back.name), std::string(255, 'n'));
    EXPECT_EQ(std::string(back.properties.items[0].name), std::string(255, 'k'));

    // A type longer than 19 characters keeps its first 19 and the stream stays in step.
    scratchfile typefile("longtype");
    // The record holds all 26 letters. The 7 that don't fit the field must still be consumed, or
    // the numbers that follow would be read from "TUVW" onwards.
    typefile.write(streambuilder().header().node("Setup", "ABCDEFGHIJKLMNOPQRSTUVWXYZ", true, 1).node("next", "FILE", false, 0).out);
    folderitem typed;
    typed.root = &typed;
    ASSERT_EQ(readproject(typefile.path(), &typed), 0);
    EXPECT_STREQ(typed.type, "ABCDEFGHIJKLMNOPQRS");
    ASSERT_EQ(typed.children.count, 1u);
    EXPECT_STREQ(typed.children.items[0]->name, "next");
}

// The length claims almost 4 GB and 3 bytes follow. The result must be project_cutshort; a reader
// that first allocated the claimed size could answer project_outofmemory instead.
TEST(ProjectStream, HugeDataLengthIsAnEarlyEnd)
{
    scratchfile file("huge");
    streambuilder b;
    b.header().str("Setup").str("").u32(0).u32(0).u32(0).u32(0).u32(0).u16(1).str("File").str("BINARY").u32(0xFFFFFFF0).raw("abc");
    file.write(b.out);
    folderitem root;
    root.root = &root;
    EXPECT_EQ(readproject(file.path(), &root), project_cutshort);
}

TEST(ProjectStream, EveryCutGivesACleanResult)
{
    scratchfile full("full");
    auto tree = sampletree();
    ASSERT_EQ(writeproject(tree.get(), full.path()), 0);
    bytes all = full.read();
    scratchfile cut("cut");
    // Stops one short of the full size, because the whole file is valid and would not give an
    // error.
    for (size_t n = 0; n < all.size(); ++n) {
        cut.write(bytes(all.begin(), all.begin() + static_cast<std::ptrdiff_t>(n)));
        folderitem root;
        root.root = &root;
        int result = readproject(cut.path(), &root);
        // Bytes 0 to 4 are the magic and 5 and 6 the version. A file of 6 bytes is thus a bad
        // version, one of 7 has both and is cut short.
        int expected = n < 5 ? project_badmagic : n < 7 ? project_badversion : project_cutshort;
        ASSERT_EQ(result, expected) << "cut at byte " << n;
    }
}

// The reader parses records straight from its 64 KB buffer when they are all
// there and call by call when one crosses the buffer's end. Wherever that
// end falls in a record (the reserved block moves the tree along), the tree,
// the result and the stop offset are what the format gives, for the whole
// file and for files cut just after the buffer's end.
TEST(ProjectStream, RecordsAcrossTheReadBufferReadAsTheFormatSays)
{
    auto tree = sampletree();
    folderitem* sett = tree->child("FILES")->child("Settings");
    sett->settype("A TYPE OF MORE THAN NINETEEN CHARACTERS");  // dropped in the middle of the record
    sett->properties.set("Empty", "BINARY", "", 0);
    scratchfile plain("plain"), shifted("shifted");
    ASSERT_EQ(writeproject(tree.get(), plain.path()), 0);
    const bytes written = plain.read();
    const bytes body(written.begin() + 10, written.end());  // the records after the empty header
    folderitem expected;
    expected.root = &expected;
    ASSERT_EQ(readproject(plain.path(), &expected), 0);
    const size_t headersize = 10, block = 65536;
    for (size_t k = 0; k <= body.size(); ++k) {
        // For k = 0 the filler is 65526 bytes and the first record starts right at the buffer's
        // end; for k = 100 it is 65426 and 100 record bytes still fit in the first buffer. The
        // largest filler stays within the 16-bit length. The records must stay shorter than 65526
        // bytes, or this subtraction would wrap.
        const std::string reserved(block - headersize - k, 'r');  // the buffer ends k bytes into the records
        bytes all = streambuilder().header("", reserved).out;
        all.insert(all.end(), body.begin(), body.end());
        for (size_t end : {all.size(), block + 1, block + 7}) {
            // The file is 65536 - k + body.size() bytes long, so for the last values of k less
            // than 1 or 7 bytes lie beyond the buffer and that cut doesn't exist.
            if (end > all.size()) continue;
            shifted.write(bytes(all.begin(), all.begin() + static_cast<std::ptrdiff_t>(end)));
            folderitem root;
            root.root = &root;
            uint64_t stoppedat = 0;
            const int result = readproject(shifted.path(), &root, &stoppedat);
            const streamverdict want = streamreference(all.data(), end).read();
            // Result and stop offset are compared for complete files too, but the tree only for
            // those, since a cut file has no full tree to compare.
            ASSERT_EQ(result, want.result) << "buffer end at record byte " << k << ", file of " << end;
            ASSERT_EQ(stoppedat, want.stoppedat) << "buffer end at record byte " << k << ", file of " << end;
            if (end == all.size()) expectsame(expected, root, "k=" + std::to_string(k));
        }
    }
}

// Damaged streams stop where the format says, not only with the right result.
TEST(ProjectStream, DamagedStreamsStopWhereTheFormatSays)
{
    auto tree = sampletree();
    scratchfile full("full"), damaged("damaged");
    ASSERT_EQ(writeproject(tree.get(), full.path()), 0);
    const bytes all = full.read();
    std::vector<bytes> cases;
    // The same cuts as in EveryCutGivesACleanResult, here also checked for the offset at which
    // reading stopped.
    for (size_t n = 0; n < all.size(); ++n) cases.emplace_back(all.begin(), all.begin() + static_cast<std::ptrdiff_t>(n));
    streambuilder huge;
    // 70000 is more than the 65536 bytes of the read buffer, so this value can't be found complete
    // in one buffer and the missing last byte shows up only after a refill.
    huge.header().str("Setup").str("").u32(0).u32(0).u32(0).u32(0).u32(0).u16(1).str("File").str("BINARY").u32(70000);
    huge.raw(std::string(69999, 'x'));  // one byte short of the length
    cases.push_back(huge.out);
    // Names with a zero byte in them name the text before it: one item, in
    // the root's own list and in a pooled child's.
    const std::vector<std::vector<std::string>> zeroed = {{std::string("ab\0c", 4), "STRING", "1"}, {"ab", "STRING", "2"}};
    // Must stay the last case: the checks after the loop read the file as this one leaves it.
    cases.push_back(streambuilder().header().node("Setup", "", true, 1, zeroed).node("child", "FILE", false, 0, zeroed).out);
    for (const bytes& c : cases) {
        damaged.write(c);
        folderitem root;
        root.root = &root;
        uint64_t stoppedat = 0;
        const int result = readproject(damaged.path(), &root, &stoppedat);
        const streamverdict want = streamreference(c.data(), c.size()).read();
        ASSERT_EQ(result, want.result) << "file of " << c.size() << " bytes";
        ASSERT_EQ(stoppedat, want.stoppedat) << "file of " << c.size() << " bytes";
    }
    // The file still holds the last case, with the zero bytes in its names. In both nodes "ab\0c"
    // and "ab" must have become one item with the second value.
    folderitem root;
    root.root = &root;
    ASSERT_EQ(readproject(damaged.path(), &root), 0);
    ASSERT_EQ(root.children.count, 1u);
    for (const folderitem* node : {static_cast<const folderitem*>(&root), static_cast<const folderitem*>(root.children.items[0])}) {
        ASSERT_EQ(node->properties.count, 1u) << node->name;
        EXPECT_STREQ(node->properties.items[0].name, "ab");
        EXPECT_STREQ(node->properties.items[0].data, "2");
    }
}

TEST(ProjectStream, WriteFailureIsReported)
{
    auto tree = sampletree();
    EXPECT_NE(writeproject(tree.get(), (testing::TempDir() + "no/such/dir/x.manifesto").c_str()), 0);
#ifndef _WIN32
    // A full device: the stream opens but the bytes never reach the disk.
    if (std::FILE* probe = std::fopen("/dev/full", "wb")) {
        std::fclose(probe);
        // A buffer may swallow this small tree whole, so the error can first appear at the flush
        // or close. A writer that ignored those results would return 0 here.
        EXPECT_NE(writeproject(tree.get(), "/dev/full"), 0);
    }
#endif
}

TEST(ProjectTree, LookupsAndPaths)
{
    auto tree = sampletree();
    folderitem* files = tree->child("FILES");
    ASSERT_NE(files, nullptr);
    EXPECT_EQ(tree->child("files"), nullptr);
    EXPECT_EQ(tree->findbyid(11)->size, 1234u);
    EXPECT_EQ(tree->findbyid(12345), nullptr);
    // findtype never returns a container, even one with the tag
    folderitem* fakesett = files->children.items[0]->addchild("box", "SETT");
    // The box lies under App, which comes before Settings, so a depth-first search that accepted
    // containers would return it first.
    fakesett->container = 1;
    folderitem* sett = files->findtype("SETT");
    ASSERT_NE(sett, nullptr);
    EXPECT_STREQ(sett->name, "Settings");
    // A container's path ends in a slash and a leaf's doesn't.
    EXPECT_STREQ(tree->fullpath(), "/Setup/");
    EXPECT_STREQ(tree->findbyid(11)->fullpath(), "/Setup/FILES/App/a.exe");
    EXPECT_STREQ(tree->findbyid(10)->fullpath(), "/Setup/FILES/App/");
}

// The capacity goes 128, 256, 512, so 300 items need two doublings, and the pointers added earlier
// must survive both. A reset gives up the grown table as well as the items.
TEST(ArrayItem, StartsAt128AndDoubles)
{
    arrayitem<int*> table;
    EXPECT_EQ(table.capacity, 128u);
    static int values[300];
    for (int i = 0; i < 300; ++i) table.add(&values[i]);
    EXPECT_EQ(table.count, 300u);
    EXPECT_EQ(table.capacity, 512u);
    for (uint32_t i = 0; i < 300; ++i) EXPECT_EQ(table[i], &values[i]);
    table.reset();
    EXPECT_EQ(table.count, 0u);
    EXPECT_EQ(table.capacity, 128u);
}

}  // namespace

namespace {

// Containers nested deeper than any real project must not exhaust the stack.
TEST(ProjectStream, DeepNestingIsRefusedCleanly)
{
    // The levels include the root's record: the first case is maxdepth containers inside each
    // other with a leaf below, and must still load. One container more is refused.
    const struct { int levels; int result; } cases[] = {
        {folderitem::maxdepth, project_ok},
        {folderitem::maxdepth + 1, project_toodeep},
        {200000, project_toodeep},
    };
    for (const auto& c : cases) {
        streambuilder b;
        b.header();
        // Each container announces one child, so the next record is nested in it. The streams are
        // complete, which leaves the depth as the only reason to refuse them.
        for (int i = 0; i < c.levels; ++i) b.node("d", "FOLDER", true, 1);
        b.node("leaf", "FILE", false, 0);
        scratchfile file("deep");
        file.write(b.out);
        folderitem root;
        root.root = &root;
        EXPECT_EQ(readproject(file.path(), &root), c.result) << c.levels << " levels";
    }
}

}  // namespace

namespace {

// A node with many properties keeps one item per name, in first-set order,
// with the last value read (the reader looks names up without a scan).
TEST(ProjectStream, ManyPropertiesKeepOneItemPerName)
{
    std::vector<std::vector<std::string>> props;
    for (int i = 0; i < 3000; ++i) props.push_back({"p" + std::to_string(i), "STRING", std::to_string(i)});
    props.push_back({"p5", "INTEGER", "short list"});  // repeated while the list is still short
    // Lands right after p9. The stream now has p5 three times: in its own place, here as "early",
    // and near the end as INTEGER "short list", which must win while the item stays at index 5.
    props.insert(props.begin() + 10, {"p5", "STRING", "early"});
    props.push_back({"p2999", "STRING", "last"});
    props.push_back({"p1500", "COLOR", "again"});
    scratchfile file("many");
    file.write(streambuilder().header().node("Setup", "", false, 0, props).out);
    // Outlives the root in the inner block: the root's blocks go back to this heap, and live() can
    // be expected to be 0 only once the root is destroyed.
    hostheap host;
    {
        folderitem root(host.storage());
        root.root = &root;
        ASSERT_EQ(readproject(file.path(), &root), 0);
        ASSERT_EQ(root.properties.count, 3000u);
        // Had the early repeat of p5 been appended instead of replaced, every item from index 10
        // on would be one place off, and index 14 would hold p13.
        for (uint32_t i = 0; i < root.properties.count; i += 7)
            EXPECT_EQ(root.properties.items[i].name, "p" + std::to_string(i));
        EXPECT_STREQ(root.properties.get("p5", ""), "short list");
        EXPECT_STREQ(root.properties.items[5].type, "INTEGER");
        EXPECT_STREQ(root.properties.get("p2999", ""), "last");
        EXPECT_STREQ(root.properties.get("p1500", ""), "again");
        EXPECT_STREQ(root.properties.get("p1499", ""), "1499");
    }
    EXPECT_EQ(host.live(), 0u);
}

// The owner of a tree owns all of it: a tree read into a root of the host's
// storage takes every node, slot array and text from the host's heap, and
// whatever another module does to it (replace and add properties, add
// nodes, delete a subtree) returns blocks there and nowhere else.
TEST(ProjectStream, TreeMemoryComesFromTheRootsOwner)
{
    scratchfile file("hostheap");
    auto tree = sampletree();
    ASSERT_EQ(writeproject(tree.get(), file.path()), 0);
    hostheap host;
    {
        folderitem root(host.storage());
        root.root = &root;
        ASSERT_EQ(readproject(file.path(), &root), 0);
        expectsame(*tree, root, "");
        EXPECT_GT(host.allocations(), 0u);

        folderitem* file11 = root.findbyid(11);
        ASSERT_NE(file11, nullptr);
        file11->properties.setstring("InstalledPath", "D:\\elsewhere\\a.exe");
        // Together with InstalledPath that makes 41 names, more than the 32 slots of a new list,
        // so growth is exercised along with replacing.
        for (int i = 0; i < 40; ++i) file11->properties.setstring(("Recorded" + std::to_string(i)).c_str(), "x");
        EXPECT_STREQ(file11->fullpath(), "/Setup/FILES/App/a.exe");
        folderitem* added = file11->parent->addchild("added.txt", "FILE");
        added->properties.setboolean("Done", 1);

        // Free the LIBS subtree as the uninstaller frees a subtree.
        folderitem* libs = root.child("LIBS");
        ASSERT_EQ(root.children.items[root.children.count - 1], libs);
        // The slot goes before the node. Left in place, it would lead the root's destructor to
        // libs a second time. Lowering the count drops just the last slot, hence the check above.
        root.children.count -= 1;
        delete libs;
        EXPECT_TRUE(host.consistent());
    }
    EXPECT_EQ(host.live(), 0u) << "every block back in the host's heap";
    EXPECT_EQ(host.foreignreleases(), 0u);
    EXPECT_TRUE(host.consistent());
}

// Running out of memory anywhere while reading gives project_outofmemory,
// never an exception, and leaves a tree that can be destroyed cleanly.
TEST(ProjectStream, OutOfMemoryGivesMinus3)
{
    scratchfile file("oom");
    auto tree = sampletree();
    tree->properties.setstring("Product", "Acme");  // the root's own list uses the host's heap directly
    // Larger than the 64 KB read buffer, so the failures also fall on a value that takes more than
    // one fill.
    tree->properties.set("Picture", "PICTURE", std::string(100000, 'p').c_str(), 100000);
    folderitem* dest = tree->child("FILES")->child("App");
    for (int i = 0; i < 500; ++i)  // nodes enough for several of the reader's blocks
        dest->addchild(("f" + std::to_string(i)).c_str(), "FILE")->properties.setstring("InstalledPath", "C:\\x");
    ASSERT_EQ(writeproject(tree.get(), file.path()), 0);
    int failures = 0;
    // Each round allows one allocation more than the round before, so the refusal moves through
    // the read one request at a time until a round needs no more than it was given. Any other
    // error ends the test, which keeps the loop from running on.
    for (long allowed = 0;; ++allowed) {
        hostheap host;
        // The limit is in place before the root is constructed. Once it has counted down to 0 it
        // stays there, so every request after the first refused one fails too.
        host.failafter = allowed;
        int result = 0;
        {
            folderitem root(host.storage());
            root.root = &root;
            EXPECT_NO_THROW(result = readproject(file.path(), &root)) << allowed;
        }
        EXPECT_EQ(host.live(), 0u) << allowed;
        if (result == project_ok) break;
        ASSERT_EQ(result, project_outofmemory) << "with " << allowed << " allocations";
        ++failures;
    }
    // Guards the test itself: if the reader stopped asking the host for memory, the first round
    // would succeed and the loop would prove nothing.
    EXPECT_GT(failures, 8);
}

}  // namespace
