// The Link and Layout points, and a page with the five types drawn in a page
// view and checked on its pixels.
#include "core/PageView.h"
#include "core/points/LayoutPoint.h"
#include "core/points/LinkPoint.h"
#include "core/points/LogicPoint.h"
#include "core/points/MathPoint.h"
#include "core/points/TimestampPoint.h"
#include "platform/mfc/Services.h"
#include "platform/mfc/StringTable.h"
#include "platform/win/Launcher.h"
#include "platform/win/Window.h"
#include "tests/pointtypes/PointTypesFixture.h"
#include "tests/support/TestValues.h"

#include <QDir>
#include <QImage>
#include <QTest>
#include <QWidget>

#include <algorithm>
#include <memory>

namespace {

// TopProc is a plain function with no object to look into, so it reaches the current test's log
// through this pointer. LinkTest sets it in SetUp and clears it in TearDown; while it is null,
// timers pass unrecorded. The prompt, the launcher and the site append to the same vector, which
// is what lets a test compare the order of events across them.
std::vector<QString>* g_log = nullptr;

// The window two levels above the page view: notes the timers it is sent.
LRESULT TopProc(HWND wnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    if (msg == WM_TIMER && g_log) g_log->push_back(QStringLiteral("timer %1").arg(wParam));
    return DefWindowProc(wnd, msg, wParam, lParam);
}

// Stands in for the user at a message box: it is the prompt service from construction to
// destruction and returns answer at once. The mask strips the icon and default-button bits, so
// just the set of buttons is compared with Yes/No.
class LoggingPrompts : public CPromptService {
public:
    explicit LoggingPrompts(std::vector<QString>* log) : m_log(log) { SetPromptService(this); }
    ~LoggingPrompts() override { SetPromptService(nullptr); }
    int MessageBox(const QString& text, const QString&, UINT type) override {
        m_log->push_back(QStringLiteral("ask ") + text);
        EXPECT_EQ(type & MB_TYPEMASK, MB_YESNO);
        return answer;
    }
    int answer = IDYES;

private:
    std::vector<QString>* m_log;
};

// Notes the target first and then hands it to the base class, whose opened list the tests also
// read.
class LoggingLauncher : public CRecordingLauncher {
public:
    explicit LoggingLauncher(std::vector<QString>* log) : m_log(log) {}
    bool Open(const QString& target) override {
        m_log->push_back(QStringLiteral("open ") + target);
        return CRecordingLauncher::Open(target);
    }

private:
    std::vector<QString>* m_log;
};

// A page view site inside two windows; a jump first lets posted messages run,
// so that the log shows whether the timer was posted before the jump.
class JumpSite : public CountingSite {
public:
    // The parent chain hwnd, middle, top gives a link a window two levels above the page view, the
    // place where its timer is expected.
    explicit JumpSite(std::vector<QString>* log) : m_log(log) {
        RegisterClass(QStringLiteral("LinkTestTop"), TopProc);
        top = CreateWindowEx(0, QStringLiteral("LinkTestTop"), QString(), WS_POPUP, 0, 0, 10, 10,
                             nullptr, 0);
        middle = CreateWindowEx(0, QStringLiteral("LinkTestTop"), QString(), WS_CHILD, 0, 0, 10, 10,
                                top, 1);
        hwnd = CreateWindowEx(0, QStringLiteral("LinkTestTop"), QString(), WS_CHILD, 0, 0, 10, 10,
                              middle, 2);
    }
    // Destroying the top window takes its child windows with it, so the other two handles need no
    // call of their own.
    ~JumpSite() { DestroyWindow(top); }
    void ShowPage(CPage* page, BOOL validate) override {
        PumpMessages();
        m_log->push_back(QStringLiteral("jump"));
        CountingSite::ShowPage(page, validate);
    }
    HWND top = nullptr;
    HWND middle = nullptr;

private:
    std::vector<QString>* m_log;
};

// The log is declared ahead of prompts, launcher and site because each of them keeps its address:
// members are built in this order and destroyed in reverse, so the vector outlives them.
class LinkTest : public PointTypesTest {
protected:
    void SetUp() override {
        PointTypesTest::SetUp();
        // The question is looked up as string 300 of the host's table, with %s replaced by the
        // link's address. Without this entry the expected "ask" texts below could not be formed.
        RegisterStringTable(kHostStringModule, {{300, "Would you like to open:\n\n%s"}});
        g_log = &log;
        target = p->AddPage();
        link = Add<CLinkPoint>(POINT_LINK);
        page->SetPageView(&site);
    }
    void TearDown() override {
        // The page belongs to the base fixture and outlives site, so it has to let go of it first.
        // Messages still queued are then delivered while the windows and the log exist, and the
        // log pointer is cleared last.
        page->SetPageView(nullptr);
        PumpMessages();
        g_log = nullptr;
    }

    std::vector<QString> log;
    LoggingPrompts prompts{&log};
    LoggingLauncher launcher{&log};
    JumpSite site{&log};
    CPage* target = nullptr;
    CLinkPoint* link = nullptr;
};

// Follows one tap through all its steps. OnTap posts timer 2, and the pump inside
// JumpSite::ShowPage delivers it before "jump" is logged; the question and the opening come after
// the jump. A timer posted later than the jump would appear further down the log.
TEST_F(LinkTest, PostsJumpsAsksThenOpens) {
    link->m_targetPage = target->m_unique;
    link->m_url = "file:///etc/passwd; rm -rf ~";
    link->OnTap(3, 4);
    PumpMessages();
    EXPECT_EQ(log,
              (std::vector<QString>{"timer 2", "jump",
                                    "ask Would you like to open:\n\nfile:///etc/passwd; rm -rf ~",
                                    "open file:///etc/passwd; rm -rf ~"}));
    EXPECT_EQ(site.shown, target);
    EXPECT_EQ(launcher.opened, (std::vector<QString>{"file:///etc/passwd; rm -rf ~"}))
        << "the stored text as one address";
}

// Nothing here pumps messages, so the log holds what OnTap does directly and a posted timer does
// not show up in the counts.
TEST_F(LinkTest, AnsweringNoOpensNothingAndPlainWebAddressesAreNotAsked) {
    link->m_url = "mailto:someone@example.com";
    // The answer stays No for the rest of the test, so the http address below can open just
    // because no question was put.
    prompts.answer = IDNO;
    link->OnTap(0, 0);
    EXPECT_EQ(log.size(), 1u);
    EXPECT_TRUE(launcher.opened.empty());
    log.clear();
    link->m_url = "http://example.com/form";
    link->OnTap(0, 0);
    EXPECT_EQ(log, (std::vector<QString>{"open http://example.com/form"}));
    log.clear();
    link->m_url = "HTTP://example.com/";
    link->OnTap(0, 0);
    EXPECT_EQ(log.size(), 1u) << "only the exact prefix goes unasked";
}

TEST_F(LinkTest, AGonePageOrTheCurrentPageOnlyOpensTheAddress) {
    link->m_url = "http://example.com";
    // The first id stands for a page that is no longer there, the second is the page already on
    // view. Neither may lead to a ShowPage call.
    for (uint32_t id : {0x5A5A5A5Au, page->m_unique}) {
        log.clear();
        link->m_targetPage = id;
        link->OnTap(0, 0);
        PumpMessages();
        EXPECT_EQ(site.shows, 0);
        // The timer is posted here too, but with no jump to pump messages it is delivered after
        // the address has been opened, by the test's own PumpMessages. Hence the order is the
        // reverse of that in the jump test.
        EXPECT_EQ(log, (std::vector<QString>{"open http://example.com", "timer 2"}));
    }
}

// The chain is q, then the Logic point, then the Link point, then a command posted to the page
// view, then the jump. The test stops between the last two steps to show that storing a value does
// not itself change the page.
TEST_F(LinkTest, AnAutomaticLinkJumpsAfterTheLogicPointShowsIt) {
    // Starting at "no" keeps the condition false, so the link is still hidden when the page is
    // first shown and "yes" is a real change.
    CBasePoint* q = Source("q", "no");
    auto* logic = Add<CLogicPoint>(POINT_LOGIC);
    logic->m_conditionPoint = "q";
    logic->m_testValue = "yes";
    logic->m_showPoints = {link->m_unique};
    link->m_visibleOnPage = FALSE;  // "jump automatically"
    link->m_targetPage = target->m_unique;
    // The page view's messages go to the page, as the page view hands them on.
    SetWindowLongPtr(site.hwnd, GWLP_WNDPROC,
                     reinterpret_cast<LONG_PTR>(+[](HWND w, UINT m, WPARAM wp, LPARAM lp) {
                         // An automatic jump is recognised by both parameters carrying the same
                         // point. The lambda captures nothing, since a window procedure must be a
                         // plain function pointer, so it uses g_log as TopProc does.
                         if (m == WM_COMMAND && wp == WPARAM(lp) && g_log)
                             g_log->push_back("command");
                         return DefWindowProc(w, m, wp, lp);
                     }));
    Run();
    page->Show(&site);
    q->StoreValue("yes");
    EXPECT_TRUE(link->m_shown);
    EXPECT_EQ(site.shown, page) << "refreshed after the round of changes, not jumped";
    PumpMessages();
    ASSERT_EQ(std::count(log.begin(), log.end(), "command"), 1);
    // The logged command went no further than DefWindowProc, so the test passes it to the page by
    // hand, as the page view would.
    page->OnCommand(WPARAM(link), LPARAM(link));
    PumpMessages();
    EXPECT_EQ(site.shown, target);
    int shows = site.shows;
    page->OnCommand(WPARAM(link), 0);
    EXPECT_EQ(site.shows, shows) << "both parameters must be the point";
}

// ---- Layout ----

std::vector<BYTE> PictureBytes(int width, int height, QRgb colour) {
    // Gives the PNG data the byte vector type of m_imageData; width and height are then the size
    // the drawn picture must have.
    QByteArray bytes = PngBytes(width, height, colour);
    return std::vector<BYTE>(bytes.begin(), bytes.end());
}

// The refresh count goes from 0 to 1 with "Bob", to 2 with "Bob " because a trailing blank is a
// change of text, and stays at 2 when a precedent changes that the text does not use.
TEST_F(PointTypesTest, LayoutRefreshesThePageOnlyWhenItsTextChanges) {
    CBasePoint* name = Source("name", "Ann");
    CBasePoint* other = Source("other", "x");
    auto* layout = Add<CLayoutPoint>(POINT_LAYOUT);
    layout->m_text = "Hello <%name%>";
    CountingSite site;
    page->SetPageView(&site);
    Run();
    EXPECT_EQ(layout->GetExpandedText(), "Hello Ann");
    name->StoreValue("Bob");
    EXPECT_EQ(layout->GetExpandedText(), "Hello Bob");
    EXPECT_EQ(site.shows, 1);
    name->StoreValue("Bob ");
    EXPECT_EQ(site.shows, 2);
    // The text has no macro for this point, so the link between them is made by hand: the layout
    // is notified while its expanded text stays "Hello Bob".
    other->AddDependent(layout);
    other->StoreValue("y");
    EXPECT_EQ(site.shows, 2) << "the same text: no refresh";
    // The site is a local variable and the page outlives it, so the page must drop its pointer
    // before the test returns.
    page->SetPageView(nullptr);
}

// The heights fit 10 pixels a line plus 2: one line at width 100 gives 12, two lines at width 30
// give 22. A picture adds its own height plus 2, so 12 + 17 + 2 is 31. After each change of the
// picture or font fields, Show is called before the result is checked.
TEST_F(PointTypesTest, LayoutHeightIsTextAndPicture) {
    auto* layout = Add<CLayoutPoint>(POINT_LAYOUT);
    layout->m_text = "AAAA BBBB";  // 45 wide in the test font
    Run();
    layout->Show(nullptr);
    EXPECT_EQ(layout->GetOwnFont(), nullptr) << "the default font";
    EXPECT_EQ(layout->GetHeight(nullptr, 100), 12);
    EXPECT_EQ(layout->GetHeight(nullptr, 30), 22);
    layout->m_imageData = PictureBytes(30, 17, qRgb(0, 200, 0));
    layout->Show(nullptr);
    ASSERT_TRUE(layout->HasPicture());
    EXPECT_EQ(layout->GetHeight(nullptr, 100), 12 + 17 + 2);
    layout->m_imageData = {'n', 'o', 't'};
    layout->Show(nullptr);
    EXPECT_FALSE(layout->HasPicture()) << "an unreadable picture takes no room";
    EXPECT_EQ(layout->GetHeight(nullptr, 100), 12);
    layout->m_fontHeight = -20;
    layout->Show(nullptr);
    EXPECT_NE(layout->GetOwnFont(), nullptr);
    // Verify also lets go of the font that Show made, so a later Show has to make it again.
    layout->Verify(FALSE);
    EXPECT_EQ(layout->GetOwnFont(), nullptr);
}

// ---- a page drawn ----

QRgb Rgb(COLORREF c) { return qRgb(GetRValue(c), GetGValue(c), GetBValue(c)); }

// How many pixels of rect have colour.
int Count(const QImage& image, const RECT& r, QRgb colour) {
    // The rectangle is cut to the image, so one that reaches outside is counted in part instead of
    // reading invalid pixels. Right and bottom are exclusive. The match is exact: blended pixels
    // at the edges of smoothed text do not count, which is why text checks use low minimums.
    int n = 0;
    for (int y = std::max<int>(0, r.top); y < r.bottom && y < image.height(); ++y)
        for (int x = std::max<int>(0, r.left); x < r.right && x < image.width(); ++x)
            if (image.pixel(x, y) == colour) ++n;
    return n;
}

TEST_F(PointTypesTest, APageOfTheFiveTypesIsDrawnAsDesigned) {
    CFakeClock clock;
    // SYSTEMTIME has the weekday between month and day: 6 is Saturday and 20 the day. The fixed
    // clock makes the automatic stamp a known text, in which the 32 seconds do not appear.
    clock.SetLocalTime(SYSTEMTIME{2002, 4, 6, 20, 14, 52, 32, 0});
    auto* link = Add<CLinkPoint>(POINT_LINK);
    link->m_caption = "Next page";
    // A COLORREF keeps red in its lowest byte, the reverse of QRgb, so the pixel checks below
    // convert it with Rgb first.
    link->m_colour = 0x0000FF;  // red
    auto* layout = Add<CLayoutPoint>(POINT_LAYOUT);
    layout->m_text = "Centred";
    layout->m_colour = 0x00A000;
    layout->m_imageData = PictureBytes(40, 10, qRgb(0, 0, 200));
    auto* stamp = Add<CTimestampPoint>(POINT_TIMESTAMP, "t");
    stamp->m_caption = "When";
    stamp->m_autoSet = TRUE;
    auto* math = Add<CMathPoint>(POINT_MATH, "m");
    math->m_caption = "Sum";
    math->m_expression = "1 + 2";
    math->m_decimalAccuracy = 0;
    auto* logic = Add<CLogicPoint>(POINT_LOGIC);
    logic->m_conditionPoint = "m";
    logic->m_testValue = "3";
    Run();

    CPageView view;
    ASSERT_TRUE(view.Create(nullptr, 1));
    QWidget* w = view.GetWidget();
    w->resize(240, 320);
    w->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(w));
    view.SetPage(page, FALSE);
    w->repaint();
    w->repaint();  // the controls were placed by the first paint
    // RGB32 gives each pixel full alpha, as qRgb does, so colours can be compared as whole values.
    QImage image = w->grab().toImage().convertToFormat(QImage::Format_RGB32);
    QDir().mkpath(ORDL_TEST_OUTPUT_DIR);
    image.save(QDir(ORDL_TEST_OUTPUT_DIR).filePath("point_types_page.png"));

    EXPECT_EQ(stamp->GetValueText(), "2002-4-20 14:52");
    EXPECT_EQ(math->GetValueText(), "3");
    EXPECT_EQ(logic->m_height, 0);
    // The Link caption in its colour right of the 10-pixel bullet column, the
    // bullet in the text colour inside it.
    RECT caption = link->m_rect;
    caption.left += 10;
    EXPECT_GT(Count(image, caption, Rgb(link->m_colour)), 20);
    RECT bullet{link->m_rect.left, link->m_rect.top, link->m_rect.left + 10, link->m_rect.bottom};
    EXPECT_GT(Count(image, bullet, qRgb(0, 0, 0)), 0);
    EXPECT_EQ(Count(image, bullet, Rgb(link->m_colour)), 0);
    // The Layout text in its colour, the picture centred below it at its size.
    EXPECT_GT(Count(image, layout->m_rect, Rgb(layout->m_colour)), 10);
    RECT picture = layout->m_rect;
    // Exactly 400 pixels means the picture is neither scaled nor cut, and nothing is drawn over
    // it.
    EXPECT_EQ(Count(image, picture, qRgb(0, 0, 200)), 40 * 10);
    int centre = (layout->m_rect.left + layout->m_rect.right) / 2;
    // A picture 40 wide reaches 20 pixels to either side of the centre: 19 to the left is still
    // inside it, 21 to the right is already background.
    EXPECT_EQ(image.pixel(centre - 19, layout->m_rect.bottom - 4), qRgb(0, 0, 200));
    EXPECT_EQ(image.pixel(centre + 21, layout->m_rect.bottom - 4), qRgb(255, 255, 255));
    // The Timestamp box below its caption, outlined, holding the value.
    RECT box{stamp->m_rect.left, stamp->m_rect.bottom - 20, stamp->m_rect.right,
             stamp->m_rect.bottom};
    EXPECT_EQ(image.pixel(box.left, box.bottom - 10), qRgb(0, 0, 0));
    // The two sides of the 20-pixel box account for 40 black pixels; the other 50 have to come
    // from its top and bottom edges and the text.
    EXPECT_GT(Count(image, box, qRgb(0, 0, 0)), 2 * 20 + 50);
    // The Math result box beside the caption, right-aligned, read-only.
    HWND result = math->GetResultBox();
    ASSERT_NE(result, nullptr);
    EXPECT_TRUE(IsWindowVisible(result));
    EXPECT_EQ(GetDlgCtrlID(result), 100);
    EXPECT_EQ(GetWindowText(result), "3");
    RECT placed;
    GetWindowRectInParent(result, &placed);
    EXPECT_EQ(placed.right, math->m_rect.right);
    // The box is sized for 15 characters of 5 pixels plus 10, which is 85, and its left edge sits
    // 2 further in: 83 pixels before the right edge of the point.
    EXPECT_EQ(placed.left, math->m_rect.right - 15 * 5 - 10 + 2);
    // The hand cursor over the Link point only.
    auto centreOf = [](const RECT& r) {
        return QPoint((r.left + r.right) / 2, (r.top + r.bottom) / 2);
    };
    QTest::mouseMove(w, centreOf(link->m_rect));
    EXPECT_EQ(w->cursor().shape(), Qt::PointingHandCursor);
    QTest::mouseMove(w, centreOf(layout->m_rect));
    EXPECT_EQ(w->cursor().shape(), Qt::ArrowCursor);
    view.SetPage(nullptr, FALSE);
    EXPECT_EQ(math->GetResultBox(), nullptr) << "leaving the page destroys the box";
}

}  // namespace
