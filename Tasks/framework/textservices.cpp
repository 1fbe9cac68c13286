/*
 * Turns English task texts into the text to show: it looks them up in a message table, puts in
 * variable and "^1" values, writes file sizes and sets the status window. The overloads that take
 * a context only pick the table or the variable list out of it and hand on to the others. The
 * placeholder functions join their pieces in an ownedtext, ask failed() once at the end, cut the
 * result to the status limit and return a malloc'd copy made by heapcopy.
 */
#include "textservices.h"

#include <cstdlib>
#include <cstring>

namespace {

char* heapcopy(const char* text, size_t n)
{
    // The source need not end after n bytes, so a part of a longer text can be copied; the extra
    // byte holds the copy's own zero.
    char* p = static_cast<char*>(std::malloc(n + 1));
    if (!p) return nullptr;
    std::memcpy(p, text, n);
    p[n] = 0;
    return p;
}

// Builds text with [at, at+cut) replaced by value, limited to 1023 characters.
char* splice(const char* text, size_t at, size_t cut, const char* value)
{
    ownedtext out(text, at);
    out += value ? value : "";
    out += text + at + cut;
    if (out.failed()) return nullptr;
    // Cut only after joining, so a long value pushes out the end of the text behind it.
    out.truncate(statustextsize - 1);
    return heapcopy(out.c_str(), out.size());
}

}  // namespace

const char* localize(const folderitem* messagetable, const char* english)
{
    if (!messagetable || !english) return english;
    // The English text is both the key and the fallback.
    return messagetable->properties.get(english, english);
}

const char* localize(const installcontext* context, const char* english)
{
    return localize(context ? context->messagetable : nullptr, english);
}

const char* expandvariables(const propertylist& variables, const char* text)
{
    if (!text || !*text || variables.count == 0) return text;
    // The order of the list decides, not the position in the text: the first variable found
    // anywhere has its first occurrence replaced, and the loop ends there. With DIR listed before
    // APP, "APP DIR" gets its DIR replaced.
    for (uint32_t i = 0; i < variables.count; ++i) {
        const propertyitem& it = variables.items[i];
        if (!it.name || !it.data || !*it.name) continue;
        const char* hit = std::strstr(text, it.name);
        if (!hit) continue;
        size_t at = static_cast<size_t>(hit - text);
        size_t namelength = std::strlen(it.name);
        // For "DIR\x" with DIR standing for "C:\app" this is 5 - 3 + 6 = 8 characters; the zero is
        // added below.
        size_t total = std::strlen(text) - namelength + std::strlen(it.data);
        char* out = static_cast<char*>(std::malloc(total + 1));
        if (!out) return text;  // an allocation failure leaves the text unchanged
        std::memcpy(out, text, at);
        std::strcpy(out + at, it.data);
        std::strcat(out, hit + namelength);
        return out;
    }
    return text;
}

const char* expandvariables(const installcontext* context, const char* text)
{
    if (!context) return text;
    return expandvariables(context->variables, text);
}

ownedtext expandedtext(const installcontext* context, const char* text)
{
    const char* expanded = expandvariables(context, text ? text : "");
    ownedtext result(expanded);
    if (expanded != text) std::free(const_cast<char*>(expanded));
    return result;
}

char* fillplaceholder(const char* text, const char* value)
{
    if (!text) text = "";
    const char* hit = std::strstr(text, "^1");
    // A text without the mark is still copied, so the caller frees the result in either case.
    if (!hit) {
        size_t n = std::strlen(text);
        return heapcopy(text, n > statustextsize - 1 ? statustextsize - 1 : n);
    }
    return splice(text, static_cast<size_t>(hit - text), 2, value);
}

char* fillplaceholders(const char* text, const char* value)
{
    if (!text) text = "";
    if (!value) value = "";
    ownedtext out;
    // "^1 of ^1" with the value "5" becomes "5 of 5": each round adds the text before a mark and
    // the value, then goes on behind the mark.
    for (const char* hit; (hit = std::strstr(text, "^1")) != nullptr; text = hit + 2) {
        out.append(text, static_cast<size_t>(hit - text));
        out += value;  // the value itself is never searched again
    }
    out += text;
    if (out.failed()) return nullptr;
    out.truncate(statustextsize - 1);
    return heapcopy(out.c_str(), out.size());
}

const char* sizetext(uint32_t bytes, char (&text)[sizetextsize])
{
    if (bytes < 1024u) {
        std::strcpy(text, "1 KB");
        return text;
    }
    // The unit is chosen before rounding, so 1048575 bytes stay in KB and come out as "1024.00
    // KB".
    const unsigned shift = bytes < 1048576u ? 10 : bytes < 1073741824u ? 20 : 30;
    const char* unit = shift == 10 ? " KB" : shift == 20 ? " MB" : " GB";
    // The size in hundredths of the unit, exactly: the quotient and the rest
    // of bytes * 100 / 2^shift, rounded to nearest with a tie to even. Below
    // each unit's upper bound the hundredths fit in 32 bits.
    const uint64_t scaled = static_cast<uint64_t>(bytes) * 100u;
    uint32_t hundredths = static_cast<uint32_t>(scaled >> shift);
    const uint64_t rest = scaled & ((uint64_t(1) << shift) - 1);
    const uint64_t half = uint64_t(1) << (shift - 1);
    // 1152 bytes are 112.5 hundredths of a KB and stay at the even 112, "1.12 KB"; 1408 bytes are
    // 137.5 and go up to 138, "1.38 KB".
    if (rest > half || (rest == half && (hundredths & 1u))) ++hundredths;
    // Written out by hand: a printf engine would be most of a small library.
    char digits[16];
    char* p = digits + sizeof digits;
    *--p = 0;
    uint32_t value = hundredths;
    // Digits are made from the right, the point going in after two of them: 150 gives 0, 5, the
    // point, then 1.
    for (int place = 0; place < 3 || value; ++place, value /= 10) {
        if (place == 2) *--p = '.';
        *--p = static_cast<char>('0' + value % 10);
    }
    std::strcpy(text, p);
    std::strcat(text, unit);
    return text;
}

#ifdef _WIN32
void showstatus(const installcontext* context, const char* english, const char* tail)
{
    if (!context || !context->statuswindow) return;
    char buffer[statustextsize];
    const char* text = localize(context, english);
    // strncpy writes no zero when the text fills the buffer, hence the line after it; the tail
    // then gets only the room left.
    std::strncpy(buffer, text ? text : "", sizeof buffer - 1);
    buffer[sizeof buffer - 1] = 0;
    if (tail) std::strncat(buffer, tail, sizeof buffer - 1 - std::strlen(buffer));
    // SendMessageA returns after the window has handled the text, so a buffer on the stack lives
    // long enough.
    SendMessageA(context->statuswindow, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(buffer));
}
#endif
