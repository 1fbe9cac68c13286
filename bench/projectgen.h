// Generated projects for the benchmarks.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "folderitem.h"

// A product tree: Setup/FILES/App (DEST) with `folders` folders holding
// `files` files in all, each file with two properties.
std::unique_ptr<folderitem> makeproject(uint32_t folders, uint32_t files);

// Peak resident memory of this process in kilobytes (0 when unknown).
uint64_t peakmemorykb();
