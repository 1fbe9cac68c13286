// The drive and folder navigation control in a real host window: the levels
// of a local and of a network path, a level picked, drive labels, and the
// drawn rows.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "dialogdriver.h"
#include "extension.h"
#include "files.h"

using rbhost::value;

namespace {

std::vector<std::string> picked;

void __cdecl onaction(rbobject, rbfolderitem item)
{
    picked.push_back(item ? rbhost::runtime::current().textof(item) : "nil");
}

class Pellory : public ::testing::Test {
protected:
    rbhost::runtime& rt = extension("Pellory.dll");
    rbobject p = nullptr;

    void SetUp() override
    {
        picked.clear();
        p = rt.create("Pellory", 10, 260, 300, 21);
        ASSERT_NE(p, nullptr);
        rt.sethandler(p, "Action", &onaction);
    }
    void TearDown() override
    {
        rt.destroy(p);
        expectnofaults(rt);
    }
    HWND combo() const { return *static_cast<HWND*>(rt.instancedata(p)); }
    std::vector<std::string> rows() const { return comboitems(combo()); }
    LRESULT selected() const { return SendMessageA(combo(), CB_GETCURSEL, 0, 0); }
    // The user picks a row: the list tells the combo box of its new selection.
    void pick(int row)
    {
        SendMessageA(combo(), CB_SETCURSEL, static_cast<WPARAM>(row), 0);
        SendMessageA(combo(), WM_COMMAND, MAKEWPARAM(1000, LBN_SELCHANGE), 0);
    }
    std::string label(const std::string& path)
    {
        return rt.call(p, "DriveLabel", {path.empty() ? value::nil() : value::item(path)}).str;
    }
};

TEST_F(Pellory, LevelsOfAFolderAndAPickedMiddleLevel)
{
    const std::string folder = freshfolder("pellory") + "\\Windows\\System32";
    rt.call(p, "List", {value::item(folder)});
    std::vector<std::string> expected = {"My Computer"};
    std::string rest = folder;
    for (size_t start = 0; start < rest.size();) {
        size_t slash = rest.find('\\', start);
        if (slash == std::string::npos) slash = rest.size();
        if (slash > start) expected.push_back(rest.substr(start, slash - start));
        start = slash + 1;
    }
    EXPECT_EQ(rows(), expected);
    EXPECT_EQ(selected(), static_cast<LRESULT>(expected.size() - 1));
    value current;
    ASSERT_TRUE(rt.get(p, "CurrentDirectory", current));
    EXPECT_EQ(current.str, folder);
    rt.release(current.obj);
    rt.pump(100);
    saveshot(rt.form(), "pellory-folder");

    // A middle level: the chain ends there, Action gets it with a backslash.
    pick(2);
    expected.resize(3);
    EXPECT_EQ(rows(), expected);
    EXPECT_EQ(selected(), 2);
    ASSERT_EQ(picked.size(), 1u);
    EXPECT_EQ(picked[0], expected[1] + "\\" + expected[2] + "\\");
    SendMessageA(combo(), CB_SHOWDROPDOWN, TRUE, 0);
    rt.pump(100);
    saveshot(rt.form(), "pellory-middle-level-picked");
    SendMessageA(combo(), CB_SHOWDROPDOWN, FALSE, 0);

    pick(0);
    EXPECT_EQ(rows(), std::vector<std::string>{"My Computer"});
    EXPECT_EQ(picked.back(), "nil");
}

TEST_F(Pellory, NilAndCurrentDirectoryAlone)
{
    rt.call(p, "List", {value::nil()});
    EXPECT_EQ(rows(), std::vector<std::string>{"My Computer"});
    EXPECT_EQ(selected(), 0);
    rt.set(p, "CurrentDirectory", value::item("C:\\Windows"));
    EXPECT_EQ(rows(), std::vector<std::string>{"My Computer"});
    EXPECT_EQ(label(""), "");
}

TEST_F(Pellory, NetworkPathKeepsServerAndShareAsFirstLevel)
{
    rt.call(p, "List", {value::item("\\\\server\\share\\docs\\2024")});
    EXPECT_EQ(rows(), (std::vector<std::string>{"My Computer", "\\\\server\\share", "docs", "2024"}));
    pick(1);
    EXPECT_EQ(rows(), (std::vector<std::string>{"My Computer", "\\\\server\\share"}));
    ASSERT_EQ(picked.size(), 1u);
    EXPECT_EQ(picked[0], "\\\\server\\share\\");
}

TEST_F(Pellory, DriveLabels)
{
    // C: of a Wine prefix has no volume label; a drive letter with nothing
    // behind it answers its drive text, with no system box and the error
    // mode as it was.
    EXPECT_EQ(label("C:\\Windows"), "Local Disk (C:)");
    const UINT mode = SetErrorMode(0);
    SetErrorMode(mode);
    EXPECT_EQ(label("Q:\\nothing"), "Q:");
    EXPECT_EQ(SetErrorMode(mode), mode);
}

// The rows' level entries, the font and the icons go, whether the runtime
// closes the control before its host window or the window goes first.
TEST_F(Pellory, NothingIsLeftWhicheverGoesFirst)
{
    for (bool hostfirst : {true, false}) {
        SCOPED_TRACE(hostfirst ? "host window first" : "control closed first");
        const uint64_t mark = rt.mark();
        rbobject other = rt.create("Pellory", 10, 300, 300, 21);
        rt.call(other, "List", {value::item("C:\\Windows\\System32\\drivers\\etc")});
        ASSERT_EQ(SendMessageA(*static_cast<HWND*>(rt.instancedata(other)), CB_GETCOUNT, 0, 0), 6);
        rt.hostfirst = hostfirst;
        rt.destroy(other);
        rt.hostfirst = true;
        EXPECT_EQ(rt.heldsince(mark), "");
    }
}

TEST_F(Pellory, RowsAreDrawnIndentedWithTheirIcons)
{
    rt.call(p, "List", {value::item("C:\\Windows\\System32")});
    // Each row drawn into a white picture as the list draws it.
    const int width = 200, height = 16;
    std::vector<int> firstink;
    for (UINT row = 0; row < 4; ++row) {
        HDC dc = CreateCompatibleDC(nullptr);
        BITMAPINFO info = {};
        info.bmiHeader = {sizeof info.bmiHeader, width, -height, 1, 32, BI_RGB, 0, 0, 0, 0, 0};
        void* bits = nullptr;
        HBITMAP bitmap = CreateDIBSection(dc, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
        HGDIOBJ old = SelectObject(dc, bitmap);
        PatBlt(dc, 0, 0, width, height, WHITENESS);
        DRAWITEMSTRUCT draw = {};
        draw.CtlType = ODT_COMBOBOX;
        draw.itemID = row;
        draw.itemAction = ODA_DRAWENTIRE;
        draw.hwndItem = combo();
        draw.hDC = dc;
        draw.rcItem = {0, 0, width, height};
        draw.itemData = static_cast<ULONG_PTR>(SendMessageA(combo(), CB_GETITEMDATA, row, 0));
        SendMessageA(rt.hostwindow(p), WM_DRAWITEM, 0, reinterpret_cast<LPARAM>(&draw));
        GdiFlush();
        int ink = -1;
        for (int x = 0; x < width && ink < 0; ++x)
            for (int y = 0; y < height && ink < 0; ++y)
                if ((static_cast<const uint32_t*>(bits)[y * width + x] & 0xFFFFFF) != 0xFFFFFF) ink = x;
        firstink.push_back(ink);
        SelectObject(dc, old);
        DeleteObject(bitmap);
        DeleteDC(dc);
    }
    // Icons (or, without one, the text) start further right level by level.
    for (size_t i = 1; i < firstink.size(); ++i) EXPECT_GT(firstink[i], firstink[i - 1]) << i;
    EXPECT_GE(firstink[0], 0);
}

}  // namespace
