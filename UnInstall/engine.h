// The uninstall engine: phase walks, file walk and task calls over "FILES".
// It talks to the progress page only through engineview, so the same walks run
// under the wizard and in tests without windows.
#pragma once

#include <windows.h>

#include <atomic>
#include <cstdint>

#include "leftalone.h"
#include "registrationhold.h"
#include "uninstaller.h"

// What the engine needs of the progress page. Every call comes from the
// engine's thread; the defaults do nothing.
class engineview {
public:
    virtual ~engineview() = default;
    // Handed to the tasks in the context record.
    virtual HWND statuswindow() { return nullptr; }
    virtual HWND progresswindow() { return nullptr; }
    // Owner of the file error messages.
    virtual HWND messageowner() { return nullptr; }
    virtual void status(const char*) {}
    virtual void range(uint32_t) {}
    virtual void position(uint32_t) {}
    // One step: its status text, then its position. A view may hand both
    // over at once.
    virtual void step(const char* text, uint32_t position)
    {
        status(text);
        this->position(position);
    }
    // A line for the debug output (this program writes no log): what the
    // file walk left in place on purpose, and why.
    virtual void note(const char* text)
    {
        OutputDebugStringA(text);
        OutputDebugStringA("\n");
    }
    // The run ended without a stop request: show page 118 (success) or 120 (failure).
    virtual void finished(int) {}
};

class uninstallengine {
public:
    // Strings 124 and 125 come from the string table of instance.
    uninstallengine(uninstaller& owner, engineview& view, HINSTANCE instance);

    // Phases 6, 5 and 4, the file walk, phase 2, then the final page. The
    // product's registration is held from before the first walk; its removal
    // takes effect only once everything else has succeeded, so a run that
    // ends in any other way can be started again. When it cannot be held,
    // the run stops before the first walk, on the failure page.
    void run();
    // Safe from any thread: the run ends after the step under way and shows no
    // final page. Nothing new is started once it is set.
    void requeststop() { stop_.store(true); }

    bool failed() const { return failed_ != 0; }
    uint32_t total() const { return total_; }
    uint32_t step() const { return step_; }

private:
    bool stopping() const { return stop_.load(); }
    void phasewalk(folderitem* node, const char* value);
    // folder: what the walk learned of the nearest recorded folder above.
    void filewalk(folderitem* node, const folderlinks* folder);
    void deletefile(folderitem* node, const folderlinks* folder);
    void removefolder(folderitem* node, const folderlinks& entry);
    // A file whose path passes through a link inside the product, or that
    // other products share: it stays, noted, and the walk goes on. One whose
    // folders cannot be looked at stays as a failure. Either answers true.
    bool leftinplace(const folderitem* node, const char* path, const folderlinks* folder);
    void showstep(const char* english, const folderitem* node);
    void fileerror(UINT textid, const folderitem* node);

    HINSTANCE instance_;
    engineview& view_;
    unsigned char failed_ = 0;
    uninstaller& owner_;
    uint32_t total_ = 0;
    uint32_t step_ = 0;
    std::atomic<bool> stop_{false};
    registrationhold hold_;
    // Read once, as the file walk begins.
    sharedcounts shared_;
};

// Calls the task of one node: built-in types here, the rest through its library.
void calltask(uninstaller& owner, folderitem* node, installcontext* context);
// Calls every leaf task whose "Process" equals value (start-up and finish).
void uninstallwalk(uninstaller& owner, folderitem* node, const char* value, installcontext* context);
// Asks the first task of the tag under "FILES" for its picture; null when none.
HBITMAP requestpicture(uninstaller& owner, const char* tag);
// "FILE" and "FOLDER" nodes of a node and its whole subtree.
uint32_t countsteps(const folderitem* node);
