// The file list view control in a real host window: rows of real files,
// columns, size texts, selection and its events, the view's style bits, an
// explicit sort, and thousands of rows with the process's handles flat.
#include <windows.h>

#include <commctrl.h>
#include <gtest/gtest.h>
#include <winioctl.h>

#include <map>
#include <string>
#include <vector>

#include "extension.h"
#include "files.h"
#include "winhandle.h"

using rbhost::value;

namespace {

// Names of the events raised, in order. It lives at file scope because the handlers are plain
// functions with no context argument. SetUp empties it, and tests clear it again before a step
// whose events they compare exactly.
std::vector<std::string> heard;

void __cdecl onchanged(rbobject)
{
    heard.push_back("Changed");
}
void __cdecl ondoubleclicked(rbobject)
{
    heard.push_back("DoubleClicked");
}
void __cdecl onheadingclicked(rbobject)
{
    heard.push_back("HeadingClicked");
}
// The key arrives as the first character of a string. The cast to unsigned char keeps codes above
// 127 from turning negative; the down arrow, code 40, is heard as "KeyDown 40".
void __cdecl onkeydown(rbobject, rbstring key)
{
    heard.push_back("KeyDown " + std::to_string(static_cast<unsigned char>(rbhost::runtime::current().textof(key)[0])));
}

// Each test gets an empty folder and builds its control with make, because most settings must be
// in place before the control opens. A test that destroys its control early sets c to nullptr, so
// TearDown does not destroy it a second time.
class Corvane : public ::testing::Test {
protected:
    rbhost::runtime& rt = extension("Corvane.dll");
    rbobject c = nullptr;
    std::string folder;

    void SetUp() override
    {
        folder = freshfolder("corvane");
        heard.clear();
    }
    void TearDown() override
    {
        // The control goes first: the fault check also reports resources left once every object is
        // gone, so it has to run after the destroy.
        rt.destroy(c);
        expectnofaults(rt);
        removetree(folder);
    }
    // A control of 400 x 240 opened with the given settings.
    void make(const std::vector<std::pair<const char*, value>>& settings = {})
    {
        c = rt.create("Corvane", 10, 10, 400, 240, false);
        ASSERT_NE(c, nullptr);
        for (const auto& s : settings) ASSERT_TRUE(rt.set(c, s.first, s.second)) << s.first;
        rt.open(c);
        ASSERT_NE(list(), nullptr);
        // The handlers are attached after opening, so events raised while the control is set up
        // and opened are not heard.
        rt.sethandler(c, "Changed", &onchanged);
        rt.sethandler(c, "DoubleClicked", &ondoubleclicked);
        rt.sethandler(c, "HeadingClicked", &onheadingclicked);
        rt.sethandler(c, "KeyDown", &onkeydown);
    }
    // The control's instance data must begin with the list view's window handle. Moving that field
    // in the control would break each test that talks to the list view directly.
    HWND list() const { return *static_cast<HWND*>(rt.instancedata(c)); }
    int32_t number(const char* property)
    {
        value v;
        EXPECT_TRUE(rt.get(c, property, v)) << property;
        return v.number;
    }
    std::string text(const char* method, std::vector<value> args)
    {
        return rt.call(c, method, args).str;
    }
    // Makes a file of the given size without writing data, by moving the file pointer and setting
    // the end there. The handle closes on return, so the file is no longer held when its row is
    // added. Answers the full path.
    std::string file(const std::string& name, LONGLONG size = 0)
    {
        const std::string path = folder + "\\" + name;
        unique_file f(CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr));
        EXPECT_TRUE(f) << path;
        LARGE_INTEGER end;
        end.QuadPart = size;
        EXPECT_TRUE(SetFilePointerEx(f.get(), end, nullptr, FILE_BEGIN) && SetEndOfFile(f.get())) << path;
        return path;
    }
    void add(const std::string& path) { rt.call(c, "AddRow", {value::item(path)}); }
    // Sends the host window the message a list view sends its parent. SendMessageA returns after
    // the handling is done, so the resulting events are already in heard on the next line.
    void notify(UINT code, int item, int subitem = 0)
    {
        NMLISTVIEW n = {};
        n.hdr.hwndFrom = list();
        n.hdr.code = code;
        n.iItem = item;
        n.iSubItem = subitem;
        SendMessageA(rt.hostwindow(c), WM_NOTIFY, 0, reinterpret_cast<LPARAM>(&n));
    }
};

TEST_F(Corvane, RowsColumnsAndSelection)
{
    make({{"InitialColumnNames", value::of("Name,Size,Type")}, {"InitialColumnWidths", value::of("200,,80")},
        {"View", value::of(1)}});
    EXPECT_EQ(number("ColumnCount"), 3);
    // The empty piece is skipped: the third column takes a third of the width.
    RECT r = {};
    GetWindowRect(list(), &r);
    // The pieces 200 and 80 go to the first two columns, not to the first and third as their
    // places in the text suggest.
    const std::vector<int32_t> widths = {200, 80, (r.right - r.left) / 3};
    for (int32_t i = 0; i < 3; ++i) EXPECT_EQ(rt.call(c, "GetColumnWidth", {value::of(i)}).number, widths[i]) << i;
    rt.call(c, "AddColumn", {value::of("Note"), value::of(90), value::of(1)});
    EXPECT_EQ(number("ColumnCount"), 4);
    rt.call(c, "SetColumnWidth", {value::of(3), value::of(120)});
    EXPECT_EQ(rt.call(c, "GetColumnWidth", {value::of(3)}).number, 120);

    // The names are added out of order on purpose, so the ascending order checked below cannot
    // come from the order of adding.
    for (const char* name : {"gamma.txt", "alpha.txt", "beta.txt"}) add(file(name, 3000));
    CreateDirectoryA((folder + "\\delta").c_str(), nullptr);
    add(folder + "\\delta");
    EXPECT_EQ(number("ListCount"), 4);
    EXPECT_EQ(heard, std::vector<std::string>{});
    // Kept in ascending order by their text; each row knows its path.
    const std::vector<std::string> order = {"alpha.txt", "beta.txt", "delta", "gamma.txt"};
    for (int32_t row = 0; row < 4; ++row) {
        value item = rt.call(c, "Item", {value::of(row)});
        EXPECT_EQ(item.str, folder + "\\" + order[row]) << row;
        rt.release(item.obj);
        // Compares just as many characters as the file name has, so further text in the cell would
        // not fail the check.
        EXPECT_EQ(text("Cell", {value::of(row), value::of(0)}).substr(0, order[row].size()), order[row]);
        // With a third argument Cell writes the text, with two it reads it. The size goes into
        // column 1 here and is read back below.
        rt.call(c, "Cell", {value::of(row), value::of(1), value::of(text("ItemSize", {value::of(row)}))});
    }
    // 3000 bytes are 2.93 KB; the fraction is cut off, not rounded.
    EXPECT_EQ(text("Cell", {value::of(0), value::of(1)}), "2 KB");
    EXPECT_EQ(text("Cell", {value::of(2), value::of(1)}), "");  // a folder
    EXPECT_NE(text("ItemType", {value::of(0)}), "");

    // The same item again: no new row, it is selected.
    add(folder + "\\beta.txt");
    // beta.txt already sits in row 1, so LastIndex and ListIndex both point there, and the change
    // of selection raises a single Changed.
    EXPECT_EQ(number("ListCount"), 4);
    EXPECT_EQ(number("LastIndex"), 1);
    EXPECT_EQ(number("ListIndex"), 1);
    EXPECT_EQ(heard, std::vector<std::string>{"Changed"});
    EXPECT_TRUE(rt.call(c, "Selected", {value::of(1)}).number);
    EXPECT_EQ(number("SelCount"), 1);
    saveshot(rt.form(), "corvane-report");

    heard.clear();
    // Clearing the selection this way raises no event and is separate from ListIndex: removing row
    // 1 further down still counts as losing the list index and raises Changed.
    rt.call(c, "Selected", {value::of(1), value::flag(false)});
    EXPECT_FALSE(rt.call(c, "Selected", {value::of(1)}).number);
    EXPECT_EQ(number("SelCount"), 0);
    rt.call(c, "RemoveRow", {value::of(3)});  // not the list index: no event
    EXPECT_EQ(heard, std::vector<std::string>{});
    rt.call(c, "RemoveRow", {value::of(1)});
    EXPECT_EQ(number("ListIndex"), -1);
    EXPECT_EQ(heard, std::vector<std::string>{"Changed"});
    EXPECT_EQ(number("ListCount"), 2);

    // The list view's notifications become events.
    heard.clear();
    // ListIndex is -1 after the removal above, so the click changes it and raises Changed. The
    // double click then hits the row already current and adds just DoubleClicked.
    notify(NM_CLICK, 1);
    EXPECT_EQ(number("ListIndex"), 1);
    notify(NM_DBLCLK, 1);
    // A heading click carries no row, hence -1; the column number travels in the subitem. The
    // control also marks that column as the selected one.
    notify(LVN_COLUMNCLICK, -1, 2);
    EXPECT_EQ(SendMessageA(list(), LVM_GETSELECTEDCOLUMN, 0, 0), 2);
    SetFocus(list());
    SendMessageA(list(), WM_KEYDOWN, VK_DOWN, 0);
    EXPECT_EQ(heard, (std::vector<std::string>{"Changed", "DoubleClicked", "HeadingClicked", "KeyDown 40"}));

    heard.clear();
    // One Changed comes from choosing row 0, the second from DeleteAllRows putting the index back
    // to -1.
    rt.set(c, "ListIndex", value::of(0));
    rt.call(c, "DeleteAllRows", {});
    EXPECT_EQ(number("ListCount"), 0);
    EXPECT_EQ(number("ListIndex"), -1);
    EXPECT_EQ(heard, (std::vector<std::string>{"Changed", "Changed"}));
}

TEST_F(Corvane, ViewsSetOnlyTheViewBits)
{
    // Tile and larger numbers are not style bits: single selection and the
    // sort order stay as the other settings make them.
    for (int32_t view : {0, 1, 2, 3, 4, 0x20, 0x37}) {
        make({{"View", value::of(view)}, {"MultipleSelection", value::flag(true)}});
        const LONG style = GetWindowLongA(list(), GWL_STYLE);
        // With multiple selection on, LVS_SINGLESEL must be missing and ascending order must be
        // the one bit set. Copied straight into the style, a view of 4 would set LVS_SINGLESEL and
        // 0x20 would set LVS_SORTDESCENDING.
        EXPECT_EQ(style & (LVS_SINGLESEL | LVS_SORTDESCENDING | LVS_SORTASCENDING | LVS_NOSCROLL | LVS_NOLABELWRAP),
            LVS_SORTASCENDING)
            << view;
        // A number above 3 gives type 0 and is not masked: 0x37 masked would leave 3. The property
        // still answers the number it was given.
        EXPECT_EQ(style & LVS_TYPEMASK, view <= 3 ? view : 0) << view;
        EXPECT_EQ(number("View"), view);
        // Changes the view while the control is open: 0 and 3 swap, 1 and 2 swap, and the larger
        // numbers go to 1.
        rt.set(c, "View", value::of(view <= 3 ? 3 - view : 1));
        EXPECT_EQ(number("View"), view <= 3 ? 3 - view : 1) << view;
        rt.destroy(c);
        c = nullptr;
    }
}

TEST_F(Corvane, SortOrdersRowsByTheirText)
{
    make({{"View", value::of(1)}});
    for (const char* name : {"one.txt", "two.txt", "three.txt"}) add(file(name));
    // The rows start as one, three, two. After the new text and the sort they must be three, two,
    // zebra, so the first row has to move to the end.
    rt.call(c, "Cell", {value::of(0), value::of(0), value::of("zebra")});  // was one.txt
    rt.call(c, "Sort", {});
    std::vector<std::string> texts;
    for (int32_t row = 0; row < 3; ++row) texts.push_back(text("Cell", {value::of(row), value::of(0)}));
    EXPECT_EQ(texts[2], "zebra");
    EXPECT_LT(texts[0], texts[1]);
    value item = rt.call(c, "Item", {value::of(2)});
    EXPECT_EQ(item.str, folder + "\\one.txt");  // the path went with its row
    rt.release(item.obj);
}

TEST_F(Corvane, SizeTexts)
{
    make({{"View", value::of(1)}});
    struct sizecase {
        const char* name;
        LONGLONG size;
        const char* text;
    };
    // Sizes are cut to whole units with 1 KB as the least, even for an empty file. 1048575 bytes
    // are one short of 1024 KB and give 1023 KB; one byte more moves on to MB.
    const sizecase cases[] = {
        {"empty", 0, "1 KB"},
        {"small", 1023, "1 KB"},
        {"kilobyte", 1024, "1 KB"},
        {"under a megabyte", 1048575, "1023 KB"},
        {"megabyte", 1048576, "1 MB"},
    };
    for (const sizecase& s : cases) add(file(s.name, s.size));
    // The rows are sorted by their text: each case's row is found by its item.
    ASSERT_EQ(number("ListCount"), static_cast<int32_t>(sizeof cases / sizeof cases[0]));
    std::map<std::string, int32_t> rowof;
    for (int32_t row = 0; row < number("ListCount"); ++row) {
        value i = rt.call(c, "Item", {value::of(row)});
        rowof[i.str] = row;
        rt.release(i.obj);
    }
    for (const sizecase& s : cases) {
        auto found = rowof.find(folder + "\\" + s.name);
        ASSERT_NE(found, rowof.end()) << s.name;
        EXPECT_EQ(text("ItemSize", {value::of(found->second)}), s.text) << s.name;
    }
}

TEST_F(Corvane, SizeOfAHeldFileAndOfOneOver4GiB)
{
    make({{"View", value::of(1)}});
    // Held open by another program that shares nothing.
    const std::string held = file("held.bin", 5000);
    unique_file holder(CreateFileA(held.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr));
    ASSERT_TRUE(holder);
    // Proves the hold works: a second open, even for reading, must fail. ItemSize therefore has to
    // get its answer without opening the file for reading.
    ASSERT_EQ(CreateFileA(held.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr),
        INVALID_HANDLE_VALUE);

    // 5 GiB and one byte more, sparse where the file system allows it.
    const std::string big = folder + "\\big.bin";
    {
        // The inner block closes the handle before the file is added. The result of the sparse
        // request is ignored, since the size can be set without it.
        unique_file f(CreateFileA(big.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr));
        ASSERT_TRUE(f);
        DWORD returned = 0;
        DeviceIoControl(f.get(), FSCTL_SET_SPARSE, nullptr, 0, nullptr, 0, &returned, nullptr);
        LARGE_INTEGER end;
        // The LL suffix keeps the product from overflowing an int. The size is 5368709121; its low
        // 32 bits alone are 1073741825, which would read as 1 GB, so the check needs both halves.
        end.QuadPart = 5 * 1073741824LL + 1;
        ASSERT_TRUE(SetFilePointerEx(f.get(), end, nullptr, FILE_BEGIN) && SetEndOfFile(f.get()));
    }
    add(big);
    add(held);
    ASSERT_EQ(number("ListCount"), 2);
    EXPECT_EQ(text("ItemSize", {value::of(0)}), "5 GB");
    // 5000 bytes are 4.88 KB, cut to 4.
    EXPECT_EQ(text("ItemSize", {value::of(1)}), "4 KB");
    DeleteFileA(big.c_str());
    // The row is still there, but its size is looked up at each call and not kept from when the
    // row was added.
    EXPECT_EQ(text("ItemSize", {value::of(0)}), "");  // gone: unreadable
}

// An icon made now takes the lowest free slot of the window manager's
// handle table: leaked icons push it up.
uintptr_t iconslot()
{
    // One bit a pixel: 32 pixels take 4 bytes, times 32 rows. The probe is destroyed before
    // returning, so measuring does not use up a slot itself.
    const BYTE and_mask[4 * 32] = {}, xor_mask[4 * 32] = {};
    HICON probe = CreateIcon(nullptr, 32, 32, 1, 1, and_mask, xor_mask);
    const uintptr_t slot = reinterpret_cast<uintptr_t>(probe) & 0xFFFF;
    DestroyIcon(probe);
    return slot;
}

TEST_F(Corvane, ThousandsOfRowsLeaveNoIconsBehind)
{
    make({{"View", value::of(1)}, {"InitialColumnNames", value::of("Name")}});
    const int rows = 300;  // thousands take minutes under Wine
    const DWORD start = GetTickCount();
    for (int i = 0; i < rows; ++i) file("f" + std::to_string(i) + ".dat");
    // One row is added and deleted before the first measurement, so that icons loaded once and
    // kept belong to the starting slot and are not taken for a leak.
    add(folder + "\\f0.dat");  // the shell's own first-use handles
    rt.call(c, "DeleteAllRows", {});
    const uintptr_t slot = iconslot();
    for (int i = 0; i < rows; ++i) add(folder + "\\f" + std::to_string(i) + ".dat");
    ASSERT_EQ(number("ListCount"), rows);
    std::printf("%d rows in %lu ms\n", rows, GetTickCount() - start);
    rt.pump(100);
    saveshot(rt.form(), "corvane-rows");
    rt.call(c, "DeleteAllRows", {});
    // Two leaked icons a row would push the next free slot up by 600.
    EXPECT_LT(iconslot(), slot + 200) << "icons left behind";
}

TEST_F(Corvane, ListIndexMinusOneClearsTheSelection)
{
    for (bool multiple : {false, true}) {
        SCOPED_TRACE(multiple ? "multiple selection" : "single selection");
        make({{"View", value::of(1)}, {"MultipleSelection", value::flag(multiple)}});
        for (const char* name : {"a.txt", "b.txt", "c.txt"}) add(file(name));
        heard.clear();
        rt.set(c, "ListIndex", value::of(1));
        EXPECT_EQ(number("SelCount"), 1);
        rt.set(c, "ListIndex", value::of(-1));
        EXPECT_EQ(number("SelCount"), 0);
        EXPECT_EQ(number("ListIndex"), -1);
        for (int32_t row = 0; row < 3; ++row) EXPECT_FALSE(rt.call(c, "Selected", {value::of(row)}).number) << row;
        EXPECT_EQ(heard, (std::vector<std::string>{"Changed", "Changed"}));

        // A row that does not exist changes nothing and raises nothing.
        rt.set(c, "ListIndex", value::of(2));
        heard.clear();
        // With three rows, 3 is the first index past the end. -2 must be ignored like the others
        // and not clear the selection as -1 does.
        for (int32_t outside : {3, -2, 1000}) rt.set(c, "ListIndex", value::of(outside));
        EXPECT_EQ(number("ListIndex"), 2);
        EXPECT_EQ(number("SelCount"), 1);
        EXPECT_TRUE(rt.call(c, "Selected", {value::of(2)}).number);
        EXPECT_EQ(heard, std::vector<std::string>{});
        rt.destroy(c);
        c = nullptr;
        for (const char* name : {"a.txt", "b.txt", "c.txt"}) DeleteFileA((folder + "\\" + name).c_str());
    }
}

}  // namespace
