#include "iconresources.h"

#include <windows.h>

#include <cstdlib>
#include <cstring>

#include "winhandle.h"

namespace {

constexpr uint64_t iconfilelimit = 64u << 20;
// Files are copied and summed in pieces of this size, never held whole: an
// executable with a setup's package can be far larger than what a 32-bit
// host can allocate. Even, so that the checksum's 16-bit words never straddle two.
constexpr DWORD chunksize = 64 * 1024;
// Languages of one resource other than ours; more is no executable anyone made.
constexpr int languagelimit = 64;

// A block of the C heap, freed when it goes; p is null when there was no memory.
struct heapblock {
    void* p;
    explicit heapblock(size_t size) : p(std::malloc(size ? size : 1)) {}
    ~heapblock() { std::free(p); }
    heapblock(const heapblock&) = delete;
    heapblock& operator=(const heapblock&) = delete;
    unsigned char* bytes() const { return static_cast<unsigned char*>(p); }
};

bool readat(HANDLE file, uint64_t at, void* into, DWORD size)
{
    OVERLAPPED where = {};
    where.Offset = static_cast<DWORD>(at);
    where.OffsetHigh = static_cast<DWORD>(at >> 32);
    DWORD got = 0;
    return ReadFile(file, into, size, &got, &where) && got == size;
}

bool writeat(HANDLE file, uint64_t at, const void* from, DWORD size)
{
    OVERLAPPED where = {};
    where.Offset = static_cast<DWORD>(at);
    where.OffsetHigh = static_cast<DWORD>(at >> 32);
    DWORD put = 0;
    return WriteFile(file, from, size, &put, &where) && put == size;
}

bool write32at(HANDLE file, uint64_t at, uint32_t value)
{
    unsigned char bytes[4];
    putle32(bytes, value);
    return writeat(file, at, bytes, 4);
}

uint64_t filesize(HANDLE file)
{
    LARGE_INTEGER size;
    return GetFileSizeEx(file, &size) ? static_cast<uint64_t>(size.QuadPart) : ~uint64_t(0);
}

bool copyrange(HANDLE from, uint64_t at, uint64_t size, HANDLE to, uint64_t toat, unsigned char* buffer)
{
    for (uint64_t done = 0; done < size;) {
        const DWORD n = static_cast<DWORD>(size - done < chunksize ? size - done : chunksize);
        if (!readat(from, at + done, buffer, n) || !writeat(to, toat + done, buffer, n)) return false;
        done += n;
    }
    return true;
}

// The PE checksum as the loader and signing tools compute it: the file's
// 16-bit words summed with the carry folded back, the checksum field read as
// zero, plus the file's length.
bool checksum(HANDLE file, uint64_t size, uint64_t field, unsigned char* buffer, uint32_t& sum)
{
    uint32_t s = 0;
    for (uint64_t at = 0; at < size;) {
        const DWORD n = static_cast<DWORD>(size - at < chunksize ? size - at : chunksize);
        if (!readat(file, at, buffer, n)) return false;
        for (uint64_t i = field; i < field + 4; ++i)
            if (i >= at && i < at + n) buffer[i - at] = 0;
        DWORD i = 0;
        for (; i + 1 < n; i += 2) {
            s += le16(buffer + i);
            s = (s & 0xFFFF) + (s >> 16);
        }
        if (i < n) {  // an odd last byte
            s += buffer[i];
            s = (s & 0xFFFF) + (s >> 16);
        }
        at += n;
    }
    s = (s & 0xFFFF) + (s >> 16);
    sum = s + static_cast<uint32_t>(size);
    return true;
}

// Whether the data after the image can move as one block: no debug data
// that a section's directory points at lies there (that place cannot be
// moved safely), and a certificate table lies wholly inside it.
bool appendedmovable(HANDLE file, uint64_t size, const peheaders& pe, unsigned char* buffer)
{
    if (pe.certificates &&
        (pe.certificates < pe.imageend || uint64_t(pe.certificates) + pe.certificatesize > size))
        return false;
    if (!pe.debugdirectory || pe.imageend == size) return true;
    if (pe.debugsize > chunksize || !readat(file, pe.debugdirectory, buffer, pe.debugsize)) return false;
    return debugdatainimage(buffer, pe.debugsize, pe.imageend);
}

// The languages other than ours in which the executable has group 101 or a
// picture of a number the new icon uses. Most executables carry their icon
// in English (United States), and the loader prefers the user's language:
// the new icon is written in each of them too, so that only it is found.
// (Writing over them works with every resource updater; a removal is not
// kept by all.)
struct languageset {
    WORD list[languagelimit];
    int count;
    bool ok;
};

BOOL CALLBACK addlanguage(HMODULE, LPCSTR, LPCSTR, WORD language, LONG_PTR param)
{
    auto* set = reinterpret_cast<languageset*>(param);
    if (language == iconlanguage) return TRUE;
    for (int i = 0; i < set->count; ++i)
        if (set->list[i] == language) return TRUE;
    if (set->count == languagelimit) {
        set->ok = false;
        return FALSE;
    }
    set->list[set->count++] = language;
    return TRUE;
}

bool otherlanguages(const char* executable, size_t count, languageset& set)
{
    set.count = 0;
    set.ok = true;
    unique_hmodule module(LoadLibraryExA(executable, nullptr, LOAD_LIBRARY_AS_DATAFILE));
    if (!module) return false;
    const LONG_PTR param = reinterpret_cast<LONG_PTR>(&set);
    // No resource of a number is no error here.
    EnumResourceLanguagesA(module.get(), MAKEINTRESOURCEA(14), MAKEINTRESOURCEA(icongroupnumber), addlanguage, param);
    for (size_t i = 1; set.ok && i <= count; ++i)
        EnumResourceLanguagesA(module.get(), MAKEINTRESOURCEA(3), MAKEINTRESOURCEA(i), addlanguage, param);
    return set.ok;
}

bool writeicon(HANDLE update, WORD language, const iconimage* images, size_t count, const unsigned char* group)
{
    for (size_t i = 0; i < count; ++i)
        if (!UpdateResourceA(update, MAKEINTRESOURCEA(3), MAKEINTRESOURCEA(i + 1), language,
                const_cast<unsigned char*>(images[i].bytes), images[i].size))
            return false;
    return UpdateResourceA(update, MAKEINTRESOURCEA(14), MAKEINTRESOURCEA(icongroupnumber), language,
               const_cast<unsigned char*>(group), static_cast<DWORD>(groupsize(count))) != 0;
}

bool updateresources(const char* executable, const iconimage* images, size_t count, const unsigned char* group)
{
    languageset others;
    if (!otherlanguages(executable, count, others)) return false;
    HANDLE update = BeginUpdateResourceA(executable, FALSE);
    if (!update) return false;
    bool ok = writeicon(update, iconlanguage, images, count, group);
    for (int i = 0; ok && i < others.count; ++i) ok = writeicon(update, others.list[i], images, count, group);
    // Discarding the update leaves the file as it was.
    if (!ok) {
        EndUpdateResourceA(update, TRUE);
        return false;
    }
    return EndUpdateResourceA(update, FALSE) != 0;
}

// Makes the changed executable in work (an empty file of our own): its image
// updated there, then the data appended after it in the original copied back
// behind the new resources, where its readers look, and every header field
// that points into it set from the original's value, once. The checksum last.
bool buildwork(HANDLE original, uint64_t size, const peheaders& pe, const char* work, const iconimage* images,
    size_t count, const unsigned char* group, unsigned char* buffer)
{
    {
        unique_file made(CreateFileA(work, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr));
        if (!made || !copyrange(original, 0, pe.imageend, made.get(), 0, buffer)) return false;
        // The resource update sees an image with nothing after it; what
        // points past its end is set again below from the original.
        const bool movesymbols = pe.symbols >= pe.imageend;
        if (movesymbols && !write32at(made.get(), pe.symbolfield, 0)) return false;
        if (pe.certificates && (!write32at(made.get(), pe.securityfield, 0) ||
                                   !write32at(made.get(), pe.securityfield + 4, 0)))
            return false;
    }
    if (!updateresources(work, images, count, group)) return false;

    unique_file made(CreateFileA(work, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr));
    if (!made) return false;
    const uint64_t updatedsize = filesize(made.get());
    const DWORD headbytes = static_cast<DWORD>(updatedsize < chunksize ? updatedsize : chunksize);
    peheaders after;
    if (!readat(made.get(), 0, buffer, headbytes) || !readheaders(buffer, headbytes, updatedsize, after) ||
        after.imageend != updatedsize)
        return false;
    const uint64_t oldend = pe.imageend, newend = after.imageend;
    const uint64_t total = newend + (size - oldend);
    // Offsets in the headers are 32-bit.
    if (total > 0xFFFFFFFFu) return false;
    if (pe.symbols >= oldend && !write32at(made.get(), after.symbolfield, static_cast<uint32_t>(pe.symbols - oldend + newend)))
        return false;
    if (pe.certificates) {
        if (!after.securityfield ||
            !write32at(made.get(), after.securityfield, static_cast<uint32_t>(pe.certificates - oldend + newend)) ||
            !write32at(made.get(), after.securityfield + 4, pe.certificatesize))
            return false;
    }
    uint32_t sum = 0;
    return copyrange(original, oldend, size - oldend, made.get(), newend, buffer) &&
           checksum(made.get(), total, after.checksumfield, buffer, sum) &&
           write32at(made.get(), after.checksumfield, sum) && FlushFileBuffers(made.get());
}

bool replacewith(const char* executable, const iconimage* images, size_t count, const unsigned char* group)
{
    heapblock piece(chunksize);
    unsigned char* buffer = piece.bytes();
    if (!buffer) return false;
    char work[MAX_PATH + 32];
    const size_t length = std::strlen(executable);
    if (length >= MAX_PATH) return false;
    bool ok = false;
    {
        unique_file original(CreateFileA(executable, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr));
        if (!original) return false;
        const uint64_t size = filesize(original.get());
        const DWORD headbytes = static_cast<DWORD>(size < chunksize ? size : chunksize);
        peheaders pe;
        if (!readat(original.get(), 0, buffer, headbytes) || !readheaders(buffer, headbytes, size, pe) ||
            !appendedmovable(original.get(), size, pe, buffer))
            return false;
        // The new file is made beside the executable under a name of our
        // own and takes its place in one step: any failure on the way leaves
        // the executable as it was.
        unique_file made;
        for (int attempt = 0; attempt < 16 && !made; ++attempt) {
            wsprintfA(work, "%s.%lu-%lu.tmp", executable, GetCurrentProcessId(), GetTickCount() + attempt);
            made.reset(CreateFileA(work, GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr));
        }
        if (!made) return false;
        made.reset();
        ok = buildwork(original.get(), size, pe, work, images, count, group, buffer);
    }
    ok = ok && ReplaceFileA(executable, work, nullptr, REPLACEFILE_IGNORE_MERGE_ERRORS, nullptr, nullptr);
    if (!ok) DeleteFileA(work);
    return ok;
}

}  // namespace

bool replaceicons(const char* executable, const char* iconpath)
{
    unique_file icon(CreateFileA(iconpath, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr));
    if (!icon) return false;
    const uint64_t size = filesize(icon.get());
    if (size > iconfilelimit) return false;
    heapblock file(static_cast<size_t>(size));
    const unsigned char* bytes = file.bytes();
    if (!bytes || !readat(icon.get(), 0, file.p, static_cast<DWORD>(size)) || !iconfileok(bytes, size)) return false;
    icon.reset();
    const size_t count = iconcount(bytes, size);
    heapblock images(count * sizeof(iconimage));
    heapblock group(groupsize(count));
    auto* list = static_cast<iconimage*>(images.p);
    if (!list || !group.p || !readiconimages(bytes, size, list)) return false;
    icongroup(bytes, list, count, group.bytes());
    return replacewith(executable, list, count, group.bytes());
}
