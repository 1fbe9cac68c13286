// Gives an executable the icon of an icon file: one RT_ICON resource a
// picture and one group resource listing them.
#pragma once

#include <cstdint>

#include "iconbytes.h"

constexpr uint16_t icongroupnumber = 101;
constexpr uint16_t iconlanguage = 2057;  // English (United Kingdom)

// Writes the resources into the executable; any failure leaves it unchanged
// and answers false, never anything else.
bool replaceicons(const char* executable, const char* iconfile);
