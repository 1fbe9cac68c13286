// Gives an executable the icon of an icon file: one RT_ICON resource a
// picture and one group resource listing them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

constexpr uint16_t icongroupnumber = 101;
constexpr uint16_t iconlanguage = 2057;  // English (United Kingdom)

struct iconimage {
    std::vector<unsigned char> bytes;  // as stored in the icon file
    unsigned char width, height;       // group entry, 0 for 256
    uint16_t planes, bitcount;
};

// The pictures of an icon (.ico) file in file order; false for a file that
// is not an icon or is shorter than its directory says.
bool readiconfile(const std::vector<unsigned char>& file, std::vector<unsigned char>& header, std::vector<iconimage>& images);
// The group resource: the directory header, then 14 bytes a picture.
std::vector<unsigned char> icongroup(const std::vector<unsigned char>& header, const std::vector<iconimage>& images);
// Writes the resources into the executable; any failure leaves it unchanged.
bool replaceicons(const std::string& executable, const std::string& iconfile);
