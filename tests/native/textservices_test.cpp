/*
 * Exercises text lookup, variable and placeholder substitution and size formatting through tables
 * of inputs with literal results, and checks the size text a second time against snprintf.
 * Substituted text arrives as a raw char pointer, so two small helpers copy it into a std::string
 * and free what was allocated; the tests then compare plain values. The helpers differ because one
 * kind of result is freed in every case and the other only when it is not the caller's own text.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "textservices.h"

namespace {

// Takes ownership of p, which must come from malloc. Null turns into the text "(null)", so a
// failed call shows up as a mismatch instead of crashing the string constructor.
std::string take(char* p)
{
    std::string s = p ? p : "(null)";
    std::free(p);
    return s;
}

// The result is either the text pointer itself or a new allocation, and only the address tells
// which. Freeing without that test would hand a string literal to free.
std::string expand(const propertylist& vars, const char* text)
{
    const char* r = expandvariables(vars, text);
    std::string s = r;
    if (r != text) std::free(const_cast<char*>(r));
    return s;
}

TEST(TextServices, LocalizeUsesTheTableOrTheEnglishText)
{
    folderitem table;
    table.properties.setstring("Setting registry key", "Registrierung");
    EXPECT_STREQ(localize(&table, "Setting registry key"), "Registrierung");
    EXPECT_STREQ(localize(&table, "Fonts..."), "Fonts...");
    // The cast gives the null a type: localize is called with folderitem and installcontext
    // pointers alike, and a bare nullptr would not say which is meant.
    EXPECT_STREQ(localize(static_cast<const folderitem*>(nullptr), "Fonts..."), "Fonts...");
    installcontext context;
    EXPECT_STREQ(localize(&context, "Fonts..."), "Fonts...");
}

TEST(TextServices, ExpandVariablesMakesAtMostOneReplacement)
{
    propertylist vars;
    vars.setstring("A", "<a>");
    vars.setstring("B", "<b>");
    // List order decides, not position in the text. In "B then A and A" the B comes first, yet A
    // was set first, so the first A becomes <a> while B and the second A stay.
    const struct { const char* text; const char* expected; } cases[] = {
        {"", ""},
        {"none here", "none here"},
        {"B then A and A", "B then <a> and A"},  // the first item that occurs wins, once
        {"only B", "only <b>"},
    };
    for (const auto& c : cases) EXPECT_EQ(expand(vars, c.text), c.expected) << c.text;

    const char* same = "nothing";
    // With two char pointers EXPECT_EQ compares addresses, which is the point here; a copy with
    // equal text would fail.
    EXPECT_EQ(expandvariables(vars, same), same);  // unchanged text is returned as is
    propertylist none;
    EXPECT_EQ(expandvariables(none, "A"), std::string("A"));
}

TEST(TextServices, VariableWithAnEmptyNameIsSkipped)
{
    propertylist vars;
    vars.setstring("", "<empty>");  // an empty name occurs in every text
    vars.setstring("A", "<a>");
    EXPECT_EQ(expand(vars, "xAy"), "x<a>y");
    const char* plain = "nothing";
    EXPECT_EQ(expandvariables(vars, plain), plain);
}

TEST(TextServices, PlaceholderFillsFirstOrEvery)
{
    EXPECT_EQ(take(fillplaceholder("^1 and ^1", "X")), "X and ^1");
    EXPECT_EQ(take(fillplaceholders("^1 and ^1", "X")), "X and X");
    EXPECT_EQ(take(fillplaceholder("no marker", "X")), "no marker");
    EXPECT_EQ(take(fillplaceholders("^1-^1", "^1")), "^1-^1");  // the value is not searched again
    EXPECT_EQ(take(fillplaceholder("Cannot delete file  \"^1\", access denied.", "a.txt")),
              "Cannot delete file  \"a.txt\", access denied.");
}

TEST(TextServices, PlaceholderResultIsCutAt1023Characters)
{
    std::string longvalue(5000, 'v');
    EXPECT_EQ(take(fillplaceholder("^1", longvalue.c_str())).size(), 1023u);
    EXPECT_EQ(take(fillplaceholders("^1^1", longvalue.c_str())).size(), 1023u);
}

}  // namespace

// The size text rounds as "%.2f" of the exact quotient does (to nearest, a
// tie to the even digit), without a printf engine in the library.
TEST(TextServices, SizeTextRoundsAsPrintfDoes)
{
    // The unit follows from the byte count before rounding, which is why 1048575 still prints in
    // KB.
    const struct {
        uint32_t bytes;
        const char* text;
    } rows[] = {
        {0, "1 KB"},
        {1023, "1 KB"},
        {1024, "1.00 KB"},
        {1536, "1.50 KB"},
        {1024 + 64, "1.06 KB"},            // 1.0625
        {1024 + 128, "1.12 KB"},           // 1.125: a tie, to the even 2
        {3 * 1024 + 384, "3.38 KB"},       // 3.375: a tie, to the even 8
        {1024 + 5, "1.00 KB"},             // 1.0048...
        {1024 + 6, "1.01 KB"},             // 1.0058...
        {1048575, "1024.00 KB"},           // rounds up into the next thousand
        {1048576, "1.00 MB"},
        {3 * 1048576, "3.00 MB"},
        {1073741823, "1024.00 MB"},
        {1073741824, "1.00 GB"},
        {4294967295u, "4.00 GB"},
    };
    for (const auto& row : rows) {
        char text[sizetextsize];
        EXPECT_STREQ(sizetext(row.bytes, text), row.text) << row.bytes;
    }
}

TEST(TextServices, SizeTextAgreesWithPrintfEverywhere)
{
    // Every remainder of one KB and one MB step, and a spread over each unit.
    auto expected = [](uint32_t bytes) {
        char text[64];
        if (bytes < 1024u) return std::string("1 KB");
        // Dividing by a power of two is exact in a double, so snprintf rounds the true quotient
        // and can serve as the reference.
        if (bytes < 1048576u) std::snprintf(text, sizeof text, "%.2f KB", bytes / 1024.0);
        else if (bytes < 1073741824u) std::snprintf(text, sizeof text, "%.2f MB", bytes / 1048576.0);
        else std::snprintf(text, sizeof text, "%.2f GB", bytes / 1073741824.0);
        return std::string(text);
    };
    std::vector<uint32_t> sizes;
    for (uint32_t f = 0; f < 1024; ++f) sizes.push_back(5 * 1024 + f);
    for (uint32_t f = 0; f < 1048576; f += 97) sizes.push_back(7 * 1048576 + f);
    // b has 64 bits so that it can pass 0xFFFFFFFF and end the loop; a 32-bit counter would wrap
    // and never fail the condition. The steps run 1024, 1537, 2306 and so on.
    for (uint64_t b = 1024; b <= 0xFFFFFFFFu; b = b * 3 / 2 + 1) sizes.push_back(static_cast<uint32_t>(b));
    for (uint32_t bytes : sizes) {
        char text[sizetextsize];
        ASSERT_EQ(sizetext(bytes, text), expected(bytes)) << bytes;
    }
}
