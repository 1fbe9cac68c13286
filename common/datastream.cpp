#include "datastream.h"

#include <cstring>

namespace {

int nextbyte(std::FILE* f)
{
#if defined(_WIN32)
    return std::getc(f);
#else
    return getc_unlocked(f);
#endif
}

}  // namespace

datastream::~datastream()
{
    close();
}

int32_t datastream::statebits(std::FILE* f) const
{
    int32_t bits = 0;
    if (std::feof(f)) bits |= eof | failed;  // an early end also fails the read
    if (std::ferror(f)) bits |= bad;
    return bits;
}

void datastream::openwrite(const char* path)
{
    status = -2;
    if (output) { std::fclose(output); output = nullptr; }
    output = path ? std::fopen(path, "wb") : nullptr;
    status = output ? good : failed;
}

void datastream::openread(const char* path)
{
    status = -2;
    if (input) { std::fclose(input); input = nullptr; }
    input = path ? std::fopen(path, "rb") : nullptr;
    if (!input) { status = failed; return; }
    inputsize_ = 0;
    if (std::fseek(input, 0, SEEK_END) == 0) {
        long end = std::ftell(input);
        if (end > 0) inputsize_ = static_cast<uint64_t>(end);
    }
    std::fseek(input, 0, SEEK_SET);
    status = good;
}

void datastream::close()
{
    int32_t result = good;
    if (output) {
        if (std::fflush(output) != 0 || std::ferror(output)) result |= bad;
        if (std::fclose(output) != 0) result |= bad;
        output = nullptr;
    }
    if (input) {
        std::fclose(input);
        input = nullptr;
    }
    status = result;
}

uint64_t datastream::remaining()
{
    if (!input) return 0;
    long pos = std::ftell(input);
    if (pos < 0 || static_cast<uint64_t>(pos) > inputsize_) return 0;
    return inputsize_ - static_cast<uint64_t>(pos);
}

void datastream::writebytes(const void* buffer, uint32_t n)
{
    status = -2;
    if (!output) return;
    if (n) std::fwrite(buffer, 1, n, output);
    status = std::ferror(output) ? (failed | bad) : good;
}

void datastream::readbytes(void* buffer, uint32_t n)
{
    status = -2;
    if (!input) return;
    if (n) std::fread(buffer, 1, n, input);
    status = statebits(input);
}

void datastream::writebyte(int value)
{
    status = -2;
    if (!output) return;
    std::fputc(value & 0xFF, output);
    status = std::ferror(output) ? (failed | bad) : good;
}

int datastream::readbyte()
{
    status = -2;
    if (!input) return -1;
    int c = nextbyte(input);
    status = statebits(input);
    return c == EOF ? -1 : c;
}

void datastream::writebool(bool flag)
{
    writebyte(flag ? 1 : 0);
}

bool datastream::readbool()
{
    return readbyte() == 1;
}

void datastream::writeu16(uint16_t value)
{
    unsigned char b[2];
    if (littleendian == 1) { b[0] = value & 0xFF; b[1] = value >> 8; }
    else { b[0] = value >> 8; b[1] = value & 0xFF; }
    writebytes(b, 2);
}

void datastream::writeu32(uint32_t value)
{
    unsigned char b[4];
    for (int i = 0; i < 4; ++i) {
        int shift = littleendian == 1 ? 8 * i : 8 * (3 - i);
        b[i] = static_cast<unsigned char>(value >> shift);
    }
    writebytes(b, 4);
}

uint16_t datastream::readu16()
{
    unsigned char b[2] = {0, 0};
    readbytes(b, 2);
    return littleendian == 1 ? static_cast<uint16_t>(b[0] | (b[1] << 8))
                             : static_cast<uint16_t>((b[0] << 8) | b[1]);
}

uint32_t datastream::readu32()
{
    unsigned char b[4] = {0, 0, 0, 0};
    readbytes(b, 4);
    uint32_t v = 0;
    for (int i = 0; i < 4; ++i) {
        int shift = littleendian == 1 ? 8 * i : 8 * (3 - i);
        v |= static_cast<uint32_t>(b[i]) << shift;
    }
    return v;
}

void datastream::writestring(const char* text)
{
    if (!text) text = "";
    size_t n = std::strlen(text);
    if (n > 255) n = 255;
    writebyte(static_cast<int>(n));
    if (status != good) return;
    writebytes(text, static_cast<uint32_t>(n));
}

void datastream::readstring(char* destination)
{
    readstring(destination, 256);
}

void datastream::readstring(char* destination, uint32_t limit)
{
    int n = readbyte();
    if (n < 0) {
        destination[0] = 0;
        return;
    }
    uint32_t keep = static_cast<uint32_t>(n) < limit ? static_cast<uint32_t>(n) : limit - 1;
    std::memset(destination, 0, keep + 1);
    readbytes(destination, keep);
    if (status == good && keep < static_cast<uint32_t>(n)) skip(static_cast<uint32_t>(n) - keep);
}

void datastream::skip(uint32_t n)
{
    char scratch[512];
    while (n && status == good) {
        uint32_t chunk = n < sizeof scratch ? n : static_cast<uint32_t>(sizeof scratch);
        readbytes(scratch, chunk);
        n -= chunk;
    }
}
