// Text layout and metrics: DrawText's breaks, prefixes, tabs, ellipsis and alignment with the
// fixed-metrics face (exact numbers), and the mapping of Windows faces onto DejaVu.
#include "tests/win/TestGdi.h"

#include <QDir>
#include <QFont>
#include <QFontInfo>
#include <QString>

#include <gtest/gtest.h>

#include <initializer_list>

namespace {

TEST(TestFixedFont, MetricsAreExact) {
    struct Case {
        int lfHeight, lfWidth;
        LONG height, ascent, descent, ave;
    } cases[] = {
        {-12, 0, 12, 9, 3, 6}, {12, 0, 12, 9, 3, 6},  // the cell and the character are the same: no leading
        {0, 0, 16, 12, 4, 8},  {-10, 7, 10, 8, 2, 7}, {-1, 0, 1, 1, 0, 1},
    };
    HDC dc = GetDC(nullptr);
    for (const Case& c : cases) {
        LOGFONT lf{};
        lf.lfHeight = c.lfHeight;
        lf.lfWidth = c.lfWidth;
        std::memcpy(lf.lfFaceName, kTestFixedFace, sizeof(char16_t) * 16);
        HFONT f = CreateFontIndirect(&lf);
        HGDIOBJ old = SelectObject(dc, f);
        TEXTMETRIC tm{};
        ASSERT_TRUE(GetTextMetrics(dc, &tm));
        EXPECT_EQ(tm.tmHeight, c.height) << c.lfHeight;
        EXPECT_EQ(tm.tmAscent, c.ascent) << c.lfHeight;
        EXPECT_EQ(tm.tmDescent, c.descent) << c.lfHeight;
        EXPECT_EQ(tm.tmAveCharWidth, c.ave) << c.lfHeight;
        EXPECT_EQ(tm.tmInternalLeading, 0);
        EXPECT_EQ(tm.tmExternalLeading, 0);
        SIZE sz{};
        ASSERT_TRUE(GetTextExtentPoint32(dc, u"Xy z", 4, &sz));
        EXPECT_EQ(sz.cx, 4 * c.ave);
        EXPECT_EQ(sz.cy, c.height);
        SelectObject(dc, old);
        DeleteObject(f);
    }
    ReleaseDC(nullptr, dc);
}

struct Layout {
    const char16_t* text;
    int width;
    UINT flags;
    LONG right, bottom, result;
};

// Font -12 of the test face: every character 6 pixels wide, lines 12 high.
const Layout kLayouts[] = {
    {u"hello world", 60, DT_WORDBREAK, 30, 24, 24},
    {u"hello world", 66, DT_WORDBREAK, 66, 12, 12},  // exactly fits
    {u"hello world", 60, DT_SINGLELINE, 66, 12, 12},
    {u"hello world", 60, 0, 66, 12, 12},  // no word break: one line
    {u"a b c d e f g h i j k l", 60, DT_WORDBREAK, 54, 36, 36},
    {u"hello   world", 60, DT_WORDBREAK, 30, 24, 24},    // blanks at a break are dropped
    {u"  hi there", 30, DT_WORDBREAK, 30, 24, 24},       // leading blanks stay
    {u"abcdefghijklmno", 60, DT_WORDBREAK, 90, 12, 12},  // a long word widens the rectangle
    {u"ab abcdefghijklmno cd", 60, DT_WORDBREAK, 90, 36, 36},
    {u"one\r\ntwo\nthree", 100, 0, 30, 36, 36},
    {u"one\r\rtwo", 100, 0, 18, 36, 36},            // an empty line between
    {u"one\r\n", 100, 0, 18, 12, 12},               // a final break starts no line
    {u"one\ntwo", 100, DT_SINGLELINE, 42, 12, 12},  // single line: breaks are characters
    {u"", 100, DT_WORDBREAK, 0, 0, 0},
    {u"&File", 100, 0, 24, 12, 12},
    {u"&File", 100, DT_NOPREFIX, 30, 12, 12},
    {u"a&&b", 100, 0, 18, 12, 12},
    {u"ab&", 100, 0, 12, 12, 12},
    {u"x\ty", 100, DT_EXPANDTABS, 54, 12, 12},  // tab stops every 8 average widths
    {u"x\ty", 100, 0, 18, 12, 12},
    {u"abcdefghijklmno", 60, DT_SINGLELINE | DT_END_ELLIPSIS, 60, 12, 12},
    {u"abcdefghij", 60, DT_SINGLELINE | DT_END_ELLIPSIS, 60, 12, 12},  // fits: unchanged
    {u"hello world", 60, DT_WORDBREAK | DT_CENTER, 30, 24, 24},
};

TEST(DrawTextLayout, CalcRectTable) {
    HDC dc = GetDC(nullptr);
    HFONT f = FixedFont(-12);
    HGDIOBJ old = SelectObject(dc, f);
    for (const Layout& c : kLayouts) {
        RECT r{10, 20, 10 + c.width, 500};
        int h = DrawText(dc, c.text, -1, &r, c.flags | DT_CALCRECT);
        QString name = QString::fromUtf16(c.text);
        EXPECT_EQ(h, c.result) << name.toStdString();
        EXPECT_EQ(r.left, 10);
        EXPECT_EQ(r.top, 20);
        EXPECT_EQ(r.right, 10 + c.right) << name.toStdString();
        EXPECT_EQ(r.bottom, 20 + c.bottom) << name.toStdString();
        // Drawing answers the same height as measuring.
        RECT d{10, 20, 10 + c.width, 500};
        EXPECT_EQ(DrawText(dc, c.text, -1, &d, c.flags), c.result) << name.toStdString();
    }
    SelectObject(dc, old);
    DeleteObject(f);
    ReleaseDC(nullptr, dc);
}

TEST(DrawTextLayout, VerticalPlacementChangesTheResult) {
    HDC dc = GetDC(nullptr);
    HFONT f = FixedFont(-12);
    HGDIOBJ old = SelectObject(dc, f);
    struct Case {
        UINT flags;
        int result;
    } cases[] = {
        {DT_SINGLELINE, 12},
        {DT_SINGLELINE | DT_VCENTER, 26},  // top 14 + 12
        {DT_SINGLELINE | DT_BOTTOM, 40},
        {DT_VCENTER, 12},  // only for single lines
    };
    for (const Case& c : cases) {
        RECT r{0, 100, 80, 140};
        EXPECT_EQ(DrawText(dc, u"ab", 2, &r, c.flags), c.result) << c.flags;
    }
    SelectObject(dc, old);
    DeleteObject(f);
    ReleaseDC(nullptr, dc);
}

TEST(DrawTextLayout, NullDcMeasuresWithTheSelectedFont) {
    HFONT f = FixedFont(-10);
    HGDIOBJ old = SelectObject(nullptr, f);
    ASSERT_NE(old, nullptr);
    SIZE sz{};
    ASSERT_TRUE(GetTextExtentPoint32(nullptr, QStringLiteral("abc"), &sz));
    EXPECT_EQ(sz.cx, 15);
    EXPECT_EQ(sz.cy, 10);
    RECT r{0, 0, 20, 0};
    EXPECT_EQ(DrawText(nullptr, QStringLiteral("aa bb cc"), &r, DT_WORDBREAK | DT_CALCRECT), 30);
    EXPECT_FALSE(Rectangle(nullptr, 0, 0, 10, 10));  // nothing to draw on
    EXPECT_EQ(SelectObject(nullptr, old), f);
    DeleteObject(f);
}

// A white canvas with font -12 of the test face selected. The DC goes before
// the font: a font still selected into a DC cannot be deleted.
struct FixedCanvas : Canvas {
    HFONT font = FixedFont(-12);
    FixedCanvas(int w, int h) : Canvas(w, h) { SelectObject(dc, font); }
    ~FixedCanvas() {
        DeleteDC(dc);
        dc = nullptr;
        DeleteObject(font);
    }
};

struct Pixel {
    int x, y;
    COLORREF colour;
};

void ExpectPixels(const Canvas& c, std::initializer_list<Pixel> pixels) {
    for (const Pixel& p : pixels) EXPECT_EQ(c(p.x, p.y), p.colour) << "at " << p.x << "," << p.y;
}

TEST(DrawTextPixels, CentredSingleLineBoxes) {
    FixedCanvas c(100, 40);
    SetBkMode(c.dc, TRANSPARENT);
    SetTextColor(c.dc, kBlack);
    RECT r{0, 0, 100, 40};
    EXPECT_EQ(DrawText(c.dc, u"ab", 2, &r, DT_CENTER | DT_VCENTER | DT_SINGLELINE), 26);
    // "ab" is 12 wide: x = (100 - 12) / 2 = 44, y = (40 - 12) / 2 = 14; boxes 5 x 9.
    ExpectPixels(c, {
                        {44, 14, kBlack},
                        {48, 22, kBlack},
                        {49, 14, kWhite},  // the gap between the cells
                        {50, 14, kBlack},
                        {43, 14, kWhite},
                        {44, 13, kWhite},
                        {44, 23, kWhite},  // the descent stays empty
                        {55, 14, kWhite},
                    });
}

TEST(DrawTextPixels, RightAlignedWrappedLines) {
    FixedCanvas c(60, 40);
    SetBkMode(c.dc, TRANSPARENT);
    RECT r{0, 0, 60, 40};
    EXPECT_EQ(DrawText(c.dc, u"abc de", -1, &r, DT_WORDBREAK | DT_RIGHT), 12);
    r = RECT{0, 0, 24, 40};
    Canvas d(60, 40);
    SelectObject(d.dc, c.font);  // d goes first, so the shared font outlives it
    SetBkMode(d.dc, TRANSPARENT);
    EXPECT_EQ(DrawText(d.dc, u"abc de", -1, &r, DT_WORDBREAK | DT_RIGHT), 24);
    ExpectPixels(d, {
                        {6, 0, kBlack},  // "abc" ends at 24: starts at 6
                        {5, 0, kWhite},
                        {12, 12, kBlack},  // "de" starts at 12 on the second line
                        {11, 12, kWhite},
                    });
}

TEST(DrawTextPixels, PrefixUnderlineOpaqueGroundAndClip) {
    FixedCanvas c(60, 30);
    SetBkMode(c.dc, OPAQUE);
    SetBkColor(c.dc, kRed);
    RECT r{0, 0, 60, 12};
    DrawText(c.dc, u"&a b", -1, &r, DT_SINGLELINE);
    ExpectPixels(c, {
                        {0, 10, kBlack},  // the underline of 'a', below the baseline
                        {5, 10, kBlack},
                        {6, 10, kRed},  // the blank's cell: ground only
                        {8, 2, kRed},
                        {17, 11, kRed},
                        {18, 0, kWhite},  // the ground covers the text only
                    });
    // Without DT_NOCLIP a word wider than the rectangle is cut at its edge.
    SetBkMode(c.dc, TRANSPARENT);
    RECT narrow{0, 15, 10, 30};
    DrawText(c.dc, u"abcd", -1, &narrow, DT_SINGLELINE);
    ExpectPixels(c, {{9, 15, kBlack}, {12, 15, kWhite}});
    RECT noclip{0, 15, 10, 30};
    DrawText(c.dc, u"abcd", -1, &noclip, DT_SINGLELINE | DT_NOCLIP);
    ExpectPixels(c, {{12, 15, kBlack}});
}

TEST(TextOutput, AlignmentAndOpaqueRectangle) {
    FixedCanvas c(80, 30);
    SetBkMode(c.dc, TRANSPARENT);
    SetTextAlign(c.dc, TA_RIGHT | TA_BASELINE);
    EXPECT_TRUE(TextOut(c.dc, 40, 20, u"ab", 2));
    ExpectPixels(c, {
                        {28, 11, kBlack},  // right edge at 40, baseline at 20: top at 11
                        {27, 11, kWhite},
                        {28, 10, kWhite},
                    });
    SetTextAlign(c.dc, TA_LEFT | TA_TOP);
    SetBkColor(c.dc, kBlue);
    RECT cell{50, 0, 80, 30};
    EXPECT_TRUE(ExtTextOut(c.dc, 52, 2, ETO_OPAQUE | ETO_CLIPPED, &cell, u"abcdefgh", 8, nullptr));
    ExpectPixels(c, {
                        {79, 29, kBlue},  // the cell is filled
                        {52, 2, kBlack},
                        {49, 2, kWhite},  // clipped to the cell, filled only inside it
                        {78, 2, kBlack},  // the fifth glyph is cut at the cell's edge
                    });
    EXPECT_FALSE(ExtTextOut(c.dc, 0, 0, 0, nullptr, u"a", 1, reinterpret_cast<const INT*>(&cell)));
}

TEST(RealFonts, WindowsFacesMapToDejaVu) {
    struct Case {
        const char16_t* face;
        const char* family;
    } cases[] = {
        {u"Tahoma", "DejaVu Sans"},           {u"MS Sans Serif", "DejaVu Sans"},
        {u"Courier New", "DejaVu Sans Mono"}, {u"Fixedsys", "DejaVu Sans Mono"},
        {u"Times New Roman", "DejaVu Serif"}, {u"No Such Face 123", "DejaVu Sans"},
    };
    for (const Case& c : cases) {
        HFONT f = MakeFont(-11, c.face);
        QFont q = FontToQFont(f);
        EXPECT_EQ(QFontInfo(q).family().toStdString(), c.family);
        EXPECT_EQ(q.pixelSize(), 11);
        DeleteObject(f);
    }
}

TEST(RealFonts, HeightsFollowTheSignOfLfHeight) {
    HDC dc = GetDC(nullptr);
    HFONT chars = MakeFont(-11, u"Tahoma");
    HFONT cell = MakeFont(16, u"Tahoma");
    HFONT bold = MakeFont(-11, u"Tahoma", FW_BOLD);
    TEXTMETRIC tm{};
    SelectObject(dc, chars);
    ASSERT_TRUE(GetTextMetrics(dc, &tm));
    EXPECT_EQ(tm.tmHeight - tm.tmInternalLeading, 11);  // negative: the character height
    EXPECT_EQ(tm.tmHeight, tm.tmAscent + tm.tmDescent);
    EXPECT_GT(tm.tmAveCharWidth, 0);
    const LONG lineHeight = tm.tmHeight;
    SIZE normal{}, heavy{};
    GetTextExtentPoint32(dc, QStringLiteral("Hello World"), &normal);
    RECT r{0, 0, normal.cx - 1, 0};
    EXPECT_EQ(DrawText(dc, u"Hello World", -1, &r, DT_WORDBREAK | DT_CALCRECT), 2 * lineHeight);
    SelectObject(dc, bold);
    GetTextExtentPoint32(dc, QStringLiteral("Hello World"), &heavy);
    EXPECT_GT(heavy.cx, normal.cx);
    SelectObject(dc, cell);
    ASSERT_TRUE(GetTextMetrics(dc, &tm));
    EXPECT_LE(tm.tmHeight, 16);  // positive: the cell height
    EXPECT_GE(tm.tmHeight, 15);
    ReleaseDC(nullptr, dc);
    DeleteObject(chars);
    DeleteObject(cell);
    DeleteObject(bold);
}

// Heights arrive from project files: the extremes must make a usable font,
// not an overflow or a font engine asked for billions of pixels.
TEST(RealFonts, ExtremeHeightsAreCapped) {
    HDC dc = GetDC(nullptr);
    for (LONG h : {LONG(INT32_MIN), LONG(-100000), LONG(100000), LONG(INT32_MAX)}) {
        for (const char16_t* face : {u"Tahoma", u"ORDL Test Fixed"}) {
            HFONT f = MakeFont(h, face);
            ASSERT_NE(f, nullptr) << h;
            SelectObject(dc, f);
            TEXTMETRIC tm{};
            ASSERT_TRUE(GetTextMetrics(dc, &tm)) << h;
            EXPECT_GT(tm.tmHeight, 0) << h;
            EXPECT_LE(tm.tmHeight, 4096 * 2) << h;
            SelectObject(dc, GetStockObject(SYSTEM_FONT));
            DeleteObject(f);
        }
    }
    ReleaseDC(nullptr, dc);
}

TEST(RealFonts, TextIsDrawnInsideItsRectangle) {
    Canvas c(120, 60);
    HFONT f = MakeFont(-13, u"Tahoma");
    SelectObject(c.dc, f);
    SetBkMode(c.dc, TRANSPARENT);
    RECT r{10, 10, 70, 60};
    int h = DrawText(c.dc, u"Hello wide World", -1, &r, DT_WORDBREAK | DT_NOPREFIX);
    TEXTMETRIC tm{};
    GetTextMetrics(c.dc, &tm);
    EXPECT_EQ(h % tm.tmHeight, 0);
    EXPECT_GE(h, 2 * tm.tmHeight);
    int inside = 0, outside = 0;
    for (int y = 0; y < 60; ++y)
        for (int x = 0; x < 120; ++x) {
            bool dark = qGray(c.image.pixel(x, y)) < 128;
            bool in = x >= 10 && x < 70 && y >= 10 && y < 10 + h;
            (in ? inside : outside) += dark;
        }
    EXPECT_GT(inside, 20);
    EXPECT_EQ(outside, 0);
    QDir().mkpath(QStringLiteral(ORDL_TEST_OUTPUT_DIR));
    c.image.scaled(480, 240).save(QStringLiteral(ORDL_TEST_OUTPUT_DIR "/win_text.png"));
    SelectObject(c.dc, GetStockObject(DEFAULT_GUI_FONT));
    DeleteObject(f);
}

TEST(DcState, SaveRestoreAndDeletingSelectedObjects) {
    Canvas c(10, 10);
    HFONT a = FixedFont(-8), b = FixedFont(-20);
    SelectObject(c.dc, a);
    SetTextColor(c.dc, kRed);
    int saved = SaveDC(c.dc);
    EXPECT_EQ(saved, 1);
    SelectObject(c.dc, b);
    SetTextColor(c.dc, kBlue);
    SetBkMode(c.dc, TRANSPARENT);
    // Deleting the selected font leaves it usable until it is deselected.
    EXPECT_TRUE(DeleteObject(b));
    TEXTMETRIC tm{};
    GetTextMetrics(c.dc, &tm);
    EXPECT_EQ(tm.tmHeight, 20);
    EXPECT_TRUE(RestoreDC(c.dc, -1));
    GetTextMetrics(c.dc, &tm);
    EXPECT_EQ(tm.tmHeight, 8);
    EXPECT_EQ(GetTextColor(c.dc), kRed);
    EXPECT_EQ(GetBkMode(c.dc), OPAQUE);
    EXPECT_FALSE(RestoreDC(c.dc, -1));  // nothing saved any more
    EXPECT_FALSE(DeleteObject(b));      // a stale handle is refused
    EXPECT_EQ(SelectObject(c.dc, b), nullptr);
    EXPECT_TRUE(DeleteObject(GetStockObject(WHITE_BRUSH)));  // stock: left alone
    EXPECT_NE(GetStockObject(WHITE_BRUSH), nullptr);
    DeleteDC(c.dc);
    c.dc = nullptr;
    DeleteObject(a);
}

}  // namespace
