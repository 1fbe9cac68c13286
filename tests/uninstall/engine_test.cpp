// The uninstall engine's walks, the task library binding and the picture
// requests, run in this process with the recording task library and without
// a wizard.
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <thread>

#include "engine.h"
#include "registry.h"
#include "testsupport.h"
#include "winhandle.h"

namespace {

// A message the engine asked to show, kept instead of a dialog. The texts are copied into strings
// because the pointers belong to the caller, while the tests compare them after the engine has
// returned.
struct shownmessage {
    HWND owner;
    std::string text;
    std::string caption;
};
// The list lives outside the fixture because recordmessage gets no pointer to the test. The worker
// thread appends to it and the tests read it after joining that thread, so it has no lock. A test
// that runs several cases must clear it before each, or the counts of one case run into the next.
std::vector<shownmessage> shown;

// Stands in for the message box of an uninstaller. It returns at once, so a run that reports an
// error goes on without anyone pressing a button.
void recordmessage(HWND owner, const char* text, const char* caption)
{
    shown.push_back({owner, text, caption});
}

// Makes a handle value that can be told from others but belongs to no window. The failure test,
// for example, expects a message owner equal to fakewindow(0x117), the value that messageowner
// below hands out.
HWND fakewindow(uintptr_t n)
{
    return reinterpret_cast<HWND>(n);
}

// The progress page as a list of what the engine asked of it.
struct recordingview : engineview {
    std::vector<std::string> statuses;
    // Starts at a value no test expects, so a range call that never came is not mistaken for a run
    // of 0 steps.
    uint32_t total = 0xFFFFFFFF;
    std::vector<uint32_t> positions;
    // Stays 0 until the engine calls finished. A finished run leaves 118 for success or 120 for
    // failure, and a stopped run is recognised by the 0.
    int finalpage = 0;
    HWND statuswindow() override { return fakewindow(0x1020); }
    HWND progresswindow() override { return fakewindow(0x1021); }
    HWND messageowner() override { return fakewindow(0x117); }
    void status(const char* text) override { statuses.push_back(text); }
    void range(uint32_t n) override { total = n; }
    void position(uint32_t step) override { positions.push_back(step); }
    void finished(int page) override { finalpage = page; }
    std::vector<std::string> notes;
    void note(const char* text) override { notes.push_back(text); }
};

// Holds what each test needs in the order the engine needs it: SetUp names the log and hooks the
// messages, the test builds a manifest and calls load, then runs the engine or single walks, and
// TearDown releases the libraries. The hook has to be in place before load, because binding a
// library can already show a message.
class UninstallEngine : public ::testing::Test {
protected:
    std::string folder;
    std::string logpath;
    uninstaller owner;
    // Owns the module whose handle is copied into strings, so it must stay loaded as long as an
    // engine uses that handle.
    unique_hmodule program;  // its string table
    HINSTANCE strings = nullptr;

    void SetUp() override
    {
        // The running test's own name names its folder, which keeps the files and the call log of
        // one test apart from those of another.
        folder = freshfolder(::testing::UnitTest::GetInstance()->current_test_info()->name());
        logpath = folder + "\\calls.log";
        // The recording library runs inside this process and learns its log file from this
        // variable, so it is set before a manifest is loaded.
        SetEnvironmentVariableA("RECORDTASK_LOG", logpath.c_str());
        shown.clear();
        owner.message = recordmessage;
        // Strings 124 and 125 come from the program's own string table.
        program.reset(LoadLibraryExA((bindir() + "uninstall.exe").c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE));
        strings = program.get();
        ASSERT_NE(strings, nullptr);
    }

    void TearDown() override
    {
        // The libraries go while the variable still names the log, since the recording library
        // also writes a "detach" line when it is freed.
        releaselibraries(owner);
        SetEnvironmentVariableA("RECORDTASK_LOG", nullptr);
    }

    std::string recordlib() const { return bindir() + "recordtask.dll"; }

    void load(manifest& m)
    {
        // The manifest takes the whole way through a file, so the engine works on nodes read back
        // from disk and not on the nodes the test built. A test therefore changes its nodes before
        // calling load; later changes to them would not reach the owner.
        ASSERT_EQ(m.write(folder + "\\uninstall.manifesto"), 0);
        ASSERT_EQ(loadmanifestfrom(owner, folder.c_str(), (folder + "\\uninstall.exe").c_str(), tempdir().c_str()), 0);
    }

    // Runs the engine and expects it to end on the success page without a message.
    void runtosuccess(recordingview& view)
    {
        uninstallengine engine(owner, view, strings);
        runengine(engine);
        // The streamed text is evaluated only when the expectation fails, so front() is not
        // reached on an empty list.
        EXPECT_TRUE(shown.empty()) << shown.front().text;
        EXPECT_FALSE(engine.failed());
        EXPECT_EQ(view.finalpage, 118);
    }

    // Runs the engine on a thread of its own, as the progress page does.
    DWORD runengine(uninstallengine& engine)
    {
        // Filled in by the worker itself, so that a test can compare it with the thread recorded
        // for each library call. Capturing it by reference works because the thread is joined
        // before this function returns.
        DWORD worker = 0;
        std::thread thread([&] {
            worker = GetCurrentThreadId();
            engine.run();
        });
        // After the join the view, the message list and the log are complete, and the test can
        // read them without further synchronisation.
        thread.join();
        return worker;
    }
};

TEST_F(UninstallEngine, WalksRunInTheirOrderOnTheirThreads)
{
    std::string app = folder + "\\app";
    CreateDirectoryA(app.c_str(), nullptr);
    CreateDirectoryA((app + "\\sub").c_str(), nullptr);
    for (const char* name : {"\\sub\\a.txt", "\\sub\\b.txt", "\\c.txt", "\\install.log", "\\old.log"})
        writefile(app + name, "x");
    // DeleteFile refuses a read-only file, so this one goes only if the engine clears the
    // attribute first.
    SetFileAttributesA((app + "\\sub\\b.txt").c_str(), FILE_ATTRIBUTE_READONLY);

    manifest m("Walks");
    m.library("rec-walks.dll", "RECA", recordlib());
    folderitem* dest = m.container(m.files, "App", "DEST", app);
    folderitem* sub = m.container(dest, "Sub", "FOLDER", app + "\\sub");
    m.file(sub, "a.txt", app + "\\sub\\a.txt");
    // Each call records which of its watched files still exist: calls and deletions in one log.
    const std::string a = app + "\\sub\\a.txt", b = app + "\\sub\\b.txt", c = app + "\\c.txt";
    // The log holds one digit for each watched path, in the order given: 1 while it exists, 0 once
    // it is gone. This leaf stands between a.txt and b.txt in the tree, so its call in the file
    // walk must record "01".
    m.task(sub, "leaf3", "RECA", "3")->properties.setstring("Watch", (a + ";" + b).c_str());
    m.file(sub, "b.txt", app + "\\sub\\b.txt");
    m.task(dest, "leaf4", "RECA", "4")->properties.setstring("Watch", (a + ";" + b + ";" + c).c_str());
    // A container that is also a task of phase 4. It is expected twice: with "1" in the phase 4
    // walk while c.txt exists, and with "0" in the file walk once its child has been deleted.
    folderitem* cont4 = m.container(dest, "cont4", "RECA");
    cont4->properties.setstring("Process", "4");
    cont4->properties.setstring("Watch", c.c_str());
    m.file(cont4, "c.txt", app + "\\c.txt");
    // The phases are added out of order, so the sequence 6, 5, 2 in the log can come only from the
    // engine and not from the order of the nodes. The tasks for 0, 1 and 7 must not be called in a
    // successful run.
    for (const char* phase : {"6", "5", "2", "0", "1", "7"}) m.task(dest, (std::string("p") + phase).c_str(), "RECA", phase);
    // Without a "Process" property a task belongs to no phase, and the expected calls below leave
    // it out.
    m.task(dest, "noprocess", "RECA", nullptr);
    m.task(dest, "log", "LOGF", "2")->properties.setstring("InstalledPath", (app + "\\install.log").c_str());
    folderitem* old = m.task(dest, "oldlog", "LOGF", "2");
    old->properties.setstring("InstalledPath", (app + "\\old.log").c_str());
    old->done = 0;
    // Built-in types in every walk: never a library call, never a connection error.
    for (const char* type : {"SETT", "TERM", "TEXT", "LANG", "WMES", "FMES"})
        for (const char* phase : {"6", "4", "3", "2"}) m.task(dest, type, type, phase);
    // Placed beside the App container and after it, so its phase 2 call must follow the one of p2
    // inside App.
    m.task(m.files, "toptwo", "RECA", "2");
    load(m);

    // The three parts of a run are played in turn: the start-up pass on this thread, the engine on
    // a worker, and the finishing pass on this thread again. Comparing thread ids in the log shows
    // which part made a call.
    const DWORD ui = GetCurrentThreadId();
    uninstallwalk(owner, owner.filesnode, "6", owner.context);
    recordingview view;
    uninstallengine engine(owner, view, strings);
    const DWORD worker = runengine(engine);

    // A new context has no status window, which is why the last expected row says false although
    // the engine's own context had one by then.
    installcontext fresh;
    uninstallwalk(owner, owner.filesnode, "6", &fresh);

    std::vector<logline> log = readlog(logpath);
    std::vector<logline> calls;
    // The log also has lines for returns and for libraries being freed; only the starts of
    // Uninstall calls are compared here.
    for (const logline& line : log)
        if (line.event == "uninstall") calls.push_back(line);
    struct expectedcall { const char* name; DWORD thread; bool statuswindow; const char* watched; };
    const expectedcall expected[] = {
        {"p6", ui, false, ""},                         // start-up pass
        {"p6", worker, true, ""},                      // engine: phase 6
        {"p5", worker, true, ""},                      // phase 5
        {"leaf4", worker, true, "111"},                // phase 4, before any file is deleted
        {"cont4", worker, true, "1"},                  //   the container task before its children
        {"leaf3", worker, true, "01"},                 // file walk: a phase-3 leaf in its place, after a.txt, before b.txt
        {"cont4", worker, true, "0"},                  //   the container task after its children
        {"p2", worker, true, ""},                      // phase 2
        {"toptwo", worker, true, ""},
        {"p6", ui, false, ""},                         // finish on the success page
    };
    // This must be an ASSERT: the loop below indexes the expected rows by the number of calls, and
    // a longer log would read past their end.
    ASSERT_EQ(calls.size(), std::size(expected)) << "calls: " << ::testing::PrintToString(names(log, "uninstall"));
    for (size_t i = 0; i < calls.size(); ++i) {
        SCOPED_TRACE("call " + std::to_string(i) + " " + calls[i].name);
        EXPECT_EQ(calls[i].name, expected[i].name);
        EXPECT_EQ(calls[i].thread, expected[i].thread);
        EXPECT_EQ(calls[i].statuswindow, expected[i].statuswindow);
        EXPECT_EQ(calls[i].watched, expected[i].watched) << "which watched files still existed at the call";
    }
    EXPECT_TRUE(shown.empty()) << shown.front().text;
    EXPECT_EQ(view.finalpage, 118);
    EXPECT_FALSE(engine.failed());
    // Steps are counted for files and for FOLDER nodes. The DEST container, the RECA container
    // cont4 and the tasks add nothing to the total, so App with its many nodes still gives 4.
    EXPECT_EQ(view.total, 4u);  // Sub, a.txt, b.txt, c.txt
    EXPECT_EQ(view.positions, (std::vector<uint32_t>{1, 2, 3, 4}));
    // Sub comes after a.txt and b.txt because a folder can be removed only once it is empty. The
    // line for c.txt follows, since its container stands later in the tree.
    EXPECT_EQ(view.statuses, (std::vector<std::string>{"Deleting File: a.txt", "Deleting File: b.txt",
                                                       "Deleting Folder: Sub", "Deleting File: c.txt"}));
    EXPECT_FALSE(exists(app + "\\sub\\a.txt"));
    EXPECT_FALSE(exists(app + "\\sub\\b.txt")) << "the read-only file is deleted too";
    EXPECT_FALSE(exists(app + "\\sub"));
    EXPECT_FALSE(exists(app + "\\c.txt"));
    EXPECT_TRUE(isfolder(app)) << "a DEST is left alone";
    EXPECT_FALSE(exists(app + "\\install.log")) << "a LOGF node with done deletes its log";
    EXPECT_TRUE(exists(app + "\\old.log")) << "a LOGF node without done leaves its file";
}

TEST_F(UninstallEngine, FailureWalksAndTexts)
{
    // Two ways to make a deletion fail with different errors. Windows answers "access denied" for
    // a file mapped as a running image, and a sharing violation for one opened without delete
    // sharing. The engine has a separate text for the first, with the file's name in it.
    enum hold { mappedimage, opennoshare };
    struct failurecase {
        const char* name;
        hold how;
        const char* text;
        bool translated;  // with a language node that translates strings 124 and 125
        bool readonly;    // the file is read-only, and keeps the attribute when it stays
    };
    const failurecase cases[] = {
        {"file in use as a loaded image: access denied", mappedimage,
         "Error occurred!\r\nCannot delete file  \"held.dll\", access denied.", false, false},
        {"file open without delete sharing: another error", opennoshare, "Error occurred!\r\nCannot delete file.", false,
         false},
        {"access denied, translated", mappedimage, "Fehler!\r\nKein Zugriff auf \"held.dll\".", true, false},
        {"another error, translated", opennoshare, "Fehler!\r\nDatei nicht entfernt.", true, false},
        {"read-only image", mappedimage, "Error occurred!\r\nCannot delete file  \"held.dll\", access denied.", false,
         true},
        {"read-only file open without delete sharing", opennoshare, "Error occurred!\r\nCannot delete file.", false,
         true},
    };
    for (const failurecase& c : cases) {
        SCOPED_TRACE(c.name);
        // The same owner is loaded again for each case, so the libraries of the case before are
        // released first. The log is deleted after that, which also removes the lines written
        // while they were freed.
        releaselibraries(owner);
        shown.clear();
        DeleteFileA(logpath.c_str());
        // The distance of the case from the start of the table is its index, so the cases work in
        // app-0, app-1 and so on and cannot find each other's files.
        std::string app = folder + "\\app-" + std::to_string(&c - cases);
        CreateDirectoryA(app.c_str(), nullptr);
        CreateDirectoryA((app + "\\sub").c_str(), nullptr);
        std::string held = app + "\\sub\\held.dll";
        CopyFileA(recordlib().c_str(), held.c_str(), FALSE);
        writefile(app + "\\sub\\after.txt", "x");
        writefile(app + "\\other.txt", "x");
        if (c.readonly) SetFileAttributesA(held.c_str(), FILE_ATTRIBUTE_READONLY);

        // Both holders are declared outside the branch so that whichever is filled keeps the file
        // busy until the engine has finished.
        unique_hmodule image;
        unique_file open;
        // DONT_RESOLVE_DLL_REFERENCES maps the file as an image without running its entry point.
        // The copy of the recording library therefore blocks its own deletion but writes nothing
        // to the log.
        if (c.how == mappedimage)
            image.reset(LoadLibraryExA(held.c_str(), nullptr, DONT_RESOLVE_DLL_REFERENCES));
        else
            open.reset(CreateFileA(held.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr));
        ASSERT_TRUE(image || open);

        manifest m("Failing Product");
        m.library("rec-fail.dll", "RECA", recordlib());
        // The texts are looked up by their English form, and "^1" is filled in after translation:
        // the second entry becomes the German text with "held.dll" in place of the mark.
        if (c.translated)
            m.language("Deutsch", true,
                       {{"Error occurred!\r\nCannot delete file.", "Fehler!\r\nDatei nicht entfernt."},
                        {"Error occurred!\r\nCannot delete file  \"^1\", access denied.", "Fehler!\r\nKein Zugriff auf \"^1\"."}});
        folderitem* dest = m.container(m.files, "App", "DEST", app);
        folderitem* sub = m.container(dest, "Sub", "FOLDER", app + "\\sub");
        m.file(sub, "held.dll", held);
        m.file(sub, "after.txt", app + "\\sub\\after.txt");
        m.task(sub, "leaf3", "RECA", "3");
        m.task(dest, "two", "RECA", "2");
        m.file(dest, "other.txt", app + "\\other.txt");
        // A second top-level container, there to show what the phase 2 walk still does after the
        // failure in the first one. Its phase 6 and phase 7 tasks mark the walk before the failure
        // and the one made from the failure page.
        folderitem* second = m.container(m.files, "Second", "DEST", app);
        m.task(second, "two-a", "RECA", "2");
        m.task(second, "two-b", "RECA", "2");
        m.task(second, "seven", "RECA", "7");
        m.task(second, "six", "RECA", "6");
        load(m);

        recordingview view;
        uninstallengine engine(owner, view, strings);
        runengine(engine);
        // This walk is called directly and does not stop at the first child: "seven" is the third
        // child of Second and is still expected in the log.
        uninstallwalk(owner, owner.filesnode, "7", owner.context);  // Finish on the failure page

        image.reset();
        open.reset();

        EXPECT_TRUE(engine.failed());
        EXPECT_EQ(view.finalpage, 120);
        ASSERT_EQ(shown.size(), 1u);
        EXPECT_EQ(shown[0].text, c.text);
        EXPECT_EQ(shown[0].caption, "Failing Product");
        EXPECT_EQ(shown[0].owner, fakewindow(0x117)) << "file errors are owned by the progress page";
        // Phase 2 still enters every top-level child, but each container stops
        // after its first child once the flag is set.
        EXPECT_EQ(names(readlog(logpath), "uninstall"), (std::vector<std::string>{"six", "two-a", "seven"}));
        EXPECT_TRUE(exists(held));
        // The engine has to clear the read-only attribute to try the deletion, so after a failure
        // it must put it back. The two read-only cases check that, and the others check that no
        // attribute was added.
        EXPECT_EQ((GetFileAttributesA(held.c_str()) & FILE_ATTRIBUTE_READONLY) != 0, c.readonly)
            << "a file that stays keeps its attributes";
        // Cleared again so that the file can be deleted when the folder is tidied.
        SetFileAttributesA(held.c_str(), FILE_ATTRIBUTE_NORMAL);
        EXPECT_TRUE(exists(app + "\\sub\\after.txt")) << "the walk stops at the failing file";
        EXPECT_TRUE(exists(app + "\\other.txt"));
        EXPECT_TRUE(isfolder(app + "\\sub"));
        // The failing file itself is counted as a step, and nothing after it moves the position.
        EXPECT_EQ(view.positions, (std::vector<uint32_t>{1}));
    }
}

// Neither a task that reports failure nor a folder that cannot be removed
// because something else is in it sets the failure flag.
TEST_F(UninstallEngine, RefusingTaskAndFullFolderAreNoFailure)
{
    std::string app = folder + "\\app";
    CreateDirectoryA(app.c_str(), nullptr);
    CreateDirectoryA((app + "\\sub").c_str(), nullptr);
    for (const char* name : {"\\sub\\a.txt", "\\sub\\b.txt", "\\sub\\users.txt"}) writefile(app + name, "x");
    manifest m("Refusals");
    m.library("rec-refuse.dll", "RECA", recordlib());
    folderitem* dest = m.container(m.files, "App", "DEST", app);
    // Makes this Uninstall return 0. One task refuses before the file walk and one in the middle
    // of it, between a.txt and b.txt, so both kinds of walk are shown to go on.
    m.task(dest, "refuses4", "RECA", "4")->properties.setstring("Answer", "0");
    folderitem* sub = m.container(dest, "Sub", "FOLDER", app + "\\sub");
    m.file(sub, "a.txt", app + "\\sub\\a.txt");
    m.task(sub, "refuses3", "RECA", "3")->properties.setstring("Answer", "0");
    m.file(sub, "b.txt", app + "\\sub\\b.txt");
    m.task(dest, "after2", "RECA", "2");
    load(m);

    recordingview view;
    runtosuccess(view);
    // The "returned" lines are compared here, which shows that each refusing call came to its end
    // and that a later one followed.
    EXPECT_EQ(names(readlog(logpath), "returned"), (std::vector<std::string>{"refuses4", "refuses3", "after2"}))
        << "the walks go on after a task answered 0";
    EXPECT_FALSE(exists(app + "\\sub\\a.txt"));
    EXPECT_FALSE(exists(app + "\\sub\\b.txt"));
    EXPECT_TRUE(exists(app + "\\sub\\users.txt"));
    EXPECT_TRUE(isfolder(app + "\\sub")) << "a folder with a file not in the manifest stays";
    // The third step is Sub, which stays on disk because of users.txt. A folder that could not be
    // removed still moves the progress on.
    EXPECT_EQ(view.positions, (std::vector<uint32_t>{1, 2, 3}));
}

TEST_F(UninstallEngine, FilesAlreadyGoneCountAsDeleted)
{
    // Four ways of having nothing to delete: a missing file in a folder that exists, a file whose
    // folder is missing, an empty path, and a missing folder. Each has to count as a step, or the
    // progress would stop short of its total.
    manifest m("Gone");
    folderitem* dest = m.container(m.files, "App", "DEST", folder);
    m.file(dest, "missing.txt", folder + "\\missing.txt");
    m.file(dest, "missing-folder.txt", folder + "\\nowhere\\missing.txt");
    m.file(dest, "no path", "");
    m.container(dest, "MissingFolder", "FOLDER", folder + "\\nowhere");
    load(m);
    recordingview view;
    runtosuccess(view);
    EXPECT_EQ(view.positions, (std::vector<uint32_t>{1, 2, 3, 4}));
}

// Links inside the product, made by the host before this test starts (Wine
// reports a Unix symbolic link as a reparse point but cannot make one, nor
// a junction): ENGINE_LINKS names a folder holding "outside" (a.txt, b.txt,
// keep\c.txt), "product" with own.txt and "data", a link to "outside",
// "linkeddest", a link to "outside", and "real" with app\d.txt, reached
// through "moved", a link to "real" (above the product).
TEST_F(UninstallEngine, NothingBehindALinkIsDeleted)
{
    char root[MAX_PATH] = "";
    // The call returns 0 when the variable is not set, and the test is then skipped instead of
    // failing on machines without the prepared links.
    if (!GetEnvironmentVariableA("ENGINE_LINKS", root, sizeof root)) GTEST_SKIP() << "no links made by the host";
    const std::string r = root, outside = r + "\\outside", product = r + "\\product";
    // The engine can recognise a link only by this attribute, so the test first makes sure that
    // the system reports it for "data".
    ASSERT_TRUE(GetFileAttributesA((product + "\\data").c_str()) & FILE_ATTRIBUTE_REPARSE_POINT);
    manifest m("Links");
    folderitem* dest = m.container(m.files, "Product", "DEST", product);
    m.file(dest, "own.txt", product + "\\own.txt");
    // This node is the link itself, and Keep lies behind it. Deleting by the recorded paths would
    // reach the files in "outside", although each path begins inside the product.
    folderitem* data = m.container(dest, "Data", "FOLDER", product + "\\data");
    m.file(data, "a.txt", product + "\\data\\a.txt");
    folderitem* keep = m.container(data, "Keep", "FOLDER", product + "\\data\\keep");
    m.file(keep, "c.txt", product + "\\data\\keep\\c.txt");
    // The product's own folder replaced by a link.
    folderitem* linked = m.container(m.files, "Linked", "DEST", r + "\\linkeddest");
    m.file(linked, "b.txt", r + "\\linkeddest\\b.txt");
    // A link above the product is the machine's: the files beneath go.
    folderitem* moved = m.container(m.files, "Moved", "DEST", r + "\\moved\\app");
    m.file(moved, "d.txt", r + "\\moved\\app\\d.txt");
    load(m);

    recordingview view;
    runtosuccess(view);
    // The files are looked for under their real folder and not through the links. Removing a link
    // alone would leave them there, while deleting through it would not.
    for (const char* name : {"\\a.txt", "\\b.txt", "\\keep\\c.txt"})
        EXPECT_TRUE(exists(outside + name)) << name << " behind a link was deleted";
    EXPECT_FALSE(exists(product + "\\own.txt"));
    EXPECT_FALSE(exists(r + "\\real\\app\\d.txt")) << "a link above the product blocked its own file";
    // Three files lie behind links: a.txt, c.txt and b.txt. The Data and Keep folders lead through
    // the same link but do not raise the number of notes.
    EXPECT_EQ(view.notes.size(), 3u) << ::testing::PrintToString(view.notes);
    for (const std::string& note : view.notes) EXPECT_NE(note.find("reached through a link"), std::string::npos) << note;
    // Seven steps: own.txt, a.txt, c.txt, Keep, Data, b.txt and d.txt. What is left alone counts
    // as much as what is deleted.
    EXPECT_EQ(view.positions, (std::vector<uint32_t>{1, 2, 3, 4, 5, 6, 7}));
}

// A recorded path the system cannot take (260 characters or more) can be
// neither looked at nor deleted: the run fails on it ("Cannot delete
// file."), the file stays, and the debug note says why. One character less
// is an ordinary file.
TEST_F(UninstallEngine, PathsTooLongForTheSystemAreFailures)
{
    struct longcase {
        size_t length;
        bool fails;
    };
    // MAX_PATH is 260 including the closing zero, so 259 characters is the longest path the plain
    // functions accept. The first two cases stand on either side of that limit, and the third lies
    // well beyond it.
    const longcase cases[] = {{259, false}, {260, true}, {300, true}};
    for (const longcase& c : cases) {
        SCOPED_TRACE(c.length);
        releaselibraries(owner);
        shown.clear();
        const std::string app = folder + "\\long-" + std::to_string(c.length);
        CreateDirectoryA(app.c_str(), nullptr);
        // A folder with a long name, and in it a file whose name fills the path.
        const std::string sub = app + "\\" + std::string(100, 'd');
        CreateDirectoryA(sub.c_str(), nullptr);
        // Keeps the subtraction below from wrapping, as the sizes are unsigned, and leaves at
        // least two characters for the file's name.
        ASSERT_LT(sub.size() + 2, c.length);
        // One character goes to the backslash. With a folder path of 150 characters and a wanted
        // length of 260, the name gets 109 letters: 150 + 1 + 109 = 260.
        const std::string path = sub + "\\" + std::string(c.length - sub.size() - 1, 'f');
        ASSERT_EQ(path.size(), c.length);
        const std::wstring wide = L"\\\\?\\" + std::wstring(path.begin(), path.end());
        unique_file made(CreateFileW(wide.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr));
        ASSERT_TRUE(made);
        // The file was opened without sharing. Left open, it would make the deletion fail in the
        // 259 case too.
        made.reset();

        manifest m("Long Paths");
        folderitem* dest = m.container(m.files, "App", "DEST", app);
        folderitem* inner = m.container(dest, "Sub", "FOLDER", sub);
        m.file(inner, "long", path);
        load(m);
        recordingview view;
        uninstallengine engine(owner, view, strings);
        runengine(engine);
        // Asked through the prefixed path: for the longer cases a plain lookup would fail on the
        // length and look the same as a deleted file.
        const bool stays = GetFileAttributesW(wide.c_str()) != INVALID_FILE_ATTRIBUTES;
        EXPECT_EQ(engine.failed(), c.fails);
        EXPECT_EQ(view.finalpage, c.fails ? 120 : 118);
        EXPECT_EQ(stays, c.fails);
        if (c.fails) {
            ASSERT_EQ(shown.size(), 1u);
            EXPECT_EQ(shown[0].text, "Error occurred!\r\nCannot delete file.");
            ASSERT_EQ(view.notes.size(), 1u);
            EXPECT_NE(view.notes[0].find("path of " + std::to_string(c.length) + " characters is longer than the system takes"),
                std::string::npos) << view.notes[0];
            EXPECT_TRUE(isfolder(sub)) << "the folder above a failure stays";
        } else {
            EXPECT_TRUE(shown.empty());
            EXPECT_TRUE(view.notes.empty()) << view.notes[0];
            EXPECT_FALSE(isfolder(sub));
        }
        // Removes the long file by the prefixed name, since deleting by the plain path cannot
        // reach it. In the 259 case the file is already gone and the call does nothing.
        DeleteFileW(wide.c_str());
    }
}

// Files that Windows' shared-DLL list counts as used by other products stay
// with their counts, in either registry view; a count of 0 is nobody's.
TEST_F(UninstallEngine, SharedFilesStayWithTheirCounts)
{
    // Each value under this key is named by the full path of a file and holds the number of
    // products using it. 32-bit and 64-bit programs have separate copies of the key, so a count
    // may be in one view and missing from the other.
    const char* key = "Software\\Microsoft\\Windows\\CurrentVersion\\SharedDLLs";
    // A view of 0 means that the file gets no registry value at all, which differs from
    // nobody.dll, whose value exists with a count of 0.
    struct sharedcase {
        const char* name;
        REGSAM view;
        DWORD count;
        bool stays;
    };
    const sharedcase cases[] = {
        {"view32.dll", KEY_WOW64_32KEY, 2, true},
        {"view64.dll", KEY_WOW64_64KEY, 1, true},
        {"nobody.dll", KEY_WOW64_32KEY, 0, false},
        {"unlisted.dll", 0, 0, false},
    };
    manifest m("Shared");
    folderitem* dest = m.container(m.files, "System", "DEST", folder);
    for (const sharedcase& c : cases) {
        const std::string path = folder + "\\" + c.name;
        writefile(path, "x");
        m.file(dest, c.name, path);
        if (!c.view) continue;
        unique_hkey shared;
        ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, key, 0, nullptr, 0, KEY_SET_VALUE | c.view, nullptr, shared.put(), nullptr), ERROR_SUCCESS);
        // The counts must be written before the engine runs, as they decide whether a file is
        // deleted. They lie outside the test's folder and so have to be removed by hand at the
        // end.
        ASSERT_EQ(RegSetValueExA(shared.get(), path.c_str(), 0, REG_DWORD, reinterpret_cast<const BYTE*>(&c.count), 4), ERROR_SUCCESS);
    }
    load(m);
    recordingview view;
    runtosuccess(view);
    for (const sharedcase& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = folder + "\\" + c.name;
        EXPECT_EQ(exists(path), c.stays);
        if (!c.view) continue;
        unique_hkey shared;
        ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, key, 0, KEY_ALL_ACCESS | c.view, shared.put()), ERROR_SUCCESS);
        // The start value differs from every count in the table, so a query that wrote nothing
        // cannot pass as the 0 of nobody.dll. The size goes in as the room available and comes
        // back as the bytes written, so it is set anew for each query.
        DWORD count = 0xDEAD, size = 4;
        EXPECT_EQ(RegQueryValueExA(shared.get(), path.c_str(), nullptr, nullptr, reinterpret_cast<BYTE*>(&count), &size), ERROR_SUCCESS);
        EXPECT_EQ(count, c.count) << "the count is another product's";
        // The registry outlives the test folder. A value left here would keep the file of the same
        // path in a later run.
        RegDeleteValueA(shared.get(), path.c_str());
    }
    // Only a file that was kept is noted, with the count that kept it: nobody.dll and unlisted.dll
    // are deleted without a note. The order is that of the nodes in the manifest.
    EXPECT_EQ(view.notes, (std::vector<std::string>{"Kept shared file " + folder + "\\view32.dll: SharedDLLs count 2",
                              "Kept shared file " + folder + "\\view64.dll: SharedDLLs count 1"}));
}

// The registry compares value names whatever their letter case: a count
// under the name in other letters still keeps the file, beside the table of
// names the walk reads once.
TEST_F(UninstallEngine, SharedCountsAreFoundInAnyLetterCase)
{
    const char* key = "Software\\Microsoft\\Windows\\CurrentVersion\\SharedDLLs";
    struct casecase {
        const char* file;
        const char* counted;  // the value's name below the folder; null: none
        bool stays;
    };
    // In the first three rows file and value name differ only in letter case, one of them in an
    // accented letter, which a comparison limited to A to Z would miss. "OTHERS.DLL" is one letter
    // longer than "other.dll", so a match on the beginning of the name alone would wrongly keep
    // that file.
    const casecase cases[] = {
        {"lower.dll", "LOWER.DLL", true},
        {"Mixed.Dll", "mIXED.dLL", true},
        {"caf\xE9.dll", "CAF\xC9.DLL", true},  // e acute and E acute in the ANSI code page
        {"other.dll", "OTHERS.DLL", false},
    };
    manifest m("Letter case");
    folderitem* dest = m.container(m.files, "System", "DEST", folder);
    unique_hkey shared;
    ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, key, 0, nullptr, 0, KEY_SET_VALUE | KEY_WOW64_32KEY, nullptr,
                  shared.put(), nullptr), ERROR_SUCCESS);
    const DWORD one = 1;
    for (const casecase& c : cases) {
        const std::string path = folder + "\\" + c.file;
        writefile(path, "x");
        m.file(dest, c.file, path);
        const std::string name = folder + "\\" + c.counted;
        // Each value gets a count of 1, so whether a file stays depends only on finding its name.
        ASSERT_EQ(RegSetValueExA(shared.get(), name.c_str(), 0, REG_DWORD, reinterpret_cast<const BYTE*>(&one), 4), ERROR_SUCCESS);
    }
    load(m);
    recordingview view;
    runtosuccess(view);
    for (const casecase& c : cases) {
        EXPECT_EQ(exists(folder + "\\" + c.file), c.stays) << c.file;
        RegDeleteValueA(shared.get(), (folder + "\\" + c.counted).c_str());
    }
    // One note for each of the three files kept; other.dll is deleted and gives none.
    EXPECT_EQ(view.notes.size(), 3u) << ::testing::PrintToString(view.notes);
}

// A path in the manifest that is not a full path names whatever lies below
// the current folder (the system folder when Windows starts the program):
// such a file, folder or log is never deleted, and a file says that it stays.
TEST_F(UninstallEngine, RelativePathsAreNeverDeleted)
{
    const std::string current = folder + "\\current";
    // The prefixes below cut the path after its second character, which is right only for a path
    // that begins with a drive letter and a colon.
    ASSERT_EQ(current[1], ':');
    const std::string drive = current.substr(0, 2);
    // With a current folder of C:\t\current, the four forms of the data file are rel\data.txt,
    // .\rel\data.txt, \t\current\rel\data.txt and C:rel\data.txt. Windows resolves each to the
    // same file, and each lacks either the drive or the root that a full path has.
    struct pathcase {
        const char* name;
        std::string prefix;  // put before "rel\..." to name the files below the current folder
    } cases[] = {
        {"relative", ""},
        {"from the current folder", ".\\"},
        {"from the current drive's root", current.substr(2) + "\\"},
        {"from the drive's current folder", drive},
    };
    // The current folder belongs to the whole process, so it is saved here and put back after each
    // run.
    char saved[MAX_PATH] = {};
    GetCurrentDirectoryA(MAX_PATH, saved);
    for (const pathcase& c : cases) {
        SCOPED_TRACE(c.name);
        releaselibraries(owner);
        shown.clear();
        // Starts each case from the same files, whatever the case before did to them.
        removetree(current);
        CreateDirectoryA(current.c_str(), nullptr);
        CreateDirectoryA((current + "\\rel").c_str(), nullptr);
        CreateDirectoryA((current + "\\rel\\empty").c_str(), nullptr);
        writefile(current + "\\rel\\data.txt", "someone else's");
        writefile(current + "\\rel\\install.log", "someone else's");

        manifest m("Relative");
        folderitem* dest = m.container(m.files, "App", "DEST", folder);
        m.container(dest, "Empty", "FOLDER", c.prefix + "rel\\empty");
        m.file(dest, "data.txt", c.prefix + "rel\\data.txt");
        // In a destination of its own: the file's failure stops the first one.
        folderitem* logs = m.container(m.files, "Logs", "DEST", folder);
        m.task(logs, "install.log", "LOGF", "2")->properties.setstring("InstalledPath", (c.prefix + "rel\\install.log").c_str());
        load(m);

        // Without this the relative paths would point nowhere, and the files would stay even if
        // the engine did try to delete them.
        ASSERT_TRUE(SetCurrentDirectoryA(current.c_str()));
        recordingview view;
        uninstallengine engine(owner, view, strings);
        runengine(engine);
        // Put back before the checks, so that an ASSERT that ends the test cannot leave the
        // process in this folder. A folder that is somebody's current folder could not be removed
        // either.
        SetCurrentDirectoryA(saved);

        EXPECT_TRUE(exists(current + "\\rel\\data.txt"));
        EXPECT_TRUE(isfolder(current + "\\rel\\empty"));
        EXPECT_TRUE(exists(current + "\\rel\\install.log"));
        EXPECT_TRUE(engine.failed());
        EXPECT_EQ(view.finalpage, 120);
        ASSERT_EQ(shown.size(), 1u);
        // The single message belongs to data.txt. The folder and the log are passed over in
        // silence, as a second message would break the count above.
        EXPECT_EQ(shown[0].text, "Error occurred!\r\nCannot delete file.");
        // Step 1 is the folder, which stays without causing a failure, and step 2 is the file, at
        // which the walk ends.
        EXPECT_EQ(view.positions, (std::vector<uint32_t>{1, 2}));
    }
    removetree(current);
}

TEST_F(UninstallEngine, StatusTextsFollowTheLanguageNode)
{
    std::string app = folder + "\\app";
    CreateDirectoryA(app.c_str(), nullptr);
    writefile(app + "\\a.txt", "x");
    manifest m("Texts");
    // The English node comes first but is not marked as chosen. Its different text would show up
    // if the engine took the first language node it met.
    m.language("English", false, {{"Deleting File: ", "wrong language: "}});
    m.language("Deutsch", true, {{"Deleting File: ", "Datei loeschen: "}});
    folderitem* dest = m.container(m.files, "App", "DEST", app);
    folderitem* sub = m.container(dest, "Sub", "FOLDER", app);
    m.file(sub, "a.txt", app + "\\a.txt");
    load(m);
    recordingview view;
    uninstallengine engine(owner, view, strings);
    runengine(engine);
    // The chosen node translates only the file text. "Deleting Folder: " has no entry there and
    // falls back to the English words.
    EXPECT_EQ(view.statuses, (std::vector<std::string>{"Datei loeschen: a.txt", "Deleting Folder: Sub"}));
}

// When the registration cannot be held (here its manifest is open elsewhere
// without sharing), nothing is walked: the run ends on the failure page with
// the product registered and untouched.
TEST_F(UninstallEngine, ARegistrationThatCannotBeHeldStopsBeforeTheFirstWalk)
{
    std::string app = folder + "\\app";
    CreateDirectoryA(app.c_str(), nullptr);
    manifest m("Unheld Product");
    m.library("rec-unheld.dll", "RECA", recordlib());
    folderitem* dest = m.container(m.files, "App", "DEST", app);
    // One task for each of four phases, so that a walk started in spite of the failed hold would
    // leave a line in the log.
    for (const char* phase : {"6", "5", "4", "2"}) m.task(dest, (std::string("phase ") + phase).c_str(), "RECA", phase);
    writefile(app + "\\a.txt", "a");
    m.file(dest, "a.txt", app + "\\a.txt");
    load(m);
    const std::string program = folder + "\\uninstall.exe";
    writefile(program, "program");
    const std::string key = productuninstallkey("Unheld Product").c_str();
    deletekeytree(HKEY_LOCAL_MACHINE, key);
    // The value has to name this program, which load gave the owner as its own path. With another
    // program registered there would be nothing to hold, and the run would go ahead.
    writeregistrytext(HKEY_LOCAL_MACHINE, key, "UninstallString", "\"" + program + "\"");

    recordingview view;
    uninstallengine engine(owner, view, strings);
    {
        // Share mode 0 makes a further attempt to open the manifest fail while this handle lives.
        // It is taken after load, which itself has to read the file, and the block keeps it open
        // for the whole run.
        unique_file locked(CreateFileA(owner.manifestpath, GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr));
        ASSERT_TRUE(locked);
        runengine(engine);
    }
    EXPECT_TRUE(engine.failed());
    EXPECT_EQ(view.finalpage, 120);
    EXPECT_EQ(names(readlog(logpath), "uninstall"), std::vector<std::string>{}) << "no walk ran";
    EXPECT_TRUE(exists(app + "\\a.txt"));
    EXPECT_EQ(registrytext(HKEY_LOCAL_MACHINE, key, "UninstallString"), "\"" + program + "\"");
    // The subkey used to guard the registration must be taken away when the hold fails half way,
    // or the product's key could not be deleted later.
    EXPECT_FALSE(keyexists(HKEY_LOCAL_MACHINE, key + "\\" + registrationguard));
    deletekeytree(HKEY_LOCAL_MACHINE, key);
}

TEST_F(UninstallEngine, ConnectionErrors)
{
    // Each row becomes a task node named after its type, and error says whether calling it must
    // give a message. The built-in types need no library and stay silent.
    struct connectcase {
        const char* type;
        bool error;
    };
    const connectcase cases[] = {
        {"RECA", false}, {"reca", true},  // tags are compared exactly
        {"NOTK", true},                   // a library without the export
        {"XXXX", true},                   // no library for the tag
        {"SETT", false}, {"TERM", false}, {"TEXT", false}, {"LANG", false},
        {"WMES", false}, {"FMES", false}, {"LOGF", false},
    };
    manifest m("Connect");
    m.library("rec-connect.dll", "RECA", recordlib());
    m.library("notask-connect.dll", "NOTK", bindir() + "uninst_notask.dll");
    for (const connectcase& c : cases) m.task(m.files, (std::string("node ") + c.type).c_str(), c.type, "6");
    load(m);
    uninstallwalk(owner, owner.filesnode, "6", owner.context);

    // The library without the export is named when it is bound.
    std::vector<std::string> expected{"Cannot load library plugin notask-connect.dll"};
    for (const connectcase& c : cases)
        if (c.error) expected.push_back(std::string("ERROR: Cannot connect to DLL \"node ") + c.type + "\"");
    std::vector<std::string> texts;
    for (const shownmessage& s : shown) {
        texts.push_back(s.text);
        EXPECT_EQ(s.caption, "Connect");
        // No progress page exists during binding or a direct walk, so these messages have no owner
        // window.
        EXPECT_EQ(s.owner, nullptr);
    }
    EXPECT_EQ(texts, expected);
    EXPECT_EQ(names(readlog(logpath), "uninstall"), (std::vector<std::string>{"node RECA"}));
}

TEST_F(UninstallEngine, BindingWritesLoadsAndReleases)
{
    std::string bad = folder + "\\bad.dll";
    writefile(bad, "this is not a library");
    // This is where "task-tests\escaped.dll" would land if it were joined to the temporary folder
    // unchecked. A file left from an earlier run is deleted first, as it would look like an
    // escape.
    std::string outside = tempdir() + "task-tests\\escaped.dll";
    DeleteFileA(outside.c_str());

    manifest m("Binding");
    m.library("first-bind.dll", "FRST", recordlib());
    m.library("bad-bind.dll", "BADL", bad);
    // The same library is written under several names. Windows treats the copies as separate
    // modules, so each gets its own handle and its own name in the log.
    m.library("third-bind.dll", "THRD", recordlib());
    m.library("twin-bind.dll", "FRST", recordlib());  // same tag again: lookups reach the first
    // One node without a "File" property and, below, one with an empty one. Neither is written to
    // disk, and neither causes a message.
    m.libs->addchild("nofile-bind.dll", "")->properties.setstring("Type", "NOFI");
    folderitem* empty = m.libs->addchild("empty-bind.dll", "");
    empty->properties.set("File", "STRING", "", 0);
    empty->properties.setstring("Type", "EMPT");
    // Names that would leave the temporary folder are never written.
    const char* unsafe[] = {"task-tests\\escaped.dll", "task-tests/escaped.dll", "C:escaped.dll", "..", ".", ""};
    for (const char* name : unsafe) m.library(name, "UNSF", recordlib());
    m.task(m.files, "first", "FRST", "6");
    m.task(m.files, "third", "THRD", "6");
    load(m);

    std::vector<std::string> texts;
    for (const shownmessage& s : shown) {
        texts.push_back(s.text);
        EXPECT_EQ(s.caption, "Binding");
        EXPECT_EQ(s.owner, nullptr);
    }
    // Seven messages in all: one for the file that is not a library and one for each of the six
    // names that would leave the folder.
    std::vector<std::string> expected = {"Cannot load library plugin bad-bind.dll"};
    for (const char* name : unsafe) expected.push_back(std::string("Cannot load library plugin ") + name);
    EXPECT_EQ(texts, expected);
    EXPECT_FALSE(exists(outside));
    ASSERT_NE(owner.unboundlibrary, nullptr) << "the run is refused";
    EXPECT_STREQ(owner.unboundlibrary->name, "bad-bind.dll") << "the first library that is not bound";

    // The bound libraries are first-bind, third-bind and twin-bind, in that order. A library that
    // failed leaves no gap, which is why THRD is found in slot 1 below.
    EXPECT_EQ(owner.moduletable.count, 3u);
    EXPECT_EQ(owner.tagtable.count, 3u);
    EXPECT_EQ(findlibrary(owner, "FRST"), owner.moduletable[0]);
    EXPECT_EQ(findlibrary(owner, "THRD"), owner.moduletable[1]);
    EXPECT_EQ(findlibrary(owner, "frst"), nullptr);
    EXPECT_EQ(findlibrary(owner, "BADL"), nullptr);
    // bad-bind.dll is in the list too: it has to be on disk before loading it can fail. Release
    // must therefore delete files of libraries that were never bound.
    for (const char* name : {"first-bind.dll", "bad-bind.dll", "third-bind.dll", "twin-bind.dll"})
        EXPECT_TRUE(exists(tempdir() + name)) << name << " is written as the node names it";
    for (const char* name : {"nofile-bind.dll", "empty-bind.dll"}) EXPECT_FALSE(exists(tempdir() + name)) << name;

    uninstallwalk(owner, owner.filesnode, "6", owner.context);
    std::vector<logline> log = readlog(logpath);
    // The result of find is negative when there is no such line, and turned into an unsigned index
    // it would point far outside the log.
    ASSERT_GE(find(log, "uninstall", "first"), 0);
    EXPECT_EQ(log[static_cast<size_t>(find(log, "uninstall", "first"))].library, "first-bind.dll");
    EXPECT_EQ(log[static_cast<size_t>(find(log, "uninstall", "third"))].library, "third-bind.dll");

    releaselibraries(owner);
    EXPECT_EQ(owner.moduletable.count, 0u);
    EXPECT_EQ(owner.moduletable.capacity, 128u);
    for (const char* name : {"first-bind.dll", "bad-bind.dll", "third-bind.dll", "twin-bind.dll"})
        EXPECT_FALSE(exists(tempdir() + name)) << name << " is deleted at release";
    size_t frees = 0;
    // Each comparison adds 0 or 1. Three loaded copies must give three lines, the twin included
    // although no lookup ever reaches it.
    for (const logline& line : readlog(logpath)) frees += line.event == "detach" && line.name == "free";
    EXPECT_EQ(frees, 3u) << "every loaded library is freed";
}

TEST_F(UninstallEngine, PictureRequests)
{
    manifest m("Pictures");
    m.library("rec-pictures.dll", "WTRM", recordlib());
    m.library("rec-banner.dll", "BANR", recordlib());
    folderitem* holder = m.container(m.files, "Holder", "FOLDER");
    folderitem* container = m.container(holder, "container watermark", "WTRM");  // never a candidate
    container->properties.setstring("Width", "9");
    container->properties.setstring("Height", "9");
    // The first node of the tag that is not a container must be the one asked. The sizes differ,
    // 172 by 372 here against 9 by 9 and a width of 5, so the bitmap itself tells which node made
    // it.
    folderitem* watermark = m.task(holder, "watermark", "WTRM", "0");
    watermark->properties.setstring("Width", "172");
    watermark->properties.setstring("Height", "372");
    m.task(holder, "second watermark", "WTRM", "0")->properties.setstring("Width", "5");
    folderitem* banner = m.task(m.files, "banner", "BANR", "0");
    banner->properties.setstring("Width", "599");
    banner->properties.setstring("Height", "88");
    banner->properties.setstring("Answer", "0");  // a failed Install gives no picture
    // A node whose tag has no library. It is compared with the tag "NONE" below, for which there
    // is no node at all: that one gives no picture and no message, this one gives a connection
    // error.
    m.task(m.files, "lost", "LOST", "0");
    load(m);

    HBITMAP picture = requestpicture(owner, "WTRM");
    ASSERT_NE(picture, nullptr);
    BITMAP info = {};
    GetObjectA(picture, sizeof info, &info);
    EXPECT_EQ(info.bmWidth, 172);
    EXPECT_EQ(info.bmHeight, 372);
    // The bitmap passes to whoever asked for it, so the test has to delete it.
    DeleteObject(picture);
    EXPECT_EQ(requestpicture(owner, "BANR"), nullptr);
    EXPECT_EQ(requestpicture(owner, "NONE"), nullptr);
    EXPECT_TRUE(shown.empty());
    EXPECT_EQ(requestpicture(owner, "LOST"), nullptr);
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].text, "ERROR: Cannot connect to DLL \"lost\"");

    std::vector<logline> log = readlog(logpath);
    // One call for each tag that could be served. The second watermark and the container are
    // missing, so the search ends at the first match even when, as with the banner, that node
    // gives no picture.
    EXPECT_EQ(names(log, "install"), (std::vector<std::string>{"watermark", "banner"}));
    for (const logline& line : log) {
        if (line.event == "install") {
            EXPECT_FALSE(line.statuswindow) << "a fresh record for each request";
        }
    }
}

// Cancel while the worker is inside a task call: the run ends after that call
// and the libraries are released only once it has returned.
TEST_F(UninstallEngine, StopEndsTheRunAfterTheCurrentStep)
{
    std::string app = folder + "\\app";
    CreateDirectoryA(app.c_str(), nullptr);
    writefile(app + "\\a.txt", "x");
    manifest m("Stop");
    m.library("rec-stop.dll", "RECA", recordlib());
    folderitem* dest = m.container(m.files, "App", "DEST", app);
    // Long enough for the test to see the call begin and ask for the stop while it is still inside
    // the library.
    m.task(dest, "slow", "RECA", "5")->properties.setstring("Sleep", "1500");
    m.task(dest, "later5", "RECA", "5");
    m.task(dest, "later4", "RECA", "4");
    m.file(dest, "a.txt", app + "\\a.txt");
    m.task(dest, "later2", "RECA", "2");
    load(m);

    recordingview view;
    uninstallengine engine(owner, view, strings);
    // Started directly and not through runengine, which would wait for the end and leave no moment
    // to ask for a stop.
    std::thread worker([&] { engine.run(); });
    // The log is polled until the slow call appears, for ten seconds at most. The unsigned
    // difference stays right even if the tick count wraps to 0 in between.
    DWORD begun = GetTickCount();
    while (find(readlog(logpath), "uninstall", "slow") < 0 && GetTickCount() - begun < 10000) Sleep(10);
    engine.requeststop();
    EXPECT_LT(find(readlog(logpath), "returned", "slow"), 0) << "stop was asked while the call ran";
    // The worker must have left the library before it is freed; unloading it during the call would
    // take away the code the thread is running.
    worker.join();
    releaselibraries(owner);

    // Read after the release, so that the log holds the "detach" line as well. Both searches
    // return places in this one log, and a larger index means a later event.
    std::vector<logline> log = readlog(logpath);
    EXPECT_EQ(names(log, "uninstall"), (std::vector<std::string>{"slow"}));
    int returned = find(log, "returned", "slow");
    int freed = find(log, "detach", "free");
    ASSERT_GE(returned, 0);
    EXPECT_GT(freed, returned) << "the library is freed after the call returned";
    EXPECT_EQ(view.finalpage, 0) << "no final page after a stop";
    EXPECT_TRUE(exists(app + "\\a.txt"));
}

// The registration the program was started from stays whole while it is
// held, whatever the registration task's Uninstall tries (the key deleted,
// the manifest deleted, the program moved away), and whether the hold ends
// in a release or the process ends; once the run succeeded it is removed.
TEST(RegistrationHold, KeepsTheRegistrationUntilTheRunSucceeded)
{
    const std::string folder = freshfolder("registrationhold");
    const std::string app = folder + "\\app", run = folder + "\\run\\";
    CreateDirectoryA(app.c_str(), nullptr);
    CreateDirectoryA(run.c_str(), nullptr);
    const std::string manifestfile = app + "\\Remove.manifesto", programfile = app + "\\Remove.exe";
    const std::string parked = run + "parked.exe";

    // The state is put together by hand because the hold is tested without the engine: it is given
    // the product name, the paths of manifest and program, and the run folder.
    uninstaller owner;
    owner.root = new folderitem();
    owner.root->setname("Held Registration");
    owner.filesnode = owner.root->addchild("FILES", "");
    owner.filesnode->container = 1;
    folderitem* appfolder = owner.filesnode->addchild("App", "FOLDER");
    appfolder->container = 1;
    appfolder->properties.setstring("InstalledPath", app.c_str());
    lstrcpynA(owner.manifestpath, manifestfile.c_str(), MAX_PATH);
    lstrcpynA(owner.modulepath, programfile.c_str(), MAX_PATH);
    lstrcpynA(owner.temppath, run.c_str(), MAX_PATH);
    const std::string key = productuninstallkey("Held Registration").c_str();
    // Writes the whole registration anew, since a case may have deleted or moved parts of it. The
    // old key goes first, so that nothing of the case before remains under it.
    auto reset = [&](const std::string& uninstallstring) {
        deletekeytree(HKEY_LOCAL_MACHINE, key);
        writeregistrytext(HKEY_LOCAL_MACHINE, key, "DisplayName", "Held Registration");
        writeregistrytext(HKEY_LOCAL_MACHINE, key, "UninstallString", uninstallstring);
        CreateDirectoryA(app.c_str(), nullptr);
        writefile(manifestfile, "manifest");
        writefile(programfile, "program");
    };
    // What the registration task's Uninstall does; true when something went.
    auto registrationtask = [&]() {
        // RegDeleteKey fails for a key that has subkeys, which is how the guard subkey protects
        // the registration.
        bool gone = RegDeleteKeyA(HKEY_LOCAL_MACHINE, key.c_str()) == ERROR_SUCCESS;
        // The assignment with |= still makes each attempt after one has succeeded, so a single
        // result of false says that none of the three went through.
        gone |= DeleteFileA(manifestfile.c_str()) != 0;
        gone |= MoveFileA(programfile.c_str(), parked.c_str()) != 0;
        return gone;
    };
    struct holdcase {
        const char* name;
        const char* uninstallstring;  // %s: the program's path
        bool held;
    };
    // The program's path is put in for %s at run time. The third row names a different program,
    // for which take still succeeds but holds nothing.
    const holdcase cases[] = {
        {"registered to this program, quoted", "\"%s\"", true},
        {"registered to this program, unquoted", "%s", true},
        {"registered to another program: nothing to hold", "C:\\windows\\notepad.exe", false},
    };
    for (const holdcase& c : cases) {
        SCOPED_TRACE(c.name);
        std::string registered = c.uninstallstring;
        const size_t at = registered.find("%s");
        if (at != std::string::npos) registered.replace(at, 2, programfile);
        reset(registered);
        {
            registrationhold hold;
            ASSERT_TRUE(hold.take(owner));
            EXPECT_EQ(hold.holding(), c.held);
            // While the registration is held, the three attempts must all fail. In the case with
            // nothing to hold at least one succeeds, which shows that the attempts themselves
            // work.
            EXPECT_EQ(registrationtask(), !c.held);
            if (c.held) {
                EXPECT_TRUE(keyexists(HKEY_LOCAL_MACHINE, key + "\\" + registrationguard));
                // Release must leave everything as it was: the guard gone, and the key, the
                // manifest and the program with their first contents.
                hold.release();
                EXPECT_FALSE(keyexists(HKEY_LOCAL_MACHINE, key + "\\" + registrationguard));
                EXPECT_EQ(registrytext(HKEY_LOCAL_MACHINE, key, "UninstallString"), registered);
                EXPECT_EQ(readfile(manifestfile), "manifest");
                EXPECT_EQ(readfile(programfile), "program");
            }
        }
        // The row with nothing to hold ends here, as its registration has just been deleted by the
        // attempts above.
        if (!c.held) continue;

        // Taken again and the run succeeds: all of it goes, and the emptied
        // folder of the program with it.
        registrationhold hold;
        ASSERT_TRUE(hold.take(owner));
        EXPECT_FALSE(registrationtask());
        // Called instead of release once the run has succeeded. The hold gives way to the removal,
        // so no moment is left in which the product is half registered.
        hold.remove(owner);
        EXPECT_FALSE(keyexists(HKEY_LOCAL_MACHINE, key));
        EXPECT_FALSE(exists(manifestfile));
        EXPECT_FALSE(exists(programfile));
        EXPECT_EQ(readfile(run + "uninstall.exe"), "program") << "moved into the run folder";
        EXPECT_FALSE(exists(app));
        // The name in the run folder is the same for each case, so the file is cleared before the
        // next program is moved there.
        DeleteFileA((run + "uninstall.exe").c_str());
    }

    // A manifest that cannot be held (someone has it open without sharing):
    // nothing is held, and the guard is not left behind.
    reset("\"" + programfile + "\"");
    {
        unique_file locked(CreateFileA(manifestfile.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr));
        ASSERT_TRUE(locked);
        registrationhold hold;
        // Unlike the row with nothing to hold, this is a real failure, and take says so. The guard
        // has to be gone as well, since no release follows.
        EXPECT_FALSE(hold.take(owner));
        EXPECT_FALSE(hold.holding());
        EXPECT_FALSE(keyexists(HKEY_LOCAL_MACHINE, key + "\\" + registrationguard));
    }
    deletekeytree(HKEY_LOCAL_MACHINE, key);
    removetree(folder);
}

TEST(UninstallerState, LanguageNodeAndSettings)
{
    uninstaller owner;
    owner.root = new folderitem();
    // The tree is built without a manifest, so the links and flags that the searches use are set
    // by hand here.
    owner.root->root = owner.root;
    owner.root->container = 1;
    folderitem* files = owner.root->addchild("FILES", "");
    files->container = 1;
    owner.filesnode = files;
    EXPECT_EQ(findlanguagenode(owner.root), nullptr);
    // Without a settings node the product text is the one passed in, here "UnInstall". Once a node
    // exists, a missing "Product" gives an empty text instead, as the second row of the table
    // below expects.
    wizardsettings none = readsettings(owner, "UnInstall");
    EXPECT_EQ(none.titlecolor, 0x640064u);
    EXPECT_STREQ(none.producttext.c_str(), "UnInstall");

    folderitem* chosencontainer = files->addchild("Container", "LANG");
    chosencontainer->container = 1;
    chosencontainer->done = 1;  // a container is never the language node
    files->addchild("First", "LANG");
    folderitem* folder = files->addchild("Folder", "FOLDER");
    folder->container = 1;
    folderitem* chosen = folder->addchild("Second", "LANG");
    chosen->done = 1;
    files->addchild("Third", "LANG")->done = 1;
    // The search goes into a folder before moving on to its neighbours. It passes the container
    // and First, which is not marked, and finds Second inside Folder before it comes to Third.
    EXPECT_EQ(findlanguagenode(owner.root), chosen);

    struct settingscase {
        const char* titlecolor;  // null: no such property
        const char* product;
        uint32_t expectedcolor;
        const char* expectedproduct;
    };
    // The property is a decimal number read as 0xRRGGBB, while a Windows colour has red in its
    // lowest byte. So 255, which is blue (0x0000FF), becomes 0xFF0000. The second row, without the
    // property, gives the default colour 0x640064.
    const settingscase cases[] = {
        {"16711680", "Acme", 0x0000FF, "Acme"},  // red as 0xRRGGBB is 0x0000FF as a Windows colour
        {nullptr, nullptr, 0x640064, ""},
        {"255", "", 0xFF0000, ""},
    };
    for (const settingscase& c : cases) {
        folderitem* settings = folder->addchild("Settings", "SETT");
        if (c.titlecolor) settings->properties.setstring("Titlecolor", c.titlecolor);
        if (c.product) settings->properties.setstring("Product", c.product);
        wizardsettings read = readsettings(owner, "UnInstall");
        EXPECT_EQ(read.titlecolor, c.expectedcolor);
        EXPECT_STREQ(read.producttext.c_str(), c.expectedproduct);
        // The node was added last, so lowering the count takes exactly this one out of the folder.
        // That must come before the delete, or the tree would still point to freed memory.
        folder->children.count -= 1;  // the next case gets a settings node of its own
        delete settings;
    }
}

}  // namespace
