#include "extraction.h"

#include <wincrypt.h>

#include <cstring>

#include "chunkrun.h"
#include "programfolder.h"
#include "winhandle.h"

namespace {

template <size_t N>
ownedtext recordtext(const char (&field)[N])
{
    return ownedtext(field, strnlen(field, N));
}

bool readexact(HANDLE file, void* buffer, uint32_t count)
{
    DWORD got = 0;
    return count == 0 || (ReadFile(file, buffer, count, &got, nullptr) && got == count);
}

bool writeall(HANDLE file, const void* buffer, uint32_t count)
{
    DWORD put = 0;
    return count == 0 || (WriteFile(file, buffer, count, &put, nullptr) && put == count);
}

// The SHA-256 of what passes through it: the installer's bytes as written,
// to be compared with what the held file holds.
class digest {
public:
    digest()
    {
        if (CryptAcquireContextA(&provider_, nullptr, nullptr, PROV_RSA_AES, CRYPT_VERIFYCONTEXT) &&
            !CryptCreateHash(provider_, CALG_SHA_256, 0, 0, &hash_))
            hash_ = 0;
    }
    ~digest()
    {
        if (hash_) CryptDestroyHash(hash_);
        if (provider_) CryptReleaseContext(provider_, 0);
    }
    digest(const digest&) = delete;
    digest& operator=(const digest&) = delete;

    bool add(const void* bytes, uint32_t count)
    {
        return hash_ && (count == 0 || CryptHashData(hash_, static_cast<const BYTE*>(bytes), count, 0));
    }
    // False when no value can be had.
    bool value(BYTE (&out)[32])
    {
        DWORD size = sizeof out;
        return hash_ && CryptGetHashParam(hash_, HP_HASHVAL, out, &size, 0) && size == sizeof out;
    }

private:
    HCRYPTPROV provider_ = 0;
    HCRYPTHASH hash_ = 0;
};

bool bindzlib(HMODULE module, zlibfunctions& zlib)
{
    if (!module) return false;
    zlib.uncompress = reinterpret_cast<decltype(zlib.uncompress)>(
        reinterpret_cast<void (*)()>(GetProcAddress(module, "uncompress")));
    zlib.crc32 = reinterpret_cast<decltype(zlib.crc32)>(reinterpret_cast<void (*)()>(GetProcAddress(module, "crc32")));
    return zlib.uncompress && zlib.crc32;
}

// What one chunk run reads from and writes to: the package, and the
// installer's file with the digest of what was written.
struct runfiles {
    HANDLE in;
    HANDLE out;
    digest* digested;
};

bool readpackage(void* state, void* buffer, uint32_t count)
{
    return readexact(static_cast<runfiles*>(state)->in, buffer, count);
}

bool writeinstallerbytes(void* state, const unsigned char* bytes, uint32_t count)
{
    const runfiles& files = *static_cast<runfiles*>(state);
    return writeall(files.out, bytes, count) && files.digested->add(bytes, count);
}

// What the held file's writer and checker work with.
struct extraction {
    HANDLE in;
    uint64_t packagesize;
    const folderitem* node;
    const zlibfunctions* zlib;
    BYTE written[32];
};

bool writeinstaller(HANDLE out, void* state)
{
    extraction& run = *static_cast<extraction*>(state);
    digest digested;
    runfiles files = {run.in, out, &digested};
    return copychunks({readpackage, &files}, run.packagesize - run.node->offset, run.node->size, run.zlib,
                      {writeinstallerbytes, &files}) &&
           digested.value(run.written);
}

// The held file is read back whole: what anyone changed before the hold began shows here.
bool holdswritten(HANDLE file, void* state)
{
    const extraction& run = *static_cast<const extraction*>(state);
    digest digested;
    BYTE buffer[16384];
    for (;;) {
        DWORD got = 0;
        if (!ReadFile(file, buffer, sizeof buffer, &got, nullptr)) return false;
        if (got == 0) break;
        if (!digested.add(buffer, got)) return false;
    }
    BYTE now[32];
    return digested.value(now) && std::memcmp(now, run.written, sizeof now) == 0;
}

}  // namespace

bool extractinstaller(const folderitem& node, const void* setuprecord, heldfile& held, char (&path)[MAX_PATH])
{
    path[0] = 0;
    if (!setuprecord) return false;
    const setuprecordfields& record = *static_cast<const setuprecordfields*>(setuprecord);
    const ownedtext package = record.packageselector ? recordtext(record.packagepath1) : recordtext(record.packagepath2);
    if (package.failed()) return false;
    unique_file in(CreateFileA(package.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                               FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
    LARGE_INTEGER size = {};
    LARGE_INTEGER start = {};
    start.QuadPart = node.offset;
    if (!in || !GetFileSizeEx(in.get(), &size) || static_cast<uint64_t>(size.QuadPart) < node.offset ||
        !SetFilePointerEx(in.get(), start, nullptr, FILE_BEGIN))
        return false;
    zlibfunctions zlib;
    if (node.compressed && !bindzlib(record.compressionmodule, zlib)) return false;
    // The name must stay a file of that folder, and the whole path must fit,
    // never be cut (a cut path may lose its ".exe"): checked before a folder is made.
    const ownedtext temp = recordtext(record.tempfolder);
    if (temp.failed() || plainfilepath(temp.c_str(), node.name, ".exe").empty()) return false;

    // A folder of its own, of a name nobody can know beforehand, so that the
    // file started is the one written (the setup may run elevated), and that
    // only an elevated process can add to.
    const ownedtext run = createprogramfolder(temp.c_str(), "prereq-");
    const ownedtext file = plainfilepath(run.c_str(), node.name, ".exe");
    if (run.empty() || run.size() >= MAX_PATH || file.empty()) {
        if (!run.empty()) removerunfolder(run.c_str());
        return false;
    }
    lstrcpynA(path, file.c_str(), MAX_PATH);
    extraction state = {in.get(), static_cast<uint64_t>(size.QuadPart), &node, node.compressed ? &zlib : nullptr, {}};
    // A half-written installer must not be mistaken for one, nor started later.
    if (held.create(path, writeinstaller, holdswritten, &state)) return true;
    removerunfolder(run.c_str());
    path[0] = 0;
    return false;
}
