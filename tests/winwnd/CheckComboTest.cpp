// The check-list combo box: the joined text, ticking with mouse and keys in
// the open list, and the notification its owner gets.
#include "platform/win/CheckCombo.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QPalette>
#include <QComboBox>
#include <QDir>
#include <QImage>
#include <QScreen>
#include <QTest>
#include <QWidget>

#include <gtest/gtest.h>

namespace {

// Drives a CCheckCombo inside an owner window whose procedure counts CBN_SELCHANGE in
// g_selChanges. The fixture creates both windows and fills the list with Red, Green and Blue as
// rows 0 to 2. The tests tick rows through SetCheck, clicks or keys, then compare GetCheck, the
// joined window text and the counter; the drawing tests look at pixels instead, from direct
// DrawItem calls or from the popup on the screen. The counter is global because a window procedure
// is a plain function, so SetUp has to zero it.
int g_selChanges = 0;

LRESULT OwnerProc(HWND wnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    // The high word of wParam carries the notification code; the low word is the control's id,
    // which is not looked at because the owner has a single child.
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
        // The combo goes before its owner. Two tests have already destroyed it by this point, so
        // DestroyWindow must bear a second call.
        combo.DestroyWindow();
        DestroyWindow(owner);
        PumpMessages();
    }
    // The view sits in a popup window of its own, so exposure is awaited on list->window() before
    // rows are clicked. The cast relies on the combo's widget being a QComboBox.
    QAbstractItemView* OpenList() {
        auto* box = static_cast<QComboBox*>(GetWindowWidget(combo.GetHwnd()));
        box->showPopup();
        QAbstractItemView* list = box->view();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(list->window()));
        return list;
    }
    // The result is in viewport coordinates, so the mouse events that use it go to
    // list->viewport(), not to the list.
    QPoint ItemCentre(QAbstractItemView* list, int row) {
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
    // Item 0 is ticked after item 2 here, yet the text below begins with Red: items are joined in
    // list order, not in the order of ticking.
    combo.SetCheck(0, TRUE);
    // Five units hold four characters and the terminator, so "Red; Blue" is cut to "Red;" and the
    // call returns 4.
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
    // The same row again: clearing a tick notifies just as setting one does, so the count goes on
    // to 2.
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, ItemCentre(list, 1));
    EXPECT_FALSE(combo.GetCheck(1));
    EXPECT_EQ(g_selChanges, 2);
    EXPECT_TRUE(list->isVisible());
    EXPECT_EQ(SendMessage(combo.GetHwnd(), CB_GETCURSEL), CB_ERR) << "no item is selected";
}

TEST_F(CheckComboTest, SpaceTogglesAndEnterTogglesAndCloses) {
    QAbstractItemView* list = OpenList();
    // Keys act on the view's current row, so it has to be set before each key is sent.
    list->setCurrentIndex(list->model()->index(2, 0));
    QTest::keyClick(list, Qt::Key_Space);
    EXPECT_TRUE(combo.GetCheck(2));
    EXPECT_TRUE(list->isVisible());
    list->setCurrentIndex(list->model()->index(0, 0));
    QTest::keyClick(list, Qt::Key_Return);
    EXPECT_TRUE(combo.GetCheck(0));
    EXPECT_FALSE(list->isVisible());
    EXPECT_EQ(g_selChanges, 2);
    EXPECT_EQ(GetWindowText(combo.GetHwnd()), "Red; Blue");
    EXPECT_EQ(SendMessage(combo.GetHwnd(), CB_GETCURSEL), CB_ERR);
}

TEST_F(CheckComboTest, ItemsDrawACheckBoxInFrontAndTheFieldDrawsTheJoinedText) {
    // The assertions depend on this size: the test face at -10 has tmHeight 10, which puts the
    // edge of the check box at 16 and the item height at 12.
    HFONT font = CreateFont(-10, 0, 0, 0, FW_NORMAL, 0, 0, 0, 0, 0, 0, 0, 0, kTestFixedFace);
    SendMessage(combo.GetHwnd(), WM_SETFONT, WPARAM(font), FALSE);
    // Calls DrawItem directly on a red image, so a pixel left unpainted cannot pass for the white
    // background. The data argument says whether the item is ticked, 1 or 0, without going through
    // SetCheck.
    auto draw = [&](UINT item, ULONG_PTR data) {
        QImage image(100, 14, QImage::Format_RGB32);
        image.fill(Qt::red);
        HDC dc = CreateImageDC(&image);
        SelectObject(dc, font);
        DRAWITEMSTRUCT dis{ODT_COMBOBOX,        100, item, ODA_DRAWENTIRE, 0, combo.GetHwnd(), dc,
                           RECT{0, 0, 100, 14}, data};
        combo.DrawItem(&dis);
        DeleteDC(dc);
        return image;
    };
    QImage ticked = draw(0, 1);
    QImage plain = draw(0, 0);
    // The box runs to tmHeight + 6 = 16; the text follows on the window colour.
    EXPECT_NE(ticked.copy(0, 0, 16, 14), plain.copy(0, 0, 16, 14));
    // Both pictures show item 0, so right of the box they must match exactly; a tick may not move
    // or recolour the text.
    EXPECT_EQ(ticked.copy(16, 0, 84, 14), plain.copy(16, 0, 84, 14));
    EXPECT_EQ(plain.pixel(99, 0), qRgb(255, 255, 255));
    combo.SetCheck(1, TRUE);
    // Item -1 asks for the closed field, which shows the joined text: "Green" after the call
    // above.
    QImage field = draw(UINT(-1), 0);
    EXPECT_EQ(field.pixel(1, 7), qRgb(255, 255, 255)) << "no check box in the field";
    bool ink = false;
    for (int x = 0; x < 40; ++x) ink |= qGray(field.pixel(x, 7)) < 128;
    EXPECT_TRUE(ink);
    MEASUREITEMSTRUCT mis{ODT_COMBOBOX, 100, 0, 0, 0, 0};
    combo.MeasureItem(&mis);
    EXPECT_EQ(mis.itemHeight, 12u);
    // The control was given this font with WM_SETFONT, so it is destroyed before the font is
    // deleted.
    combo.DestroyWindow();
    DeleteObject(font);
}

// The list as a user meets it: a click on the closed field opens it, the pointer moves over
// it, clicks tick, Escape closes it.
TEST_F(CheckComboTest, TheListAClickOpensShowsItsItemsAndTicksWhatEachClickLandsOn) {
    // In a font, as a point shows it: the first measure sets the field's height.
    HFONT font = CreateFont(-12, 0, 0, 0, FW_NORMAL, 0, 0, 0, 0, 0, 0, 0, 0, kTestFixedFace);
    SendMessage(combo.GetHwnd(), WM_SETFONT, WPARAM(font), FALSE);
    auto* box = static_cast<QComboBox*>(GetWindowWidget(combo.GetHwnd()));
    QAbstractItemView* list = box->view();
    QTest::mouseClick(box, Qt::LeftButton, {}, box->rect().center());
    ASSERT_TRUE(QTest::qWaitForWindowExposed(list->window()));
    QTest::qWait(20);
    // What the screen shows of the list (the window's backing store), not a fresh render.
    auto screenShot = [&] {
        QWidget* popup = list->window();
        return popup->screen()
            ->grabWindow(popup->winId())
            .toImage()
            .convertToFormat(QImage::Format_RGB32);
    };
    // visualRect answers in viewport coordinates while the grab covers the whole popup, so the
    // corner is mapped to the window before the row is cut out.
    auto rowImage = [&](int row) {
        QRect r = list->visualRect(list->model()->index(row, 0));
        r.moveTopLeft(list->viewport()->mapTo(list->window(), r.topLeft()));
        return screenShot().copy(r);
    };
    auto dark = [](const QImage& image) {
        int n = 0;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x) n += qGray(image.pixel(x, y)) < 100;
        return n;
    };
    QDir().mkpath(ORDL_TEST_OUTPUT_DIR);
    screenShot().save(ORDL_TEST_OUTPUT_DIR "/checkcombo-open.png");
    for (int row = 0; row < 3; ++row) {
        EXPECT_GT(list->visualRect(list->model()->index(row, 0)).height(), 4) << row;
        EXPECT_GT(dark(rowImage(row)), 10) << "row " << row << " shows its box and text";
    }
    EXPECT_EQ(g_selChanges, 0) << "opening ticks nothing";
    for (int row = 0; row < 3; ++row) EXPECT_FALSE(combo.GetCheck(row));

    // The row under the pointer is highlighted in the application's selection colour, the
    // one its other lists show, not in the classic system scheme's.
    const QColor highlightColour =
        QApplication::palette().color(QPalette::Active, QPalette::Highlight);
    const COLORREF classic = GetSysColor(COLOR_HIGHLIGHT);
    // If the two colours were equal, the hover check could not tell which one was used, so the
    // test stops here.
    ASSERT_NE(highlightColour, QColor(GetRValue(classic), GetGValue(classic), GetBValue(classic)));
    auto highlighted = [&](int row) {
        const QImage image = rowImage(row);
        // A point 3 pixels in from the right edge is clear of the check box and the short texts,
        // so it shows the row's background.
        return image.pixelColor(image.width() - 3, image.height() / 2) == highlightColour;
    };
    QTest::mouseMove(list->viewport(), ItemCentre(list, 2));
    // The wait lets the repaint reach the screen before the grab reads it.
    QTest::qWait(20);
    screenShot().save(ORDL_TEST_OUTPUT_DIR "/checkcombo-hover.png");
    EXPECT_TRUE(highlighted(2));
    EXPECT_FALSE(highlighted(0));

    // Each click ticks the row it lands on, and only that one; the list stays open.
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, ItemCentre(list, 0));
    EXPECT_TRUE(list->isVisible());
    EXPECT_EQ(g_selChanges, 1);
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, ItemCentre(list, 2));
    EXPECT_EQ(g_selChanges, 2);
    QTest::qWait(20);
    EXPECT_TRUE(combo.GetCheck(0));
    EXPECT_FALSE(combo.GetCheck(1));
    EXPECT_TRUE(combo.GetCheck(2));
    screenShot().save(ORDL_TEST_OUTPUT_DIR "/checkcombo-ticked.png");
    // Neither compared row is row 2, the one clicked last, so the highlight does not disturb the
    // count of dark pixels.
    const QImage plain = rowImage(1);
    const QImage ticked = rowImage(0);
    const int square = plain.height();  // the check box at the left
    EXPECT_GT(dark(ticked.copy(0, 0, square, square)), dark(plain.copy(0, 0, square, square)))
        << "a ticked box shows its tick";

    // Escape only closes the list: the ticks made so far stay, as the text below shows.
    QTest::keyClick(list, Qt::Key_Escape);
    QTest::qWait(20);
    EXPECT_FALSE(list->isVisible());
    EXPECT_EQ(GetWindowText(combo.GetHwnd()), "Red; Blue");
    combo.DestroyWindow();
    DeleteObject(font);
}

}  // namespace
