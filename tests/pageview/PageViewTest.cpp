// The page view: a page with each basic point drawn as the handheld shows it,
// scroll arithmetic, guidance layout, leaving pages, keys and taps.
#include "core/BasePoint.h"
#include "core/Page.h"
#include "core/PageView.h"
#include "core/QuartoProject.h"
#include "core/VisualStyle.h"
#include "core/points/BooleanPoint.h"
#include "core/points/DropListPoint.h"
#include "core/points/EditPoint.h"
#include "core/points/SelectionPoint.h"
#include "core/points/SketchCtrl.h"
#include "core/points/SketchPoint.h"
#include "platform/mfc/Services.h"
#include "platform/mfc/StringTable.h"
#include "tests/support/ProjectPtr.h"

#include <QBuffer>
#include <QDir>
#include <QAbstractItemView>
#include <QApplication>
#include <QPainter>
#include <QPalette>
#include <QComboBox>
#include <QImage>
#include <QScreen>
#include <QScrollBar>
#include <QTest>
#include <QWidget>

#include <gtest/gtest.h>

#include <map>

namespace {

// Shows pages of a project in a real CPageView window and checks the pixels, scroll figures,
// guidance runs, page changes and messages that result. The fixture makes a project with one page;
// a test adds points to it, calls Open and then SetPage, and Grab paints the view and returns the
// picture. Painting is what gives the points their m_rect, so tests that read it call Grab first.
// Where leaving a page has to be checked, a MapSession makes the project believe a run is on, and
// the scripted prompts supply the user's answers.
class MapSession : public CRunSession {
public:
    // Gives back an empty VARIANT whatever is asked for, which agrees with SetValue dropping what
    // it gets.
    void GetValue(const QString&, const QString&, VARIANT* out) override { VariantInit(out); }
    void SetValue(const QString&, const VARIANT&) override {}
    BOOL IsStored() override { return FALSE; }
    void SetLastSaved(const SYSTEMTIME&) override {}
};

// A point that records the commands it gets and asks for the hand cursor.
class LinkLikePoint final : public CBasePoint {
public:
    explicit LinkLikePoint(CPage* page) : CBasePoint(page) { m_caption = "Go to the next part"; }
    // Keeps both parameters as they came, so a test can check how the view packed them.
    void OnCommand(WPARAM wParam, LPARAM lParam) override { commands.push_back({wParam, lParam}); }
    BOOL UsesHandCursor() const override { return TRUE; }
    std::vector<std::pair<WPARAM, LPARAM>> commands;
};

// Global because a window procedure has no object to write to; the test that uses it clears it
// first.
std::vector<UINT> g_controlMessages;
// Answers WM_DRAWITEM with TRUE, so a test can see this control's own result come back through the
// view.
LRESULT RecordingControlProc(HWND wnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    if (msg == WM_DRAWITEM) {
        g_controlMessages.push_back(msg);
        return TRUE;
    }
    return DefWindowProc(wnd, msg, wParam, lParam);
}

class PageViewTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The one host string registered is the question about an empty required field, which the
        // tests on refusing pages answer through prompts.
        RegisterStringTable(kHostStringModule,
                            {{286,
                              "The '%s' field is required, but you have not filled in a "
                              "value.\n\nContinue anyway?"}});
        p->GetVisualStyle()->Build();
        page = p->AddPage();
        page->m_caption = "Inspection";
    }
    // Closes the view while the project and the page it shows still exist, then handles what is
    // left in the queue.
    void TearDown() override {
        view.reset();
        PumpMessages();
    }
    // Gives the text known metrics, so that heights can be worked out by hand. Tests call it
    // before Open, and Build is what turns the new face and size into fonts.
    void UseFixedFont(int size) {
        CVisualStyle* style = p->GetVisualStyle();
        style->m_textFace = QString::fromUtf16(kTestFixedFace);
        style->m_textSize = size;
        style->Build();
    }
    // Leaves the view without a page; the test sets one itself. A failed ASSERT in here ends this
    // helper but not the test that called it.
    void Open(int width, int height) {
        view = std::make_unique<CPageView>();
        ASSERT_TRUE(view->Create(nullptr, 1));
        QWidget* w = view->GetWidget();
        w->resize(width, height);
        w->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(w));
    }
    QImage Grab() {
        QWidget* w = view->GetWidget();
        // Paints at once instead of waiting for the event loop. Child controls may be placed
        // during this paint, which is why some tests call Grab twice and use the second picture.
        w->repaint();
        return w->grab().toImage().convertToFormat(QImage::Format_RGB32);
    }
    static void Keep(const QImage& image, const char* name) {
        QDir().mkpath(ORDL_TEST_OUTPUT_DIR);
        // The result of save is not looked at: the pictures are for a person to view, and a failed
        // write does not fail a test.
        image.save(QDir(ORDL_TEST_OUTPUT_DIR).filePath(name));
    }
    // A Sketch point over a plain picture of its own of width x height pixels.
    CSketchPoint* AddSketchOver(int width, int height) {
        auto* sketch = static_cast<CSketchPoint*>(page->CreatePoint(POINT_SKETCH));
        sketch->m_caption = "Sign here";
        QImage background(width, height, QImage::Format_RGB32);
        background.fill(qRgb(200, 230, 200));
        QByteArray png;
        QBuffer buffer(&png);
        buffer.open(QIODevice::WriteOnly);
        EXPECT_TRUE(background.save(&buffer, "PNG"));
        // The PNG bytes are copied into the point, so the local array may go when this returns.
        sketch->m_backgroundImage.assign(png.begin(), png.end());
        return sketch;
    }
    // The view's own scroll bar of that orientation.
    QScrollBar* ViewScrollBar(Qt::Orientation orientation) const {
        // Looks at direct children only, because a control on the page may have scroll bars of its
        // own further down. The result is null if the view has none of that orientation.
        for (auto* bar : view->GetWidget()->findChildren<QScrollBar*>(Qt::FindDirectChildrenOnly))
            if (bar->orientation() == orientation) return bar;
        return nullptr;
    }

    // Declared before view and so destroyed after it, should a test end without TearDown having
    // closed the view.
    ProjectPtr p{new CQuartoProject()};
    CPage* page = nullptr;
    CScriptedPrompts prompts;
    std::unique_ptr<CPageView> view;
};

// The pixels of image in rect that are darker than a caption's anti-aliased edge.
int DarkPixels(const QImage& image, const QRect& rect) {
    int n = 0;
    // QRect's bottom() and right() are the last row and column inside it, hence <=. The rectangle
    // has to lie within the image, as nothing is clipped here.
    for (int y = rect.top(); y <= rect.bottom(); ++y)
        for (int x = rect.left(); x <= rect.right(); ++x) n += qGray(image.pixel(x, y)) < 80;
    return n;
}

TEST_F(PageViewTest, TheHeaderStripShowsTheHeadersColoursAndItsCaptionReads) {
    // The default header of a new project: its caption in the default colour reads on it.
    CVisualStyle* style = p->GetVisualStyle();
    // The checks below look for dark pixels, so they mean something only while the default caption
    // colour is black.
    ASSERT_EQ(style->m_captionColour, 0u);
    page->m_caption = "Inspection";
    Open(300, 200);
    view->SetPage(page, FALSE);
    QImage image = Grab();
    Keep(image, "pageview_header_default.png");
    const int title = int(style->m_titleSize.cy);
    EXPECT_GT(qGray(image.pixel(5, 5)), 160) << "a light header under a black caption";
    EXPECT_GT(qGray(image.pixel(295, 5)), 160);
    // Searches x 150 to 299 over the header's height, the right half of the 300 pixel view.
    EXPECT_GT(DarkPixels(image, QRect(150, 0, 150, title)), 30) << "the caption shows";

    // A header image of the project's own narrower than the view: the strip to its right
    // carries on its colours, and the black caption drawn over it still shows.
    QImage narrow(60, 43, QImage::Format_RGB32);
    narrow.fill(qRgb(240, 200, 200));
    // Only the last column, x 59, has two colours, changing at row 20. The strip has to repeat
    // that column row by row: row 5 shows 250, 250, 160, while rows 30 and 42 show 160, 250, 250.
    for (int y = 0; y < 43; ++y)
        narrow.setPixel(59, y, y < 20 ? qRgb(250, 250, 160) : qRgb(160, 250, 250));
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    ASSERT_TRUE(narrow.save(&buffer, "PNG"));
    style->SetTitleImage(std::vector<BYTE>(png.begin(), png.end()));
    // The title size and picture used for drawing come from Build, so m_titleSize.cx is 60 only
    // after this.
    style->Build();
    ASSERT_EQ(style->m_titleSize.cx, 60);
    // Takes the page off and puts it back so that the view meets the rebuilt style afresh.
    view->SetPage(nullptr, FALSE);
    view->SetPage(page, FALSE);
    image = Grab();
    Keep(image, "pageview_header_narrow.png");
    EXPECT_EQ(image.pixel(100, 5), qRgb(250, 250, 160));
    EXPECT_EQ(image.pixel(100, 30), qRgb(160, 250, 250));
    EXPECT_EQ(image.pixel(150, 42), qRgb(160, 250, 250));
    EXPECT_GT(DarkPixels(image, QRect(150, 0, 150, 40)), 30) << "the caption shows";
}

// Without a page the notice is drawn in the application's font, whatever the style says.
TEST_F(PageViewTest, TheNoPageNoticeIsInTheApplicationsFont) {
    UseFixedFont(8);
    // Counts the rows from the first dark pixel to the last. Without any ink the result is
    // negative: for 120 rows it is -1 - 120 + 1 = -120, which fails the check at the end.
    auto inkHeight = [](const QImage& image) {
        int top = image.height(), bottom = -1;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x)
                if (qGray(image.pixel(x, y)) < 128) {
                    top = std::min(top, y);
                    bottom = std::max(bottom, y);
                }
        return bottom - top + 1;
    };
    HFONT big = CreateFont(-30, 0, 0, 0, FW_NORMAL, 0, 0, 0, 0, 0, 0, 0, 0, kTestFixedFace);
    CPageView::SetApplicationFont(big);
    Open(400, 120);
    // Shows a page first, so the view has already worked with the style's 8 pixel font when the
    // notice has to be drawn without it.
    view->SetPage(page, FALSE);
    view->SetPage(nullptr, FALSE);
    const QImage image = Grab();
    Keep(image, "pageview_no_page.png");
    // The font is set for the class and not for one view, so it is taken back before the handle is
    // deleted and before another test draws with it.
    CPageView::SetApplicationFont(nullptr);
    DeleteObject(big);
    EXPECT_GE(inkHeight(image), 18) << "drawn at the application font's 30 pixels";
}

// A multiple-choice Drop List on the page, as the user meets it: a click opens its tick list,
// which shows its entries at once; a click ticks the entry it lands on; Escape closes it and
// the point takes the ticks.
TEST_F(PageViewTest, AMultipleDropListOpensAListThatShowsItsEntries) {
    auto* d = static_cast<CDropListPoint*>(page->CreatePoint(POINT_DROPLIST));
    d->m_caption = "Colours";
    d->m_name = "Colours";
    d->m_multiple = TRUE;
    d->m_items = {"Red", "Green", "Blue"};
    Open(240, 300);
    view->SetPage(page, FALSE);
    // The first paint places the combo; the second is drawn with it in position.
    Grab();
    Grab();
    HWND comboWnd = d->GetComboControl();
    ASSERT_NE(comboWnd, nullptr);
    auto* combo = static_cast<QComboBox*>(GetWindowWidget(comboWnd));
    ASSERT_TRUE(combo->isVisible());
    QTest::mouseClick(combo, Qt::LeftButton, {}, combo->rect().center());
    QAbstractItemView* list = combo->view();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(list->window()));
    QTest::qWait(30);
    // The open list is a window of its own and does not appear in a grab of the view, so it is
    // copied from the screen.
    auto screenShot = [&] {
        QWidget* popup = list->window();
        return popup->screen()
            ->grabWindow(popup->winId())
            .toImage()
            .convertToFormat(QImage::Format_RGB32);
    };
    // visualRect counts from the viewport and the picture from the popup window, so the rectangle
    // is moved by the viewport's offset. Each call takes a new picture and so shows the current
    // state.
    auto row = [&](int r) {
        QRect rect = list->visualRect(list->model()->index(r, 0));
        rect.moveTopLeft(list->viewport()->mapTo(list->window(), rect.topLeft()));
        return screenShot().copy(rect);
    };
    Keep(screenShot(), "pageview_droplist_open.png");
    for (int r = 0; r < 3; ++r) {
        EXPECT_GT(list->visualRect(list->model()->index(r, 0)).height(), 8) << r;
        EXPECT_GT(DarkPixels(row(r), row(r).rect()), 10) << "entry " << r << " is shown";
    }
    EXPECT_EQ(d->GetValueText(), "") << "opening ticks nothing";
    const QPoint blue = list->visualRect(list->model()->index(2, 0)).center();
    QTest::mouseMove(list->viewport(), blue);
    QTest::qWait(30);
    // The application's selection colour, as its other lists show it.
    const QRgb marked = QApplication::palette().color(QPalette::Active, QPalette::Highlight).rgb();
    const COLORREF classic = GetSysColor(COLOR_HIGHLIGHT);
    // If the two colours were equal, the next check could not tell the application's palette from
    // the system's highlight colour.
    ASSERT_NE(marked, qRgb(GetRValue(classic), GetGValue(classic), GetBValue(classic)));
    // Looks 3 pixels from the right edge at half height, beyond the short entry text, where only
    // the row's background shows.
    EXPECT_EQ(row(2).pixel(row(2).width() - 3, row(2).height() / 2), marked) << "hovered";
    EXPECT_NE(row(0).pixel(row(0).width() - 3, row(0).height() / 2), marked);
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, blue);
    QTest::qWait(30);
    Keep(screenShot(), "pageview_droplist_ticked.png");
    EXPECT_TRUE(list->isVisible());
    // The tick is kept as the item's data, non-zero when set. Row 2 alone has it, so the click
    // reached the entry under the mouse and no other.
    for (int r = 0; r < 3; ++r)
        EXPECT_EQ(SendMessage(comboWnd, CB_GETITEMDATA, WPARAM(r)) != 0, r == 2) << r;
    QTest::keyClick(list, Qt::Key_Escape);
    QTest::qWait(30);
    EXPECT_FALSE(list->isVisible());
    // The point's value ends in a separator, unlike the combo's own window text, which joins
    // without one.
    EXPECT_EQ(d->GetValueText(), "Blue; ");
}

// A sketch whose background is wider than the view keeps its size but ends at the view's
// client area: the scroll bar stays on top, and a click on it scrolls the page.
TEST_F(PageViewTest, AWideSketchLeavesTheScrollBarUsable) {
    // The picture is 300 wide in a view of 240, so the sketch would reach under the vertical
    // scroll bar.
    AddSketchOver(300, 150);
    for (int i = 0; i < 8; ++i)
        page->CreatePoint(POINT_EDIT)->m_caption = QString("Line %1").arg(i);
    Open(240, 260);
    view->SetPage(page, FALSE);
    Grab();
    Keep(Grab(), "pageview_wide_sketch.png");
    ASSERT_GT(view->GetMaxScroll(), 0);
    QWidget* w = view->GetWidget();
    auto* bar = w->findChild<QScrollBar*>();
    ASSERT_NE(bar, nullptr);
    ASSERT_TRUE(bar->isVisible());
    // Takes its x from the middle of the bar and its y from a row that the sketch crosses, the
    // place where the two would overlap.
    const QPoint inSketchRow(bar->geometry().center().x(), 150);
    ASSERT_GT(w->width(), inSketchRow.x());
    EXPECT_EQ(w->childAt(inSketchRow), bar) << "the scroll bar is not covered";
    // Clicks 40 pixels above the foot of the bar, beyond the arrow button and below the slider,
    // which is still at the top.
    QTest::mouseClick(bar, Qt::LeftButton, {}, QPoint(bar->width() / 2, bar->height() - 40));
    PumpMessages();
    EXPECT_GT(view->GetScrollPosition(), 0) << "a click on the bar scrolls";
}

// The same sketch with eight colours: its last colours lie past the right edge until the
// horizontal scroll bar brings them in; a click on the last cell picks grey and the next
// line is drawn in it. Scrolling back shows the page as it was; a page without wide
// controls has no horizontal bar.
TEST_F(PageViewTest, AWideSketchScrollsSidewaysToItsLastColour) {
    CSketchPoint* sketch = AddSketchOver(300, 150);
    sketch->m_colourPalette = 2;
    for (int i = 0; i < 8; ++i)
        page->CreatePoint(POINT_EDIT)->m_caption = QString("Line %1").arg(i);
    // The page without a sketch is shown at the end, to see the horizontal bar go away again.
    CPage* plain = p->AddPage();
    plain->CreatePoint(POINT_EDIT)->m_caption = "Remarks";
    Open(240, 260);
    view->SetPage(page, FALSE);
    Grab();
    const QImage first = Grab();
    Keep(first, "pageview_wide_sketch_left.png");
    QWidget* w = view->GetWidget();
    QScrollBar* side = ViewScrollBar(Qt::Horizontal);
    QScrollBar* down = ViewScrollBar(Qt::Vertical);
    ASSERT_NE(side, nullptr);
    ASSERT_NE(down, nullptr);
    ASSERT_TRUE(side->isVisible()) << "a control reaches past the right edge";
    ASSERT_TRUE(down->isVisible());
    RECT client;
    GetClientRect(view->GetHwnd(), &client);
    // The client area leaves out both bars, so it is what the page has to draw in; the widget
    // itself keeps its full size.
    EXPECT_EQ(client.right, w->width() - down->width());
    EXPECT_EQ(client.bottom, w->height() - side->height());
    EXPECT_EQ(side->geometry(), QRect(0, client.bottom, client.right, side->height()));
    EXPECT_EQ(down->geometry().bottom(), client.bottom - 1) << "the bars meet at the corner";
    const COLORREF face = GetSysColor(COLOR_BTNFACE);
    EXPECT_EQ(first.pixel(w->width() - 3, w->height() - 3),
              qRgb(GetRValue(face), GetGValue(face), GetBValue(face)))
        << "the corner between them is painted";
    // The control is 300 + 2 wide; the content ends a pixel after it, as it starts.
    EXPECT_EQ(view->GetMaxSideScroll(), 1 + 302 + 1 - client.right);

    QWidget* canvas = GetWindowWidget(sketch->GetControl()->GetHwnd());
    ASSERT_TRUE(canvas && canvas->isVisible());
    ASSERT_EQ(canvas->width(), 302);
    // The last of the eight cells: x 262 to 300 inside the border, in the bottom 16 rows.
    const QPoint lastCell(1 + 281, canvas->height() - 1 - 8);
    // Maps the point again at each call, because the canvas moves when the page scrolls. In the
    // canvas, 281 is the middle of x 262 to 300, 8 is the middle of the 16 rows, and the extra 1
    // steps over the border.
    auto lastCellInView = [&] { return canvas->mapTo(w, lastCell); };
    EXPECT_GE(lastCellInView().x(), client.right) << "out of sight before scrolling";
    EXPECT_NE(w->childAt(lastCellInView()), canvas);

    // The user clicks the bar's arrows until it goes no further.
    auto clickArrow = [&](bool right) {
        // Four pixels in from either end of the bar lies on its arrow button.
        const QPoint arrow(right ? side->width() - 4 : 4, side->height() / 2);
        // The end is reached when a click leaves the position as it was. The limit of 30 keeps a
        // bar that never settles from hanging the test.
        for (int i = 0; i < 30; ++i) {
            const int before = GetScrollPos(view->GetHwnd(), SB_HORZ);
            QTest::mouseClick(side, Qt::LeftButton, {}, arrow);
            PumpMessages();
            if (GetScrollPos(view->GetHwnd(), SB_HORZ) == before) return;
        }
    };
    clickArrow(true);
    EXPECT_EQ(GetScrollPos(view->GetHwnd(), SB_HORZ), view->GetMaxSideScroll());
    EXPECT_EQ(view->GetScrollPosition(), 0) << "sideways only";
    const QImage scrolled = Grab();
    Keep(scrolled, "pageview_wide_sketch_right.png");
    // The canvas starts at x 1 and is 302 wide. With a client width of 224, for example, the range
    // is 304 - 224 = 80, so the canvas runs from -79 up to 223, one pixel short of the edge.
    EXPECT_EQ(canvas->geometry().right() + 1, client.right - 1) << "a pixel inside the edge";
    EXPECT_EQ(w->childAt(lastCellInView()), canvas) << "the last colour is in sight";
    // The point's rectangle begins at 2 when the page is not scrolled, and moves left by the whole
    // range.
    EXPECT_EQ(sketch->m_rect.left, 2 - view->GetMaxSideScroll()) << "the page moved with it";
    clickArrow(false);
    EXPECT_EQ(GetScrollPos(view->GetHwnd(), SB_HORZ), 0);
    // Compares the whole picture, so anything left behind by the scrolling would show.
    EXPECT_EQ(Grab(), first) << "scrolled back, the page is drawn as at first";
    clickArrow(true);
    EXPECT_EQ(Grab(), scrolled);

    QTest::mouseClick(canvas, Qt::LeftButton, {}, lastCell);
    PumpMessages();
    // Colours count from 0, so the last of the eight is 7.
    EXPECT_EQ(sketch->GetControl()->GetCurrentColour(), 7);
    const QImage picked = Grab();
    Keep(picked, "pageview_wide_sketch_grey.png");
    EXPECT_EQ(picked.pixel(lastCellInView()), qRgb(128, 128, 128));
    // The top left pixel of the same cell: x 262 within the border, 16 rows up from its lower
    // edge.
    const QPoint cellCorner = canvas->mapTo(w, QPoint(1 + 262, canvas->height() - 1 - 16));
    EXPECT_EQ(picked.pixel(cellCorner), qRgb(255, 255, 255)) << "the chosen cell is framed";
    // The positions are in the canvas, so they hold however far the page is scrolled.
    QTest::mousePress(canvas, Qt::LeftButton, {}, QPoint(200, 40));
    QTest::mouseMove(canvas, QPoint(230, 50));
    QTest::mouseMove(canvas, QPoint(260, 60));
    QTest::mouseRelease(canvas, Qt::LeftButton, {}, QPoint(260, 60));
    PumpMessages();
    const auto& strokes = sketch->GetControl()->GetStrokes();
    // One stroke in all: the click that chose the colour has not been taken for drawing.
    ASSERT_EQ(strokes.size(), 1u);
    EXPECT_EQ(strokes.back()->m_colour, 7) << "the line is grey";
    Keep(Grab(), "pageview_wide_sketch_line.png");

    view->SetPage(plain, FALSE);
    Grab();
    EXPECT_TRUE(side->isHidden());
    EXPECT_EQ(view->GetMaxSideScroll(), 0);
    GetClientRect(view->GetHwnd(), &client);
    // With the horizontal bar hidden, its height goes back to the client area.
    EXPECT_EQ(client.bottom, w->height());
}

// A sketch wider and taller than the view reaches under the square where the two scroll
// bars meet: the square stays the bars' face colour and a click there reaches no canvas.
TEST_F(PageViewTest, ASketchUnderBothScrollBarsLeavesTheirCornerAlone) {
    // The picture is larger than the 240 by 260 view both ways, so both bars are needed at once.
    CSketchPoint* sketch = AddSketchOver(300, 400);
    sketch->m_colourPalette = 2;
    Open(240, 260);
    view->SetPage(page, FALSE);
    Grab();
    const QImage shot = Grab();
    Keep(shot, "pageview_sketch_corner.png");
    QWidget* w = view->GetWidget();
    QScrollBar* side = ViewScrollBar(Qt::Horizontal);
    QScrollBar* down = ViewScrollBar(Qt::Vertical);
    ASSERT_TRUE(side && side->isVisible());
    ASSERT_TRUE(down && down->isVisible());
    QWidget* canvas = GetWindowWidget(sketch->GetControl()->GetHwnd());
    ASSERT_TRUE(canvas && canvas->isVisible());
    // Neither bar covers this square: its columns come from the vertical bar and its rows from the
    // horizontal one.
    const QRect corner(down->x(), side->y(), down->width(), side->height());
    ASSERT_TRUE(canvas->geometry().contains(corner)) << "the canvas reaches under the corner";
    const COLORREF face = GetSysColor(COLOR_BTNFACE);
    // The two opposite corners are taken as well as the middle, so a canvas that reached in by a
    // single pixel there would be noticed.
    for (const QPoint& at : {corner.topLeft(), corner.center(), corner.bottomRight()}) {
        EXPECT_EQ(shot.pixel(at), qRgb(GetRValue(face), GetGValue(face), GetBValue(face)))
            << at.x() << "," << at.y();
        EXPECT_NE(w->childAt(at), canvas) << at.x() << "," << at.y();
    }
}

// At a device pixel ratio above 1 (the suite runs this case again at scales 1.5 and 2) the
// preview is drawn in device pixels, not as its logical-size picture enlarged, and its
// content keeps its logical place.
TEST_F(PageViewTest, ThePreviewIsDrawnAtTheDevicePixelRatio) {
    CBasePoint* edit = page->CreatePoint(POINT_EDIT);
    edit->m_caption = "Inspector's name";
    CSketchPoint* sketch = AddSketchOver(200, 60);
    Open(240, 260);
    view->SetPage(page, FALSE);
    QWidget* w = view->GetWidget();
    QWidget* canvas = GetWindowWidget(sketch->GetControl()->GetHwnd());
    ASSERT_TRUE(canvas && canvas->isVisible());
    // Draws a slanting line, since a slope shows the difference between fine and enlarged pixels
    // where a level line might not.
    QTest::mousePress(canvas, Qt::LeftButton, {}, QPoint(20, 10));
    QTest::mouseMove(canvas, QPoint(120, 40));
    QTest::mouseRelease(canvas, Qt::LeftButton, {}, QPoint(120, 40));
    PumpMessages();
    Grab();
    const qreal ratio = w->devicePixelRatioF();
    const QImage shown = w->grab().toImage().convertToFormat(QImage::Format_RGB32);
    // The grab has to be in device pixels: at a ratio of 1.5, the 240 by 260 view gives 360 by
    // 390.
    ASSERT_EQ(shown.size(), (QSizeF(w->size()) * ratio).toSize());
    // The same view drawn at the logical size, and that picture enlarged to the device size.
    QImage logical(w->size(), QImage::Format_RGB32);
    logical.fill(Qt::white);
    w->render(&logical);
    QImage enlarged(shown.size(), QImage::Format_RGB32);
    // With the ratio set, the painter counts in logical units, so drawing into a rectangle of the
    // view's size fills all the device pixels.
    enlarged.setDevicePixelRatio(ratio);
    {
        QPainter p(&enlarged);
        p.drawImage(QRect(QPoint(0, 0), w->size()), logical);
    }
    const QString name = QString::number(ratio);
    shown.save(QStringLiteral(ORDL_TEST_OUTPUT_DIR "/pageview_ratio_%1.png").arg(name));
    logical.save(QStringLiteral(ORDL_TEST_OUTPUT_DIR "/pageview_ratio_%1_logical.png").arg(name));
    // Dark ink, in logical coordinates.
    auto ink = [](const QImage& image, qreal scale) {
        // Starts from a null rectangle, which takes on the first dark pixel and then grows to
        // enclose the rest.
        QRect box;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x)
                if (qGray(image.pixel(x, y)) < 80) box |= QRect(x, y, 1, 1);
        return QRectF(box.x() / scale, box.y() / scale, box.width() / scale, box.height() / scale);
    };
    const QRectF shownInk = ink(shown, ratio), logicalInk = ink(logical, 1);
    ASSERT_FALSE(logicalInk.isEmpty());
    EXPECT_NEAR(shownInk.left(), logicalInk.left(), 1.5);
    EXPECT_NEAR(shownInk.top(), logicalInk.top(), 1.5);
    EXPECT_NEAR(shownInk.right(), logicalInk.right(), 1.5);
    EXPECT_NEAR(shownInk.bottom(), logicalInk.bottom(), 1.5);
    // At a ratio of 1 nothing is enlarged, so the two pictures must be equal and the comparison
    // below has nothing to measure.
    if (ratio == 1.0) {
        EXPECT_EQ(shown, logical);
        return;
    }
    // Where the view draws itself (not its child controls, which Qt draws), text edges in
    // device pixels differ from the enlarged picture's blocks; the canvas's stroke likewise.
    auto finer = [&](QWidget* part, const QRect& skip) {
        const QImage blocks = enlarged.convertToFormat(QImage::Format_RGB32);
        const QRect area(part->mapTo(w, QPoint(0, 0)) * ratio, part->size() * ratio);
        int n = 0;
        for (int y = area.top(); y <= area.bottom(); ++y)
            for (int x = area.left(); x <= area.right(); ++x)
                if (!skip.contains(x, y)) n += shown.pixel(x, y) != blocks.pixel(x, y);
        return n;
    };
    QRegion controls;
    // Two pixels are added on each side so that the controls' edges are not counted as the view's
    // own drawing.
    for (QWidget* child : w->findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
        if (child->isVisible()) controls += child->geometry().adjusted(-2, -2, 2, 2);
    const QRect under = controls.boundingRect();
    const QRect above(0, 0, w->width(), std::max(0, under.top()));
    // Skips everything from the first control down. If that starts at logical row 50 and the ratio
    // is 2, device rows from 100 on are left out and only what is above them counts.
    const int text = finer(w, QRect(QPoint(0, above.height()) * ratio, shown.size()));
    // An empty rectangle contains no pixel, so nothing of the canvas is skipped.
    const int stroke = finer(canvas, QRect());
    EXPECT_GT(text, 300) << "the header and captions above the controls";
    EXPECT_GT(stroke, 40) << "the stroke";
}

TEST_F(PageViewTest, APageWithEachBasicPointIsDrawnLikeTheHandheldForm) {
    page->m_text = "Check the unit before you start.";
    auto* b = static_cast<CBooleanPoint*>(page->CreatePoint(POINT_BOOLEAN));
    b->m_caption = "Power light on?";
    // The values are stored before the view exists, so the controls have to pick them up when the
    // page is shown.
    b->StoreValue("True");
    auto* s = static_cast<CSelectionPoint*>(page->CreatePoint(POINT_SELECTION));
    s->m_caption = "Condition";
    for (const char* t : {"Good", "Fair", "Poor"}) s->AddItem(t);
    s->StoreValue("Fair");
    auto* e = static_cast<CEditPoint*>(page->CreatePoint(POINT_EDIT));
    e->m_caption = "Meter reading";
    e->StoreValue("42");
    auto* d = static_cast<CDropListPoint*>(page->CreatePoint(POINT_DROPLIST));
    d->m_caption = "Inspector";
    d->m_items = {"Avery", "Blake"};
    d->StoreValue("Blake");
    Open(240, 360);
    view->SetPage(page, FALSE);
    QImage image = Grab();
    image = Grab();  // the controls were placed by the first paint
    Keep(image, "pageview_form.png");

    // The title image fills the header; the caption sits in it.
    int title = int(p->GetVisualStyle()->m_titleSize.cy);
    ASSERT_GT(title, 0);
    EXPECT_NE(image.pixel(5, title / 2), qRgb(255, 255, 255));
    // Background white below it.
    EXPECT_EQ(image.pixel(120, title + 1), qRgb(255, 255, 255));
    // The chosen Selection cell is blue, the others pale yellow.
    RECT fair = s->GetItem(1)->m_rect;
    // An item's rectangle counts from the corner of its point, so it is moved by the point's
    // position before it is used on the picture.
    OffsetRect(&fair, s->m_rect.left, s->m_rect.top);
    // Three pixels in from the corner is past the cell's border and clear of its text.
    EXPECT_EQ(image.pixel(fair.left + 3, fair.top + 3), qRgb(100, 100, 255));
    RECT good = s->GetItem(0)->m_rect;
    OffsetRect(&good, s->m_rect.left, s->m_rect.top);
    EXPECT_EQ(image.pixel(good.left + 3, good.top + 3), qRgb(255, 255, 230));
    // The Boolean strip is drawn at the right of its row.
    int centre = (b->m_rect.top + b->m_rect.bottom) / 2;
    bool ink = false;
    // Searches the last 31 pixels of the row at half its height; one pixel that is not white is
    // enough.
    for (int x = b->m_rect.right - 31; x < b->m_rect.right; ++x)
        ink |= image.pixel(x, centre) != qRgb(255, 255, 255);
    EXPECT_TRUE(ink);
    // The points follow each other from the top down with their controls.
    EXPECT_LT(b->m_rect.bottom, s->m_rect.top);
    EXPECT_LT(s->m_rect.bottom, e->m_rect.top);
    EXPECT_LT(e->m_rect.bottom, d->m_rect.top);
    HWND edit = e->GetEditControl();
    ASSERT_TRUE(IsWindowVisible(edit));
    RECT er;
    // Gives the rectangle in the view's coordinates, the same as m_rect, so the two can be
    // compared.
    GetWindowRectInParent(edit, &er);
    EXPECT_GT(er.top, e->m_rect.top);
    EXPECT_EQ(GetWindowText(edit), "42");
    EXPECT_TRUE(IsWindowVisible(d->GetComboControl()));
    EXPECT_EQ(GetWindowText(d->GetComboControl()), "Blake");
}

TEST_F(PageViewTest, NoPageSaysSo) {
    // SetPage is not called at all here, so this is the view as it is straight after being
    // created.
    Open(200, 100);
    QImage image = Grab();
    Keep(image, "pageview_empty.png");
    EXPECT_EQ(image.pixel(2, 2), qRgb(255, 255, 255));
    bool ink = false;
    // Row 50 is the middle of the 100 pixel view, and the notice has to cross it.
    for (int x = 0; x < 200; ++x) ink |= qGray(image.pixel(x, 50)) < 128;
    EXPECT_TRUE(ink);
    EXPECT_EQ(view->GetMaxScroll(), 0);
}

TEST_F(PageViewTest, ScrollRangeFollowsTheContentHeight) {
    UseFixedFont(10);
    // Each point without a caption takes 2 + 20 + 8 = 30 pixels, so three take the 90 named below.
    for (int i = 0; i < 3; ++i) page->CreatePoint(POINT_EDIT);  // 2 + 20 each, + 8
    Open(200, 300);
    view->SetPage(page, FALSE);
    EXPECT_EQ(view->GetMaxScroll(), 0) << "90 + 60 fits in 300";
    SCROLLINFO si{sizeof(si), SIF_ALL, 0, 0, 0, 0, 0};
    GetScrollInfo(view->GetHwnd(), SB_VERT, &si);
    EXPECT_EQ(si.nMax, 0);

    for (int i = 0; i < 10; ++i) {
        CBasePoint* pt = page->CreatePoint(POINT_EDIT);
        pt->m_caption = "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA BBBB";  // wraps when narrower
    }
    view->SetPage(page, FALSE);
    HDC dc = nullptr;
    // Once the vertical bar shows, it takes width from the page and the long captions wrap into
    // more lines. The height therefore has to be measured at the reduced width, less 4 pixels of
    // margin.
    int narrow = page->GetHeight(dc, 200 - 4 - GetSystemMetrics(SM_CXVSCROLL));
    EXPECT_EQ(view->GetMaxScroll(), narrow + 60 - 300);
    GetScrollInfo(view->GetHwnd(), SB_VERT, &si);
    // nMax is the full height of the content, the scroll range plus the 300 in view, and nPage is
    // those 300.
    EXPECT_EQ(si.nMax, view->GetMaxScroll() + 300);
    EXPECT_EQ(si.nPage, 300u);
}

TEST_F(PageViewTest, GuidanceMarkUpLaysOutHeadingsTagsAndLineFeeds) {
    UseFixedFont(10);
    Open(200, 200);
    view->SetPage(page, FALSE);
    HDC dc = nullptr;
    // Keeps the style's normal font selected for the test and puts the former one back at the end.
    HGDIOBJ old = SelectObject(dc, p->GetVisualStyle()->m_normalFont);
    view->ShowGuidance("", "<h1>Title</h1>\nBody");
    auto runs = view->GetGuidanceRuns();
    ASSERT_EQ(runs.size(), 2u);
    EXPECT_EQ(runs[0].flags, 8);
    EXPECT_EQ(runs[0].y, 0);
    EXPECT_EQ(runs[1].flags, 0);
    EXPECT_EQ(runs[1].x, 0);
    EXPECT_EQ(runs[1].y, 20) << "two lines of the normal font lower";

    view->ShowGuidance("", "a<i>b c <b>d x<y");
    runs = view->GetGuidanceRuns();
    QString text = view->GetGuidance();
    std::vector<QString> pieces;
    // A run holds no text of its own: its start and length point into what GetGuidance returns.
    for (const auto& r : runs) pieces.push_back(text.mid(r.start, r.length));
    // The text is split after spaces and at tags. The <i> is dropped but still ends the run "a",
    // and "<y", which has no closing bracket, is dropped with the rest of the text.
    EXPECT_EQ(pieces, (std::vector<QString>{"a", "b ", "c ", "d ", "x"}));
    // Run 3 is "d ", the first one after <b>; flag 1 marks it bold, as 8 marked the heading.
    EXPECT_EQ(runs[3].flags, 1);
    SelectObject(dc, old);
}

TEST_F(PageViewTest, AnUnknownTagAfterAHeadingKeepsTheNormalFont) {
    // Leaving a heading returns to the normal font even with bold still on; a
    // dropped tag must not bring the bold font back. Bold is wider in the
    // default face, so the width of a piece tells the font it was measured in.
    Open(400, 200);
    view->SetPage(page, FALSE);
    // Returns the distance between the starts of the last two runs, which is the width of the last
    // but one. For "<b>WWWW WWWW" that is the first "WWWW " in bold.
    auto secondPieceX = [&](const char* text) {
        view->ShowGuidance("", text);
        const auto& runs = view->GetGuidanceRuns();
        EXPECT_GE(runs.size(), 2u);
        // With fewer than two runs there is no distance to take; the EXPECT has already recorded
        // the failure.
        return runs.size() < 2 ? 0 : runs.back().x - runs[runs.size() - 2].x;
    };
    int normal = secondPieceX("<b>x<h1>y</h1>WWWW WWWW");
    int bold = secondPieceX("<b>WWWW WWWW");
    ASSERT_NE(normal, bold) << "the test needs a bold face of another width";
    EXPECT_EQ(secondPieceX("<b>x<h1>y</h1><i>WWWW WWWW"), normal);
    EXPECT_EQ(secondPieceX("<b>x<i>WWWW WWWW"), bold);
}

TEST_F(PageViewTest, LeavingGuidanceReturnsToTheSavedScrollPosition) {
    UseFixedFont(10);
    page->m_help = "Help text";
    for (int i = 0; i < 20; ++i) page->CreatePoint(POINT_EDIT);
    Open(200, 200);
    view->SetPage(page, FALSE);
    ASSERT_GT(view->GetMaxScroll(), 60);
    // Scrolls down so that there is a position to come back to; one page down in this 200 pixel
    // view is 100.
    SendMessage(view->GetHwnd(), WM_VSCROLL, MAKEWPARAM(SB_PAGEDOWN, 0), 0);
    EXPECT_EQ(view->GetScrollPosition(), 100);
    view->ShowGuidance("", "Help");
    // Guidance starts at its own top, while the page's 100 is kept for the return.
    EXPECT_EQ(view->GetScrollPosition(), 0);
    // A click leaves the guidance.
    QTest::mouseClick(view->GetWidget(), Qt::LeftButton, {}, QPoint(50, 50));
    EXPECT_TRUE(view->GetGuidance().isEmpty());
    EXPECT_EQ(view->GetScrollPosition(), 100);
}

TEST_F(PageViewTest, DuringARunARefusingPageKeepsTheView) {
    CPage* next = p->AddPage();
    auto* e = static_cast<CEditPoint*>(page->CreatePoint(POINT_EDIT));
    e->m_required = 1;
    e->m_caption = "Name";
    Open(200, 200);
    view->SetPage(page, FALSE);
    // Outside a run nothing is validated.
    EXPECT_TRUE(view->SetPage(next, TRUE));
    EXPECT_TRUE(prompts.Asked().empty());
    // Goes back with FALSE, which the tests use when the page should just be shown and leaving it
    // is not the matter.
    view->SetPage(page, FALSE);
    MapSession session;
    p->BeginSession(&session);
    // The answer has to be waiting before SetPage, because the question is asked within that call.
    prompts.Answer(IDNO);
    EXPECT_FALSE(view->SetPage(next, TRUE));
    EXPECT_EQ(prompts.Asked().size(), 1u);
    EXPECT_EQ(view->GetPage(), page);
    EXPECT_TRUE(IsWindow(e->GetEditControl())) << "the old page is still shown";
    // Yes to the same question lets the page go although the field is still empty.
    prompts.Answer(IDYES);
    EXPECT_TRUE(view->SetPage(next, TRUE));
    EXPECT_EQ(view->GetPage(), next);
    // The project was given a pointer to a local session, so the run has to end before that goes
    // out of scope.
    p->EndSession();
}

TEST_F(PageViewTest, ARefusingPointIsScrolledToTheTopOfTheView) {
    UseFixedFont(10);
    CPage* next = p->AddPage();
    CEditPoint* required = nullptr;
    for (int i = 0; i < 20; ++i) {
        auto* e = static_cast<CEditPoint*>(page->CreatePoint(POINT_EDIT));
        if (i == 8) required = e;
    }
    required->m_required = 1;
    Open(200, 200);
    view->SetPage(page, FALSE);
    Grab();
    // Scrolls by one line first, so that a result that forgot the current position would be 20
    // off.
    SendMessage(view->GetHwnd(), WM_VSCROLL, MAKEWPARAM(SB_LINEDOWN, 0), 0);
    Grab();
    ASSERT_EQ(view->GetScrollPosition(), 20);
    int top = required->m_rect.top;
    ASSERT_GT(top, 0);
    // Makes sure the page can scroll that far; otherwise the position would stop at the end of the
    // range.
    ASSERT_GT(view->GetMaxScroll(), 20 + top);
    MapSession session;
    p->BeginSession(&session);
    prompts.Answer(IDNO);
    EXPECT_FALSE(view->SetPage(next, TRUE));
    // m_rect counts from the top of the view, so the point's place in the page is the scroll
    // position plus its top. A top of 250, for example, gives 270.
    EXPECT_EQ(view->GetScrollPosition(), 20 + top);
    // The rectangles still hold the old places until the page is painted again.
    Grab();
    EXPECT_EQ(required->m_rect.top, 0) << "its top at the top of the view";
    p->EndSession();
}

TEST_F(PageViewTest, ArrowKeysInAControlScrollTheView) {
    UseFixedFont(10);
    auto* first = static_cast<CEditPoint*>(page->CreatePoint(POINT_EDIT));
    // Twenty-one points of 30 pixels and the 60 added to them make 690, so a 200 pixel view has
    // ample room to scroll by 20.
    for (int i = 0; i < 20; ++i) page->CreatePoint(POINT_EDIT);
    Open(200, 200);
    view->SetPage(page, FALSE);
    HWND edit = first->GetEditControl();
    SetFocus(edit);
    // The key goes to the edit control, not to the view, yet it is the view that moves, by one
    // line of 20.
    QTest::keyClick(GetWindowWidget(edit), Qt::Key_Down);
    EXPECT_EQ(view->GetScrollPosition(), 20);
    QTest::keyClick(GetWindowWidget(edit), Qt::Key_Up);
    EXPECT_EQ(view->GetScrollPosition(), 0);
}

TEST_F(PageViewTest, ATapOnTheViewReachesThePoint) {
    auto* b = static_cast<CBooleanPoint*>(page->CreatePoint(POINT_BOOLEAN));
    b->m_caption = "Ok?";
    b->m_style = 0;
    Open(200, 200);
    view->SetPage(page, FALSE);
    Grab();
    int centre = (b->m_rect.top + b->m_rect.bottom) / 2;
    // m_rect is in the view's coordinates, so it can be used for the click as it stands; 8 pixels
    // from the right edge lies in the part of the row where the answer is drawn.
    QTest::mouseClick(view->GetWidget(), Qt::LeftButton, {}, QPoint(b->m_rect.right - 8, centre));
    EXPECT_EQ(b->GetValueText(), "True");
}

TEST_F(PageViewTest, PlaceChildControlComparesLeftTopAndRightOnly) {
    Open(200, 200);
    HWND edit = CreateWindowEx(0, "EDIT", "", WS_CHILD, 10, 10, 50, 20, view->GetHwnd(), 1);
    struct Case {
        RECT target;
        int result;
        RECT after;
    };
    // The cases depend on their order, as each starts from where the one before left the window.
    // The first target differs only in its bottom, 90 against 30, so it gives 0 and the height
    // stays 20.
    const Case cases[] = {
        {{10, 10, 60, 90}, 0, {10, 10, 60, 30}},  // another height: left alone
        {{20, 40, 70, 60}, 1, {20, 40, 70, 60}},  // same width: moved
        {{0, 0, 100, 25}, 2, {0, 0, 100, 25}},    // resized
    };
    for (const Case& c : cases) {
        EXPECT_EQ(PlaceChildControl(edit, c.target), c.result);
        RECT r;
        GetWindowRectInParent(edit, &r);
        EXPECT_TRUE(EqualRect(&r, &c.after));
        // The control was created without WS_VISIBLE, so this also shows that the call makes it
        // visible, even when it returns 0 and moves nothing.
        EXPECT_TRUE(IsWindowVisible(edit));
    }
    DestroyWindow(edit);
}

// Messages from the points' own controls and plug-ins.

TEST_F(PageViewTest, ANotificationReachesThePointsAsACommandFromTheSender) {
    auto* link = new LinkLikePoint(page);
    page->InsertPoint(link);
    Open(200, 200);
    view->SetPage(page, FALSE);
    HWND sender = CreateWindowEx(0, "EDIT", "", WS_CHILD, 0, 0, 50, 20, view->GetHwnd(), 7);
    NMHDR nm{sender, 7, UINT(-2)};  // a double click
    SendMessage(view->GetHwnd(), WM_NOTIFY, 7, reinterpret_cast<LPARAM>(&nm));
    ASSERT_EQ(link->commands.size(), 1u);
    // The low word, where a command has the control's number, is 0xFFFF and not 7. The high word
    // keeps the lower 16 bits of the code, so -2 arrives as 0xFFFE, and the sender's handle is the
    // lParam.
    EXPECT_EQ(LOWORD(link->commands[0].first), 0xFFFF);
    EXPECT_EQ(HIWORD(link->commands[0].first), WORD(UINT(-2)));
    EXPECT_EQ(link->commands[0].second, reinterpret_cast<LPARAM>(sender));
    // While guidance shows, the page hears nothing.
    view->ShowGuidance(QString(), "Help");
    SendMessage(view->GetHwnd(), WM_NOTIFY, 7, reinterpret_cast<LPARAM>(&nm));
    // The count stays at 1, so the second notification was not passed on.
    EXPECT_EQ(link->commands.size(), 1u);
    DestroyWindow(sender);
}

TEST_F(PageViewTest, TheHandCursorShowsOverAPointThatAsksForIt) {
    page->CreatePoint(POINT_EDIT)->m_caption = "Plain";
    auto* link = new LinkLikePoint(page);
    page->InsertPoint(link);
    Open(200, 300);
    view->SetPage(page, FALSE);
    Grab();
    QWidget* w = view->GetWidget();
    QPoint over((link->m_rect.left + link->m_rect.right) / 2,
                (link->m_rect.top + link->m_rect.bottom) / 2);
    ASSERT_GT(link->m_rect.bottom, link->m_rect.top);
    QTest::mouseMove(w, over);
    EXPECT_EQ(w->cursor().shape(), Qt::PointingHandCursor);
    // The link is the last point, so 40 pixels below it there is none and the arrow has to come
    // back.
    QTest::mouseMove(w, QPoint(over.x(), link->m_rect.bottom + 40));
    EXPECT_EQ(w->cursor().shape(), Qt::ArrowCursor);
    // Not in guidance mode: the points are gone then.
    view->ShowGuidance(QString(), "Help");
    // The same spot as before, where the hand would show if the page's points were still asked.
    QTest::mouseMove(w, over);
    EXPECT_EQ(w->cursor().shape(), Qt::ArrowCursor);
}

TEST_F(PageViewTest, TheHandShowsOverALinkPoint) {
    CBasePoint* link = page->CreatePoint(POINT_LINK);
    ASSERT_NE(link, nullptr);
    link->m_caption = "Next part";
    Open(200, 300);
    view->SetPage(page, FALSE);
    Grab();
    ASSERT_GT(link->m_rect.bottom, link->m_rect.top);
    QWidget* w = view->GetWidget();
    QTest::mouseMove(w, QPoint((link->m_rect.left + link->m_rect.right) / 2,
                               (link->m_rect.top + link->m_rect.bottom) / 2));
    // The same check as above, with a point made by the page itself instead of the test's own
    // class.
    EXPECT_EQ(w->cursor().shape(), Qt::PointingHandCursor);
}

TEST_F(PageViewTest, StaticControlsTakeTheBackgroundColourEditsKeepTheirOwn) {
    // A COLORREF has blue in its high byte, so this is red 0x99, green 0x66 and blue 0x33. The
    // brush compared below is made from it by Build.
    p->GetVisualStyle()->m_backgroundColour = 0x336699;
    p->GetVisualStyle()->Build();
    Open(200, 200);
    view->SetPage(page, FALSE);
    HWND button = CreateWindowEx(0, "BUTTON", "", WS_CHILD, 0, 0, 50, 20, view->GetHwnd(), 1);
    HWND edit = CreateWindowEx(0, "EDIT", "", WS_CHILD, 0, 30, 50, 20, view->GetHwnd(), 2);
    HDC dc = CreateCompatibleDC(nullptr);
    for (UINT msg : {WM_CTLCOLORSTATIC, WM_CTLCOLORDLG}) {
        // White is set again for each message, so that the colour left by the first cannot pass
        // for the work of the second.
        SetBkColor(dc, 0xFFFFFF);
        LRESULT brush = SendMessage(view->GetHwnd(), msg, reinterpret_cast<WPARAM>(dc),
                                    reinterpret_cast<LPARAM>(button));
        EXPECT_EQ(brush, reinterpret_cast<LRESULT>(p->GetVisualStyle()->m_backgroundBrush));
        EXPECT_EQ(GetBkColor(dc), COLORREF(0x336699));
    }
    SetBkColor(dc, 0xFFFFFF);
    // An edit control sends this message when it is read-only or disabled. The view answers 0 and
    // leaves the device context alone, so the white set just before is still there.
    EXPECT_EQ(SendMessage(view->GetHwnd(), WM_CTLCOLORSTATIC, reinterpret_cast<WPARAM>(dc),
                          reinterpret_cast<LPARAM>(edit)),
              0);
    EXPECT_EQ(GetBkColor(dc), COLORREF(0xFFFFFF));
    DeleteDC(dc);
    DestroyWindow(edit);
    DestroyWindow(button);
}

TEST_F(PageViewTest, OwnerDrawRequestsGoBackToTheControl) {
    Open(200, 200);
    HWND ctl = CreateWindowEx(0, "BUTTON", "", WS_CHILD, 0, 0, 50, 20, view->GetHwnd(), 3);
    // Replaces the button's procedure, so that whatever the view sends back to the control is
    // recorded.
    SetWindowLongPtr(ctl, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&RecordingControlProc));
    g_controlMessages.clear();
    // The view finds the control to pass the request to from the window handle in this structure.
    DRAWITEMSTRUCT dis{ODT_BUTTON, 3, 0, ODA_DRAWENTIRE, 0, ctl, nullptr, RECT{0, 0, 50, 20}, 0};
    // The TRUE comes from RecordingControlProc, so the view returns the control's answer as its
    // own.
    EXPECT_EQ(SendMessage(view->GetHwnd(), WM_DRAWITEM, 3, reinterpret_cast<LPARAM>(&dis)), TRUE);
    // Exactly one entry: the request reached the control once and did not go round again.
    EXPECT_EQ(g_controlMessages, std::vector<UINT>{WM_DRAWITEM});
    DestroyWindow(ctl);
}

}  // namespace
