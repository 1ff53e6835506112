// What the four basic points do: taps, values, heights, Verify, and input
// through their real child controls in a page view.
#include "core/BasePoint.h"
#include "core/Page.h"
#include "core/PageView.h"
#include "core/QuartoProject.h"
#include "core/VisualStyle.h"
#include "core/points/BooleanPoint.h"
#include "core/points/DropListPoint.h"
#include "core/points/EditPoint.h"
#include "core/points/SelectionPoint.h"
#include "platform/mfc/File.h"
#include "platform/mfc/Services.h"
#include "platform/mfc/StringTable.h"
#include "platform/win/CheckCombo.h"
#include "tests/support/ProjectPtr.h"

#include <QAbstractItemView>
#include <QComboBox>
#include <QTest>
#include <QWidget>

#include <gtest/gtest.h>

namespace {

// Counts the changes it is told of.
class WatchingPoint : public CBasePoint {
public:
    using CBasePoint::CBasePoint;
    // The sender is not looked at, so told counts calls, not how many different points changed.
    void OnDep(CBasePoint*) override { ++told; }
    int told = 0;
};

// A page view without a window.
class CountingSite : public CPageViewSite {
public:
    void ShowPage(CPage*, BOOL) override {}
    void ShowGuidance(const QString&, const QString&) override {}
    void InvalidateRect(const RECT*, BOOL) override { ++invalidations; }
    // No window to hand out. The test that shows its page on this site checks selection flags
    // alone, so it needs no parent for child controls.
    HWND GetHwnd() override { return nullptr; }
    int invalidations = 0;
};

// Each test starts with a new project, one page and a text face of known size, so expected pixel
// values can be worked out by hand: "AAAA BBBB" is 9 characters of 5, which makes 45.
class PointsTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The question texts have to be there before a point verifies its value. EditNumbersVerify
        // compares the start of text 285 after the caption has replaced '%s'.
        RegisterStringTable(
            kHostStringModule,
            {{285,
              "The '%s' field requires a valid numeric value.  The value you have entered "
              "is not valid.\n\nContinue anyway?"},
             {286,
              "The '%s' field is required, but you have not filled in a value.\n\n"
              "Continue anyway?"}});
        CVisualStyle* style = p->GetVisualStyle();
        style->m_textFace = QString::fromUtf16(kTestFixedFace);
        style->m_textSize = 10;  // characters 10 high, 5 wide
        // Comes after the face and size are set, so that the style is built from them.
        style->Build();
        page = p->AddPage();
    }
    void TearDown() override {
        // The view goes first, while the project and its page still exist. The pump then delivers
        // messages left over from the destroyed widgets before the next test begins.
        view.reset();
        PumpMessages();
    }
    // Shows the page in a view of its own.
    void ShowInView() {
        view = std::make_unique<CPageView>();
        // A failed ASSERT in this helper returns from the helper alone; the calling test goes on.
        ASSERT_TRUE(view->Create(nullptr, 1));
        QWidget* w = view->GetWidget();
        w->resize(240, 400);
        w->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(w));
        view->SetPage(page, FALSE);
        // repaint paints at once instead of queueing a paint. Tests rely on that: child controls
        // and the point's m_rect are in place as soon as ShowInView returns.
        w->repaint();
    }
    // The cast is unchecked, so T must be the class that belongs to the point code.
    template <class T>
    T* Add(int32_t code) {
        return static_cast<T*>(page->CreatePoint(code));
    }

    // Declared before the view so that it is destroyed after it: members go in reverse order, and
    // the view shows a page of this project.
    ProjectPtr p{new CQuartoProject()};
    CPage* page = nullptr;
    // Tests queue a reply with Answer before the call that asks, then read the questions back from
    // Asked().
    CScriptedPrompts prompts;
    std::unique_ptr<CPageView> view;
};

// ---- Boolean ----

struct TapCase {
    // Picks the buttons in the strip. Counted from the right edge, style 1 has False, True; style
    // 2 has NA, False, True; style 0 has True alone and style 3 False alone.
    int32_t style;
    // 8, 24 and 40 are the middles of the first, second and third 16-wide button.
    int dx;  // from the right edge
    const char* value;
};

TEST_F(PointsTest, BooleanZonesCountFromTheRightEdge) {
    const TapCase cases[] = {
        {0, 8, "True"},   {1, 8, "False"}, {1, 24, "True"}, {2, 8, "NA"},
        {2, 24, "False"}, {2, 40, "True"}, {3, 8, "False"},
    };
    auto* b = Add<CBooleanPoint>(POINT_BOOLEAN);
    b->m_rect = RECT{0, 0, 200, 20};
    for (const TapCase& c : cases) {
        SCOPED_TRACE(testing::Message() << "style " << c.style << " dx " << c.dx);
        b->m_style = c.style;
        // A tap on the button whose value is already set clears it. Starting each case empty keeps
        // the result independent of the case before.
        b->StoreValue("");
        b->OnTap(200 - c.dx, 10);
        EXPECT_EQ(b->GetValueText(), c.value);
    }
}

TEST_F(PointsTest, BooleanTapTwiceOrOffTheStripClears) {
    auto* b = Add<CBooleanPoint>(POINT_BOOLEAN);
    b->m_rect = RECT{0, 0, 200, 20};
    // The point has its default style 1, and 190 is 10 from the right edge, so the tap lands on
    // False.
    b->OnTap(190, 10);
    EXPECT_EQ(b->GetValueText(), "False");
    b->OnTap(190, 10);
    EXPECT_EQ(b->GetValueText(), "");
    // Sets False again, so that the empty value after the next tap proves a clearing and not a tap
    // without effect.
    b->OnTap(190, 10);
    b->OnTap(190, 10 - 9);  // 9 above the centre
    EXPECT_EQ(b->GetValueText(), "");
    // A 16-high button centred on y 10 begins at y 2. This tap is at 2 and hits; the one before
    // was at 1 and missed.
    b->OnTap(190, 10 - 8);  // 8 above is still on the button
    EXPECT_EQ(b->GetValueText(), "False");
}

TEST_F(PointsTest, BooleanHeightNarrowsTheCaptionByTheStrip) {
    auto* b = Add<CBooleanPoint>(POINT_BOOLEAN);
    b->m_bold = 0;
    b->m_caption = "AAAA BBBB";  // 45 wide
    page->Show(nullptr);
    // Default style 1 takes 36 of the 100, which leaves 64 for a caption of 45: one line.
    EXPECT_EQ(b->GetHeight(nullptr, 100), 16) << "one 10-pixel line, at least 16";
    b->m_style = 2;                            // width - 52
    // 90 - 52 = 38 is less than 45, so the caption breaks at its blank and the two lines give 2 *
    // 10 = 20.
    EXPECT_EQ(b->GetHeight(nullptr, 90), 20);  // 38 wide: two lines
    b->m_style = 1;                            // width - 36
    EXPECT_EQ(b->GetHeight(nullptr, 90), 16);  // 54 wide: one line
}

// ---- Selection ----

TEST_F(PointsTest, SelectionCodeBasedRecordsCodesInCellOrder) {
    auto* s = Add<CSelectionPoint>(POINT_SELECTION);
    s->m_codeBased = TRUE;
    s->AddItem("a;Apple");
    s->AddItem("b;Banana");
    // In a code-based list "a;Apple" splits at the semicolon: column 1 is the text on show, and
    // "a" is the code that goes into the value.
    EXPECT_EQ(s->GetItem(0)->GetText(1), "Apple");
    // Two items have the indexes 0 and 1; one past the end throws.
    EXPECT_THROW(s->GetItem(2), CInvalidArgException);
    page->Show(nullptr);
    // GetHeight works out the columns and Paint gives each item its m_rect. Both must run before
    // the taps below, which aim at those rects.
    s->GetHeight(nullptr, 200);
    QImage image(200, 80, QImage::Format_RGB32);
    HDC dc = CreateImageDC(&image);
    // Item rects count from the point's corner. With the point at 0,0 they can be used directly as
    // tap positions.
    s->m_rect = RECT{0, 0, 200, 40};
    s->Paint(dc);
    DeleteDC(dc);
    RECT b = s->GetItem(1)->m_rect;
    s->OnTap(b.left + 2, b.top + 2);
    EXPECT_EQ(s->GetValueText(), "b");
    RECT a = s->GetItem(0)->m_rect;
    s->OnTap(a.left + 2, a.top + 2);
    EXPECT_EQ(s->GetValueText(), "a") << "single: the other cell goes";
    // The selection made so far stays when the mode changes, so the next tap adds "b" to "a". In
    // this mode each code is followed by "; ", the last one too, while a single value has no
    // separator.
    s->m_single = FALSE;
    s->OnTap(b.left + 2, b.top + 2);
    EXPECT_EQ(s->GetValueText(), "a; b; ");
}

TEST_F(PointsTest, SelectionMarksACodeOnlyAtTheStartOrAfterABlank) {
    auto* s = Add<CSelectionPoint>(POINT_SELECTION);
    s->m_single = FALSE;
    s->AddItem("a");
    s->AddItem("b");
    CountingSite site;
    page->Show(&site);
    // The only "a" here follows a "b" inside "ba", so item 0 stays off. The second "b" follows a
    // blank and marks item 1.
    s->SetValue("ba; b; ");
    EXPECT_FALSE(s->GetItem(0)->m_selected);
    EXPECT_TRUE(s->GetItem(1)->m_selected);
    s->SetValue("b; a; ");
    EXPECT_TRUE(s->GetItem(0)->m_selected);
}

TEST_F(PointsTest, SelectionGridArithmetic) {
    auto* s = Add<CSelectionPoint>(POINT_SELECTION);
    s->m_bold = 0;
    s->m_caption = "Q";
    // One item of 9 characters is enough: the widest item sets the width of every column, though
    // the others need just 10.
    for (int i = 0; i < 10; ++i) s->AddItem(i == 3 ? "123456789" : "ab");  // widest 45
    page->Show(nullptr);
    // 200 / (45 + 4) = 4 columns, 3 rows.
    EXPECT_EQ(s->GetHeight(nullptr, 200), 3 * 22 + (10 + 2) + 1);
    // Ten items in 4 columns need 3 rows of 22. With 12 for the caption and 1 for the closing
    // border that makes 79.
    EXPECT_EQ(s->m_columns, 4);
    // 20 / 49 is 0 and is raised to 1, so each of the ten items gets a row of its own: 233.
    EXPECT_EQ(s->GetHeight(nullptr, 20), 10 * 22 + 12 + 1) << "at least one column";
}

TEST_F(PointsTest, SelectionCellsShareBordersAndTheLastColumnReachesTheRightEdge) {
    auto* s = Add<CSelectionPoint>(POINT_SELECTION);
    s->m_bold = 0;
    s->m_caption = "Q";                            // caption paint: 10 + 2
    for (int i = 0; i < 5; ++i) s->AddItem("ab");  // 10 wide
    page->Show(nullptr);
    s->GetHeight(nullptr, 61);
    ASSERT_EQ(s->m_columns, 4) << "61 / (10 + 4)";
    QImage image(100, 100, QImage::Format_RGB32);
    HDC dc = CreateImageDC(&image);
    // The width stays 61, as given to GetHeight, but the corner moves to 10,20. The expected rects
    // still start at 0, which shows that they are relative to the point.
    s->m_rect = RECT{10, 20, 71, 100};
    // Cells every (61 - 1) / 4 = 15 across and 22 down, 16 wide and 23 high.
    EXPECT_EQ(s->Paint(dc), 12 + 22 + 23);
    // The DC draws into image, so it is deleted while image still exists. The item rects stay with
    // the items.
    DeleteDC(dc);
    // Neighbours overlap by one pixel, as 0..16 and 15..31 do, so they share a border line. The
    // fourth cell ends at 45 + 16 = 61, the full width. The fifth starts a new row at 12 + 22 = 34
    // and ends at 57, the height Paint returned.
    const RECT expected[] = {
        {0, 12, 16, 35}, {15, 12, 31, 35}, {30, 12, 46, 35}, {45, 12, 61, 35}, {0, 34, 16, 57},
    };
    for (int i = 0; i < 5; ++i) {
        SCOPED_TRACE(i);
        EXPECT_TRUE(EqualRect(&s->GetItem(i)->m_rect, &expected[i]));
    }
}

// ---- Edit ----

TEST_F(PointsTest, EditPadsAndStepsAsDecimal) {
    auto* e = Add<CEditPoint>(POINT_EDIT);
    e->m_styleNumbers = 1;
    e->m_upDownArrows = TRUE;
    e->m_padTo = 4;
    ShowInView();
    // Padding happens when the value is set, so the stored value and the text in the control both
    // get the zeros.
    e->SetValue("7");
    EXPECT_EQ(e->GetValueText(), "0007");
    EXPECT_EQ(GetWindowText(e->GetEditControl()), "0007");
    // Step reads "0007" as 7, adds 1 and pads the result to four places again.
    e->Step(+1);
    EXPECT_EQ(e->GetValueText(), "0008");
    // Without padding the limits can be checked on plain "0" and "1".
    e->m_padTo = 0;
    e->m_range = TRUE;
    e->SetValue("0");
    e->Step(-1);
    EXPECT_EQ(e->GetValueText(), "0") << "range 0..100 keeps it at 0";
    // The arrows are tapped at the right end of the point.
    e->OnTap(e->m_rect.right - 20, e->m_rect.top + 5);
    EXPECT_EQ(e->GetValueText(), "1");
    e->OnTap(e->m_rect.right - 5, e->m_rect.top + 5);
    EXPECT_EQ(e->GetValueText(), "0");
}

TEST_F(PointsTest, EditHeights) {
    auto* e = Add<CEditPoint>(POINT_EDIT);
    e->m_bold = 0;
    e->m_caption = "AAAA BBBB";  // 45 wide
    page->Show(nullptr);
    // A positive size is a number of lines below the caption: 12 for the caption, 16 for each of
    // the 3 lines and 4 more make 64.
    e->m_physicalSize = 3;
    EXPECT_EQ(e->GetHeight(nullptr, 100), 12 + 16 * 3 + 4);
    // A negative size puts the field beside the caption, which is left with 15 and has to wrap: 2
    // * 10 + 2 = 22.
    e->m_physicalSize = -4;  // caption in 100 - 60 - 25 = 15: two lines, 22, but at least 20
    EXPECT_EQ(e->GetHeight(nullptr, 100), 22);
    e->m_physicalSize = 0;  // in 75: one line, 12 -> 20
    EXPECT_EQ(e->GetHeight(nullptr, 100), 20);
}

TEST_F(PointsTest, EditNumbersVerify) {
    struct Case {
        const char* value;
        BOOL range;
        bool asks;
    };
    // The limits count only when range is set: "12" passes without it though the maximum is 1,
    // while "2" is above and "-1" below. An empty value asks nothing.
    const Case cases[] = {
        {"", FALSE, false},   {"12", FALSE, false},
        {"12a", FALSE, true}, {"1,5", TRUE, false},  // read as 1, inside 0..1
        {"2", TRUE, true},    {"-1", TRUE, true},
    };
    auto* e = Add<CEditPoint>(POINT_EDIT);
    e->m_styleNumbers = 1;
    e->m_rangeMax = 1;
    e->m_caption = "Count";
    page->Show(nullptr);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        // Starts the list of questions afresh, so that Asked() holds those of this case alone.
        prompts.Clear();
        e->m_range = c.range;
        e->StoreValue(c.value);
        // Queued before the call, because Verify asks while it runs. IDNO refuses to continue, so
        // a case that asks returns FALSE; one that does not ask returns TRUE whatever is queued.
        prompts.Answer(IDNO);
        EXPECT_EQ(e->Verify(TRUE), c.asks ? FALSE : TRUE);
        ASSERT_EQ(prompts.Asked().size(), c.asks ? 1u : 0u);
        if (c.asks) {
            EXPECT_TRUE(prompts.Asked()[0].text.startsWith("The 'Count' field requires"));
        }
    }
}

TEST_F(PointsTest, EditVerifyThatTakesTheDefaultTellsTheDependents) {
    auto* e = Add<CEditPoint>(POINT_EDIT);
    e->m_styleNumbers = 1;
    e->m_default = "5";
    // Made with new and not by CreatePoint, so the test gives up its own reference at the end.
    auto* watcher = new WatchingPoint(page);
    e->AddDependent(watcher);
    page->Show(nullptr);
    e->StoreValue("x");
    // Reset after StoreValue, so that just the calls made during Verify are counted.
    watcher->told = 0;
    // "x" is no number, so Verify asks. IDYES lets it continue: the value becomes the default "5"
    // and Verify returns TRUE.
    prompts.Answer(IDYES);
    EXPECT_TRUE(e->Verify(TRUE));
    EXPECT_EQ(e->GetValueText(), "5");
    EXPECT_EQ(watcher->told, 1);
    watcher->ExternalRelease();
}

// ---- Drop List ----

TEST_F(PointsTest, DropListPlainTakesTheItemsSpelling) {
    auto* d = Add<CDropListPoint>(POINT_DROPLIST);
    d->m_items = {"Red", "Green"};
    // The match ignores case, but the value takes the spelling of the item.
    d->SetValue("RED");
    EXPECT_EQ(d->GetValueText(), "Red");
    d->SetValue("Blue");
    EXPECT_EQ(d->GetValueText(), "Red") << "no item: unchanged";
    EXPECT_THROW(d->GetItemText(2, 0), CInvalidArgException);
}

TEST_F(PointsTest, DropListMultipleMatchesWholeEntries) {
    auto* d = Add<CDropListPoint>(POINT_DROPLIST);
    d->m_multiple = TRUE;
    d->m_items = {"1", "10", "2"};
    d->SetValue("10; ");
    EXPECT_EQ(d->GetValueText(), "10; ") << "1 is not ticked by 10";
    ShowInView();
    auto* combo = static_cast<QComboBox*>(GetWindowWidget(d->GetComboControl()));
    ASSERT_NE(combo, nullptr);
    WCHAR text[32];
    // The length leaves out the terminator. The control shows "10" without the closing "; " that
    // the stored value has.
    EXPECT_EQ(GetWindowText(d->GetComboControl(), text, 32), 2);
    EXPECT_EQ(QString::fromUtf16(text), "10");
    // Input needs neither a blank after the semicolon nor a closing one. The value is built anew
    // from the ticked items in list order, so 1 comes before 2.
    d->SetValue("2;1");
    EXPECT_EQ(d->GetValueText(), "1; 2; ");
}

TEST_F(PointsTest, DropListMultipleKeepsAWholeItemTextThatHoldsASemicolon) {
    // Not code-based: the recorded value is the whole text, ";" and all.
    auto* d = Add<CDropListPoint>(POINT_DROPLIST);
    d->m_multiple = TRUE;
    d->m_items = {"a;b", "b", "c"};
    d->SetValue("a;b; c; ");
    EXPECT_EQ(d->GetValueText(), "a;b; b; c; ") << "b stands as an entry after a ;";
    // Order in the input does not matter; the result again follows the list.
    d->SetValue("c; a;b; ");
    EXPECT_EQ(d->GetValueText(), "a;b; b; c; ");
    // Without a match a multiple list ends up empty, unlike a plain list, which keeps its value.
    d->SetValue("a;bc; ");
    EXPECT_EQ(d->GetValueText(), "") << "neither a;b nor b is followed by a ;";
    // Stored while there is no control yet, so the ticks have to come from the stored text when
    // the page is shown.
    d->StoreValue("a;b; ");
    ShowInView();
    EXPECT_EQ(GetWindowText(d->GetComboControl()), "a;b; b") << "ticked by the Show";
}

TEST_F(PointsTest, ReplaceInItemsGoesOnAfterTheReplacement) {
    auto* d = Add<CDropListPoint>(POINT_DROPLIST);
    d->m_items = {"Yes", "Yes Yes"};
    // The new text contains the old one. A search that began again at the same place would find
    // "Yes" in "Yes!" without end.
    d->ReplaceInItems("Yes", "Yes!");
    EXPECT_EQ(d->m_items, (std::vector<QString>{"Yes!", "Yes! Yes!"}));
    auto* s = Add<CSelectionPoint>(POINT_SELECTION);
    s->AddItem("aa");
    // Each "a" of "aa" becomes "ba" once; the "a" just inserted is passed over.
    s->ReplaceInItems("a", "ba");
    EXPECT_EQ(s->GetItem(0)->m_text, "baba");
}

// ---- input through the real controls ----

TEST_F(PointsTest, TypingInTheEditControlReachesTheValue) {
    auto* e = Add<CEditPoint>(POINT_EDIT);
    e->m_padTo = 3;
    ShowInView();
    HWND edit = e->GetEditControl();
    ASSERT_NE(edit, nullptr);
    // The low 10 bits of the point's address plus 200 give an ID from 200 to 1223, which never
    // meets the 100 that drop lists use.
    EXPECT_EQ(GetDlgCtrlID(edit), int((reinterpret_cast<uintptr_t>(e) & 0x3FF) + 200));
    EXPECT_TRUE(IsWindowVisible(edit)) << "placed and shown by the paint";
    SetFocus(edit);
    // Real key events go to the widget, and its change notice carries the text to the point, where
    // "42" is padded to three places.
    QTest::keyClicks(GetWindowWidget(edit), "42");
    EXPECT_EQ(e->GetValueText(), "042");
}

TEST_F(PointsTest, ChoosingAnItemInTheComboReachesTheValue) {
    auto* d = Add<CDropListPoint>(POINT_DROPLIST);
    d->m_codeBased = TRUE;
    d->m_items = {"r;Red", "g;Green"};
    ShowInView();
    auto* combo = static_cast<QComboBox*>(GetWindowWidget(d->GetComboControl()));
    ASSERT_NE(combo, nullptr);
    EXPECT_EQ(combo->itemText(1), "Green");
    // The arrow keys scroll the page view; the list is opened and clicked.
    combo->showPopup();
    QAbstractItemView* list = combo->view();
    // The row's position is asked for once the popup is on screen and laid out.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(list->window()));
    QPoint at = list->visualRect(list->model()->index(1, 0)).center();
    // visualRect is in viewport coordinates, so the click goes to the viewport and not to the list
    // itself.
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, at);
    EXPECT_FALSE(list->isVisible());
    // The list shows "Green", but a code-based point records the code.
    EXPECT_EQ(d->GetValueText(), "g");
    EXPECT_EQ(SendMessage(d->GetComboControl(), CB_GETCURSEL), 1);
}

TEST_F(PointsTest, ANotificationFromAnotherPointsControlIsIgnored) {
    auto* first = Add<CDropListPoint>(POINT_DROPLIST);
    auto* second = Add<CDropListPoint>(POINT_DROPLIST);
    first->m_items = {"a", "b"};
    second->m_items = {"x", "y"};
    auto* edit = Add<CEditPoint>(POINT_EDIT);
    ShowInView();
    HWND one = first->GetComboControl();
    HWND two = second->GetComboControl();
    // Both drop lists have the same control ID, so the ID cannot tell them apart; the handle in
    // the message's LPARAM has to.
    EXPECT_EQ(GetDlgCtrlID(one), 100);
    EXPECT_EQ(GetDlgCtrlID(two), 100);
    // CB_SETCURSEL sends no CBN_SELCHANGE to the parent, so the notification is sent by hand
    // below.
    SendMessage(two, CB_SETCURSEL, 1);
    // The page hands every notification to every point; only the sender's acts.
    SendMessage(view->GetHwnd(), WM_COMMAND, MAKEWPARAM(100, CBN_SELCHANGE), LPARAM(two));
    EXPECT_EQ(first->GetValueText(), "");
    EXPECT_EQ(second->GetValueText(), "y");
    // An edit control does report a text set from code, so nothing needs to be sent here. The drop
    // list sees that notification too and stays empty.
    SetWindowText(edit->GetEditControl(), "typed");
    EXPECT_EQ(first->GetValueText(), "");
    EXPECT_EQ(edit->GetValueText(), "typed");
}

TEST_F(PointsTest, LeavingThePageDestroysTheControls) {
    auto* e = Add<CEditPoint>(POINT_EDIT);
    auto* d = Add<CDropListPoint>(POINT_DROPLIST);
    d->m_multiple = TRUE;
    ShowInView();
    // The handles are kept in locals because the point's own handle is null once the page is left,
    // and IsWindow needs the former values.
    HWND edit = e->GetEditControl();
    HWND combo = d->GetComboControl();
    ASSERT_TRUE(IsWindow(edit));
    ASSERT_TRUE(IsWindow(combo));
    view->SetPage(nullptr, FALSE);
    EXPECT_FALSE(IsWindow(edit));
    EXPECT_FALSE(IsWindow(combo));
    EXPECT_EQ(e->GetEditControl(), nullptr);
}

}  // namespace
