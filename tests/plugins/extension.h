// One extension loaded into the runtime stand-in, from the folder of the
// test program.
#pragma once

#include <string>

#include "rbruntime.h"

std::string besideprogram(const char* filename);
// The runtime of this test program with the extension loaded into it once.
rbhost::runtime& extension(const char* filename);
