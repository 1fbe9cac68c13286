// The uninstaller's start-up with each of its allocations refused in turn:
// the object, the manifest's tree, the libraries' tables, the start-up pass,
// the pictures and the settings. Every run ends as "Cannot open uninstall
// file" (loading answers non-zero), on the failure page (a library left
// unbound) or as a whole start-up; none crashes, and none changes the
// product's files or its manifest.
#include <gtest/gtest.h>

#include "allocationfault.h"
#include "engine.h"
#include "fallible.h"
#include "recordlog.h"
#include "testsupport.h"
#include "uninstaller.h"

namespace {

// Set to 0 before a run's fault is armed. A run that fails to load must leave it at 0, and one
// that stops at an unbound library must raise it to at least 1.
int messages = 0;

// Counts without allocating: a message shown while memory is refused.
void countmessage(HWND, const char*, const char*)
{
    ++messages;
}

// Refuses allocation 1, then 2, then 3, and stops at the first run in which nothing was refused,
// which must be a whole start-up. With 40 allocations, runs 1 to 40 are refused and run 41 ends
// the loop.
TEST(AllocationSweep, UninstallerStartup)
{
    const std::string folder = freshfolder("sweep-startup");
    const std::string app = folder + "\\app", temp = folder + "\\temp\\";
    CreateDirectoryA(app.c_str(), nullptr);
    CreateDirectoryA(temp.c_str(), nullptr);
    writefile(app + "\\readme.txt", "the product's file");
    const std::string log = folder + "\\record.log";
    {
        manifest m("Sweep Product");
        // Both names carry the same built file, so one recording library serves two tags and the
        // tables have two entries to fill.
        m.library("rec-sweep.dll", "RECA", bindir() + "recordtask.dll");
        m.library("rec-banner.dll", "BANR", bindir() + "recordtask.dll");
        folderitem* dest = m.container(m.files, "App", "DEST", app);
        m.file(dest, "readme.txt", app + "\\readme.txt");
        // The phase walked below must run the task marked 6 and leave the one marked 4 alone; the
        // log tells them apart.
        m.task(dest, "startup", "RECA", "6")->properties.setstring("Log", log.c_str());
        m.task(dest, "later", "RECA", "4")->properties.setstring("Log", log.c_str());
        folderitem* banner = m.task(dest, "banner", "BANR", "0");
        banner->properties.setstring("Width", "8");
        banner->properties.setstring("Height", "4");
        banner->properties.setstring("Log", log.c_str());
        folderitem* settings = m.task(m.files, "Settings", "SETT", nullptr);
        settings->properties.setstring("Product", "Sweep Product 1.0");
        // 16711680 is 0xFF0000. The colour read back must be 0x0000FF, because a COLORREF keeps
        // red in its lowest byte.
        settings->properties.setstring("Titlecolor", "16711680");
        m.language("German", true, {{"Next >", "Weiter >"}});
        ASSERT_EQ(m.write(app + "\\UnInstall.manifesto"), 0);
    }
    const std::string manifestbytes = readfile(app + "\\UnInstall.manifesto");
    const std::string program = app + "\\uninstall.exe";

    // Names the test program's own module, where the uninstaller's code is linked in; the
    // recording library's heap calls are not in the list.
    allocationfault fault({GetModuleHandleA(nullptr)});
    ASSERT_TRUE(fault.patched()) << "the test program's heap calls are not patched";
    unsigned runs = 0, cannotopen = 0, failurepage = 0;
    for (unsigned n = 1;; ++n) {
        SCOPED_TRACE("allocation " + std::to_string(n) + " refused");
        // Lines of an earlier run would otherwise satisfy the search for "startup" below.
        DeleteFileA(log.c_str());
        messages = 0;
        fault.arm(n);
        uninstaller* owner = new (fallible) uninstaller();
        // Stands when the uninstaller object itself is refused, so a null owner is counted with
        // the runs that cannot open.
        int result = project_outofmemory;
        bool whole = false;
        COLORREF color = 0;
        if (owner) {
            owner->message = countmessage;
            result = loadmanifestfrom(*owner, app.c_str(), program.c_str(), temp.c_str());
            // An unbound library ends the run here: no task runs, no picture is asked for and
            // whole stays false.
            if (result == 0 && !owner->unboundlibrary) {
                uninstallwalk(*owner, owner->filesnode, phasetext::aftersuccess, owner->context);
                HBITMAP picture = requestpicture(*owner, "BANR");
                if (picture) DeleteObject(picture);
                color = readsettings(*owner, "UnInstall").titlecolor;
                whole = true;
            }
        }
        // Must come before the checks, whose strings and file reads allocate in the same patched
        // module.
        fault.disarm();
        const bool refused = fault.failed();
        ++runs;
        if (result != 0) {
            ++cannotopen;
            EXPECT_EQ(messages, 0) << "only the program's own message follows";
        } else if (!whole) {
            ++failurepage;
            EXPECT_GE(messages, 1) << "the library left unbound is named";
        }
        // The libraries are released before the object goes and before the checks below, which
        // expect their files to be gone from the temporary folder.
        if (owner) {
            releaselibraries(*owner);
            delete owner;
        }
        EXPECT_EQ(readfile(app + "\\readme.txt"), "the product's file");
        EXPECT_EQ(readfile(app + "\\UnInstall.manifesto"), manifestbytes);
        EXPECT_FALSE(exists(temp + "rec-sweep.dll")) << "the library's file is left behind";
        EXPECT_FALSE(exists(temp + "rec-banner.dll")) << "the library's file is left behind";
        if (whole) {
            const std::vector<logline> lines = readlog(log);
            // A whole start-up with a refusal may lack the log line or the colour; the granted run
            // must have both. The later phase must be absent from either.
            if (!refused) {
                EXPECT_GE(find(lines, "uninstall", "startup"), 0) << "the start-up pass did not run";
                EXPECT_EQ(color, 0x0000FFu);
            }
            EXPECT_LT(find(lines, "uninstall", "later"), 0) << "a later phase ran at start-up";
        }
        if (::testing::Test::HasFatalFailure()) return;
        if (!refused) {
            EXPECT_EQ(result, 0);
            EXPECT_TRUE(whole);
            break;
        }
        ASSERT_LT(n, 5000u) << "the start-up never ran out of allocations";
    }
    std::printf("uninstaller start-up: %u runs, %u as \"Cannot open uninstall file\", %u on the failure page\n", runs,
                cannotopen, failurepage);
    EXPECT_GT(cannotopen, 0u);
}

}  // namespace
