// Pages: the factory, layout arithmetic with the fixed-metrics font, taps,
// deferred refreshes and painting.
#include "core/BasePoint.h"
#include "core/Page.h"
#include "core/QuartoProject.h"
#include "core/VisualStyle.h"
#include "platform/win/Gdi.h"
#include "tests/support/ProjectPtr.h"
#include "tests/support/TestPages.h"

#include <QDir>
#include <QImage>

#include <gtest/gtest.h>

namespace {

using FakeView = CFakePageView;

// Gives each test a fresh project with one page and fixed character sizes, so that expected
// positions can be worked out by hand. The page is reached through a plain pointer and must not be
// used after the project is gone.
class PageTest : public ::testing::Test {
protected:
    void SetUp() override {
        UseTestFont(p.get());  // characters 10 high, 5 wide
        page = p->AddPage();
    }
    ProjectPtr p{new CQuartoProject()};
    CPage* page = nullptr;
};

TEST(PointFactory, KnownCodesGiveTheirTypeAndOthersNothing) {
    ProjectPtr p(new CQuartoProject());
    CPage* page = p->AddPage();
    // In the order of the type codes, which start at 1, so code 1 is names[0].
    const char* names[] = {"Boolean",   "Selection", "Edit",    "Drop List", "Link",
                           "Timestamp", "Layout",    "Outlook", "Math",      "Logic",
                           "Sketch",    "Custom",    "File"};
    for (int code = 1; code <= 13; ++code) {
        CBasePoint* pt = page->CreatePoint(code);
        ASSERT_NE(pt, nullptr);
        EXPECT_EQ(pt->m_typeCode, code);
        EXPECT_STREQ(pt->m_typeName, names[code - 1]);
        EXPECT_EQ(pt->GetImageIndex(), code);
    }
    // Codes on either side of the range give null and add nothing, as the count of 13 shows.
    EXPECT_EQ(page->CreatePoint(14), nullptr);
    EXPECT_EQ(page->CreatePoint(0), nullptr);
    EXPECT_EQ(page->GetPointCount(), 13);
    // The second argument is the position to insert at: 0 puts the point first, while a position
    // past the end or a negative one appends it.
    CBasePoint* first = page->CreatePoint(POINT_EDIT, 0);
    EXPECT_EQ(page->GetPoint(0), first);
    CBasePoint* past = page->CreatePoint(POINT_EDIT, 99);
    EXPECT_EQ(page->GetPoint(page->GetPointCount() - 1), past);
    CBasePoint* neg = page->CreatePoint(POINT_EDIT, -1);
    EXPECT_EQ(page->GetPoint(page->GetPointCount() - 1), neg);
}

TEST(PageLayout, HeightsAndGapsWithTheFixedFont) {
    ProjectPtr p(new CQuartoProject());
    UseTestFont(p.get());
    CPage* page = p->AddPage();
    CBasePoint* a = page->CreatePoint(POINT_EDIT);
    CBasePoint* b = page->CreatePoint(POINT_EDIT);
    CBasePoint* c = page->CreatePoint(POINT_EDIT);
    // An Edit point of one line is its caption (text + 2) and a 20-pixel box.
    a->m_caption = "ABCD";   // one line at width 100: 10 + 2 + 20
    b->m_caption = "";       // empty: 0 + 2 + 20
    c->m_caption = "AB CD";  // 25 wide: two lines at width 15
    c->m_visibleOnPage = 0;  // takes no place
    page->Show(nullptr);
    // Each visible point adds its height and a gap of 8, the last one included: 40 + 30 = 70.
    EXPECT_EQ(page->GetHeight(nullptr, 100), (32 + 8) + (22 + 8));
    c->m_visibleOnPage = 1;
    // At width 15 "AB CD" breaks at its space and gives 20 + 2 + 20 = 42. "ABCD" is 20 wide, but
    // with no space to break at it stays on one line, so its height is still 32.
    EXPECT_EQ(page->GetHeight(nullptr, 15), (32 + 8) + (22 + 8) + (42 + 8));
    EXPECT_EQ(c->m_height, 42);
    page->m_text = "Intro";  // 25 wide, one line at 100
    // The page's own text comes first and is followed by a gap of 16, not 8: 26 + 40 + 30 + 40 =
    // 136.
    EXPECT_EQ(page->GetHeight(nullptr, 100), (10 + 16) + (32 + 8) + (22 + 8) + (32 + 8));
}

TEST_F(PageTest, HiddenPointsTakeNoPlaceAndNoGap) {
    ProjectPtr q(new CQuartoProject());
    CPage* pg = q->AddPage();
    UseTestFont(q.get(), 18);  // one line: 18 + 2, and the Edit point's 20-pixel box
    CBasePoint* x = pg->CreatePoint(POINT_EDIT);
    CBasePoint* y = pg->CreatePoint(POINT_EDIT);
    CBasePoint* z = pg->CreatePoint(POINT_EDIT);
    x->m_caption = "A";
    z->m_caption = "A B";  // two lines at width 10: 36 + 2 + 20
    pg->Show(nullptr);
    int total = pg->GetHeight(nullptr, 10);
    EXPECT_EQ(x->m_height, 40);
    // An empty caption still costs the 2 pixels and the box, so the middle point is 22 high and
    // the sum is 144.
    EXPECT_EQ(total, 40 + 8 + 22 + 8 + 58 + 8);
    y->m_visibleOnPage = 0;
    // Hiding the middle point removes its 22 and its gap of 8 together, which leaves 114.
    EXPECT_EQ(pg->GetHeight(nullptr, 10), 40 + 8 + 58 + 8);
    QImage image(10, 200, QImage::Format_RGB32);
    image.fill(Qt::white);
    HDC dc = CreateImageDC(&image);
    RECT r{0, 0, 10, 200};
    pg->Paint(dc, r, 0);
    DeleteDC(dc);
    EXPECT_EQ(x->m_rect.top, 0);
    EXPECT_EQ(z->m_rect.top, 48) << "40 + 8: the hidden point takes no place";
    EXPECT_EQ(z->m_rect.bottom, 48 + 58);
}

TEST_F(PageTest, TapsOutsidePointsShowThePageHelpNearTheTop) {
    FakeView view;
    page->m_help = "page help";
    page->m_caption = "Cap";
    page->Show(&view);
    // The tap that must do nothing comes first, since the view keeps the last guidance it was
    // given. The limit lies somewhere above 55 and no higher than 61.
    page->OnTap(5, 61);
    EXPECT_TRUE(view.guidance.isEmpty());
    page->OnTap(5, 55);
    EXPECT_EQ(view.guidance, "Cap|page help");
}

TEST_F(PageTest, RefreshDuringAnUpdateWaitsForTheOutermostOne) {
    FakeView view;
    page->Show(&view);
    // Stands for two nested updates in progress. Both refreshes then only leave a mark, and the
    // two requests share that one mark.
    p->DependencyDepth() = 2;
    page->Refresh();
    page->Refresh();
    EXPECT_EQ(view.shows, 0);
    EXPECT_TRUE(p->RefreshPending());
    // With no update running the next refresh reaches the view at once, and it does so without
    // asking for validation.
    p->DependencyDepth() = 0;
    page->Refresh();
    EXPECT_EQ(view.shows, 1);
    EXPECT_FALSE(view.lastValidate);
}

TEST_F(PageTest, PaintDrawsTextAndCaptionsWhereTheLayoutPutsThem) {
    CVisualStyle* style = p->GetVisualStyle();
    // Black text on the white image keeps the ink well below the grey level of 128 that counts as
    // dark further down.
    style->m_textColour = RGB(0, 0, 0);
    page->m_text = "INTRO";
    CBasePoint* a = page->CreatePoint(POINT_EDIT);
    a->m_caption = "XY";
    a->m_bold = 0;
    page->Show(nullptr);
    // Laid out at the same width as the image, so that the rows checked below match what is
    // painted.
    page->GetHeight(nullptr, 100);
    QImage image(100, 80, QImage::Format_RGB32);
    image.fill(Qt::white);
    HDC dc = CreateImageDC(&image);
    RECT r{0, 0, 100, 80};
    page->Paint(dc, r, 0);
    DeleteDC(dc);
    // With this variable set the picture is also saved to that directory for viewing; the checks
    // are the same either way.
    if (const char* keep = std::getenv("ORDL_KEEP_OUTPUT"))
        image.save(QDir(keep).filePath("page_paint.png"));
    // The text's boxes on rows 0..9, the caption's from row 26 (10 + 16).
    auto dark = [&](int x, int y) { return qGray(image.pixel(x, y)) < 128; };
    // One dark pixel is enough to set a flag, so the text areas need some ink while the gap must
    // have none at all. The 25 columns are the width of "INTRO", five characters of 5.
    bool textInk = false, gapInk = false, captionInk = false;
    for (int x = 0; x < 25; ++x) {
        for (int y = 0; y < 10; ++y) textInk |= dark(x, y);
        for (int y = 11; y < 26; ++y) gapInk |= dark(x, y);
        for (int y = 26; y < 36; ++y) captionInk |= dark(x, y);
    }
    EXPECT_TRUE(textInk);
    EXPECT_FALSE(gapInk);
    EXPECT_TRUE(captionInk);
    EXPECT_EQ(a->m_rect.top, 26);
}

TEST_F(PageTest, VerifyStopsAtTheFirstRefusingPointAndForgetsTheViewWhenLeft) {
    FakeView view;
    CBasePoint* a = page->CreatePoint(POINT_EDIT);
    a->m_required = 1;
    page->Show(&view);
    CBasePoint* refusing = nullptr;
    // The default prompt answers the default button, No.
    EXPECT_FALSE(page->Verify(TRUE, &refusing));
    EXPECT_EQ(refusing, a);
    // With FALSE the empty required point is not asked about, so the page can be left, and leaving
    // it drops the pointer to the view.
    EXPECT_TRUE(page->Verify(FALSE));
    EXPECT_EQ(page->GetPageView(), nullptr);
}

}  // namespace
