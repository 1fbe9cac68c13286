// The tests' table of loaded task libraries, asked from several threads at
// once as the closing and picture tests do: each name is loaded once, and
// every thread gets that one library.
#include <gtest/gtest.h>

#include <windows.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "taskloader.h"

namespace {

TEST(BuiltTask, OneLibraryPerNameFromManyThreads)
{
    constexpr int threads = 8, names = 150;
    std::vector<std::vector<const builtlibrary*>> seen(threads, std::vector<const builtlibrary*>(names));
    std::atomic<int> waiting{threads};
    std::vector<std::thread> running;
    for (int t = 0; t < threads; ++t)
        running.emplace_back([&, t] {
            --waiting;
            while (waiting > 0) Sleep(0);  // all start together
            for (int n = 0; n < names; ++n)
                seen[t][n] = &builttask(n == 0 ? "recordtask.dll" : "nosuch" + std::to_string(n) + ".dll");
        });
    for (std::thread& t : running) t.join();
    int differing = 0;
    for (int t = 1; t < threads; ++t)
        for (int n = 0; n < names; ++n) differing += seen[t][n] != seen[0][n];
    EXPECT_EQ(differing, 0) << "a name got more than one library";
    EXPECT_TRUE(*seen[0][0]) << "recordtask.dll loaded";
    EXPECT_EQ(&builttask("recordtask.dll"), seen[0][0]);
}

}  // namespace
