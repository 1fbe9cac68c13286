// The log of the recording task library (recordtask.dll): one line a call,
// "event|key=value|key=value...".
#pragma once

#include <map>
#include <string>
#include <vector>

// One recorded call: "event" holds the event, every other field its key.
using recordedcall = std::map<std::string, std::string>;

// Every line of the log in order; a missing log is an empty list.
std::vector<recordedcall> readrecords(const std::string& path);
