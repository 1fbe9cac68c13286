// Drives the built projtool and setuprt under Wine: builds a project and its
// package, installs it, and looks at the files, the registry, the task calls
// (recorded by recordtask.dll) and the project as the run left it.
#include <gtest/gtest.h>
#include <windows.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "files.h"
#include "folderitem.h"
#include "processes.h"
#include "recordlog.h"
#include "registry.h"

namespace {

namespace fs = std::filesystem;
using json = nlohmann::ordered_json;
// A list of nodes; a braced list of one json would not reliably be an array.
using nodes = std::vector<json>;

// This wrapper and the two below turn an fs::path into the narrow string the shared helpers take,
// so the tests can pass paths built with the / operator.
std::string readtext(const fs::path& path) { return readfile(path.string()); }
// The leading :: matters: an unqualified call would find this function itself, since a string
// converts to fs::path, and it would recurse without end.
void writefile(const fs::path& path, const std::string& content) { ::writefile(path.string(), content); }
outcome runprogram(const std::string& program, const std::string& args, const fs::path& dir)
{
    return ::runprogram(program, args, dir.string());
}

// One call recorded by recordtask.dll: its fields by name.
using taskcall = recordedcall;

// Install creates the log when the first task writes to it, so a run without task calls leaves no
// log. The failure cases expect an empty list then.
std::vector<taskcall> readcalls(const fs::path& log) { return readrecords(log.string()); }

// Keeps log order and repeated calls, so comparing the result with a list checks which tasks ran,
// how often and in what order at once.
std::vector<std::string> names(const std::vector<taskcall>& calls)
{
    std::vector<std::string> result;
    for (const taskcall& call : calls) result.push_back(call.at("name"));
    return result;
}

// The temporary folder setuprt said it used.
std::string tempfolder(const outcome& run)
{
    // The leading newline ties the match to the start of a line. The output gets one in front as
    // well, so that its very first line can match.
    const std::string key = "\ntemporary folder ";
    size_t at = ("\n" + run.out).find(key);
    if (at == std::string::npos) return "";
    // The position counts the newline put in front of the output, hence the minus 1: with the
    // message on the first line, at is 0 and the folder starts at 0 + 18 - 1 = 17, the length of
    // "temporary folder " without the newline.
    std::string rest = run.out.substr(at + key.size() - 1);
    // The folder ends at a colon or a line end. The search starts at index 2 to step over the
    // colon of the drive, as in "C:\...", which would otherwise cut the result to "C".
    return rest.substr(0, rest.find_first_of(":\r\n", 2));
}

// Walks down one child name at a time. Once a name is not found, node stays null for the remaining
// names, so the caller gets null and has to check it; an empty list gives back the node passed in.
folderitem* path(folderitem* node, std::initializer_list<const char*> names)
{
    for (const char* name : names) node = node ? node->child(name) : nullptr;
    return node;
}

// A project being put together, built and installed in a folder of its own.
class setuptest : public testing::Test {
public:
    // Also called by the failure test at the start of each of its cases, so it must put back
    // everything a case can change: the folder with all its files, the paths and the list of
    // libraries.
    void SetUp() override
    {
        char temp[MAX_PATH];
        GetTempPathA(sizeof temp, temp);
        const testing::TestInfo* test = testing::UnitTest::GetInstance()->current_test_info();
        std::string name = std::string("setuprt_") + test->name();
        // A parameterized test has a slash in its name, which would make a nested folder here.
        for (char& c : name)
            if (c == '/') c = '_';
        dir = fs::path(temp) / name;
        // Clears what an aborted run may have left. An old log would matter most, because tasks
        // append to it and its lines would count as calls of this run.
        fs::remove_all(dir);
        fs::create_directories(dir);
        // Only the path is set; the folder does not exist until setuprt installs into it.
        target = dir / "target";
        log = dir / "calls.log";
        project = dir / "setup.kivra";
        package = dir / "setup.pkg";
        saved = dir / "after.kivra";
        // Tests that need more libraries append to this list before they call build, which reads
        // it. The tag "TEST" is what the nodes made by task carry as their type, and so what links
        // them to recordtask.dll.
        libs = {library("recordtask.dll", "TEST", bindir() + "recordtask.dll")};
    }
    void TearDown() override { fs::remove_all(dir); }

    // The tag goes into the "Type" property of the library node, not into its own type field.
    // Nodes whose type equals the tag are the tasks this library serves.
    static json library(const std::string& name, const std::string& tag, const std::string& file)
    {
        return {{"name", name}, {"properties", {{{"name", "Type"}, {"text", tag}}, {{"name", "File"}, {"type", "BINARY"}, {"file", file}}}}};
    }

    // Process is the install pass, "0" to "5" in these tests; with any other text, such as "9",
    // the task is reported and not run. Log is needed too, because without it the task runs but
    // leaves no trace to check.
    json task(const std::string& name, const std::string& process, std::vector<std::pair<std::string, std::string>> extra = {})
    {
        json properties = {{{"name", "Process"}, {"text", process}}, {{"name", "Log"}, {"text", log.string()}}};
        // Properties is an array here, as it starts with two objects, so push_back adds each pair
        // as one more property object.
        for (const auto& [key, value] : extra) properties.push_back({{"name", key}, {"text", value}});
        return {{"name", name}, {"type", "TEST"}, {"properties", properties}};
    }

    // Takes the node by value, so the caller's json stays as it was. It sets the children only;
    // children given before would be replaced.
    static json container(json node, const nodes& children)
    {
        node["children"] = children;
        return node;
    }

    // Writes the content next to project.json and names it there by a relative source. An id of 0
    // means the node gets no id; a test sets one when a task is to find the file through "Source
    // ID". Two files of the same name in one test would share one source, and the later content
    // would win.
    json file(const std::string& name, const std::string& content, bool compressed = false, uint32_t id = 0)
    {
        std::string source = "source-" + name;
        // Only the source name is made flat; the node keeps the name as given. So "..\escape.txt"
        // is read from "source-.._escape.txt" inside the test folder, while setuprt still meets
        // the name that leads out of the target.
        for (char& c : source)
            if (c == '\\' || c == '/') c = '_';
        writefile(dir / source, content);
        json node = {{"name", name}, {"type", "FILE"}, {"source", source}};
        if (id) node["id"] = id;
        if (compressed) node["compressed"] = true;
        return node;
    }

    // The explicit json(children) makes an array of the vector whatever its size, so a node with
    // one child or none still gets a proper list.
    static json dest(const std::string& name, const nodes& children)
    {
        return {{"name", name}, {"type", "DEST"}, {"children", json(children)}};
    }
    static json folder(const std::string& name, const nodes& children)
    {
        return {{"name", name}, {"type", "FOLDER"}, {"children", json(children)}};
    }

    // Builds project and package with projtool; a failure ends the test.
    void build(const nodes& files)
    {
        // The root's name, "Demo", is what %PRODUCT% gives in the registry test. English has no
        // texts of its own, so a message looked up there comes out as its key; Deutsch translates
        // the two keys the tests use.
        json root = {{"name", "Demo"},
                     {"children",
                      {{{"name", "FILES"}, {"children", json(files)}},
                       {{"name", "LIBS"}, {"container", true}, {"children", json(libs)}},
                       {{"name", "English"}, {"type", "LANG"}},
                       {{"name", "Deutsch"}, {"type", "LANG"}, {"properties", {{{"name", "Hello"}, {"text", "Hallo"}}, {{"name", "Working"}, {"text", "Arbeite"}}}}}}}};
        writefile(dir / "project.json", root.dump(2));
        // The chunk size of 1000 is the base of the chunk counts and byte offsets the tests
        // expect: 5000 bytes make 5 chunks, and a stored chunk of full size takes 1012 bytes in
        // the package.
        outcome built = runprogram("projtool.exe", "build --chunk-size 1000 --package \"" + package.string() + "\" \"" +
                                                       (dir / "project.json").string() + "\" \"" + project.string() + "\"",
                                   dir);
        ASSERT_EQ(built.code, 0u) << built.out << built.err;
    }

    // The options go in front of the fixed arguments, so a test that passes its own must repeat
    // --headless to keep the window away. The tree is saved to a file of its own, and after reads
    // it from there.
    outcome install(const std::string& options = "--headless")
    {
        return runprogram("setuprt.exe", options + " --save \"" + saved.string() + "\" \"" + project.string() + "\" \"" +
                                             package.string() + "\" \"" + target.string() + "\"",
                          dir);
    }

    // The project as the run left it.
    folderitem& after()
    {
        // Each call drops the tree of the call before, so references and node pointers taken from
        // that one must not be used any more.
        result.reset(new folderitem());
        EXPECT_EQ(readproject(saved.string().c_str(), result.get()), 0);
        return *result;
    }

    fs::path dir, target, log, project, package, saved;
    nodes libs;
    // Owns the tree that after returns, so nodes found in it stay valid after the full expression
    // that called after.
    std::unique_ptr<folderitem> result;
};

// The same text on each call, so a test can build a file from one call and compare with another.
// The numbers jump about (0, 919, 838, 757) to keep the lines from being all alike, and the final
// resize cuts the last line to give exactly 5000 bytes, five chunks of 1000.
std::string bigcontent()
{
    std::string s;
    for (int i = 0; s.size() < 5000; ++i) s += "line " + std::to_string(i * 7919 % 1000) + "\r\n";
    s.resize(5000);
    return s;
}

// Covers a stored file, a compressed file of several chunks, an empty file and a folder without
// children, then checks both the disk and the InstalledPath each node was given.
TEST_F(setuptest, installs_files_and_folders_from_the_package)
{
    build({dest("App", {file("readme.txt", "Read me.\r\n"),
                        folder("Data", {file("big.txt", bigcontent(), true), file("empty.txt", "")}),
                        folder("Empty", {})})});
    outcome run = install();
    ASSERT_EQ(run.code, 0u) << run.out << run.err;

    struct expectation {
        // An initializer_list only points to its names. They live as long as the array of cases,
        // so an expectation must not be copied to somewhere that outlives it.
        std::initializer_list<const char*> node;
        fs::path installed;
        std::string content;  // of a file; folders are empty here
        bool isfolder;
    };
    const expectation cases[] = {
        {{"FILES", "App"}, target, "", true},
        {{"FILES", "App", "readme.txt"}, target / "readme.txt", "Read me.\r\n", false},
        {{"FILES", "App", "Data"}, target / "Data", "", true},
        {{"FILES", "App", "Data", "big.txt"}, target / "Data" / "big.txt", bigcontent(), false},
        {{"FILES", "App", "Data", "empty.txt"}, target / "Data" / "empty.txt", "", false},
        {{"FILES", "App", "Empty"}, target / "Empty", "", true},
    };
    folderitem& tree = after();
    for (const expectation& c : cases) {
        const std::string where = c.installed.string();
        if (c.isfolder) EXPECT_TRUE(fs::is_directory(c.installed)) << where;
        else EXPECT_EQ(readtext(c.installed), c.content) << where;
        folderitem* node = path(&tree, c.node);
        ASSERT_NE(node, nullptr) << where;
        EXPECT_EQ(std::string(node->properties.get("InstalledPath", "")), where);
    }
    EXPECT_TRUE(run.has("file " + (target / "Data" / "big.txt").string() + ": 5000 bytes from 5 compressed chunks")) << run.out;
    EXPECT_TRUE(run.has("file " + (target / "readme.txt").string() + ": 10 bytes from 1 stored chunk")) << run.out;
    // The folder name comes from the output, so it is asserted first: with an empty name the check
    // below would pass without having looked at anything.
    const std::string temp = tempfolder(run);
    ASSERT_FALSE(temp.empty()) << run.out;
    EXPECT_FALSE(fs::exists(temp)) << "the library was deleted and its folder removed";
}

// The tree lists the tasks out of pass order on purpose: "late" stands first but belongs to pass
// 4, and "prerequisite" of pass 1 comes after tasks of pass 3. Files are installed during pass 3,
// so a.txt has no InstalledPath yet in pass 2 and has one in pass 4.
TEST_F(setuptest, passes_run_around_the_install_walk_and_containers_decide_on_their_children)
{
    // Lies inside the test folder so that TearDown removes it too.
    const std::string elsewhere = (dir / "elsewhere").string();
    build({task("late", "4", {{"Source ID", "7"}}),
           dest("App",
                {file("a.txt", "A", false, 7),
                 task("picture", "0"),
                 container(task("moved", "3", {{"Destination", elsewhere}}),
                           {file("b.txt", "B"), task("last", "5"), folder("Inner", {file("c.txt", "C")})}),
                 container(task("condition false", "3", {{"Clear", "True"}}), {file("d.txt", "D"), task("skipped", "4")}),
                 task("prerequisite", "1"),
                 task("early", "2", {{"Source ID", "7"}}),
                 task("no pass", "9")})});
    outcome run = install();
    ASSERT_EQ(run.code, 0u) << run.out << run.err;

    const std::vector<taskcall> calls = readcalls(log);
    // Sorted by pass first and by place in the tree second, which is why "moved" precedes
    // "condition false". "skipped" is missing because its parent's flag was cleared in pass 3,
    // before pass 4 reached it, and "no pass" because 9 is no pass.
    const std::vector<std::string> order = {"picture", "prerequisite", "early", "moved", "condition false", "late", "last"};
    EXPECT_EQ(names(calls), order);
    // Looking up a name that is not there adds an empty record, so a task that never ran would
    // read as having an empty source. The check of the order above is what rules that out.
    std::map<std::string, taskcall> byname;
    for (const taskcall& call : calls) byname[call.at("name")] = call;
    // A task reading another node's InstalledPath sees it only after the install walk.
    EXPECT_EQ(byname["early"]["source"], "");
    EXPECT_EQ(byname["late"]["source"], (target / "a.txt").string());
    // The target folder is the folder the task's parent was installed into.
    EXPECT_EQ(byname["late"]["target"], target.string());
    EXPECT_EQ(byname["picture"]["target"], target.string());
    // "last" runs in pass 5, after its parent handed back a destination in pass 3, so it gets that
    // folder instead of the target of the run.
    EXPECT_EQ(byname["last"]["target"], elsewhere);

    EXPECT_EQ(readtext(fs::path(elsewhere) / "b.txt"), "B");
    EXPECT_EQ(readtext(fs::path(elsewhere) / "Inner" / "c.txt"), "C");
    EXPECT_FALSE(fs::exists(target / "b.txt"));
    EXPECT_FALSE(fs::exists(target / "d.txt")) << "a cleared container flag keeps the children out";
    EXPECT_TRUE(run.has("task \"no pass\" (TEST): its \"Process\" names no install pass; not run")) << run.out;

    folderitem& tree = after();
    struct flags {
        std::initializer_list<const char*> node;
        unsigned char done;
        unsigned char container;
    };
    // done tells whether the task ran, container whether its children were let in. "condition
    // false" ran and answered 1, so it is done although its flag is now 0; "no pass" was not run
    // and stays at 0.
    const flags cases[] = {
        {{"FILES", "late"}, 1, 0},
        {{"FILES", "App", "picture"}, 1, 0},
        {{"FILES", "App", "moved"}, 1, 1},
        {{"FILES", "App", "moved", "last"}, 1, 0},
        {{"FILES", "App", "condition false"}, 1, 0},
        {{"FILES", "App", "no pass"}, 0, 0},
    };
    for (const flags& c : cases) {
        folderitem* node = path(&tree, c.node);
        // The node is null when this message is needed, so it names the last step of the path
        // instead.
        ASSERT_NE(node, nullptr) << *(c.node.end() - 1);
        EXPECT_EQ(node->done, c.done) << node->name;
        EXPECT_EQ(node->container, c.container) << node->name;
    }
}

// "first" runs in pass 0 and defines %APPDIR%, which "second" expands in pass 4, so a variable set
// by one task has to last for later passes. "third" reads one given with --var.
TEST_F(setuptest, tasks_get_the_setup_record_variables_and_windows)
{
    build({task("first", "0", {{"Expand", "%TARGETDIR%\\bin"}, {"Define", "%APPDIR%=defined by a task"}}),
           task("second", "4", {{"Expand", "[%APPDIR%]"}}),
           task("third", "4", {{"Expand", "<%GIVEN%>"}})});
    outcome run = install("--headless --var \"%GIVEN%=from the command line\"");
    ASSERT_EQ(run.code, 0u) << run.out << run.err;
    const std::vector<taskcall> calls = readcalls(log);
    // Fatal, because the lines below index the list up to 2.
    ASSERT_EQ(calls.size(), 3u);
    const taskcall& first = calls[0];
    EXPECT_EQ(first.at("package1"), package.string());
    EXPECT_EQ(first.at("package2"), package.string());
    EXPECT_EQ(first.at("selector"), "1");
    EXPECT_EQ(first.at("temp"), tempfolder(run));
    EXPECT_EQ(first.at("zlib"), "ok") << "the zlib1.dll handle in the record has uncompress and crc32";
    EXPECT_EQ(first.at("status"), "1");
    EXPECT_EQ(first.at("page"), "1");
    EXPECT_EQ(first.at("destination"), "null");
    EXPECT_EQ(first.at("expanded"), target.string() + "\\bin");
    EXPECT_EQ(calls[1].at("expanded"), "[defined by a task]");
    EXPECT_EQ(calls[2].at("expanded"), "<from the command line>");
    EXPECT_FALSE(fs::exists(tempfolder(run)));
}

// Builds once and installs three times, so it also shows that the language chosen in one run does
// not stick: Deutsch is done in the second run and 0 again in the third.
TEST_F(setuptest, the_chosen_language_node_is_the_message_table)
{
    struct languagecase {
        const char* options;
        const char* hello;
        const char* status;
        unsigned char englishdone;
        unsigned char deutschdone;
    };
    // Without --lang the texts equal those of English, as both fall back to the key. Only the done
    // flag of the English node tells the two runs apart.
    const languagecase cases[] = {
        {"--headless", "Hello", "status: Working", 0, 0},
        {"--headless --lang Deutsch", "Hallo", "status: Arbeite", 0, 1},
        {"--headless --lang English", "Hello", "status: Working", 1, 0},
    };
    build({task("speaker", "4", {{"Status", "Working"}})});
    for (const languagecase& c : cases) {
        // Tasks append to the log, so without this the second run would show two calls.
        fs::remove(log);
        outcome run = install(c.options);
        ASSERT_EQ(run.code, 0u) << c.options << run.out << run.err;
        std::vector<taskcall> calls = readcalls(log);
        ASSERT_EQ(calls.size(), 1u) << c.options;
        EXPECT_EQ(calls[0]["hello"], c.hello) << c.options;
        EXPECT_TRUE(run.has(c.status)) << c.options << run.out;
        folderitem& tree = after();
        EXPECT_EQ(tree.child("English")->done, c.englishdone) << c.options;
        EXPECT_EQ(tree.child("Deutsch")->done, c.deutschdone) << c.options;
    }
}

// Each case builds a project, may damage what was built, installs it and expects exit code 1, a
// message and the calls made up to the failure. A task named "never" is in pass 0, so an empty
// list of calls shows that the setup stopped before its first pass.
TEST_F(setuptest, failures_end_with_a_clear_message_and_leave_no_library_behind)
{
    struct failurecase {
        const char* name;
        // Called only after SetUp has run for the case, so the tasks get the fresh log path. It
        // may also append to libs: the call is finished before build starts to read the list.
        std::function<nodes(setuptest&)> files;
        std::function<void(setuptest&)> change;  // after building
        const char* options;
        std::string expected;
        // Shows how far the run got. An answer of 0 fails the run but later passes go on, so
        // "after" is still called; a quit message ends it at once, so there "after" is missing.
        std::vector<std::string> calls;  // tasks that still ran
    };
    auto nochange = [](setuptest&) {};
    // Makes a change that damages one byte of the package. The offset is captured by value because
    // the change runs long after this call returned. Each chunk has 12 bytes in front of its data,
    // with the CRC from byte 8 on, so offset 8 breaks the CRC of the first chunk and offset 20
    // hits its compressed data.
    auto flipbyte = [](std::size_t at) {
        return [at](setuptest& t) {
            std::string b = readtext(t.package);
            b.at(at) = static_cast<char>(b.at(at) ^ 0x55);
            writefile(t.package, b);
        };
    };
    // In the case of the package cut to 2500 bytes, two stored chunks of 12 + 1000 bytes put the
    // third at 2024. Its data starts at 2036, which leaves 2500 - 2036 = 464 of the 1000 bytes
    // declared.
    const failurecase cases[] = {
        {"a task answers 0", [](setuptest& t) { return nodes{t.task("refuses", "2", {{"Answer", "0"}}), t.task("after", "4")}; },
         nochange, "--headless", "Install answered 0, FAILED", {"refuses", "after"}},
        {"no library has the tag", [](setuptest& t) { return nodes{t.task("before", "0"), {{"name", "orphan"}, {"type", "NONE"}, {"properties", json::array({{{"name", "Process"}, {"text", "4"}}})}}}; },
         nochange, "--headless", "task \"orphan\" (NONE): FAILED, no library in \"LIBS\" has this tag", {"before"}},
        {"library name leaves the folder", [](setuptest& t) {
             t.libs.push_back(library("..\\evil.dll", "EVIL", bindir() + "recordtask.dll"));
             return nodes{t.task("never", "0")}; },
         nochange, "--headless", "library \"..\\evil.dll\": not a plain file name, so it is not written", {}},
        {"library without bytes", [](setuptest& t) {
             t.libs.push_back({{"name", "empty.dll"}, {"properties", {{{"name", "Type"}, {"text", "EMPT"}}}}});
             return nodes{t.task("never", "0")}; },
         nochange, "--headless", "library \"empty.dll\": it has no \"File\" property", {}},
        {"file name leaves the folder", [](setuptest& t) { return nodes{t.task("early", "0"), dest("App", {t.file("..\\escape.txt", "x")})}; },
         nochange, "--headless", "file \"..\\escape.txt\" (FILE): the name is not a plain file name", {"early"}},
        {"not a project stream", [](setuptest& t) { return nodes{t.task("never", "0")}; },
         [](setuptest& t) { writefile(t.project, "KIVRA and more"); }, "--headless",
         "does not read: result -1, wrong magic", {}},
        {"project cut short", [](setuptest& t) { return nodes{t.task("never", "0")}; },
         [](setuptest& t) { writefile(t.project, readtext(t.project).substr(0, 60)); }, "--headless",
         "does not read: result 3, the file ends inside the node records (stopped at byte offset 60)", {}},
        {"CRC of a compressed chunk", [](setuptest& t) { return nodes{dest("App", {t.file("big.txt", bigcontent(), true)})}; },
         flipbyte(8), "--headless", "chunk 1 at byte 0: CRC mismatch", {}},
        {"damaged zlib data", [](setuptest& t) { return nodes{dest("App", {t.file("big.txt", bigcontent(), true)})}; },
         flipbyte(20), "--headless", "chunk 1 at byte 0: the zlib data is damaged", {}},
        {"package cut short", [](setuptest& t) { return nodes{dest("App", {t.file("big.txt", bigcontent(), false)})}; },
         [](setuptest& t) { writefile(t.package, readtext(t.package).substr(0, 2500)); }, "--headless",
         "chunk 3 at byte 2024: declares 1000 data bytes but only 464 are left in the package", {}},
        {"package missing", [](setuptest& t) { return nodes{t.task("never", "0")}; },
         [](setuptest& t) { fs::remove(t.package); }, "--headless", "cannot open the package", {}},
        {"unknown language", [](setuptest& t) { return nodes{t.task("never", "0")}; }, nochange, "--headless --lang Klingon",
         "no \"LANG\" node is named \"Klingon\" (there are: \"English\", \"Deutsch\")", {}},
        {"a task ends the setup", [](setuptest& t) { return nodes{t.task("quitter", "1", {{"Quit", "True"}}), t.task("after", "4")}; },
         nochange, "--headless", "task \"quitter\" (TEST) posted the quit message: the setup ends here", {"quitter"}},
    };
    for (const failurecase& c : cases) {
        // Gives each case an empty folder and the single default library; otherwise the files,
        // calls and extra libraries of the case before would show up in this one.
        SetUp();
            build(c.files(*this));
        c.change(*this);
        outcome run = install(c.options);
        EXPECT_EQ(run.code, 1u) << c.name << "\n" << run.out << run.err;
        EXPECT_TRUE(run.has(c.expected)) << c.name << "\n" << run.out << run.err;
        EXPECT_EQ(names(readcalls(log)), c.calls) << c.name;
        const std::string temp = tempfolder(run);
        // A run that fails before it reports its temporary folder gives an empty name, and then
        // there is no folder to check.
        if (!temp.empty()) {
            EXPECT_FALSE(fs::exists(temp)) << c.name << ": libraries are freed and deleted";
            // From the temporary folder, "..\evil.dll" would land in its parent, so that is where
            // to look.
            EXPECT_FALSE(fs::exists(fs::path(temp).parent_path() / "evil.dll")) << c.name;
        }
        // The target is a folder directly inside dir, so "..\escape.txt" would end up here.
        EXPECT_FALSE(fs::exists(dir / "escape.txt")) << c.name;
        EXPECT_FALSE(fs::exists(target / "big.txt")) << c.name << ": a file that failed is not left half written";
    }
}

// Damages the second file of the package, not the first, so that the offsets in the message are
// not 0 and the file before it can be shown to stay installed.
TEST_F(setuptest, a_damaged_chunk_names_the_file_the_package_and_the_fault)
{
    build({dest("App", {file("first.txt", "1"), file("big.txt", bigcontent(), true)})});
    std::string b = readtext(package);
    // 12 bytes in front of the data plus 1 byte of data, so the first chunk of big.txt starts at
    // 13 and the byte changed below, 13 + 8 = 21, belongs to its CRC.
    const std::size_t run = 13;  // first.txt: one stored chunk of 1 byte
    b.at(run + 8) ^= 1;
    writefile(package, b);
    outcome result = install();
    EXPECT_EQ(result.code, 1u);
    // The chunk's position counts from the start of the package, not of the file, so it is 13 and
    // not 0. The expected text stops at "(stored " because the CRC values follow.
    EXPECT_TRUE(result.has("setuprt: file \"big.txt\" (FILE): package " + package.string() +
                           ", offset 13, 5000 bytes compressed: chunk 1 at byte 13: CRC mismatch (stored "))
        << result.err;
    EXPECT_EQ(readtext(target / "first.txt"), "1");
}

// The empty options leave --headless out, the only test here that does so.
TEST_F(setuptest, shows_a_status_window_unless_headless)
{
    build({task("speaker", "4", {{"Status", "Working"}}), dest("App", {file("a.txt", "A")})});
    outcome run = install("");
    ASSERT_EQ(run.code, 0u) << run.out << run.err;
    // This line is what sets the run apart. The status field checked below is 1 in a headless run
    // as well.
    EXPECT_TRUE(run.has("status window: shown")) << run.out;
    EXPECT_TRUE(run.has("status: Working")) << run.out;
    EXPECT_EQ(readcalls(log).at(0).at("status"), "1");
}

#ifdef HAVE_KESTROM
TEST_F(setuptest, installs_a_registry_value_with_the_registry_task)
{
    const char* const key = "Software\\setuprt-test\\Demo";
    // The registry lies outside the test folder, so TearDown does not clear it. The key is deleted
    // here as well as at the end, because a failed ASSERT leaves the test before its last line.
    deletekeytree(HKEY_CURRENT_USER, "Software\\setuprt-test");
    // Must come before build, which writes the libraries into the project. The tag "REGI" is the
    // type of the node below.
    libs.push_back(library("Kestrom.dll", "REGI", bindir() + "Kestrom.dll"));
    json registry = {{"name", "Folder value"},
                     {"type", "REGI"},
                     {"properties",
                      {{{"name", "HKey"}, {"text", "HKEY_CURRENT_USER"}},
                       {{"name", "Key"}, {"text", "Software\\setuprt-test\\%PRODUCT%"}},
                       {{"name", "Value"}, {"text", "Folder"}},
                       {{"name", "Data"}, {"text", "%TARGETDIR%"}},
                       {{"name", "Install"}, {"type", "BOOLEAN"}, {"text", "True"}},
                       {{"name", "Restore"}, {"type", "BOOLEAN"}, {"text", "False"}},
                       {{"name", "Remove"}, {"type", "BOOLEAN"}, {"text", "False"}},
                       {{"name", "Process"}, {"text", "4"}}}}};
    build({dest("App", {file("a.txt", "A"), registry})});
    outcome run = install();
    ASSERT_EQ(run.code, 0u) << run.out << run.err;
    EXPECT_TRUE(run.has("status: Setting registry key")) << run.out;

    // The key was given with %PRODUCT% and the data as %TARGETDIR%, so finding the target path
    // under "Demo" shows that both were expanded.
    EXPECT_EQ(registrytext(HKEY_CURRENT_USER, key, "Folder"), target.string());
    folderitem* node = path(&after(), {"FILES", "App", "Folder value"});
    ASSERT_NE(node, nullptr);
    EXPECT_EQ(node->done, 1);
    // The node records the key with its variables already expanded, not the text from its "Key"
    // property.
    EXPECT_EQ(std::string(node->properties.get("InstalledKey", "")), key);
    deletekeytree(HKEY_CURRENT_USER, "Software\\setuprt-test");
}
#endif

}  // namespace
