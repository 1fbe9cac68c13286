// Owned text for the deliverables: a zero-terminated copy on the C heap whose
// assign and append report a failed allocation with false instead of
// throwing. A failure also sticks (failed()), so a caller may build a text in
// several steps and check once. Until the first allocation the text is empty
// and c_str() is "".
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

class ownedtext {
public:
    ownedtext() = default;
    // A copy of s; empty and failed() when it cannot be made.
    explicit ownedtext(const char* s) { assign(s); }
    ownedtext(const char* s, size_t n) { assign(s, n); }
    ~ownedtext() { std::free(data_); }
    ownedtext(const ownedtext&) = delete;
    ownedtext& operator=(const ownedtext&) = delete;
    ownedtext(ownedtext&& other) noexcept : data_(other.data_), length_(other.length_), capacity_(other.capacity_), failed_(other.failed_)
    {
        other.data_ = nullptr;
        other.length_ = other.capacity_ = 0;
        other.failed_ = false;
    }
    ownedtext& operator=(ownedtext&& other) noexcept
    {
        if (this != &other) {
            std::free(data_);
            data_ = other.data_;
            length_ = other.length_;
            capacity_ = other.capacity_;
            failed_ = other.failed_;
            other.data_ = nullptr;
            other.length_ = other.capacity_ = 0;
            other.failed_ = false;
        }
        return *this;
    }

    // Assignment and appending by operator: a failure sticks in failed().
    ownedtext& operator=(const char* s)
    {
        assign(s);
        return *this;
    }
    ownedtext& operator+=(const char* s)
    {
        append(s);
        return *this;
    }
    ownedtext& operator+=(const ownedtext& s)
    {
        append(s.c_str(), s.size());
        return *this;
    }
    ownedtext& operator+=(char c)
    {
        append(c);
        return *this;
    }
    bool operator==(const char* s) const { return std::strcmp(c_str(), s ? s : "") == 0; }
    bool operator!=(const char* s) const { return !(*this == s); }
    bool operator==(const ownedtext& s) const { return length_ == s.length_ && std::memcmp(c_str(), s.c_str(), length_) == 0; }
    bool operator!=(const ownedtext& s) const { return !(*this == s); }
    char operator[](size_t i) const { return data_[i]; }
    // The last character; 0 for an empty text (a copy that failed included).
    char back() const { return length_ ? data_[length_ - 1] : 0; }

    const char* c_str() const { return data_ ? data_ : ""; }
    // Writable bytes of the text (size() of them and the terminator); null
    // while nothing was ever allocated.
    char* data() { return data_; }
    size_t size() const { return length_; }
    bool empty() const { return length_ == 0; }
    // True once an assign, append or reserve could not allocate.
    bool failed() const { return failed_; }

    // Room for n characters and the terminator.
    bool reserve(size_t n)
    {
        if (n >= maxlength) {  // no text is that long; n + 1 would wrap
            failed_ = true;
            return false;
        }
        if (n + 1 <= capacity_) return true;
        size_t grown = capacity_ ? capacity_ * 2 : 16;
        if (grown < n + 1) grown = n + 1;
        char* fresh = static_cast<char*>(std::realloc(data_, grown));
        if (!fresh) {
            failed_ = true;
            return false;
        }
        if (!data_) fresh[0] = 0;
        data_ = fresh;
        capacity_ = grown;
        return true;
    }
    bool assign(const char* s, size_t n)
    {
        length_ = 0;
        if (data_) data_[0] = 0;
        return append(s, n);
    }
    bool assign(const char* s) { return assign(s ? s : "", s ? std::strlen(s) : 0); }
    bool append(const char* s, size_t n)
    {
        if (n >= maxlength - length_ || !reserve(length_ + n)) {
            failed_ = true;
            return false;
        }
        if (n) std::memmove(data_ + length_, s, n);
        length_ += n;
        data_[length_] = 0;
        return true;
    }
    bool append(const char* s) { return s ? append(s, std::strlen(s)) : reserve(length_); }
    bool append(char c) { return append(&c, 1); }
    // Keeps the first n characters (nothing when the text is shorter).
    void truncate(size_t n)
    {
        if (n < length_) {
            length_ = n;
            data_[n] = 0;
        }
    }
    void clear() { truncate(0); }
    // Exactly n characters: cut, or filled up with zero bytes (a buffer to
    // write into); false when it cannot grow.
    bool resize(size_t n)
    {
        if (!reserve(n)) return false;
        if (n > length_) std::memset(data_ + length_, 0, n - length_);
        length_ = n;
        data_[n] = 0;
        return true;
    }
    // The heap block itself (free with std::free), or null when empty and never allocated.
    char* release()
    {
        char* p = data_;
        data_ = nullptr;
        length_ = capacity_ = 0;
        return p;
    }

private:
    static constexpr size_t maxlength = PTRDIFF_MAX / 2;

    char* data_ = nullptr;
    size_t length_ = 0;
    size_t capacity_ = 0;
    bool failed_ = false;
};
