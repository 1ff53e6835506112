// The check-list combo box: the joined text, ticking with mouse and keys in
// the open list, and the notification its owner gets.
#include "core/CheckCombo.h"

#include <QAbstractItemView>
#include <QComboBox>
#include <QImage>
#include <QTest>
#include <QWidget>

#include <gtest/gtest.h>

namespace {

// Drives a CCheckCombo with messages and Qt events and checks its joined text, its ticks and what
// its owner is told. The fixture shows an owner window whose procedure counts CBN_SELCHANGE in
// g_selChanges, then puts a combo with three strings in it. Tests that click or type open the list
// with OpenList first and aim at a row with ItemCentre. The count is global because a window
// procedure is a plain function, so SetUp sets it to zero before each test.
int g_selChanges = 0;

// The notification code is in the high word of wParam. Counted or not, the message still goes on
// to DefWindowProc.
LRESULT OwnerProc(HWND wnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    if (msg == WM_COMMAND && HIWORD(wParam) == CBN_SELCHANGE) ++g_selChanges;
    return DefWindowProc(wnd, msg, wParam, lParam);
}

class CheckComboTest : public ::testing::Test {
protected:
    void SetUp() override {
        g_selChanges = 0;
        RegisterClass("CheckComboOwner", &OwnerProc);
        owner = CreateWindowEx(0, "CheckComboOwner", "", WS_VISIBLE, 0, 0, 200, 200, nullptr, 0);
        GetWindowWidget(owner)->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(GetWindowWidget(owner)));
        ASSERT_TRUE(combo.Create(WS_CHILD | WS_VISIBLE, RECT{0, 0, 180, 150}, owner, 100));
        for (const char* t : {"Red", "Green", "Blue"}) combo.AddString(t);
    }
    void TearDown() override {
        // The combo is a child of owner, so it is taken down first; the pump then handles what is
        // still queued before the next test starts.
        combo.DestroyWindow();
        DestroyWindow(owner);
        PumpMessages();
    }
    QAbstractItemView* OpenList() {
        auto* box = static_cast<QComboBox*>(GetWindowWidget(combo.GetHwnd()));
        box->showPopup();
        QAbstractItemView* list = box->view();
        // An ASSERT here would not compile, because it returns without a value and this function
        // has to return the list.
        EXPECT_TRUE(QTest::qWaitForWindowExposed(list->window()));
        return list;
    }
    QPoint ItemCentre(QAbstractItemView* list, int row) {
        // The point is in the coordinates of the list's viewport, so clicks have to be sent to the
        // viewport and not to the list.
        return list->visualRect(list->model()->index(row, 0)).center();
    }

    HWND owner = nullptr;
    CCheckCombo combo;
};

TEST_F(CheckComboTest, TheWindowTextJoinsTheTickedItems) {
    EXPECT_EQ(GetWindowText(combo.GetHwnd()), "");
    combo.SetCheck(0, TRUE);
    combo.SetCheck(2, TRUE);
    EXPECT_EQ(GetWindowText(combo.GetHwnd()), "Red; Blue");
    EXPECT_EQ(g_selChanges, 0) << "SetCheck tells nobody";
    combo.SetCheck(0, FALSE);
    EXPECT_EQ(GetWindowText(combo.GetHwnd()), "Blue");
    combo.SetCheck(0, TRUE);
    // The five units include the terminator, so "Red; Blue" is cut to "Red;" and the length
    // returned is 4.
    WCHAR shortBuffer[5];
    EXPECT_EQ(GetWindowText(combo.GetHwnd(), shortBuffer, 5), 4);
    EXPECT_EQ(QString::fromUtf16(shortBuffer), "Red;");
}

TEST_F(CheckComboTest, ClicksToggleAndKeepTheListOpen) {
    QAbstractItemView* list = OpenList();
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, ItemCentre(list, 1));
    EXPECT_TRUE(list->isVisible());
    EXPECT_TRUE(combo.GetCheck(1));
    EXPECT_EQ(g_selChanges, 1);
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, ItemCentre(list, 1));
    EXPECT_FALSE(combo.GetCheck(1));
    EXPECT_EQ(g_selChanges, 2);
    EXPECT_TRUE(list->isVisible());
    EXPECT_EQ(SendMessage(combo.GetHwnd(), CB_GETCURSEL), CB_ERR) << "no item is selected";
}

TEST_F(CheckComboTest, SpaceTogglesAndEnterTogglesAndCloses) {
    QAbstractItemView* list = OpenList();
    list->setCurrentIndex(list->model()->index(2, 0));
    QTest::keyClick(list, Qt::Key_Space);
    EXPECT_TRUE(combo.GetCheck(2));
    EXPECT_TRUE(list->isVisible());
    list->setCurrentIndex(list->model()->index(0, 0));
    QTest::keyClick(list, Qt::Key_Return);
    EXPECT_TRUE(combo.GetCheck(0));
    EXPECT_FALSE(list->isVisible());
    EXPECT_EQ(g_selChanges, 2);
    // Row 2 was ticked before row 0, yet Red comes first: the text follows the order of the items,
    // not of the ticking.
    EXPECT_EQ(GetWindowText(combo.GetHwnd()), "Red; Blue");
    EXPECT_EQ(SendMessage(combo.GetHwnd(), CB_GETCURSEL), CB_ERR);
}

TEST_F(CheckComboTest, ItemsDrawACheckBoxInFrontAndTheFieldDrawsTheJoinedText) {
    HFONT font = CreateFont(-10, 0, 0, 0, FW_NORMAL, 0, 0, 0, 0, 0, 0, 0, 0, kTestFixedFace);
    SendMessage(combo.GetHwnd(), WM_SETFONT, WPARAM(font), FALSE);
    // The image starts red, so a pixel that DrawItem leaves unpainted cannot pass for the white
    // window colour.
    auto draw = [&](UINT item, ULONG_PTR data) {
        QImage image(100, 14, QImage::Format_RGB32);
        image.fill(Qt::red);
        HDC dc = CreateImageDC(&image);
        SelectObject(dc, font);
        DRAWITEMSTRUCT dis{ODT_COMBOBOX, 100, item, ODA_DRAWENTIRE, 0,
                           combo.GetHwnd(), dc, RECT{0, 0, 100, 14}, data};
        combo.DrawItem(&dis);
        DeleteDC(dc);
        return image;
    };
    // Item 0 is drawn both ways without a call to SetCheck: the tick comes from the item data in
    // the request, 1 or 0.
    QImage ticked = draw(0, 1);
    QImage plain = draw(0, 0);
    // The box runs to tmHeight + 6 = 16; the text follows on the window colour.
    EXPECT_NE(ticked.copy(0, 0, 16, 14), plain.copy(0, 0, 16, 14));
    EXPECT_EQ(ticked.copy(16, 0, 84, 14), plain.copy(16, 0, 84, 14));
    EXPECT_EQ(plain.pixel(99, 0), qRgb(255, 255, 255));
    combo.SetCheck(1, TRUE);
    // Item -1 stands for the closed field, which draws the joined text, here "Green" from the tick
    // just set.
    QImage field = draw(UINT(-1), 0);
    EXPECT_EQ(field.pixel(1, 7), qRgb(255, 255, 255)) << "no check box in the field";
    bool ink = false;
    for (int x = 0; x < 40; ++x) ink |= qGray(field.pixel(x, 7)) < 128;
    EXPECT_TRUE(ink);
    MEASUREITEMSTRUCT mis{ODT_COMBOBOX, 100, 0, 0, 0, 0};
    combo.MeasureItem(&mis);
    EXPECT_EQ(mis.itemHeight, 12u);
    // WM_SETFONT hands over the handle and not a copy, so the control has to go before its font is
    // deleted.
    combo.DestroyWindow();
    DeleteObject(font);
}

}  // namespace
