/*
 * Turns a bitmap handle into the bytes of an uncompressed BMP file, and such bytes back into a
 * bitmap. Going out, the bitmap's size and depth fix the header and buffer sizes, GetDIBits fills
 * in the colours and rows, and the parts are joined behind a file header. Coming back, the bytes
 * must pass storedpictureok before they reach a temporary file, which the system's image loader
 * reads. Failure gives an empty text or a null handle.
 */
#include "picturebytes.h"

#include <cstring>

#include "bmpcheck.h"
#include "winhandle.h"

namespace {

// Depths a BMP file can hold: anything above 24 bits is stored as 32.
WORD roundedbits(WORD bits)
{
    if (bits <= 1) return 1;
    if (bits <= 4) return 4;
    if (bits <= 8) return 8;
    if (bits <= 16) return 16;
    if (bits <= 24) return 24;
    return 32;
}

struct screendc {
    HDC dc = GetDC(nullptr);
    ~screendc()
    {
        if (dc) ReleaseDC(nullptr, dc);
    }
};

template <typename T>
void put(ownedtext& out, T value)
{
    out.append(reinterpret_cast<const char*>(&value), sizeof value);
}

}  // namespace

ownedtext picturebytes(HBITMAP bitmap)
{
    BITMAP info;
    if (!bitmap || GetObjectA(bitmap, sizeof info, &info) != sizeof info) return {};
    if (info.bmWidth <= 0 || info.bmHeight <= 0) return {};
    const WORD bits = roundedbits(static_cast<WORD>(info.bmPlanes * info.bmBitsPixel));
    const DWORD colours = bits <= 16 ? (1u << bits) : 0;
    // Rows are padded to whole 32-bit words: 10 pixels at 24 bits are 240 bits, so 8 words or 32
    // bytes.
    const DWORD rowbytes = ((static_cast<DWORD>(info.bmWidth) * bits + 31) / 32) * 4;
    const DWORD imagesize = static_cast<DWORD>(info.bmHeight) * rowbytes;

    // The info header with its colour table, as GetDIBits wants it.
    ownedtext header;
    if (!header.resize(sizeof(BITMAPINFOHEADER) + 4 * colours)) return {};
    auto* head = reinterpret_cast<BITMAPINFOHEADER*>(header.data());
    head->biSize = sizeof(BITMAPINFOHEADER);
    head->biWidth = info.bmWidth;
    head->biHeight = info.bmHeight;
    head->biPlanes = info.bmPlanes;
    head->biBitCount = bits;
    head->biCompression = BI_RGB;
    head->biSizeImage = imagesize;
    head->biClrUsed = colours;
    ownedtext pixels;
    if (!pixels.resize(imagesize)) return {};
    {
        screendc screen;
        if (!screen.dc) return {};
        head->biPlanes = 1;  // GetDIBits asks for one plane
        if (GetDIBits(screen.dc, bitmap, 0, static_cast<UINT>(info.bmHeight), pixels.data(),
                      reinterpret_cast<BITMAPINFO*>(header.data()), DIB_RGB_COLORS) == 0)
            return {};
    }
    // The system may rewrite fields of the header; the file describes what was asked for.
    head->biPlanes = info.bmPlanes;
    head->biBitCount = bits;
    head->biCompression = BI_RGB;
    head->biSizeImage = imagesize;
    head->biXPelsPerMeter = 0;
    head->biYPelsPerMeter = 0;
    head->biClrUsed = colours;
    head->biClrImportant = 0;

    // The pixels start after both headers and the colour table: with 8 bits, 14 + 40 + 4 * 256 =
    // 1078.
    const DWORD offset = static_cast<DWORD>(sizeof(BITMAPFILEHEADER) + header.size());
    ownedtext out;
    if (!out.reserve(offset + imagesize)) return {};
    // Stored low byte first, this is the "BM" that storedpictureok looks for.
    put<WORD>(out, 0x4D42);
    put<DWORD>(out, offset + imagesize);
    put<WORD>(out, 0);
    put<WORD>(out, 0);
    put<DWORD>(out, offset);
    out.append(header.c_str(), header.size());
    out.append(pixels.c_str(), pixels.size());
    return out;
}

HBITMAP loadbitmapfile(const char* path)
{
    // Size 0, 0 without LR_DEFAULTSIZE keeps the picture's own size. The caller owns the bitmap
    // and frees it with DeleteObject.
    return static_cast<HBITMAP>(LoadImageA(nullptr, path, IMAGE_BITMAP, 0, 0, LR_LOADFROMFILE));
}

HBITMAP picturebitmap(const void* bytes, uint32_t length)
{
    if (!storedpictureok(static_cast<const unsigned char*>(bytes), length)) return nullptr;
    // A name of this call's own: two pictures loaded at once, by two
    // processes or two threads, never meet in one file.
    char folder[MAX_PATH];
    char path[MAX_PATH];
    const DWORD folderlength = GetTempPathA(sizeof folder, folder);
    // A result as large as the buffer or larger is the size needed, and the folder was not
    // written.
    if (folderlength == 0 || folderlength >= sizeof folder) return nullptr;
    if (GetTempFileNameA(folder, "pic", 0, path) == 0) return nullptr;
    HBITMAP bitmap = nullptr;
    {
        // GetTempFileNameA has already created the file, so it is opened over and must be deleted
        // even when nothing is stored.
        unique_file file(CreateFileA(path, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_TEMPORARY, nullptr));
        DWORD written = 0;
        const bool stored = file && WriteFile(file.get(), bytes, length, &written, nullptr) && written == length;
        // Opened without sharing, the file must be closed before the loader can read it.
        file.reset();
        if (stored) bitmap = loadbitmapfile(path);
    }
    DeleteFileA(path);
    return bitmap;
}
