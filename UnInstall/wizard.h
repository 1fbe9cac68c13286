// The four-page wizard: welcome, progress (runs the engine), success, failure.
#pragma once

#include <windows.h>

#include "uninstaller.h"

// The program's exit code, for the deployment tools and scripts that start
// it: Windows Installer's codes, which those tools already know. Only the
// success page answers 0.
enum uninstallexit : int {
    exit_removed = 0,        // the success page
    exit_cancelled = 1602,   // ERROR_INSTALL_USEREXIT: Cancel
    exit_failed = 1603,      // ERROR_INSTALL_FAILURE: the failure page
    // ERROR_INSTALL_PACKAGE_OPEN_FAILED: the manifest or a library it carries
    // could not be opened, and nothing was changed
    exit_notstarted = 1619,
};

struct wizardsetup {
    HINSTANCE instance = nullptr;
    uninstaller* owner = nullptr;
    HBITMAP watermark = nullptr;  // from the watermark task, or null for bitmap 106
    HBITMAP banner = nullptr;     // from the banner task, or null for bitmap 107
    COLORREF titlecolor = 0x640064;
    bool refused = false;  // opens on the failure page, and its Finish calls no task
    char producttext[1024] = {};  // what "^1" stands for on the pages
};

// Creates the modeless sheet on the welcome page; null when it cannot be made.
// The message loop ends with the run's uninstallexit.
HWND createwizard(const wizardsetup& setup);
// Offers a message of the loop to the sheet's dialog handling.
bool wizardmessage(MSG& message);
// After the loop: lets a running engine finish its step, then closes the
// sheet and releases the fonts and the pictures (the wizard owns those it was
// given). Libraries may be freed afterwards.
void closewizard();
