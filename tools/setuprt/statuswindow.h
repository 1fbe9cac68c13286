// The setup's window: a status line that tasks set with WM_SETTEXT (each text
// is also printed), a progress bar, and the page window for custom controls.
// Headless, the status line is a message-only window and nothing is shown.
#pragma once

#include <windows.h>

#include <string>

class statuswindow {
public:
    statuswindow() = default;
    ~statuswindow();
    statuswindow(const statuswindow&) = delete;
    statuswindow& operator=(const statuswindow&) = delete;

    bool create(bool headless, const std::string& title, int steps);
    HWND status() const { return status_; }
    HWND progress() const { return progress_; }
    HWND page() const { return frame_ ? frame_ : status_; }
    void step();

private:
    HWND frame_ = nullptr;
    HWND status_ = nullptr;
    HWND progress_ = nullptr;
};
