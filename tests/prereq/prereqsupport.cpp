/*
 * Lets a test call the blocking Install and still answer its message boxes. A setup record and a
 * task node are prepared first; then runinstall calls the library on the test's thread while a
 * second thread finds, records and clicks the boxes. The context points into the record's bytes,
 * so the setuprun object must outlive the call.
 */
#include "prereqsupport.h"

#include <atomic>
#include <cstring>
#include <thread>

#include "dialogdriver.h"
#include "files.h"

setuprun::setuprun(const std::string& package, const std::string& tempfolder, HMODULE zlib)
    : record(sizeof(setuprecordfields))
{
    auto& fields = *reinterpret_cast<setuprecordfields*>(record.data());
    // Selector 1 reads the first path; the second one must not be used.
    lstrcpynA(fields.packagepath1, package.c_str(), sizeof fields.packagepath1);
    lstrcpynA(fields.packagepath2, "C:\\not-the-package.pkg", sizeof fields.packagepath2);
    lstrcpynA(fields.tempfolder, tempfolder.c_str(), sizeof fields.tempfolder);
    fields.packageselector = 1;
    fields.compressionmodule = zlib;
    context.setuprecord = record.data();
}

tasknode::tasknode(const char* name)
{
    root.setname(projectname);
    node = root.addchild(name, "REDI");
}

installrun runinstall(const tasklibrary& library, folderitem& node, installcontext& context, int answer)
{
    installrun run;
    const DWORD self = GetCurrentThreadId();
    std::atomic<bool> done{false};
    std::thread driver([&] {
        while (!done) {
            // The short timeout lets the loop notice done when no box comes.
            HWND box = waitfordialog(self, nullptr, 100);
            if (!box) continue;
            const boxseen seen = readbox(box);
            run.boxes.push_back(seen.caption + "|" + seen.text);
            click(box, run.boxes.size() == 1 ? answer : IDOK);
            // Without this wait the same box could be found and recorded twice.
            waitclosed(box, 3000);
        }
    });
    run.result = library.install(&node, nullptr, &context);
    done = true;
    driver.join();
    MSG message;
    // Taking the message out of the queue keeps it from reaching the next run on this thread.
    run.quit = PeekMessageA(&message, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE) != 0 && message.wParam == 0;
    return run;
}

HMODULE zlibmodule()
{
    static HMODULE module = LoadLibraryA((bindir() + "zlib1.dll").c_str());
    return module;
}

const std::string& markerprogram()
{
    static const std::string bytes = readfile(bindir() + "prereq_marker.exe");
    return bytes;
}
