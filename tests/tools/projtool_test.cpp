// Drives the built projtool: descriptions to streams and back, damaged
// streams, and descriptions with mistakes.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "projtool.h"

namespace {

namespace fs = std::filesystem;
using bytes = std::vector<unsigned char>;

// A file that cannot be opened gives an empty vector, not an error. The tests therefore check the
// tool's exit code before they compare what it wrote.
bytes readbytes(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return bytes(std::istreambuf_iterator<char>(in), {});
}

// Binary mode keeps "\r\n" as two bytes, so sizes and contents can be compared byte for byte.
std::string readtext(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Replaces what the file held. The stream closes on return, so a projtool run started afterwards
// sees the whole content.
void writefile(const fs::path& path, const std::string& content)
{
    std::ofstream out(path, std::ios::binary);
    out << content;
}

// What one run of the tool left behind. The code is -1 when the process did not exit by itself,
// for instance when a signal ended it, so it cannot be taken for one of the tool's own codes.
struct outcome {
    int code;
    std::string out;
    std::string err;
};

// A folder of one test's files, removed afterwards.
class scratch {
public:
    // Takes the folder's name from the running test, so an object can be made only inside a test
    // body, and two in the same test would share one folder.
    scratch()
    {
        const testing::TestInfo* test = testing::UnitTest::GetInstance()->current_test_info();
        std::string name = std::string("projtool_") + test->test_suite_name() + "_" + test->name();
        // Parameterised tests have slashes in their names, which would otherwise turn into nested
        // folders.
        for (char& c : name)
            if (c == '/') c = '_';
        dir_ = fs::path(testing::TempDir()) / name;
        // Clears what an aborted earlier run may have left, since its destructor did not get to
        // run.
        fs::remove_all(dir_);
        fs::create_directories(dir_);
    }
    ~scratch() { fs::remove_all(dir_); }
    // An empty name gives the folder itself with a trailing separator; two tests use that to name
    // or list the whole folder.
    fs::path operator/(const std::string& name) const { return dir_ / name; }

    // Runs projtool with the arguments (paths without blanks) and collects what it printed.
    outcome projtool(const std::string& args) const
    {
        // Both captures lie among the test's own files, so a test must not use these two names for
        // anything else.
        const fs::path out = dir_ / "stdout.txt";
        const fs::path err = dir_ / "stderr.txt";
        // A sanitizer report must not pass for the tool's own failure code.
        std::string command = "ASAN_OPTIONS=exitcode=99 UBSAN_OPTIONS=halt_on_error=1:exitcode=99 " +
                              std::string(PROJTOOL) + " " + args + " >" + out.string() + " 2>" + err.string();
        // The shell applies the two variable settings to this one command and does the
        // redirections. It also splits the arguments, which is why paths must not contain blanks.
        int status = std::system(command.c_str());
        outcome o{WIFEXITED(status) ? WEXITSTATUS(status) : -1, readtext(out), readtext(err)};
        // Removed right after reading, so that a test listing the folder finds only its own files
        // and the tool's.
        fs::remove(out);
        fs::remove(err);
        return o;
    }

private:
    fs::path dir_;
};

// Every kind of value a description holds: nested containers, all numbers
// and flags, text, Latin-1, hex and file values, package files stored,
// compressed over several chunks, and empty.
const char sampledescription[] = R"({
  "name": "Setup",
  "children": [
    {"name": "FILES", "children": [
      {"name": "App", "type": "DEST", "id": 10, "number2": 3735928559, "number5": 7, "children": [
        {"name": "readme.txt", "type": "FILE", "id": 11, "source": "readme.txt", "flag2": true},
        {"name": "Data", "type": "FOLDER", "id": 12, "children": [
          {"name": "big.bin", "type": "FILE", "id": 13, "compressed": true, "source": "big.bin"},
          {"name": "empty.txt", "type": "FILE", "id": 14, "source": "empty.txt"},
          {"name": "empty.pak", "type": "FILE", "id": 15, "compressed": true, "source": "empty.txt"}
        ]}
      ]},
      {"name": "Settings", "type": "SETT", "done": true, "properties": [
        {"name": "Titlecolor", "type": "COLOR", "text": "16777215"},
        {"name": "Product", "text": "Caf\u00e9 \"Deluxe\"\n"},
        {"name": "Raw", "type": "BINARY", "hex": "00 01 fe FF"},
        {"name": "Empty", "type": "STRING", "text": ""}
      ]},
      {"name": "Nothing here", "type": "DEST", "container": true}
    ]},
    {"name": "LIBS", "children": [
      {"name": "Kestrom.dll", "properties": [
        {"name": "Type", "text": "REGI"},
        {"name": "File", "type": "BINARY", "file": "lib.bin"}
      ]}
    ]}
  ]
})";

// 5000 short lines, 44450 bytes in all: every number from 0 to 999 comes up five times. That is
// enough for 11 chunks of 4096 bytes, while the product stays far below the limit of an int.
std::string bigcontent()
{
    std::string s;
    for (int i = 0; i < 5000; ++i) s += "line " + std::to_string(i * 7919 % 1000) + "\n";
    return s;
}

// The length is given because the zero bytes inside would end a plain C string after three
// characters. The zeros and the bytes above 0x7F show that a file value is copied as raw data.
const std::string libcontent("MZ\x90\0\x03\0\0\0binary\xff", 15);

// The description names its files without a folder, and they are expected beside project.json, so
// all five go into the same folder. readme.txt is 10 bytes long, a number that several tests
// check.
void writesample(const scratch& s)
{
    writefile(s / "project.json", sampledescription);
    writefile(s / "readme.txt", "Read me.\r\n");
    writefile(s / "big.bin", bigcontent());
    writefile(s / "empty.txt", "");
    writefile(s / "lib.bin", libcontent);
}

// Follows the names down from node, one child a step. A missing step turns the result into null
// and the remaining names are passed over, so callers check only the end; an empty list gives node
// back.
folderitem* path(folderitem* node, std::initializer_list<const char*> names)
{
    for (const char* name : names) node = node ? node->child(name) : nullptr;
    return node;
}

// Goes from description to stream to JSON and back to a stream. Equal bytes mean that the dump
// loses nothing the stream holds, including text beyond ASCII, binary values and explicit
// containers.
TEST(projtool, build_dump_build_gives_the_same_bytes)
{
    scratch s;
    writesample(s);
    const std::string first = (s / "first.kivra").string();
    outcome built = s.projtool("build --package " + (s / "setup.pkg").string() + " --chunk-size 4096 " +
                               (s / "project.json").string() + " " + first);
    ASSERT_EQ(built.code, 0) << built.err;

    outcome json = s.projtool("dump --json " + first);
    ASSERT_EQ(json.code, 0) << json.err;
    writefile(s / "again.json", json.out);
    const std::string second = (s / "second.kivra").string();
    // No --package this time. A description with a "source" is refused without it, so this
    // succeeds only because the dump gives the offsets and sizes themselves.
    outcome rebuilt = s.projtool("build " + (s / "again.json").string() + " " + second);
    ASSERT_EQ(rebuilt.code, 0) << rebuilt.err;
    EXPECT_EQ(readbytes(first), readbytes(second));
    EXPECT_EQ(s.projtool("dump --json " + second).out, json.out);
}

TEST(projtool, build_writes_what_the_description_says)
{
    scratch s;
    writesample(s);
    const std::string out = (s / "setup.kivra").string();
    ASSERT_EQ(s.projtool("build --package " + (s / "setup.pkg").string() + " " + (s / "project.json").string() + " " + out).code, 0);

    // Read back with readproject instead of the tool's dump, so that a mistake shared by build and
    // dump would still show here.
    folderitem root;
    ASSERT_EQ(readproject(out.c_str(), &root), 0);
    EXPECT_STREQ(root.name, "Setup");
    folderitem* app = path(&root, {"FILES", "App"});
    ASSERT_NE(app, nullptr);
    EXPECT_EQ(app->id, 10u);
    // Above 2147483647, so the value would not survive a detour through a signed 32-bit number.
    EXPECT_EQ(app->number2, 3735928559u);
    EXPECT_EQ(app->number5, 7u);
    // The description does not mark App as a container; having children is enough to make it one.
    EXPECT_EQ(app->container, 1);
    folderitem* readme = app->child("readme.txt");
    ASSERT_NE(readme, nullptr);
    EXPECT_EQ(readme->flag2, 1);
    EXPECT_EQ(readme->container, 0);
    EXPECT_EQ(readme->size, 10u);
    // The first source file in tree order starts the package at 0. An offset of 0 is therefore a
    // valid place, not a sign that there is no file.
    EXPECT_EQ(readme->offset, 0u);

    folderitem* settings = path(&root, {"FILES", "Settings"});
    ASSERT_NE(settings, nullptr);
    EXPECT_EQ(settings->done, 1);
    EXPECT_EQ(settings->properties.count, 4u);
    // One character of the description is one byte: U+00E9 is the ANSI byte 0xE9.
    EXPECT_EQ(std::string(settings->properties.get("Product", "")), "Caf\xe9 \"Deluxe\"\n");
    const propertyitem* raw = settings->properties.item("Raw");
    ASSERT_NE(raw, nullptr);
    // Compared with its length, because the value begins with a zero byte and would look empty as
    // a C string.
    EXPECT_EQ(std::string(raw->data, raw->length), std::string("\x00\x01\xfe\xff", 4));
    EXPECT_STREQ(raw->type, "BINARY");
    EXPECT_STREQ(settings->properties.items[1].type, "STRING") << "a property without a type is a STRING";
    // An empty value still makes a property: the item exists with length 0, which a missing one
    // would not.
    const propertyitem* empty = settings->properties.item("Empty");
    ASSERT_NE(empty, nullptr);
    EXPECT_EQ(empty->length, 0u);

    folderitem* none = path(&root, {"FILES", "Nothing here"});
    ASSERT_NE(none, nullptr);
    EXPECT_EQ(none->container, 1) << "an explicit container without children";
    const propertyitem* lib = path(&root, {"LIBS", "Kestrom.dll"})->properties.item("File");
    ASSERT_NE(lib, nullptr);
    EXPECT_EQ(std::string(lib->data, lib->length), libcontent);
}

TEST(projtool, package_holds_each_source_file_at_its_node)
{
    scratch s;
    writesample(s);
    const std::string out = (s / "setup.kivra").string();
    const std::string pkg = (s / "setup.pkg").string();
    ASSERT_EQ(s.projtool("build --package " + pkg + " --chunk-size 4096 " + (s / "project.json").string() + " " + out).code, 0);
    folderitem root;
    ASSERT_EQ(readproject(out.c_str(), &root), 0);

    struct filecase {
        std::initializer_list<const char*> path;
        const char* source;
        bool compressed;
        uint32_t chunks;
    };
    // Rounded up to whole chunks: (44450 + 4095) / 4096 gives 11.
    const uint32_t bigchunks = static_cast<uint32_t>((bigcontent().size() + 4095) / 4096);
    // Must stay in the tree order of the sample description, since each expected offset is worked
    // out from the file before it. The two empty files still take one chunk each, stored and
    // compressed.
    const filecase cases[] = {
        {{"FILES", "App", "readme.txt"}, "readme.txt", false, 1},
        {{"FILES", "App", "Data", "big.bin"}, "big.bin", true, bigchunks},
        {{"FILES", "App", "Data", "empty.txt"}, "empty.txt", false, 1},
        {{"FILES", "App", "Data", "empty.pak"}, "empty.txt", true, 1},
    };
    std::FILE* package = std::fopen(pkg.c_str(), "rb");
    ASSERT_NE(package, nullptr);
    zlibfunctions zlib{&::uncompress, &::crc32};
    // Starts at 0 and moves on with each file that has been read.
    uint32_t expectedoffset = 0;
    for (const filecase& c : cases) {
        folderitem* node = path(&root, c.path);
        ASSERT_NE(node, nullptr) << c.source;
        const std::string expected = readtext(s / c.source);
        EXPECT_EQ(node->size, expected.size()) << c.source;
        EXPECT_EQ(node->compressed, c.compressed ? 1 : 0) << c.source;
        EXPECT_EQ(node->offset, expectedoffset) << c.source << ": files follow each other in tree order";
        std::string got;
        packageread r = readpackagefile(package, node->offset, node->size, node->compressed == 1, zlib,
                                        [&](const unsigned char* b, size_t n) {
                                            got.append(reinterpret_cast<const char*>(b), n);
                                            return true;
                                        });
        EXPECT_TRUE(r.ok) << c.source << ": " << r.error;
        EXPECT_EQ(r.chunks, c.chunks) << c.source;
        EXPECT_EQ(got, expected) << c.source;
        // The reader is expected to stop right behind the run's last chunk, so the position is the
        // next file's offset. After readme.txt that is a 12-byte header plus 10 bytes, which puts
        // big.bin at 22.
        expectedoffset = static_cast<uint32_t>(std::ftell(package));
    }
    std::fclose(package);
}

TEST(projtool, dump_lists_one_node_a_line_indented_by_depth)
{
    scratch s;
    writesample(s);
    const std::string out = (s / "setup.kivra").string();
    ASSERT_EQ(s.projtool("build --package " + (s / "setup.pkg").string() + " " + (s / "project.json").string() + " " + out).code, 0);
    outcome listing = s.projtool("dump " + out);
    ASSERT_EQ(listing.code, 0) << listing.err;
    // The leading newline pins the indentation to two blanks a level: App at depth 2 has four, its
    // readme.txt six. A property stands one level below its node, behind a dot, and the number
    // after its type is the length in bytes: "Product" has 14, with the 0xE9 character counted as
    // one. The last line checks only the first ten bytes of the value.
    const char* const lines[] = {
        "\"Setup\" \"\" id=0 number2=0 size=0 offset=0 number5=0 container=1 flag2=0 compressed=0 done=0\n",
        "\n    \"App\" \"DEST\" id=10 number2=3735928559 size=0 offset=0 number5=7 container=1 flag2=0 compressed=0 done=0\n",
        "\n      \"readme.txt\" \"FILE\" id=11 number2=0 size=10 offset=0 number5=0 container=0 flag2=1 compressed=0 done=0\n",
        "\n      . \"Titlecolor\" \"COLOR\" 8 \"16777215\"\n",
        "\n      . \"Product\" \"STRING\" 14 \"Caf\\xe9 \\\"Deluxe\\\"\\n\"\n",
        "\n      . \"Raw\" \"BINARY\" 4 hex 0001feff\n",
        "\n      . \"Empty\" \"STRING\" 0 \"\"\n",
        "\n      . \"File\" \"BINARY\" 15 hex 4d5a9000030000006269",
    };
    for (const char* line : lines) EXPECT_NE(listing.out.find(line), std::string::npos) << line << "\nin:\n" << listing.out;
}

// Stream bytes of a small project, for cutting and damaging.
bytes smallstream(const scratch& s)
{
    // The text "value" is a landmark: the callers search the stream for it to find the property's
    // data, so it must not turn up earlier in the stream, in a name or a type.
    writefile(s / "small.json", R"({"name": "P", "children": [{"name": "FILES", "children": [
        {"name": "a", "type": "FILE", "id": 1, "properties": [{"name": "Key", "text": "value"}]}]}]})");
    // EXPECT and not ASSERT, because an ASSERT returns without a value and cannot stand in a
    // function that returns bytes.
    EXPECT_EQ(s.projtool("build " + (s / "small.json").string() + " " + (s / "small.kivra").string()).code, 0);
    return readbytes(s / "small.kivra");
}

TEST(projtool, dump_of_a_stream_cut_at_any_byte_names_the_result_and_where_it_stopped)
{
    scratch s;
    const bytes whole = smallstream(s);
    // Guards the loop below: with an empty or tiny stream it would pass without testing the later
    // stages.
    ASSERT_GT(whole.size(), 20u);
    const size_t valueat = std::string(whole.begin(), whole.end()).find("value");
    const fs::path cut = s / "cut.kivra";
    // Stops one byte short of the whole stream, since the complete one is valid and would not
    // fail.
    for (size_t length = 0; length < whole.size(); ++length) {
        std::ofstream(cut, std::ios::binary).write(reinterpret_cast<const char*>(whole.data()), static_cast<std::streamsize>(length));
        outcome o = s.projtool("dump " + cut.string());
        EXPECT_EQ(o.code, 1) << "cut at " << length << ": " << o.err;
        // Nothing is printed for a stream that fails later on, not even the nodes that were read
        // before the cut.
        EXPECT_EQ(o.out, "") << "cut at " << length;
        // Within the magic the stream is not one; within the version, a wrong version; later, cut
        // short where the bytes ran out, or inside the property data at the length that asked too much.
        const size_t stop = length > valueat && length < valueat + 5 ? valueat : length;
        // The first five bytes are the magic and the next two the version, so lengths 0 to 4 fail
        // on the one and 5 and 6 on the other.
        std::string expected = length < 5   ? "result -1, wrong magic"
                               : length < 7 ? "result -2, wrong version"
                                            : "result 3, the file ends inside the node records (cut short at byte offset " +
                                                  std::to_string(stop) + " of " + std::to_string(length) + ")";
        EXPECT_NE(o.err.find(expected), std::string::npos) << "cut at " << length << ": " << o.err;
        // rfind with position 0 looks only at the start, so the message must begin with this text.
        EXPECT_EQ(o.err.rfind("projtool: " + cut.string() + ": does not read: ", 0), 0u) << o.err;
    }
}

TEST(projtool, dump_of_damaged_streams_says_what_is_wrong)
{
    scratch s;
    const bytes whole = smallstream(s);
    // Changes one byte in a copy, so that each case starts from the intact stream.
    auto withbyte = [&](size_t at, unsigned char value) {
        bytes b = whole;
        b.at(at) = value;
        return b;
    };
    // The property's data length sits after its name and type strings: find "value" and step back.
    const std::string text(whole.begin(), whole.end());
    // Four bytes of length stand directly before the data.
    const size_t lengthat = text.find("value") - 4;
    struct damagecase {
        const char* name;
        bytes content;
        std::string expected;
    };
    // Byte 5 is the first byte of the version, right behind the magic. Putting 0x7f into the
    // second length byte declares at least 32512 bytes in either byte order, far more than the
    // stream has; the reported stop is where the data begins, four bytes after the length.
    const damagecase cases[] = {
        {"empty file", {}, "result -1, wrong magic"},
        {"magic in other letter case", withbyte(0, 'K'), "result -1, wrong magic"},
        {"version 2", withbyte(5, 2), "result -2, wrong version"},
        {"property longer than the file", withbyte(lengthat + 1, 0x7f),
         "result 3, the file ends inside the node records (cut short at byte offset " + std::to_string(lengthat + 4) +
             " of " + std::to_string(whole.size()) + ")"},
    };
    for (const damagecase& c : cases) {
        const fs::path file = s / "damaged.kivra";
        std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(c.content.data()), static_cast<std::streamsize>(c.content.size()));
        outcome o = s.projtool("dump " + file.string());
        EXPECT_EQ(o.code, 1) << c.name;
        EXPECT_NE(o.err.find(c.expected), std::string::npos) << c.name << ": " << o.err;
    }
    outcome missing = s.projtool("dump " + (s / "no-such.kivra").string());
    EXPECT_EQ(missing.code, 1);
    EXPECT_NE(missing.err.find("result 2, cannot open the file: No such file or directory"), std::string::npos)
        << missing.err;
    // The empty name stands for the scratch folder itself, which exists but is not a file.
    outcome folder = s.projtool("dump " + (s / "").string());
    EXPECT_EQ(folder.code, 1);
    EXPECT_NE(folder.err.find("it is a folder, not a project stream"), std::string::npos) << folder.err;
}

TEST(projtool, description_mistakes_name_the_file_the_place_and_the_fault)
{
    struct mistake {
        const char* name;
        const char* json;
        const char* expected;  // after "projtool: FILE: "
    };
    // Several cases lie just beyond a limit: 4294967296 is one more than 32 bits hold, and a type
    // of 20 characters is one more than fits. The place is given as a path of keys and indexes
    // counted from 0, so /children/1/children/0 is the first child of the second child, followed
    // by the node's name where it has one.
    const mistake cases[] = {
        {"syntax", "{\"name\": \"x\",\n}", "not valid JSON: parse error at line 2, column 1"},
        {"top level not an object", "[1]", "/: a node must be an object"},
        {"no name", "{}", "/: \"name\" is missing"},
        {"misspelt key", R"({"name": "x", "sise": 1})", "/ (\"x\"): unknown key \"sise\""},
        {"negative number", R"({"name": "x", "id": -1})", "\"id\" must be a whole number from 0 to 4294967295"},
        {"number beyond 32 bits", R"({"name": "x", "size": 4294967296})", "\"size\" must be a whole number"},
        {"fraction", R"({"name": "x", "offset": 1.5})", "\"offset\" must be a whole number"},
        {"flag as number", R"({"name": "x", "done": 1})", "\"done\" must be true or false"},
        {"type of 20 characters", R"({"name": "x", "type": "ABCDEFGHIJKLMNOPQRST"})",
         "\"type\" is 20 bytes long; at most 19 fit"},
        {"character beyond one byte", "{\"name\": \"\\u20ac\"}", "\"name\" holds a character beyond U+00FF"},
        {"zero in a name", R"({"name": "a\u0000b"})", "\"name\" must not hold a zero character"},
        {"children of a non-container", R"({"name": "x", "container": false, "children": [{"name": "y"}]})",
         "has children but \"container\" is false"},
        {"error deep in the tree", R"({"name": "r", "children": [{"name": "a"}, {"name": "b", "children": [{"name": "c", "id": "7"}]}]})",
         "/children/1/children/0 (\"c\"): \"id\" must be a whole number"},
        {"two values", R"({"name": "x", "properties": [{"name": "p", "text": "a", "hex": "00"}]})",
         "/properties/0 (\"p\"): give exactly one of \"text\", \"hex\" or \"file\""},
        {"no value", R"({"name": "x", "properties": [{"name": "p"}]})", "give exactly one of"},
        {"bad hex digit", R"({"name": "x", "properties": [{"name": "p", "hex": "0g"}]})",
         "\"hex\" holds \"g\" at position 1, not a hex digit"},
        {"odd hex", R"({"name": "x", "properties": [{"name": "p", "hex": "abc"}]})", "\"hex\" has an odd number of digits"},
        {"missing value file", R"({"name": "x", "properties": [{"name": "p", "file": "no-such.dll"}]})",
         "cannot open the file \""},
        {"property twice", R"({"name": "x", "properties": [{"name": "p", "text": "1"}, {"name": "p", "text": "2"}]})",
         "/properties/1 (\"p\"): the property is given twice in this node"},
        {"properties not a list", R"({"name": "x", "properties": {"p": "1"}})", "\"properties\" must be an array"},
        {"source without package", R"({"name": "x", "source": "a.txt"})", "names a \"source\" file, so build needs --package"},
    };
    scratch s;
    for (const mistake& c : cases) {
        const fs::path description = s / "mistake.json";
        writefile(description, c.json);
        // The same output name serves all the cases, so a stream written by any one of them would
        // make the check at the end of the loop fail.
        const fs::path out = s / "out.kivra";
        outcome o = s.projtool("build " + description.string() + " " + out.string());
        EXPECT_EQ(o.code, 1) << c.name;
        const std::string prefix = "projtool: " + description.string() + ": ";
        // The message must start with the description's path, while the place and the fault are
        // looked for anywhere behind it.
        EXPECT_EQ(o.err.rfind(prefix, 0), 0u) << c.name << ": " << o.err;
        EXPECT_NE(o.err.find(c.expected), std::string::npos) << c.name << ": " << o.err;
        EXPECT_FALSE(fs::exists(out)) << c.name << ": nothing is written for a faulty description";
    }
}

// A chain of containers whose innermost leaf lies depth levels below the root.
std::string nested(size_t depth)
{
    // Written with plain loops, so that even 20000 levels need no recursion here. Each opening
    // part is closed by one "]}", and depth 0 gives the leaf alone as the root.
    std::string json;
    for (size_t i = 0; i < depth; ++i) json += R"({"name": "F", "type": "FOLDER", "children": [)";
    json += R"({"name": "leaf.txt", "type": "FILE"})";
    for (size_t i = 0; i < depth; ++i) json += "]}";
    return json;
}

// The stream's reader takes a tree 256 levels deep and no deeper: build
// refuses a deeper one with its depth before it writes anything (an earlier
// package stays as it was), and never recurses down a deep description.
TEST(projtool, build_refuses_a_tree_deeper_than_a_stream_holds)
{
    // 256 and 257 lie on either side of the limit. The two large depths are there for the stack: a
    // build that called itself once per level could run out of it before it got to report the
    // depth.
    const struct {
        size_t depth;
        bool builds;
    } cases[] = {{255, true}, {256, true}, {257, false}, {2000, false}, {20000, false}};
    scratch s;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.depth);
        writefile(s / "deep.json", nested(c.depth));
        // Written anew in each round, because a build that succeeds replaces it and the refused
        // ones must find the old text.
        writefile(s / "deep.pkg", "an earlier package");
        // The depths that build leave a stream behind, which would break the later check that a
        // refused build writes none.
        fs::remove(s / "deep.kivra");
        outcome o = s.projtool("build --package " + (s / "deep.pkg").string() + " " + (s / "deep.json").string() +
                               " " + (s / "deep.kivra").string());
        if (c.builds) {
            EXPECT_EQ(o.code, 0) << o.err;
            // Reading the stream back shows that build and the reader agree on the limit: 256
            // levels are not just written but also accepted.
            outcome dumped = s.projtool("dump " + (s / "deep.kivra").string());
            EXPECT_EQ(dumped.code, 0) << dumped.err;
            EXPECT_NE(dumped.out.find("leaf.txt"), std::string::npos);
            continue;
        }
        EXPECT_EQ(o.code, 1) << o.err;
        EXPECT_NE(o.err.find("deep.json: the tree reaches " + std::to_string(c.depth) +
                             " levels below its root; a project stream holds at most 256"),
                  std::string::npos)
            << o.err;
        EXPECT_FALSE(fs::exists(s / "deep.kivra"));
        EXPECT_EQ(readtext(s / "deep.pkg"), "an earlier package");
    }
}

TEST(projtool, package_mistakes_leave_no_package_behind)
{
    struct mistake {
        const char* name;
        const char* json;
        const char* expected;
    };
    // In the last case the first node and its source are in order and the mistake comes after
    // them, so no package may remain even though there was something valid to pack.
    const mistake cases[] = {
        {"missing source", R"({"name": "x", "children": [{"name": "a", "type": "FILE", "source": "gone.txt"}]})",
         "gone.txt: cannot open the source file"},
        {"offset given with a source", R"({"name": "x", "children": [{"name": "a", "type": "FILE", "source": "a.txt", "offset": 4}]})",
         "\"offset\" and \"size\" come from the package when \"source\" is given"},
        {"a later node is wrong", R"({"name": "x", "children": [{"name": "a", "type": "FILE", "source": "a.txt"}, {"name": 5}]})",
         "/children/1: \"name\" must be a string"},
    };
    scratch s;
    writefile(s / "a.txt", "data");
    for (const mistake& c : cases) {
        writefile(s / "p.json", c.json);
        outcome o = s.projtool("build --package " + (s / "p.pkg").string() + " " + (s / "p.json").string() + " " +
                               (s / "p.kivra").string());
        EXPECT_EQ(o.code, 1) << c.name;
        EXPECT_NE(o.err.find(c.expected), std::string::npos) << c.name << ": " << o.err;
        // Neither output exists beforehand, so finding one here means that the failed build made
        // it. The next test covers outputs that were already there.
        EXPECT_FALSE(fs::exists(s / "p.pkg")) << c.name;
        EXPECT_FALSE(fs::exists(s / "p.kivra")) << c.name;
    }
}

// A build that is refused or fails at any step leaves the stream and the
// package that were there byte for byte, and no new file beside them; one
// that succeeds replaces both.
TEST(projtool, a_failed_build_leaves_the_earlier_outputs_as_they_were)
{
    scratch s;
    writesample(s);
    const std::string pkg = (s / "setup.pkg").string();
    const std::string stream = (s / "setup.kivra").string();
    ASSERT_EQ(s.projtool("build --package " + pkg + " " + (s / "project.json").string() + " " + stream).code, 0);
    // Copies of both outputs as the good build left them; every failure below is measured against
    // these bytes.
    const bytes package = readbytes(pkg);
    const bytes project = readbytes(stream);
    // Makes sure there is real content to compare, since readbytes gives an empty vector for a
    // missing file and two empty ones would be equal.
    ASSERT_GT(package.size(), 1000u);

    struct failure {
        const char* name;
        const char* json;  // written as bad.json; empty: the sample description
        std::string out;   // the stream's path
        const char* expected;
    };
    // The third case uses the valid sample, so only the place of the stream is wrong. The package
    // could be built there, and must stay unchanged all the same.
    const failure cases[] = {
        {"a missing source file", R"({"name": "x", "children": [{"name": "a", "type": "FILE", "source": "gone.txt"}]})",
         stream, "gone.txt: cannot open the source file: No such file or directory"},
        {"a later node is wrong", R"({"name": "x", "children": [{"name": "a", "type": "FILE", "source": "readme.txt"}, {"name": 5}]})",
         stream, "\"name\" must be a string"},
        {"the stream in a missing folder", "", (s / "no-such-folder" / "setup.kivra").string(),
         "cannot create a new file beside it: No such file or directory"},
        {"invalid JSON", "{", stream, "not valid JSON"},
    };
    for (const failure& c : cases) {
        SCOPED_TRACE(c.name);
        // An empty json selects the sample description; any other text is written to bad.json,
        // which leaves project.json intact for the cases after it.
        const fs::path description = *c.json ? s / "bad.json" : s / "project.json";
        if (*c.json) writefile(description, c.json);
        outcome o = s.projtool("build --package " + pkg + " " + description.string() + " " + c.out);
        EXPECT_EQ(o.code, 1) << o.err;
        EXPECT_NE(o.err.find(c.expected), std::string::npos) << o.err;
        EXPECT_EQ(readbytes(pkg), package);
        // Looks at the earlier stream even where the case names another output path.
        EXPECT_EQ(readbytes(stream), project);
        for (const fs::directory_entry& e : fs::directory_iterator(s / ""))
            EXPECT_EQ(e.path().string().find(".new-"), std::string::npos) << e.path();
    }

    // The counterpart to the failures: a good build over the same two paths does change them, so
    // the equal bytes above do not come from a tool that leaves existing files alone.
    writefile(s / "small.json", R"({"name": "y", "children": [{"name": "r", "type": "FILE", "source": "readme.txt"}]})");
    outcome o = s.projtool("build --package " + pkg + " " + (s / "small.json").string() + " " + stream);
    ASSERT_EQ(o.code, 0) << o.err;
    // A header of 12 bytes and the 10 bytes of readme.txt. The exact size also shows that nothing
    // of the larger old package remains behind the new one.
    EXPECT_EQ(readtext(pkg).size(), 12u + 10u) << "one stored chunk of readme.txt";
    EXPECT_NE(readbytes(stream), project);
}

TEST(projtool, help_goes_to_stdout_and_succeeds)
{
    scratch s;
    // Help is asked for with and without a command. "dump -h" lacks the file that dump needs, yet
    // it counts as a request for help and not as a mistake.
    for (const char* args : {"--help", "-h", "build --help", "dump -h"}) {
        outcome o = s.projtool(args);
        EXPECT_EQ(o.code, 0) << args;
        EXPECT_NE(o.out.find("usage: projtool dump"), std::string::npos) << args << ": " << o.out;
        EXPECT_EQ(o.err, "") << args;
    }
}

TEST(projtool, command_line_mistakes_show_the_usage)
{
    scratch s;
    // A mistake in the command line gives exit code 2, whereas a faulty description or stream
    // gives 1, so a script can tell them apart. The cases cover a missing or unknown command, too
    // few and too many paths, an unknown option and a chunk size of 0.
    const char* const cases[] = {"", "frobnicate", "dump", "dump a b", "dump --xml a", "build only-one",
                                 "build a b c", "build --chunk-size 0 a b"};
    for (const char* args : cases) {
        outcome o = s.projtool(args);
        EXPECT_EQ(o.code, 2) << args;
        // Either text will do, because a bad chunk size may be answered with a message about that
        // option instead of the general usage.
        bool helpful = o.err.find("usage: projtool") != std::string::npos ||
                       o.err.find("--chunk-size takes") != std::string::npos;
        EXPECT_TRUE(helpful)
            << args << ": " << o.err;
    }
    // The command line itself is correct here and only the file is missing, so the code is 1 and
    // not 2.
    outcome missing = s.projtool("build " + (s / "none.json").string() + " " + (s / "out.kivra").string());
    EXPECT_EQ(missing.code, 1);
    EXPECT_NE(missing.err.find("none.json: cannot open"), std::string::npos) << missing.err;
}

}  // namespace
