// What crashrun and the hook it injects agree on.
#pragma once

// The log of the counted calls (a full Windows path).
constexpr char crashlogvariable[] = "CRASHPOINT_LOG";
// The number of the call after which the process ends; missing or 0: none.
constexpr char crashaftervariable[] = "CRASHPOINT_AFTER";
// The exit code of a process the hook ended.
constexpr unsigned crashkilled = 0xDEAD;
