// A small scene painted into an image and checked on pixels: fills, system colours, pens and
// brushes, lines without their end point, shapes, frame controls, focus rectangles, origins
// and clipping. The picture is kept as win_scene.png in the build's test-output folder.
#include "tests/win/TestGdi.h"

#include <QDir>

#include <gtest/gtest.h>

namespace {

int CountColour(const QImage& img, const QRect& r, COLORREF c) {
    int n = 0;
    for (int y = r.top(); y <= r.bottom(); ++y)
        for (int x = r.left(); x <= r.right(); ++x) n += At(img, x, y) == c;
    return n;
}

TEST(Scene, PaintedOnPixels) {
    Canvas c(160, 90);
    HDC dc = c.dc;
    RECT band{0, 0, 160, 20};
    FillRect(dc, &band, reinterpret_cast<HBRUSH>(static_cast<intptr_t>(COLOR_BTNFACE + 1)));
    EXPECT_EQ(c(0, 0), RGB(212, 208, 200));
    EXPECT_EQ(c(159, 19), RGB(212, 208, 200));
    EXPECT_EQ(c(0, 20), kWhite);

    HBRUSH red = CreateSolidBrush(kRed), blue = CreateSolidBrush(kBlue);
    HGDIOBJ oldBrush = SelectObject(dc, red);
    HGDIOBJ oldPen = SelectObject(dc, GetStockObject(BLACK_PEN));
    Rectangle(dc, 10, 30, 30, 50);
    EXPECT_EQ(c(10, 30), kBlack);
    EXPECT_EQ(c(29, 49), kBlack);  // right and bottom are excluded
    EXPECT_EQ(c(30, 49), kWhite);
    EXPECT_EQ(c(29, 50), kWhite);
    EXPECT_EQ(c(20, 40), kRed);
    EXPECT_EQ(c(11, 31), kRed);

    MoveToEx(dc, 40, 30, nullptr);
    LineTo(dc, 60, 30);
    EXPECT_EQ(c(40, 30), kBlack);
    EXPECT_EQ(c(59, 30), kBlack);
    EXPECT_EQ(c(60, 30), kWhite);  // the end point is not drawn
    MoveToEx(dc, 40, 35, nullptr);
    LineTo(dc, 50, 45);
    EXPECT_EQ(c(40, 35), kBlack);
    EXPECT_EQ(c(45, 40), kBlack);
    EXPECT_EQ(c(49, 44), kBlack);
    EXPECT_EQ(c(50, 45), kWhite);

    SelectObject(dc, blue);
    HPEN none = static_cast<HPEN>(GetStockObject(NULL_PEN));
    SelectObject(dc, none);
    Ellipse(dc, 70, 30, 90, 50);
    EXPECT_EQ(c(80, 40), kBlue);
    EXPECT_EQ(c(70, 30), kWhite);
    EXPECT_EQ(c(89, 49), kWhite);
    SelectObject(dc, GetStockObject(BLACK_PEN));
    SelectObject(dc, GetStockObject(NULL_BRUSH));
    RoundRect(dc, 95, 25, 125, 55, 20, 20);
    EXPECT_EQ(c(110, 25), kBlack);  // the straight part of the top edge
    EXPECT_EQ(c(95, 25), kWhite);   // the rounded corner leaves the ground
    EXPECT_EQ(c(110, 40), kWhite);  // hollow brush

    RECT unchecked{130, 25, 143, 38}, checked{130, 40, 143, 53};
    DrawFrameControl(dc, &unchecked, DFC_BUTTON, DFCS_BUTTONCHECK);
    DrawFrameControl(dc, &checked, DFC_BUTTON, DFCS_BUTTONCHECK | DFCS_CHECKED);
    QRect innerUnchecked(132, 27, 9, 9), innerChecked(132, 42, 9, 9);
    EXPECT_EQ(CountColour(c.image, innerUnchecked, kWhite), 81);
    EXPECT_GT(CountColour(c.image, innerChecked, kBlack), 10);  // the tick
    EXPECT_EQ(c(130, 25), GetSysColor(COLOR_BTNSHADOW));        // sunken edge
    RECT arrow{145, 25, 160, 40};
    DrawFrameControl(dc, &arrow, DFC_SCROLL, DFCS_SCROLLUP | DFCS_FLAT);
    EXPECT_EQ(c(146, 26), GetSysColor(COLOR_BTNFACE));
    EXPECT_GT(CountColour(c.image, QRect(145, 25, 15, 15), kBlack), 2);

    // A focus rectangle drawn twice leaves nothing behind.
    QImage before = c.image.copy();
    RECT focus{5, 55, 60, 70};
    DrawFocusRect(dc, &focus);
    EXPECT_NE(c.image, before);
    EXPECT_EQ(c(5, 55), kBlack);
    EXPECT_EQ(c(6, 55), kWhite);
    DrawFocusRect(dc, &focus);
    EXPECT_EQ(c.image, before);

    // Text in the fixed face, then an origin and a clip.
    HFONT f = FixedFont(-8);
    HGDIOBJ oldFont = SelectObject(dc, f);
    SetBkMode(dc, TRANSPARENT);
    SetTextColor(dc, kBlue);
    RECT text{0, 72, 160, 90};
    DrawText(dc, u"Orrindale", -1, &text, DT_CENTER | DT_VCENTER | DT_SINGLELINE);
    // 9 characters of 4 pixels: x from 62, y from 77 (boxes 3 x 6).
    EXPECT_EQ(c(62, 77), kBlue);
    EXPECT_EQ(c(61, 77), kWhite);
    EXPECT_EQ(c(97, 77), kWhite);
    EXPECT_EQ(c(96, 82), kBlue);

    SetViewportOrgEx(dc, 100, 60, nullptr);
    IntersectClipRect(dc, 0, 0, 10, 10);  // logical: device 100..109, 60..69
    ExcludeClipRect(dc, 0, 0, 3, 3);
    RECT all{-50, -50, 50, 50};
    FillRect(dc, &all, red);
    SetViewportOrgEx(dc, 0, 0, nullptr);
    SelectClipRgn(dc, nullptr);
    EXPECT_EQ(c(105, 65), kRed);
    EXPECT_EQ(c(100, 60), kWhite);  // excluded
    EXPECT_EQ(c(110, 65), kWhite);  // outside the clip
    EXPECT_EQ(c(99, 65), kWhite);
    RECT vis{100, 60, 102, 62}, far{200, 0, 210, 10};
    EXPECT_TRUE(RectVisible(dc, &vis));
    EXPECT_FALSE(RectVisible(dc, &far));

    SelectObject(dc, oldFont);
    SelectObject(dc, oldBrush);
    SelectObject(dc, oldPen);
    DeleteObject(f);
    DeleteObject(red);
    DeleteObject(blue);

    QDir().mkpath(QStringLiteral(ORDL_TEST_OUTPUT_DIR));
    EXPECT_TRUE(c.image.scaled(640, 360).save(QStringLiteral(ORDL_TEST_OUTPUT_DIR) +
                                              QStringLiteral("/win_scene.png")));
}

TEST(Scene, SystemColoursCanBeReplaced) {
    EXPECT_EQ(GetSysColor(COLOR_WINDOW), RGB(255, 255, 255));
    EXPECT_EQ(GetSysColor(COLOR_HIGHLIGHT), RGB(10, 36, 106));
    EXPECT_EQ(GetSysColor(99), 0u);
    SetSysColorForTest(COLOR_WINDOW, RGB(1, 2, 3));
    Canvas c(2, 2);
    RECT r{0, 0, 2, 2};
    FillRect(c.dc, &r, GetSysColorBrush(COLOR_WINDOW));  // the brush follows the colour
    EXPECT_EQ(c(1, 1), RGB(1, 2, 3));
    ResetSysColorsForTest();
    EXPECT_EQ(GetSysColor(COLOR_WINDOW), RGB(255, 255, 255));
    EXPECT_EQ(ColorRefToQColor(RGB(10, 20, 30)), QColor(10, 20, 30));
    EXPECT_EQ(QColorToColorRef(QColor(10, 20, 30)), 0x001E140Au);
}

}  // namespace
