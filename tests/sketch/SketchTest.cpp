// The Sketch point and its control: both value forms, palette hit-testing,
// tap-and-hold erasing on a driven timer, background scaling, the BMP files
// (read back by an outside reader) and the output file-name rule.
#include "core/BasePoint.h"
#include "core/ExportGlobals.h"
#include "core/FileBlob.h"
#include "core/Page.h"
#include "core/QuartoProject.h"
#include "core/Session.h"
#include "core/points/SketchCtrl.h"
#include "core/points/SketchPoint.h"
#include "platform/mfc/Services.h"
#include "platform/win/Window.h"
#include "tests/support/ProjectPtr.h"
#include "tests/support/TestPages.h"
#include "tests/support/TestValues.h"

#include <QBuffer>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QProcess>
#include <QTemporaryDir>
#include <QWidget>

#include <gtest/gtest.h>

#include <cstring>

namespace {

// Owns a VARIANT for one scope: the destructor frees the BSTR or array in it, also when a failed
// ASSERT leaves the test early. Hand out v.v or &v.v and don't copy a Var, since both copies would
// clear the same contents.
struct Var {
    Var() { VariantInit(&v); }
    ~Var() { VariantClear(&v); }
    VARIANT v;
};

// Gives a VARIANT with a new BSTR that the caller owns, so each result goes into a Var or into a
// point's m_value.
VARIANT Text(const char* s) {
    VARIANT v;
    VariantInit(&v);
    v.vt = VT_BSTR;
    v.bstrVal = QStringToBstr(QString::fromLatin1(s));
    return v;
}

// Copies the bytes out, so the result outlives the VARIANT. A value of another type gives an empty
// vector, which then fails the comparison instead of reading a wrong union member.
std::vector<BYTE> ArrayOf(const VARIANT& v) {
    if (v.vt != (VT_ARRAY | VT_UI1)) return {};
    const BYTE* p = static_cast<const BYTE*>(v.parray->pvData);
    return std::vector<BYTE>(p, p + v.parray->rgsabound[0].cElements);
}

// Reads four bytes, lowest first, from the top byte down: 2C 01 00 00 gives 0, 0, 1 and then 1 <<
// 8 | 0x2C = 300. The cast to uint8_t keeps a byte of 0x80 or more from being sign-extended over
// the higher bits. The caller makes sure that at + 3 is inside the array.
uint32_t U32(const QByteArray& b, int at) {
    uint32_t v = 0;
    for (int i = 3; i >= 0; --i) v = v << 8 | uint8_t(b[at + i]);
    return v;
}

class SketchTest : public ::testing::Test {
protected:
    void SetUp() override {
        page = p->AddPage();
        sketch = static_cast<CSketchPoint*>(page->CreatePoint(POINT_SKETCH));
        // The name ends up in the output file names, as in R_2_S.bmp.
        sketch->m_name = "S";
    }
    // The control goes before its parent window, and both go while the project that owns the point
    // still exists. host stays null in tests that never call MakeWindow.
    void TearDown() override {
        ctrl.reset();
        if (host) DestroyWindow(host);
        PumpMessages();
    }
    // A control of its own window: client area width x height, no border.
    void MakeWindow(int width, int height) {
        RegisterClass(QStringLiteral("SketchTestHost"), &DefWindowProc);
        host = CreateWindowEx(0, QStringLiteral("SketchTestHost"), QString(), WS_VISIBLE, 0, 0,
                              width + 20, height + 20, nullptr, 1);
        // A failed ASSERT leaves only this helper, not the test that called it.
        ASSERT_TRUE(host);
        ctrl = std::make_unique<CSketchCtrl>(sketch);
        ASSERT_TRUE(ctrl->Create(WS_VISIBLE, RECT{0, 0, width, height}, host, 100));
        PumpMessages();
    }
    // SendMessage returns after the control has handled the message, so the next line of a test
    // can check the effect. The coordinates are relative to the control's client area.
    LRESULT Mouse(UINT msg, int x, int y) {
        return SendMessage(ctrl->GetHwnd(), msg, 0, MAKELPARAM(WORD(x), WORD(y)));
    }
    // Draws one stroke in the current colour.
    void Stroke(int x0, int y0, int x1, int y1) {
        Mouse(WM_LBUTTONDOWN, x0, y0);
        Mouse(WM_MOUSEMOVE, x1, y1);
        Mouse(WM_LBUTTONUP, x1, y1);
    }
    // A tap on a palette cell of a 220-pixel control.
    void PickColour(int cell) {
        // Uses the same whole-number cell width as the hit test, plus 3 to land inside the cell.
        // With palette 1 a cell is 220 / 4 = 55 wide, so cell 1 is tapped at 58; with palette 2 it
        // is 220 / 8 = 27, so cell 3 is tapped at 84. Palette 0 would divide by zero, so tests
        // without a palette don't call this.
        const int x = cell * (220 / (4 * sketch->m_colourPalette)) + 3;
        // Row 70 is in the palette bar only when the control is 80 high: the bar takes the lowest
        // 16 rows, 64 to 79.
        Stroke(x, 70, x, 70);
    }

    ProjectPtr p{new CQuartoProject()};
    CPage* page = nullptr;
    CSketchPoint* sketch = nullptr;
    CScriptedPrompts prompts;
    HWND host = nullptr;
    std::unique_ptr<CSketchCtrl> ctrl;
};

// ---- the text form ----

struct TextCase {
    const char* what;
    const char* text;
    // Strokes expected after SetValue; with 0 the colour and points below are not looked at.
    size_t strokes;
    int colour;  // of the first stroke
    std::vector<POINT> points;
};

// A stroke is one colour digit counted from 1, four hexadecimal digits for the number of points
// and two for each x and y; a final 0 ends the text. So 1 0002 0A0B 0C0D 0 is colour index 0 with
// the points (10, 11) and (12, 13). In the two-stroke case an 8 follows the first stroke's points
// where the final 0 would stand, and starts a stroke with the single point (1, 2).
TEST_F(SketchTest, TextFormReadsStrokesAndRefusesBadText) {
    const TextCase cases[] = {
        {"one black stroke", "100020A0B0C0D0", 1, 0, {{10, 11}, {12, 13}}},
        {"without the final 0", "100020A0B0C0D", 0, 0, {}},
        {"shorter than 9", "100010A0", 0, 0, {}},
        {"colour 9 kept within the palette", "900020A0B0C0D0", 1, 7, {{10, 11}, {12, 13}}},
        {"colour below 1 kept within the palette", "!00020A0B0C0D0", 1, 0, {{10, 11}, {12, 13}}},
        {"two strokes",
         "200020A0B0C0D8000101020"
         "0",
         2,
         1,
         {{10, 11}, {12, 13}}},
        {"count not hexadecimal", "1zz020A0B0C0D0", 0, 0, {}},
        {"more points promised than present", "100090A0B0C0D0", 1, 0, {{10, 11}, {12, 13}}},
    };
    CSketchCtrl c(sketch);
    for (const TextCase& t : cases) {
        SCOPED_TRACE(t.what);
        Var before;
        // One control serves every case, so each starts with a stroke already in it. Text replaces
        // the drawing, and refused text leaves it empty too, because the count must then be 0.
        before.v = Text("100020101020200");
        c.SetValue(before.v);  // earlier strokes must go
        Var v;
        v.v = Text(t.text);
        c.SetValue(v.v);
        ASSERT_EQ(c.GetStrokes().size(), t.strokes);
        if (!t.strokes) continue;
        const CSketchStroke& s = *c.GetStrokes()[0];
        EXPECT_EQ(s.m_colour, t.colour);
        // Stops here on a wrong count, so that the loop can't index past the end of the stroke's
        // points.
        ASSERT_EQ(s.m_points.size(), t.points.size());
        for (size_t i = 0; i < t.points.size(); ++i) {
            EXPECT_EQ(s.m_points[i].x, t.points[i].x);
            EXPECT_EQ(s.m_points[i].y, t.points[i].y);
        }
    }
}

// ---- the byte-array form ----

TEST_F(SketchTest, ByteArrayFormRoundTripsAndAppends) {
    CSketchCtrl c(sketch);
    Var text;
    text.v = Text("100020A0B0C0D0");
    c.SetValue(text.v);
    Var out;
    c.GetValue(&out.v);
    // Two bytes each for the number of strokes (1), the colour index (0) and the number of points
    // (2), then four bytes for each coordinate: 10, 11, 12 and 13. That makes 6 + 4 * 4 = 22
    // bytes, low byte first.
    const std::vector<BYTE> expected = {1, 0, 0, 0,  2, 0, 10, 0,  0, 0, 11,
                                        0, 0, 0, 12, 0, 0, 0,  13, 0, 0, 0};
    EXPECT_EQ(ArrayOf(out.v), expected);
    CSketchCtrl copy(sketch);
    copy.SetValue(out.v);
    copy.SetValue(out.v);  // appended
    // Unlike text, a byte array adds to the strokes already there. The last y of the second stroke
    // shows that the second reading was complete as well.
    ASSERT_EQ(copy.GetStrokes().size(), 2u);
    EXPECT_EQ(copy.GetStrokes()[1]->m_points[1].y, 13);
    Var empty;
    CSketchCtrl none(sketch);
    none.GetValue(&empty.v);
    // A control without strokes gives an empty value, not an array with a count of 0.
    EXPECT_EQ(empty.v.vt, VT_EMPTY);
}

TEST_F(SketchTest, ByteArrayCountsAreBoundedByTheBytesPresent) {
    struct Case {
        const char* what;
        std::vector<BYTE> bytes;
        size_t strokes;
    };
    // A stroke whose bytes run out is dropped whole, while the text form keeps the points it
    // finds. In the last case colour 200 becomes 7, x = 0x012C = 300 becomes 255 and y = -1
    // becomes 0.
    const Case cases[] = {
        {"huge stroke count", {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x7F}, 0},
        {"huge point count", {1, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x0F, 1, 0, 0, 0}, 0},
        {"cut inside a point", {1, 0, 0, 0, 1, 0, 5, 0, 0, 0, 6}, 0},
        {"colour 200 and coordinates outside 0..255",
         {1, 0, 200, 0, 1, 0, 0x2C, 0x01, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF},
         1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A new control for each case, since byte arrays append and earlier strokes would spoil
        // the count.
        CSketchCtrl ctl(sketch);
        Var v;
        v.v = ByteArrayValue(c.bytes.data(), c.bytes.size());
        ctl.SetValue(v.v);
        ASSERT_EQ(ctl.GetStrokes().size(), c.strokes);
        if (c.strokes) {
            EXPECT_EQ(ctl.GetStrokes()[0]->m_colour, 7);
            EXPECT_EQ(ctl.GetStrokes()[0]->m_points[0].x, 255);
            EXPECT_EQ(ctl.GetStrokes()[0]->m_points[0].y, 0);
        }
    }
}

// ---- the window: palette, strokes, erasing ----

TEST_F(SketchTest, PaletteCellsAt220PixelsAreDrawn27Or28WideAndTappedByX27) {
    // Palette 2 gives 4 * 2 = 8 cells. They are drawn from i * 220 / 8, so their widths alternate
    // between 27 and 28, but a tap is divided by a fixed 27. The two can differ near an edge, so
    // the drawing and the taps are checked apart.
    sketch->m_colourPalette = 2;
    MakeWindow(220, 80);
    // 150 / 27 = 5, and cell 5 is also drawn there, from 137 to 164.
    Mouse(WM_LBUTTONDOWN, 150, 70);
    Mouse(WM_LBUTTONUP, 150, 70);
    EXPECT_EQ(ctrl->GetCurrentColour(), 5);  // magenta
    Mouse(WM_LBUTTONDOWN, 219, 70);
    Mouse(WM_LBUTTONUP, 219, 70);
    EXPECT_EQ(ctrl->GetCurrentColour(), 7);  // 219 / 27 = 8, kept within the palette
    QWidget* w = GetWindowWidget(ctrl->GetHwnd());
    QImage shot = w->grab().toImage();
    shot.save(QDir::temp().filePath("sketch-palette.png"));
    // The starts of the cells along the bar's middle row (the current cell,
    // 7, is framed white, so its first column is white).
    const int starts[] = {0, 27, 55, 82, 110, 137, 165, 192};
    for (int i = 0; i < 8; ++i) {
        SCOPED_TRACE(i);
        // One column past the start, which also steps over the white frame of the current cell.
        QRgb c = shot.pixel(starts[i] + 1, 72);
        COLORREF expected = kSketchColours[i];
        EXPECT_EQ(QColorToColorRef(QColor(c)), expected);
        // The column before a start must still have the previous cell's colour, which pins the
        // edge to the pixel. Cell 0 has no cell before it.
        if (i > 0 && i < 7) {
            EXPECT_EQ(QColorToColorRef(QColor(shot.pixel(starts[i] - 1, 72))),
                      kSketchColours[i - 1]);
        }
    }
    EXPECT_EQ(QColor(shot.pixel(192, 72)), QColor(Qt::white));
}

TEST_F(SketchTest, ATapLeavesNoStrokeAndMovesDraw) {
    sketch->m_colourPalette = 1;
    MakeWindow(220, 80);
    // Down and up at the same place: a press that never moved is dropped on release.
    Mouse(WM_LBUTTONDOWN, 10, 10);
    Mouse(WM_LBUTTONUP, 10, 10);
    EXPECT_TRUE(ctrl->GetStrokes().empty());
    PickColour(1);
    // Its middle is (35, 25), the pixel read at the end of the test. The second stroke is at about
    // y = 16 in that column, so it can't stand in for the first.
    Stroke(10, 10, 60, 40);
    ASSERT_EQ(ctrl->GetStrokes().size(), 1u);
    EXPECT_EQ(ctrl->GetStrokes()[0]->m_colour, 1);
    // Kept within the canvas, which ends 16 pixels above the bottom.
    Stroke(10, 10, 300, 200);
    // The end (300, 200) is pulled back to the last column, 220 - 1, and the last canvas row, 80 -
    // 16 - 1.
    EXPECT_EQ(ctrl->GetStrokes()[1]->m_points[1].x, 219);
    EXPECT_EQ(ctrl->GetStrokes()[1]->m_points[1].y, 63);
    EXPECT_FALSE(ctrl->IsDrawing());
    QImage shot = GetWindowWidget(ctrl->GetHwnd())->grab().toImage();
    EXPECT_EQ(QColorToColorRef(QColor(shot.pixel(35, 25))), kSketchColours[1]);
}

TEST_F(SketchTest, HoldingAPaletteCellErasesOnePerSecondThenTheColour) {
    sketch->m_colourPalette = 2;
    MakeWindow(220, 80);
    // Four strokes of colour 1 with one of colour 3 among them, so that erasing by colour can be
    // told from erasing by order alone.
    for (int colour : {1, 3, 1, 1, 1}) {
        PickColour(colour);
        Stroke(10, 10, 50, 50);
    }
    ASSERT_EQ(ctrl->GetStrokes().size(), 5u);
    HWND wnd = ctrl->GetHwnd();
    Mouse(WM_LBUTTONDOWN, 1 * 27 + 3, 70);  // hold red
    EXPECT_EQ(GetCapture(), wnd);
    // Sending WM_TIMER by hand stands for one second of holding, so the test doesn't wait. The
    // first two ticks take one red stroke each, 5 to 4 to 3; the third takes the two that are left
    // and spares the stroke of colour 3.
    SendMessage(wnd, WM_TIMER, 1, 0);
    EXPECT_EQ(ctrl->GetStrokes().size(), 4u);
    SendMessage(wnd, WM_TIMER, 1, 0);
    EXPECT_EQ(ctrl->GetStrokes().size(), 3u);
    SendMessage(wnd, WM_TIMER, 1, 0);  // the third second clears red
    ASSERT_EQ(ctrl->GetStrokes().size(), 1u);
    EXPECT_EQ(ctrl->GetStrokes()[0]->m_colour, 3);
    // The third tick ends the hold by itself and gives up the mouse while the button is still
    // down.
    EXPECT_NE(GetCapture(), wnd);
    SendMessage(wnd, WM_TIMER, 1, 0);  // stopped: nothing more
    EXPECT_EQ(ctrl->GetStrokes().size(), 1u);
    Mouse(WM_LBUTTONUP, 1 * 27 + 3, 70);
}

TEST_F(SketchTest, HoldingTheCanvasErasesAnyColourAndMovingCancels) {
    sketch->m_colourPalette = 1;
    MakeWindow(220, 80);
    for (int colour : {0, 2, 3}) {
        PickColour(colour);
        Stroke(10, 10, 50, 50);
    }
    HWND wnd = ctrl->GetHwnd();
    Mouse(WM_LBUTTONDOWN, 100, 30);
    // The move turns the press into a stroke, which is why the three strokes become four although
    // a tick follows.
    Mouse(WM_MOUSEMOVE, 103, 30);  // more than 2 pixels: no erasing
    SendMessage(wnd, WM_TIMER, 1, 0);
    Mouse(WM_LBUTTONUP, 103, 30);
    EXPECT_EQ(ctrl->GetStrokes().size(), 4u);
    Mouse(WM_LBUTTONDOWN, 100, 30);
    // 2 across and 1 down still counts as holding, so the hold goes on from the press.
    Mouse(WM_MOUSEMOVE, 102, 31);      // within 2 pixels: still holding
    SendMessage(wnd, WM_TIMER, 1, 0);  // the press itself and the last stroke go
    EXPECT_EQ(ctrl->GetStrokes().size(), 3u);
    EXPECT_FALSE(ctrl->IsDrawing());
    // The second tick takes one more stroke, 3 to 2, and the third clears the rest whatever their
    // colour, since the press was on the canvas and not on a palette cell.
    SendMessage(wnd, WM_TIMER, 1, 0);
    SendMessage(wnd, WM_TIMER, 1, 0);
    EXPECT_TRUE(ctrl->GetStrokes().empty());
    Mouse(WM_LBUTTONUP, 102, 31);
    // "Can't be cleared": the timer does nothing.
    sketch->m_clearing = 0;
    Stroke(10, 10, 50, 50);
    Mouse(WM_LBUTTONDOWN, 100, 30);
    SendMessage(wnd, WM_TIMER, 1, 0);
    Mouse(WM_LBUTTONUP, 100, 30);
    EXPECT_EQ(ctrl->GetStrokes().size(), 1u);
}

TEST_F(SketchTest, ReadOnlyRefusesDrawing) {
    sketch->m_colourPalette = 0;
    // Without a palette there is no bar, so 64 rows are all canvas.
    MakeWindow(220, 64);
    ctrl->m_readOnly = TRUE;
    Stroke(10, 10, 50, 50);
    EXPECT_TRUE(ctrl->GetStrokes().empty());
}

// ---- backgrounds ----

TEST_F(SketchTest, LargeBackgroundsAreScaledToTheCanvasWidth) {
    struct Case {
        int w, h, shownW, shownH;
    };
    // The height follows the width in whole numbers: 600 * 220 / 800 = 165, and 480 * 220 / 1000 =
    // 105.6 gives 105. Being wider than 220 is not enough to be scaled: 320 x 240 and 640 x 479
    // keep their size.
    for (Case c : {Case{800, 600, 220, 165}, Case{320, 240, 320, 240}, Case{1000, 480, 220, 105},
                   Case{640, 479, 640, 479}}) {
        SCOPED_TRACE(testing::Message() << c.w << " x " << c.h);
        CSketchCtrl ctl(sketch);
        const QByteArray png = PngBytes(c.w, c.h, qRgb(0, 0, 255));
        ctl.SetBackground(reinterpret_cast<const BYTE*>(png.data()), DWORD(png.size()));
        EXPECT_EQ(ctl.GetBackgroundWidth(), c.shownW);
        EXPECT_EQ(ctl.GetBackgroundHeight(), c.shownH);
    }
    CSketchCtrl broken(sketch);
    const BYTE junk[] = {1, 2, 3, 4};
    // Bytes that are no picture leave the control without a background, which shows as width 0.
    broken.SetBackground(junk, 4);
    EXPECT_EQ(broken.GetBackgroundWidth(), 0);
}

TEST_F(SketchTest, ABackgroundPointWidensTheControlAndFollowsItsValue) {
    CBasePoint* file = page->CreatePoint(POINT_FILE);
    file->m_name = "Photo";
    // Written in another case than the point's name, since the background point is found
    // regardless of case.
    sketch->m_backgroundPoint = "photo";
    sketch->m_colourPalette = 0;
    VariantClear(&file->m_value);
    file->m_value = AttachmentValue("a.png", PngBytes(320, 240, qRgb(255, 0, 0)));
    // Init makes the sketch a dependent of the background point; without that link the second
    // picture below would not reach the control.
    sketch->Init();
    ASSERT_EQ(file->GetDependents().size(), 1u);
    HWND view = CreateWindowEx(0, QStringLiteral("EDIT"), QString(), WS_VISIBLE, 0, 0, 400, 400,
                               nullptr, 1);
    ASSERT_TRUE(view);
    CFakePageView site;
    site.hwnd = view;
    sketch->Show(&site);
    ASSERT_TRUE(sketch->GetControl());
    const int caption = sketch->GetHeight(nullptr, 240) - 240 - 2;
    EXPECT_EQ(sketch->GetHeight(nullptr, 240), caption + 240 + 2);
    sketch->m_rect = RECT{0, 0, 240, sketch->GetHeight(nullptr, 240)};
    HDC dc = GetDC(nullptr);
    // Painting also moves the control's window to its place, so the position can only be checked
    // after it.
    sketch->Paint(dc);
    ReleaseDC(nullptr, dc);
    RECT placed;
    ASSERT_TRUE(GetWindowRectInParent(sketch->GetControl()->GetHwnd(), &placed));
    // The picture's 320 and a pixel on each side, though the point itself is only 240 wide.
    EXPECT_EQ(placed.right - placed.left, 322);
    EXPECT_EQ(placed.left, 1);  // (240 - 322) / 2 is left of the view: shifted to 1
    // Another picture in the background point reaches the control.
    VariantClear(&file->m_value);
    file->m_value = AttachmentValue("b.png", PngBytes(100, 50, qRgb(0, 255, 0)));
    // Assigning m_value directly tells nobody, so the dependents are told here.
    file->UpdateDependents();
    EXPECT_EQ(sketch->GetControl()->GetBackgroundWidth(), 100);
    // Verify ends the showing of the point and destroys its control, so this comes before the
    // view's window is destroyed.
    sketch->Verify(FALSE);
    EXPECT_EQ(sketch->GetControl(), nullptr);
    DestroyWindow(view);
}

TEST_F(SketchTest, LeavingThePageKeepsTheDrawingAsTheByteArrayForm) {
    HWND view = CreateWindowEx(0, QStringLiteral("EDIT"), QString(), WS_VISIBLE, 0, 0, 300, 300,
                               nullptr, 1);
    CFakePageView site;
    site.hwnd = view;
    VariantClear(&sketch->m_value);
    // Starts from the text form, so the change of form on leaving can be seen.
    sketch->m_value = Text("100020A0B0C0D0");
    sketch->Show(&site);
    ASSERT_TRUE(sketch->GetControl());
    EXPECT_EQ(sketch->GetControl()->GetStrokes().size(), 1u);
    sketch->Verify(FALSE);
    EXPECT_EQ(sketch->m_value.vt, VT_ARRAY | VT_UI1);
    // One stroke with two points: 6 bytes of counts and colour, and 16 of coordinates.
    EXPECT_EQ(ArrayOf(sketch->m_value).size(), 22u);
    DestroyWindow(view);
}

// ---- files ----

struct BmpCase {
    // The depth asked for; a background overrides it, so expectBits can differ.
    int bits;
    bool background;
    int expectBits;
    int width, height;
};

TEST_F(SketchTest, BitmapsHaveTheirLayoutAndAreReadBackByPil) {
    QTemporaryDir dir;
    Var value;
    // Colour digit 2 is index 1, red, with the points (10, 11), (12, 13) and (80, 80).
    value.v = Text("200030A0B0C0D50500");
    const QByteArray png = PngBytes(100, 40, qRgb(10, 200, 30));
    for (BmpCase c : {BmpCase{4, false, 4, 220, 66}, BmpCase{8, false, 8, 220, 66},
                      BmpCase{4, true, 24, 100, 40}}) {
        SCOPED_TRACE(c.expectBits);
        // Cleared for each case, or a picture from an earlier one would turn the bitmap into 24
        // bits.
        sketch->m_backgroundImage.clear();
        if (c.background) sketch->m_backgroundImage.assign(png.begin(), png.end());
        const QString path = dir.filePath(QStringLiteral("s%1.bmp").arg(c.expectBits));
        ASSERT_TRUE(sketch->SaveBitmap(value.v, path, c.bits));
        // Kept for looking at.
        const QString kept = QDir::temp().filePath(QFileInfo(path).fileName());
        // QFile::copy doesn't overwrite, so a copy from an earlier run has to go first.
        QFile::remove(kept);
        QFile::copy(path, kept);
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        const QByteArray b = f.readAll();
        // The colour table has 16 entries at 4 bits, 256 at 8 and none at 24; each takes four
        // bytes.
        const int entries = c.expectBits == 24 ? 0 : 1 << c.expectBits;
        // Rows are padded to a multiple of four bytes. 220 pixels at 4 bits are 880 bits, and (880
        // + 31) / 32 * 4 = 112 bytes; the whole file is then 54 + 64 + 112 * 66 = 7510 bytes.
        const int row = ((c.width * c.expectBits + 31) / 32) * 4;
        // The header fields below are read without further checks, so the 54 bytes of the two
        // headers must be there.
        ASSERT_GE(b.size(), 54);
        EXPECT_EQ(b.left(2), "BM");
        EXPECT_EQ(U32(b, 2), uint32_t(b.size()));
        // The pixels start after the headers and the colour table: at 118 for 4 bits, 1078 for 8
        // and 54 for 24.
        EXPECT_EQ(U32(b, 10), uint32_t(54 + 4 * entries));
        EXPECT_EQ(U32(b, 14), 40u);
        EXPECT_EQ(U32(b, 18), uint32_t(c.width));
        EXPECT_EQ(U32(b, 22), uint32_t(c.height));
        // Two 16-bit fields read as one number: the low half is the number of planes, the high
        // half the bits per pixel.
        EXPECT_EQ(U32(b, 26) & 0xFFFF, 1u);
        EXPECT_EQ(U32(b, 26) >> 16, uint32_t(c.expectBits));
        EXPECT_EQ(U32(b, 30), 0u);
        EXPECT_EQ(U32(b, 34), uint32_t(row * c.height));
        EXPECT_EQ(b.size(), 54 + 4 * entries + row * c.height);
        // An outside reader: size, mode and the pixels of the stroke and ground.
        QProcess py;
        // (11, 12) lies halfway between the first two points of the stroke; (2, 2) is ground that
        // the stroke doesn't touch.
        py.start(QStringLiteral(ORDL_PYTHON3),
                 {"-c",
                  "import sys\nfrom PIL import Image\nim = Image.open(sys.argv[1])\n"
                  "im.load()\nrgb = im.convert('RGB')\n"
                  "print(im.format, im.size[0], im.size[1], im.mode, "
                  "rgb.getpixel((11, 12)), rgb.getpixel((2, 2)))",
                  path});
        ASSERT_TRUE(py.waitForFinished(30000));
        // The error text is printed on failure, which tells a missing Pillow from a file it can't
        // read.
        ASSERT_EQ(py.exitCode(), 0) << py.readAllStandardError().toStdString();
        const QString out = QString::fromUtf8(py.readAllStandardOutput()).trimmed();
        const char* mode = c.expectBits == 24 ? "RGB" : "P";
        // Drawn at the canvas origin, or centred over the picture.
        const QString stroke = c.background ? "(10, 200, 30)" : "(255, 0, 0)";
        if (!c.background) {
            EXPECT_EQ(out, QStringLiteral("BMP %1 %2 %3 %4 (255, 255, 255)")
                               .arg(c.width)
                               .arg(c.height)
                               .arg(mode, stroke));
        } else {
            EXPECT_TRUE(out.startsWith(QStringLiteral("BMP %1 %2 %3 (255, 0, 0) (10, 200, 30)")
                                           .arg(c.width)
                                           .arg(c.height)
                                           .arg(mode)))
                << out.toStdString();
        }
    }
}

TEST_F(SketchTest, OutputFilesAreNamedAfterTheOutputIndexAndPoint) {
    QTemporaryDir dir;
    // The dot in the folder's name matters: cutting "Out.d/R" at its last dot would put the file
    // beside the folder instead of in it.
    ASSERT_TRUE(QDir(dir.path()).mkpath("Out.d"));
    const QString base = dir.filePath("Out.d/R.xml");
    Var value;
    value.v = Text("100020A0B0C0D0");
    QString out;
    ASSERT_TRUE(sketch->GetOutputString(value.v, base, 2, out));
    // The text is the bare file name, while the file itself goes to the folder of the output.
    // Index 0 leaves the number out, giving R_S.bmp.
    EXPECT_EQ(out, "R_2_S.bmp");
    EXPECT_TRUE(QFile::exists(dir.filePath("Out.d/R_2_S.bmp")));
    ASSERT_TRUE(sketch->GetOutputString(value.v, base, 0, out));
    EXPECT_EQ(out, "R_S.bmp");
    // The extension is cut from the last component only.
    ASSERT_TRUE(sketch->GetOutputString(value.v, dir.filePath("Out.d/R"), 0, out));
    EXPECT_EQ(out, "R_S.bmp");
    EXPECT_TRUE(QFile::exists(dir.filePath("Out.d/R_S.bmp")));
    auto bitsOf = [&](const QString& name) {
        QFile f(dir.filePath("Out.d/" + name));
        EXPECT_TRUE(f.open(QIODevice::ReadOnly));
        // Byte 28 is the low byte of the bits per pixel, enough for 4, 8 and 24.
        return int(uint8_t(f.readAll().at(28)));
    };
    EXPECT_EQ(bitsOf("R_S.bmp"), 4);
    // A global flag that switches sketches to 8 bits. It is put back before the next output, which
    // would otherwise use it too.
    g_bExcelExport = TRUE;
    ASSERT_TRUE(sketch->GetOutputString(value.v, base, 1, out));
    g_bExcelExport = FALSE;
    EXPECT_EQ(bitsOf("R_1_S.bmp"), 8);
    // A background from the exported session's attachment makes 24 bits.
    sketch->m_backgroundPoint = "Photo";
    CSession* session = new CSession(nullptr, FALSE);
    Var photo;
    photo.v = AttachmentValue("p.png", PngBytes(50, 50, qRgb(255, 255, 0)));
    session->SetValue("Photo", photo.v);
    g_pOutputSession = session;
    ASSERT_TRUE(sketch->GetOutputString(value.v, base, 3, out));
    // The global is cleared before the session is released, so it never points to a freed session.
    g_pOutputSession = nullptr;
    session->ExternalRelease();
    EXPECT_EQ(bitsOf("R_3_S.bmp"), 24);
    // A file that cannot be written gives an empty text.
    EXPECT_FALSE(sketch->GetOutputString(value.v, dir.filePath("missing/R.xml"), 0, out));
    EXPECT_TRUE(out.isEmpty());
    // The same writer answers IPoint.SaveSketchImage.
    BSTR name = QStringToBstr(dir.filePath("auto.bmp"));
    // Takes the full path as it is, with no index or point name added. The BSTR stays the caller's
    // and is freed here.
    EXPECT_EQ(sketch->GetIPoint()->SaveSketchImage(value.v, name), S_OK);
    SysFreeString(name);
    EXPECT_TRUE(QFile::exists(dir.filePath("auto.bmp")));
}

}  // namespace
