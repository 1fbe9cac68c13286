// Binary reader and writer of the project stream, one buffered file per direction.
#pragma once

#include <cstdint>
#include <cstdio>

#include "ownedtext.h"

class datastream {
public:
    std::FILE* output = nullptr;
    std::FILE* input = nullptr;
    int32_t status = 0;           // -1 no stream, -2 busy or file not open, else state bits
    unsigned char littleendian = 0;

    enum : int32_t { good = 0, eof = 1, failed = 2, bad = 4 };

    datastream() = default;
    ~datastream();
    datastream(const datastream&) = delete;
    datastream& operator=(const datastream&) = delete;

    void openwrite(const char* path);
    void openread(const char* path);
    // Closes both files; a failed flush or close of the output sets the bad bit.
    void close();

    void writebytes(const void* buffer, uint32_t n);
    void readbytes(void* buffer, uint32_t n);
    void writebyte(int value);
    int readbyte();
    void writebool(bool flag);
    bool readbool();
    void writeu16(uint16_t value);
    void writeu32(uint32_t value);
    uint16_t readu16();
    uint32_t readu32();
    // Writes at most 255 bytes of the text, with that length.
    void writestring(const char* text);
    // Reads a length byte n and n bytes; the destination must hold 256 bytes.
    void readstring(char* destination);
    // Reads a string but keeps only its first limit - 1 bytes (the rest is dropped).
    void readstring(char* destination, uint32_t limit);
    void skip(uint32_t n);

    // Bytes left in the input file after the current position.
    uint64_t remaining() const;
    // Bytes consumed from the input file so far.
    uint64_t inputposition() const { return consumed_; }

    // The input bytes already buffered, for a reader that parses them in
    // place: `available` of them start at the result and come next in the
    // file. Taking them with advance() is the same as reading them.
    const unsigned char* buffered(size_t& available) const
    {
        available = blocklen_ - blockpos_;
        return block_ + blockpos_;
    }
    // Consumes n of the buffered bytes (n at most what buffered() gave).
    void advance(size_t n)
    {
        blockpos_ += n;
        consumed_ += n;
        status = good;  // bytes in the block mean no end and no error yet
    }

private:
    // Input is read through a block buffer of our own: integers are read byte
    // by byte, and a shared C stream would lock for every byte.
    static constexpr size_t blocksize = 1 << 16;
    unsigned char* block_ = nullptr;
    size_t blockpos_ = 0;
    size_t blocklen_ = 0;
    bool inputended_ = false;
    bool inputerror_ = false;
    uint64_t inputsize_ = 0;
    uint64_t consumed_ = 0;

    bool refill();
    int32_t inputstate() const;
};

// The whole file into bytes when it opens, holds at most `limit` bytes and
// reads completely; otherwise false, with bytes untouched.
bool readwholefile(const char* path, uint64_t limit, ownedtext& bytes);
// Writes the bytes as the whole file (replacing one of that name); true only
// when every byte was written and the file closed cleanly.
bool writewholefile(const char* path, const void* bytes, uint32_t length);
