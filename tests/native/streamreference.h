// What reading project stream bytes must give, worked out from the format
// alone (a second, deliberately plain reader): the result readproject answers
// and how many bytes it has consumed when it stops. Out of memory is not
// modelled. Used by the tests and the fuzz target to hold the real reader,
// with its buffered fast paths, to the format's results and stop offsets.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

struct streamverdict {
    int result;
    uint64_t stoppedat;
};

class streamreference {
public:
    streamreference(const unsigned char* bytes, size_t size) : bytes_(bytes), size_(size) {}

    streamverdict read()
    {
        int result = header();
        return {result, at_};
    }

private:
    const unsigned char* bytes_;
    size_t size_;
    size_t at_ = 0;
    bool ended_ = false;  // a read ran past the end: every later read fails too

    // Consumes n bytes, or what is left (then the stream has ended).
    bool take(size_t n, const unsigned char** where = nullptr)
    {
        if (where) *where = bytes_ + at_;
        if (ended_ || size_ - at_ < n) {
            at_ = size_;
            ended_ = true;
            return false;
        }
        at_ += n;
        return true;
    }
    uint32_t number(size_t n)
    {
        const unsigned char* p = nullptr;
        if (!take(n, &p)) return 0;
        uint32_t v = 0;
        for (size_t i = n; i-- > 0;) v = v << 8 | p[i];
        return v;
    }
    void text()
    {
        const unsigned char* p = nullptr;
        if (take(1, &p)) take(*p);
    }

    int header()
    {
        const unsigned char* p = nullptr;
        if (!take(5, &p) || std::memcmp(p, "kivra", 5) != 0) return -1;
        if (number(2) != 1 || ended_) return -2;
        text();
        take(number(2));
        if (ended_) return 3;
        return node(0);
    }

    int node(int depth)
    {
        text();  // name
        text();  // type
        for (int i = 0; i < 5; ++i) number(4);
        uint32_t properties = number(2);
        for (uint32_t i = 0; i < properties && !ended_; ++i) {
            text();
            text();
            uint32_t length = number(4);
            if (ended_) break;
            if (length > size_ - at_) return 3;  // never more than the file has left
            take(length);
        }
        bool container = number(1) == 1;
        for (int i = 0; i < 3; ++i) number(1);
        uint32_t children = number(2);
        if (ended_) return 3;
        if (!container || children == 0) return 0;
        if (depth >= 256) return -4;
        for (uint32_t i = 0; i < children; ++i) {
            int result = node(depth + 1);
            if (result != 0) return result;
        }
        return 0;
    }
};
