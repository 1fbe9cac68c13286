/*
 * Exercises the property list through its public calls and then reads its slots directly, so
 * position, type text, length and raw bytes are checked along with what the getters answer. The
 * early tests build lists on the default storage and cover lookup, conversion, growth, copying and
 * removal. The last two pass in the storage of a host heap, which counts live blocks and foreign
 * releases and can refuse an allocation. In those two the list sits in an inner scope, because the
 * count of live blocks can only reach zero once the list has been destroyed.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "hostheap.h"
#include "propertylist.h"

namespace {

TEST(PropertyList, NewListIsEmptyWithThirtyTwoSlots)
{
    propertylist list;
    EXPECT_EQ(list.count, 0u);
    EXPECT_EQ(list.capacity, 32u);
    EXPECT_STREQ(list.name, "properties");
}

TEST(PropertyList, SettingANameAgainReplacesInPlace)
{
    propertylist list;
    list.setstring("A", "one");
    list.setstring("B", "two");
    // The new value keeps slot 0 although its type and length change, so count stays 2 and B is
    // still found at index 1. The length of "True" is 4, without its terminating zero.
    list.setboolean("A", 1);
    ASSERT_EQ(list.count, 2u);
    EXPECT_STREQ(list.items[0].name, "A");
    EXPECT_STREQ(list.items[0].type, "BOOLEAN");
    EXPECT_STREQ(list.items[0].data, "True");
    EXPECT_EQ(list.items[0].length, 4u);
    EXPECT_EQ(list.find("B"), 1);
    EXPECT_EQ(list.find("b"), -1);  // names are case-sensitive
}

TEST(PropertyList, GetFallsBackToTheCallersDefault)
{
    propertylist list;
    EXPECT_EQ(list.get("missing", nullptr), nullptr);
    EXPECT_STREQ(list.get("missing", ""), "");
    // A stored empty value is not the same as an absent one: it has length 0 but still points at a
    // readable terminating zero.
    list.set("empty", "STRING", "", 0);
    const propertyitem& empty = list.items[0];
    EXPECT_EQ(empty.length, 0u);
    ASSERT_NE(empty.data, nullptr);
    EXPECT_EQ(empty.data[0], 0);
}

TEST(PropertyList, BinaryValuesKeepEveryByteAndAnExtraZero)
{
    propertylist list;
    const char bytes[5] = {'a', 'b', 0, 'c', 'd'};
    list.set("bin", "PICTURE", bytes, 5);
    const propertyitem& it = list.items[0];
    EXPECT_EQ(it.length, 5u);
    EXPECT_EQ(std::memcmp(it.data, bytes, 5), 0);
    // Index 5 lies one past the stored length, so the copy needs room for length + 1 bytes.
    EXPECT_EQ(it.data[5], 0);
    EXPECT_STREQ(list.get("bin", ""), "ab");  // text readers stop at the first zero
}

struct boolean_case { const char* stored; bool fallback; bool expected; };

TEST(PropertyList, BooleanIsExactlyTrue)
{
    // In each row with a stored text the fallback is the opposite of the expected answer, so a
    // getter that wrongly fell back to the default would fail. Only the two absent rows expect the
    // fallback itself.
    const boolean_case cases[] = {
        {"True", false, true},
        {"true", true, false},
        {"TRUE", true, false},
        {"False", true, false},
        {"", true, false},
        {nullptr, true, true},  // absent: the default
        {nullptr, false, false},
    };
    for (const auto& c : cases) {
        propertylist list;
        if (c.stored) list.setstring("flag", c.stored);
        EXPECT_EQ(list.getboolean("flag", c.fallback), c.expected) << (c.stored ? c.stored : "(absent)");
    }
}

TEST(PropertyList, SetBooleanWritesTrueOnlyForOne)
{
    // 2 and 255 are here because a plain nonzero test would store them as "True".
    const struct { unsigned char flag; const char* text; } cases[] = {{1, "True"}, {0, "False"}, {2, "False"}, {255, "False"}};
    for (const auto& c : cases) {
        propertylist list;
        list.setboolean("flag", c.flag);
        EXPECT_STREQ(list.get("flag", nullptr), c.text) << int(c.flag);
        EXPECT_STREQ(list.items[0].type, "BOOLEAN");
    }
}

TEST(PropertyList, IntegerReadsLeadingDigits)
{
    // Leading blanks and one sign are accepted, and reading stops at the first character that is
    // not a digit: "\t3 4" gives 3. Text without digits, such as "-", gives 0, not an error.
    const struct { const char* text; int32_t value; } cases[] = {
        {"12abc", 12}, {"", 0}, {"abc", 0}, {"  -42", -42}, {"+7", 7}, {"\t3 4", 3}, {"-", 0}, {"2147483647", 2147483647},
    };
    for (const auto& c : cases) {
        propertylist list;
        list.setstring("n", c.text);
        EXPECT_EQ(list.getinteger("n"), c.value) << '"' << c.text << '"';
    }
    propertylist list;
    EXPECT_EQ(list.getinteger("absent"), 0);
}

TEST(PropertyList, ColoursComeBackInWindowsByteOrder)
{
    const struct { uint32_t stored; uint32_t windows; } cases[] = {
        {0xFFFFFF, 0xFFFFFF}, {0x0000FF, 0xFF0000}, {0xFF0000, 0x0000FF}, {0x640064, 0x640064}, {0x123456, 0x563412},
        {0xAB123456, 0x563412},  // bits 24-31 are dropped
        {0, 0},
    };
    for (const auto& c : cases) {
        propertylist list;
        list.setcolor("c", c.stored);
        EXPECT_STREQ(list.items[0].type, "COLOR");
        // The number is stored as decimal text in the caller's byte order, and the swap happens on
        // reading: 0x123456 is kept as "1193046" and comes back as 0x563412. The high byte of
        // 0xAB123456 is still in the text and is dropped only by getcolor.
        EXPECT_EQ(std::string(list.items[0].data), std::to_string(c.stored));
        EXPECT_EQ(list.getcolor("c", 7), c.windows) << std::hex << c.stored;
    }
    propertylist list;
    EXPECT_EQ(list.getcolor("absent", 0x640064), 0x640064u);
}

TEST(PropertyList, GrowsInStepsOf1024AndKeepsItems)
{
    propertylist list;
    for (int i = 0; i < 32; ++i) list.setstring(("k" + std::to_string(i)).c_str(), std::to_string(i).c_str());
    EXPECT_EQ(list.capacity, 32u);
    // The 33rd name no longer fits in 32 slots, so the capacity becomes 32 + 1024 = 1056.
    list.setstring("k32", "32");
    EXPECT_EQ(list.capacity, 1056u);
    EXPECT_EQ(list.count, 33u);
    for (int i = 0; i < 33; ++i) EXPECT_EQ(list.get(("k" + std::to_string(i)).c_str(), ""), std::to_string(i));
    // Brings the total to 1057 names, one more than 1056 slots hold, which forces the second step
    // to 2080.
    for (int i = 33; i < 1057; ++i) list.setstring(("k" + std::to_string(i)).c_str(), "x");
    EXPECT_EQ(list.capacity, 2080u);
}

TEST(PropertyList, AssignCopiesDeeplyAndIgnoresItself)
{
    propertylist source;
    source.setstring("a", "1");
    source.set("b", "PICTURE", "x\0y", 3);
    propertylist copy;
    copy.setstring("old", "gone");
    copy.assign(source);
    ASSERT_EQ(copy.count, 2u);
    EXPECT_NE(copy.items[1].data, source.items[1].data);
    EXPECT_EQ(copy.items[1].length, 3u);
    EXPECT_EQ(std::memcmp(copy.items[1].data, "x\0y", 3), 0);
    EXPECT_EQ(copy.find("old"), -1);

    // A copy that cleared its target before reading the source would lose everything here.
    copy.assign(copy);
    EXPECT_EQ(copy.count, 2u);
    EXPECT_STREQ(copy.get("a", ""), "1");

    propertylist empty;
    // Assigning an empty list also brings the capacity back to the initial 32.
    copy.assign(empty);
    EXPECT_EQ(copy.count, 0u);
    EXPECT_EQ(copy.capacity, 32u);
}

TEST(PropertyList, RemoveTakesOneItemAndKeepsTheOrderOfTheOthers)
{
    propertylist list;
    list.setstring("A", "1");
    list.setstring("B", "2");
    list.setstring("C", "3");
    EXPECT_TRUE(list.remove("B"));
    EXPECT_FALSE(list.remove("B"));
    EXPECT_FALSE(list.remove(nullptr));
    ASSERT_EQ(list.count, 2u);
    EXPECT_STREQ(list.items[0].name, "A");
    EXPECT_STREQ(list.items[1].name, "C");
    list.setstring("B", "again");  // appended after the others
    EXPECT_STREQ(list.items[2].name, "B");
}

TEST(PropertyList, BooleanComparesTheWholeValue)
{
    propertylist list;
    // All 9 bytes count, including the zero and "more". A comparison that stopped at the first
    // zero would see "True" and wrongly answer true.
    list.set("flag", "BOOLEAN", "True\0more", 9);
    EXPECT_FALSE(list.getboolean("flag", true));
    list.set("flag", "BOOLEAN", "True", 4);
    EXPECT_TRUE(list.getboolean("flag", false));
}

// A list belongs to the heap of whoever created it: whatever replaces its
// settings, grows, copies into or clears it, the slot array and the copies
// are allocated from that heap and go back to it, and nothing else does.
TEST(PropertyList, StorageStaysWithTheHeapOfTheListsCreator)
{
    // Declared outside the inner scope so that it outlives the list, whose destructor still hands
    // blocks back to it.
    hostheap host;
    {
        propertylist list(host.storage());
        EXPECT_STREQ(list.name, "properties");
        list.setstring("Key", "first");
        list.setboolean("Key", 1);  // replaced: the old copies go back to the host
        for (int i = 0; i < 40; ++i) list.setstring(("k" + std::to_string(i)).c_str(), "value");
        EXPECT_EQ(list.capacity, 1056u);  // grown past its first slots
        list.set("Key", "PICTURE", "a\0b", 3);
        EXPECT_TRUE(host.consistent());

        propertylist other;  // a list of this module's own heap
        other.setstring("x", "y");
        list.assign(other);
        EXPECT_STREQ(list.get("x", ""), "y");
        EXPECT_NE(list.items[0].data, other.items[0].data);
        list.clear();
        list.setstring("after", "clear");
        // The bound is three blocks for each of the 40 names added in the loop. The live count is
        // above zero because an item was added after the clear.
        EXPECT_GT(host.allocations(), 40u * 3u);
        EXPECT_GT(host.live(), 0u);
    }
    EXPECT_EQ(host.live(), 0u) << "every block back in the host's heap";
    EXPECT_EQ(host.foreignreleases(), 0u) << "no block of another heap handed to the host";
    EXPECT_TRUE(host.consistent());
}

// Flattens the items in order into one string for comparing before and after. The data is taken by
// length, so bytes behind an embedded zero count too; capacity is not part of the text.
std::string listtext(const propertylist& list)
{
    std::string out;
    for (uint32_t i = 0; i < list.count; ++i)
        out += std::string(list.items[i].name) + ":" + list.items[i].type + "=" +
               std::string(list.items[i].data, list.items[i].length) + "\n";
    return out;
}

// Each allocation an operation makes, refused in turn: it answers false with
// the list as it was, or true with its whole effect; nothing leaks.
TEST(PropertyList, ARefusedAllocationLeavesTheListAsItWas)
{
    const struct {
        const char* what;
        bool (*run)(propertylist&);
    } operations[] = {
        {"a new name", [](propertylist& l) { return l.setstring("New", "value"); }},
        {"a name again", [](propertylist& l) { return l.set("A", "PICTURE", "a\0b", 3); }},
        {"a flag", [](propertylist& l) { return l.setboolean("Flag", 1); }},
        {"a colour", [](propertylist& l) { return l.setcolor("A", 0xFF0000); }},
        {"a copy of another list",
         [](propertylist& l) {
             // This source list uses the default storage, so the host's allowance is spent only on
             // what assign allocates for the target.
             propertylist other;
             other.setstring("x", "1");
             other.setstring("y", "2");
             // The literal is split because "\03" would be read as a single octal escape; this way
             // the bytes are '3', 0, '3'.
             other.set("z", "PICTURE", "3\0" "3", 3);
             return l.assign(other);
         }},
    };
    for (const auto& operation : operations) {
        SCOPED_TRACE(operation.what);
        // Each round allows one allocation more than the last, so the refusal moves through the
        // operation step by step. If it needs three, rounds 0 to 2 refuse the first, second and
        // third, and round 3 succeeds and ends the loop.
        for (long allowed = 0;; ++allowed) {
            hostheap host;
            bool answered = false;
            {
                propertylist list(host.storage());
                list.setstring("A", "1");
                list.setstring("B", "2");
                const std::string before = listtext(list);
                // Set only after the two starting items are in, so that building the list does not
                // use up the allowance.
                host.failafter = allowed;
                answered = operation.run(list);
                host.failafter = -1;
                if (!answered) {
                    EXPECT_EQ(listtext(list), before) << "with " << allowed << " allocations";
                }
            }
            // Checked after refused and successful rounds alike, so a block left behind by a
            // half-done operation shows up with the allowance that caused it.
            EXPECT_EQ(host.live(), 0u) << allowed;
            if (answered) break;
            // Ends the test if an operation keeps answering false, since the loop has no other
            // limit.
            ASSERT_LT(allowed, 100) << "never answered true";
        }
    }
}

}  // namespace
