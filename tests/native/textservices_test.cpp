#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "textservices.h"

namespace {

std::string take(char* p)
{
    std::string s = p ? p : "(null)";
    std::free(p);
    return s;
}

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
    EXPECT_STREQ(localize(static_cast<const folderitem*>(nullptr), "Fonts..."), "Fonts...");
    installcontext context;
    EXPECT_STREQ(localize(&context, "Fonts..."), "Fonts...");
}

TEST(TextServices, ExpandVariablesMakesAtMostOneReplacement)
{
    propertylist vars;
    vars.setstring("A", "<a>");
    vars.setstring("B", "<b>");
    const struct { const char* text; const char* expected; } cases[] = {
        {"", ""},
        {"none here", "none here"},
        {"B then A and A", "B then <a> and A"},  // the first item that occurs wins, once
        {"only B", "only <b>"},
    };
    for (const auto& c : cases) EXPECT_EQ(expand(vars, c.text), c.expected) << c.text;

    const char* same = "nothing";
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
