/*
 * Loads an extension library from the test program's own folder into a runtime that lasts as long
 * as the process, and gives the tests shared helpers to report its caught faults and save pictures
 * of its windows.
 */
#include "extension.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>

#include "screenshot.h"

std::string besideprogram(const char* filename)
{
    char program[MAX_PATH] = "";
    GetModuleFileNameA(nullptr, program, sizeof program);
    std::string path = program;
    return path.substr(0, path.find_last_of("\\/") + 1) + filename;
}

rbhost::runtime& extension(const char* filename)
{
    // The first call decides the library: a later call with another file name gets the same
    // runtime and loads nothing.
    static std::unique_ptr<rbhost::runtime> rt;
    if (!rt) {
        rt.reset(new rbhost::runtime);
        std::string error;
        EXPECT_TRUE(rt->load(besideprogram(filename), error)) << error;
    }
    return *rt;
}

void expectnofaults(rbhost::runtime& rt)
{
    for (const std::string& fault : rt.takefaults()) ADD_FAILURE() << fault;
}

bool saveshot(HWND window, const std::string& name)
{
    RedrawWindow(window, nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW | RDW_ALLCHILDREN);
    CreateDirectoryA(SHOTS_DIR, nullptr);
    return savewindow(window, std::string(SHOTS_DIR) + "\\" + name + ".bmp");
}
