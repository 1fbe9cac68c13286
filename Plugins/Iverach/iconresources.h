// Gives an executable the icon of an icon file: one RT_ICON resource a
// picture and one group resource listing them.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr uint16_t icongroupnumber = 101;
constexpr uint16_t iconlanguage = 2057;  // English (United Kingdom)

struct iconimage {
    const unsigned char* bytes;   // as stored in the icon file (inside its bytes)
    uint32_t size;
    unsigned char width, height;  // group entry, 0 for 256
    uint16_t planes, bitcount;
};

// The number of pictures an icon (.ico) file lists; 0 also for a file that
// is not an icon (type 1) at all, which iconfileok tells apart.
size_t iconcount(const unsigned char* file, size_t size);
bool iconfileok(const unsigned char* file, size_t size);
// The pictures of the icon file in file order, into iconcount() places;
// false for a file shorter than its directory says or an empty picture.
bool readiconimages(const unsigned char* file, size_t size, iconimage* images);
// The group resource: the file's 6-byte directory header, then 14 bytes a
// picture, into groupsize(count) bytes.
constexpr size_t groupsize(size_t count)
{
    return 6 + 14 * count;
}
void icongroup(const unsigned char* file, const iconimage* images, size_t count, unsigned char* group);
// Writes the resources into the executable; any failure leaves it unchanged
// and answers false, never anything else.
bool replaceicons(const char* executable, const char* iconfile);
