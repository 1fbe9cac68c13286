/*
 * Reads and writes binary files as bytes, integers, flags and length-prefixed strings, with one
 * output and one input file per object. Output goes straight to the C stream, while input passes
 * through a block that refill loads and that readbytes and readbyte drain; the other readers are
 * built on these two. The result of a call is left in status. A caller may run several calls and
 * look once at the end, because an early end or a stream error stays noted until the file is
 * opened again.
 */
#include "datastream.h"

#include <cstring>

#include <cstdlib>

datastream::~datastream()
{
    close();
    std::free(block_);
}

// An early end gives 3 (eof and failed), a read error 4.
int32_t datastream::inputstate() const
{
    int32_t bits = 0;
    if (inputended_) bits |= eof | failed;  // an early end also fails the read
    if (inputerror_) bits |= bad;
    return bits;
}

// Call it only when the block is used up, since it loads over the block from its start. A short
// fread still counts as success; the end is noted only when no byte comes.
bool datastream::refill()
{
    if (inputended_ || inputerror_) return false;
    blockpos_ = 0;
    blocklen_ = std::fread(block_, 1, blocksize, input);
    if (blocklen_ == 0) {
        if (std::ferror(input)) inputerror_ = true;
        else inputended_ = true;
        return false;
    }
    return true;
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
    // The block is kept over later opens. Status -1 tells its failed allocation from a file that
    // cannot be opened (2).
    if (!block_) {
        block_ = static_cast<unsigned char*>(std::malloc(blocksize));
        if (!block_) { status = -1; return; }
    }
    input = path ? std::fopen(path, "rb") : nullptr;
    if (!input) { status = failed; return; }
    blockpos_ = blocklen_ = 0;
    inputended_ = inputerror_ = false;
    consumed_ = 0;
    inputsize_ = 0;
    // Measures the file for remaining(). If the seek fails the size stays 0, and remaining() then
    // answers 0.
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
        // Buffered bytes may fail to reach the file only here, so flush and close are both
        // checked. The result replaces the status of earlier calls; whoever needs that one must
        // save it first.
        if (std::fflush(output) != 0 || std::ferror(output)) result |= bad;
        if (std::fclose(output) != 0) result |= bad;
        output = nullptr;
    }
    if (input) {
        std::fclose(input);
        input = nullptr;
    }
    blockpos_ = blocklen_ = 0;  // nothing stays readable once the file is closed
    status = result;
}

uint64_t datastream::remaining() const
{
    if (!input || consumed_ > inputsize_) return 0;
    return inputsize_ - consumed_;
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
    auto* out = static_cast<unsigned char*>(buffer);
    if (blocklen_ - blockpos_ >= n) {  // the usual case: all of it in the block
        std::memcpy(out, block_ + blockpos_, n);
        blockpos_ += n;
        consumed_ += n;
        status = inputstate();
        return;
    }
    // Crosses block ends: with 3 bytes left and n = 10 it copies 3, refills and goes on with the
    // other 7. At an early end the bytes already copied count as consumed.
    while (n) {
        if (blockpos_ == blocklen_ && !refill()) break;
        size_t take = blocklen_ - blockpos_;
        if (take > n) take = n;
        std::memcpy(out, block_ + blockpos_, take);
        blockpos_ += take;
        consumed_ += take;
        out += take;
        n -= static_cast<uint32_t>(take);
    }
    status = inputstate();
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
    if (blockpos_ == blocklen_ && !refill()) {
        status = inputstate();
        return -1;
    }
    ++consumed_;
    status = inputstate();
    return block_[blockpos_++];
}

void datastream::writebool(bool flag)
{
    writebyte(flag ? 1 : 0);
}

bool datastream::readbool()
{
    // The -1 of an early end also reads as false; only status tells the two apart.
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
        // 0x01020304 is written as 04 03 02 01 when littleendian is 1, otherwise as 01 02 03 04.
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
    // The zeros stand for bytes that an early end leaves out, so the value means something only
    // when status is good.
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
    // With n = 200 and limit = 128, 127 bytes are kept and 73 skipped, which leaves the stream at
    // the next field. limit must be at least 1, or limit - 1 wraps.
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

bool readwholefile(const char* path, uint64_t limit, ownedtext& bytes)
{
    datastream stream;
    stream.openread(path);
    if (stream.status != datastream::good) return false;
    const uint64_t length = stream.remaining();
    // readbytes takes a 32-bit count, so a longer file is refused whatever the limit.
    if (length > limit || length > 0xFFFFFFFFu) return false;
    ownedtext buffer;
    if (!buffer.resize(static_cast<size_t>(length))) return false;
    if (length) stream.readbytes(buffer.data(), static_cast<uint32_t>(length));
    if (stream.status != datastream::good) return false;
    bytes = static_cast<ownedtext&&>(buffer);
    return true;
}

bool writewholefile(const char* path, const void* bytes, uint32_t length)
{
    datastream stream;
    stream.openwrite(path);
    if (stream.status != datastream::good) return false;
    if (length) stream.writebytes(bytes, length);
    const int32_t written = stream.status;
    stream.close();
    return written == datastream::good && stream.status == datastream::good;
}
