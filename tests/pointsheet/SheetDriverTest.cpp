// The sheet driver and the pages every type shares: General (caption, ID name and the
// common flags, with its leave checks) and Guidance.
#include "core/QuartoProject.h"
#include "designer/design/DesignWnd.h"
#include "platform/mfc/StringTable.h"
#include "platform/win/Gdi.h"
#include "tests/pointsheet/PointSheetFixture.h"

#include <QAbstractItemView>
#include <QCheckBox>
#include <QPainter>
#include <QListWidget>
#include <QSpinBox>
#include <QPlainTextEdit>

namespace {

using DriverTest = PointSheetTest;
using G = CPointGeneralPage;

// The cases fix what is dropped: spaces, punctuation and non-ASCII letters go, so "Größe 2" gives
// "Gre2". A "<" ends the result as well: "Total <%Count%> items" keeps only "Total", and
// "<b>Bold</b>", which starts with one, gives an empty ID.
TEST(PointSheetRules, IdFromCaption) {
    const std::pair<const char*, const char*> cases[] = {
        {"First Name:", "FirstName"},
        {"Age (years)", "Ageyears"},
        {"Total <%Count%> items", "Total"},
        {"<b>Bold</b>", ""},
        {"Größe 2", "Gre2"},
        {"", ""},
    };
    for (const auto& [caption, id] : cases)
        EXPECT_EQ(IdFromCaption(QString::fromUtf8(caption)), QString::fromUtf8(id)) << caption;
}

// The check looks at characters only. An empty name passes here, yet General refuses it for an
// Edit point and accepts it for a Logic point (see GeneralLeaveChecksInOrder), so that rule must
// stay outside IsValidIdName.
TEST(PointSheetRules, IdNameCharacters) {
    for (const char* bad : {"a b", "a-b", "a^b", "a*b", "a/b", "a+b",  "a,b", "a\\b", "a!b",
                            "a@b", "a#b", "a%b", "a&b", "a(b", "a)b",  "a=b", "a[b",  "a]b",
                            "a{b", "a}b", "a<b", "a>b", "a'b", "a\"b", "a;b", "a:b",  "a?b"})
        EXPECT_FALSE(IsValidIdName(QString::fromLatin1(bad))) << bad;
    for (const char* good : {"", "Name", "Contact.FirstName", "a_b", "x9", "$v"})
        EXPECT_TRUE(IsValidIdName(QString::fromLatin1(good))) << good;
}

// Despite the name, fractions are accepted, with a point or a comma as the decimal sign. The comma
// has one exception: "1,000" is refused, while "1,0000" reads as 1 and ",125" as 0.125. Empty text
// counts as 0, but a lone sign or separator is an error, as are a leading blank, a plus sign and
// an exponent.
TEST(PointSheetRules, WholeNumbers) {
    struct Case {
        const char* text;
        bool ok;
        double value;
    };
    const Case cases[] = {
        {"", true, 0},       {"12", true, 12},      {"-3", true, -3},  {"1.5", true, 1.5},
        {"1,5", true, 1.5},  {".5", true, 0.5},     {"2.", true, 2},   {"-0,25", true, -0.25},
        {"1,0000", true, 1}, {",125", true, 0.125}, {"1-2", false, 0}, {"..", false, 0},
        {"1,000", false, 0}, {"-", false, 0},       {".", false, 0},   {"12a", false, 0},
        {"1.2.3", false, 0}, {"1.5,2", false, 0},   {"--1", false, 0}, {" 1", false, 0},
        {"1e3", false, 0},   {"+1", false, 0},
    };
    for (const Case& c : cases) {
        // No case expects -99, so a parser that reports success without storing a value fails.
        // This matters most for the empty text, which has to store 0.
        double v = -99;
        EXPECT_EQ(ParseWholeNumber(QString::fromLatin1(c.text), &v) != FALSE, c.ok) << c.text;
        // The value is compared only after a success; what v holds after a refusal is left open.
        if (c.ok) {
            EXPECT_DOUBLE_EQ(v, c.value) << c.text;
        }
    }
}

// In order, each entry is the old index of the row that now stands at that place. Moving rows 1
// and 2 of {0, 1, 1, 0} up gives {1, 2, 0, 3}: the old row 0 drops below the block, and the
// selection flags become {1, 1, 0, 0}, so the moved rows stay selected.
TEST(PointSheetRules, SelectedRowsMoveAsABlock) {
    struct Case {
        std::vector<bool> selected;
        bool up;
        std::vector<int> order;
        std::vector<bool> after;
    };
    const Case cases[] = {
        // Two rows at the top stay as they are (they do not swap places).
        {{1, 1, 0, 0}, true, {0, 1, 2, 3}, {1, 1, 0, 0}},
        {{0, 0, 1, 1}, false, {0, 1, 2, 3}, {0, 0, 1, 1}},
        // A block moves by one place, keeping its order.
        {{0, 1, 1, 0}, true, {1, 2, 0, 3}, {1, 1, 0, 0}},
        {{0, 1, 1, 0}, false, {0, 3, 1, 2}, {0, 0, 1, 1}},
        // Separate rows each move; the first row Up and the last Down do nothing.
        {{1, 0, 1, 0}, true, {0, 2, 1, 3}, {1, 1, 0, 0}},
        {{0, 1, 0, 1}, false, {0, 2, 1, 3}, {0, 0, 1, 1}},
        {{1, 0, 0}, true, {0, 1, 2}, {1, 0, 0}},
        {{0, 0, 1}, false, {0, 1, 2}, {0, 0, 1}},
        {{}, true, {}, {}},
    };
    for (const Case& c : cases) {
        // MoveSelectedRows rewrites the flags it is given, so it works on a copy and the case
        // table stays constant.
        std::vector<bool> selected = c.selected;
        EXPECT_EQ(MoveSelectedRows(selected, c.up), c.order);
        EXPECT_EQ(selected, c.after);
    }
}

// Without Shift a sheet opens on its first page and with Shift on its second. Logic is the
// exception with two pages: it opens on its own page, index 1, either way.
TEST_F(DriverTest, PageSetAndStartPageOfEveryType) {
    struct Case {
        int32_t type;
        QStringList pages;
        int start, shiftStart;
    };
    const Case cases[] = {
        {POINT_BOOLEAN, {"General", "Boolean", "Guidance"}, 0, 1},
        {POINT_SELECTION, {"General", "Selection", "Guidance"}, 0, 1},
        {POINT_EDIT, {"General", "Edit", "Guidance"}, 0, 1},
        {POINT_DROPLIST, {"General", "Drop List", "Guidance"}, 0, 1},
        // One page: Shift cannot open a second one.
        {POINT_LINK, {"Link"}, 0, 0},
        {POINT_TIMESTAMP, {"General", "Timestamp", "Guidance"}, 0, 1},
        {POINT_LAYOUT, {"Text", "Image", "Guidance"}, 0, 1},
        {POINT_OUTLOOK, {"General", "Outlook Contacts", "Guidance"}, 0, 1},
        {POINT_MATH, {"General", "Math", "Guidance"}, 0, 1},
        {POINT_LOGIC, {"General", "Logic"}, 1, 1},
        {POINT_SKETCH, {"General", "Sketch", "Image", "Guidance"}, 0, 1},
        {POINT_CUSTOM, {"General", "Custom", "Guidance"}, 0, 1},
        {POINT_FILE, {"General", "File", "Guidance"}, 0, 1},
    };
    for (const Case& c : cases) {
        for (BOOL shift : {FALSE, TRUE}) {
            // This has to come before Run. The first call creates the ShiftUi and moves the
            // waiting steps into it, and from then on Run queues its step there; later calls only
            // change the flag.
            HoldShift(shift);
            CBasePoint* point = AddPoint(m_page, c.type, "P", "Cap");
            ASSERT_NE(point, nullptr) << c.type;
            Run(
                point,
                [&](CPropertiesSheet* s) {
                    EXPECT_EQ(Tabs(s), c.pages) << c.type;
                    EXPECT_EQ(s->GetActiveIndex(), shift ? c.shiftStart : c.start) << c.type;
                    EXPECT_TRUE(s->GetActivePage()->IsCreated());
                },
                CPropertySheet::kCancel);
            // The point goes before the next one is added, since every round uses the name "P"
            // again.
            m_page->RemovePoint(point);
        }
    }
}

TEST_F(DriverTest, CancelWritesNothingWhateverThePagesHeld) {
    // Points to pick from on the Math, Logic and Sketch pages.
    AddPoint(m_page, POINT_FILE, "Photo", "Photo");
    AddPoint(m_page, POINT_EDIT, "Width", "Width");
    // Every control of every page is changed, then the sheet is cancelled. (An Outlook
    // point's name is the one field written early; its own test covers it.)
    for (int32_t type :
         {POINT_BOOLEAN, POINT_SELECTION, POINT_EDIT, POINT_DROPLIST, POINT_LINK, POINT_TIMESTAMP,
          POINT_LAYOUT, POINT_MATH, POINT_LOGIC, POINT_SKETCH, POINT_CUSTOM, POINT_FILE}) {
        CBasePoint* point = AddPoint(m_page, type, "P", "Cap");
        // The record is taken after AddPoint and before the sheet opens, so any difference later
        // on comes from the sheet.
        const std::vector<BYTE> before = RecordBytes(point);
        EXPECT_FALSE(Run(
            point,
            [&](CPropertiesSheet* s) {
                for (int i = 0; i < s->GetPageCount(); ++i) {
                    // Changing pages runs the leave check of the page being left. On General that
                    // check passes, because "changed" is a filled caption and a valid ID name that
                    // neither Photo nor Width uses.
                    s->SetActivePage(i);
                    CPropertyPage* page = s->GetActivePage();
                    for (QAbstractButton* b : page->findChildren<QAbstractButton*>())
                        if (b->isCheckable()) b->toggle();
                    // The last row is chosen only when there is more than one, as a single row
                    // leaves nothing to change to.
                    for (QComboBox* c : page->findChildren<QComboBox*>())
                        if (c->count() > 1) c->setCurrentIndex(c->count() - 1);
                    // The line edit inside an editable combo box is a child of that combo, whose
                    // row has just been changed, so it is skipped here.
                    for (QLineEdit* e : page->findChildren<QLineEdit*>())
                        if (!qobject_cast<QComboBox*>(e->parent())) e->setText("changed");
                    for (QPlainTextEdit* e : page->findChildren<QPlainTextEdit*>())
                        e->setPlainText("changed");
                    for (QSpinBox* b : page->findChildren<QSpinBox*>()) b->setValue(7);
                    // The double click is sent as a signal, without a mouse, to run whatever the
                    // page does with a picked row. An empty list has no item 0 to send.
                    for (QListWidget* l : page->findChildren<QListWidget*>()) {
                        l->selectAll();
                        if (l->count()) emit l->itemDoubleClicked(l->item(0));
                    }
                }
            },
            CPropertySheet::kCancel))
            << type;
        // Comparing the serialized bytes covers every field the type stores, without a list of
        // fields for each type.
        EXPECT_EQ(RecordBytes(point), before) << type;
        m_page->RemovePoint(point);
    }
}

TEST_F(DriverTest, GeneralWritesEveryFieldOnOkAndNothingOnCancel) {
    CBasePoint* point = AddPoint(m_page, POINT_BOOLEAN, "Agree", "Agree?");
    // The help text belongs to the Guidance page, which this test never opens. It is set so that
    // the last check can show that OK leaves it alone.
    point->m_help = "Tap one";
    auto edit = [](CPropertiesSheet* s) {
        Ctl<QLineEdit>(s, G::kCaption)->setText("Do you agree?");
        Ctl<QLineEdit>(s, G::kName)->setText("Consent");
        // The boxes are toggled, not set, so the values expected after OK are the opposite of a
        // new point's defaults: bold goes from 1 to 0 and required from 0 to 1. The cancelled run
        // must leave the record as it was, or the second run would toggle back.
        for (UINT id : {G::kBold, G::kRequired, G::kVisible, G::kDataStore, G::kRetain})
            Ctl<QCheckBox>(s, id)->toggle();
    };
    const std::vector<BYTE> before = RecordBytes(point);
    EXPECT_FALSE(Run(point, edit, CPropertySheet::kCancel));
    EXPECT_EQ(RecordBytes(point), before);

    EXPECT_TRUE(Run(point, edit, CPropertySheet::kOk));
    EXPECT_EQ(point->m_caption, "Do you agree?");
    EXPECT_EQ(point->m_name, "Consent");
    EXPECT_EQ(point->m_bold, 0);
    EXPECT_EQ(point->m_required, 1);
    EXPECT_EQ(point->m_visibleOnPage, 0);
    EXPECT_EQ(point->m_includeInDataStore, 0);
    EXPECT_EQ(point->m_retainSessionValue, 1);
    EXPECT_EQ(point->m_help, "Tap one");
}

TEST_F(DriverTest, IdNameFollowsTheCaptionUntilTheUserEditsIt) {
    // Both fields start empty, so the ID name is still free to follow the caption.
    CBasePoint* point = AddPoint(m_page, POINT_EDIT, "", "");
    EXPECT_TRUE(Run(
        point,
        [](CPropertiesSheet* s) {
            auto* caption = Ctl<QLineEdit>(s, G::kCaption);
            auto* name = Ctl<QLineEdit>(s, G::kName);
            // Each setText stands for a further stretch of typing. It sends textChanged but not
            // textEdited, so a page that listened only to textEdited would leave the name empty
            // here.
            for (const char* typed : {"F", "Fi", "First", "First Name", "First Name:"}) {
                caption->setText(typed);
            }
            EXPECT_EQ(name->text(), "FirstName");
            name->setText("Given");
            caption->setText("Given name:");
            // Following the caption would have given "Givenname"; the name the user put in has to
            // survive.
            EXPECT_EQ(name->text(), "Given");
        },
        CPropertySheet::kOk));
    EXPECT_EQ(point->m_name, "Given");
    EXPECT_EQ(point->m_caption, "Given name:");
}

// The order is caption, then characters, then uniqueness: an empty caption with the name "a b"
// reports the caption. Uniqueness ignores case and spans all pages, so "ELSEWHERE" clashes with a
// point on the second page. A Logic point needs neither caption nor name, but a name it does have
// is checked like any other.
TEST_F(DriverTest, GeneralLeaveChecksInOrder) {
    AddPoint(m_page, POINT_EDIT, "Taken", "Other");
    CPage* second = AddPage("Second");
    AddPoint(second, POINT_EDIT, "Elsewhere", "Far");
    struct Case {
        int32_t type;
        const char* caption;
        const char* name;
        UINT refusal;  // 0: passes
    };
    const Case cases[] = {
        {POINT_EDIT, "", "", IDS_NO_CAPTION},
        {POINT_EDIT, "", "a b", IDS_NO_CAPTION},
        {POINT_EDIT, "Cap", "a b", IDS_INVALID_ID_NAME},
        {POINT_EDIT, "Cap", "a-b", IDS_INVALID_ID_NAME},
        {POINT_EDIT, "Cap", "taken", IDS_ID_NAME_IN_USE},
        {POINT_EDIT, "Cap", "ELSEWHERE", IDS_ID_NAME_IN_USE},
        {POINT_EDIT, "Cap", "", IDS_INVALID_ID_NAME},
        {POINT_EDIT, "Cap", "Mine", 0},
        {POINT_LOGIC, "", "", 0},
        {POINT_LOGIC, "", "a,b", IDS_INVALID_ID_NAME},
        {POINT_LOGIC, "", "Taken", IDS_ID_NAME_IN_USE},
    };
    for (const Case& c : cases) {
        CBasePoint* point = AddPoint(m_page, c.type, "Mine", "Before");
        // The checks below read the first message, so those of the previous case must be gone.
        m_prompts.Clear();
        const BOOL ok = Run(
            point,
            [&](CPropertiesSheet* s) {
                // A Logic sheet opens on its second page, and Ctl looks only at the active one, so
                // General is brought up first.
                s->SetActivePage(0);
                Ctl<QLineEdit>(s, G::kCaption)->setText(c.caption);
                Ctl<QLineEdit>(s, G::kName)->setText(c.name);
                // Leaving for the second page runs the same check as OK.
                EXPECT_EQ(s->SetActivePage(1) != FALSE, c.refusal == 0 && s->GetPageCount() > 1);
                if (c.refusal == 0) return;
                EXPECT_EQ(s->GetActiveIndex(), 0);
                // A refused OK leaves the sheet open. The step therefore cancels it itself and Run
                // gets button 0, because Run expects any button it presses to close the sheet.
                EXPECT_FALSE(s->PressButton(CPropertySheet::kOk));
                s->PressButton(CPropertySheet::kCancel);
            },
            c.refusal ? 0 : CPropertySheet::kOk);
        EXPECT_EQ(ok != FALSE, c.refusal == 0) << c.caption << "/" << c.name;
        if (c.refusal) {
            // This stops the test before front() is called on an empty list.
            ASSERT_FALSE(m_prompts.Asked().empty());
            EXPECT_EQ(m_prompts.Asked().front().text, LoadString(c.refusal));
            // The mask 0xF0 keeps only the icon bits of the message box type, so the buttons do
            // not matter to this check.
            EXPECT_EQ(m_prompts.Asked().front().type & 0xF0, MB_ICONINFORMATION);
            EXPECT_EQ(point->m_name, "Mine");
            EXPECT_EQ(point->m_caption, "Before");
        }
        // A point left behind would hold the name "Mine", and the case that expects "Mine" to pass
        // would then be refused as a duplicate.
        m_page->RemovePoint(point);
    }
}

TEST_F(DriverTest, LogicGeneralDisablesWhatALogicPointNeverShows) {
    CBasePoint* point = AddPoint(m_page, POINT_LOGIC, "Rule", "");
    Run(
        point,
        [](CPropertiesSheet* s) {
            // The ASSERT returns from the lambda only; Run still presses Cancel afterwards.
            ASSERT_TRUE(s->SetActivePage(0));
            EXPECT_FALSE(Ctl<QLineEdit>(s, G::kCaption)->isEnabled());
            EXPECT_TRUE(Ctl<QLineEdit>(s, G::kName)->isEnabled());
            for (UINT id : {G::kBold, G::kRequired, G::kVisible})
                EXPECT_FALSE(Ctl<QCheckBox>(s, id)->isEnabled()) << id;
            for (UINT id : {G::kDataStore, G::kRetain})
                EXPECT_TRUE(Ctl<QCheckBox>(s, id)->isEnabled()) << id;
        },
        CPropertySheet::kCancel);
}

// Leaving General stores the name of an Outlook point at once, so Cancel cannot take it back.
// EditPointProperties still answers FALSE, which means a caller cannot rely on its answer to learn
// of this change; the project has to be marked when the name is written.
TEST_F(DriverTest, OutlookNameIsWrittenOnLeavingGeneralAndMarksTheProject) {
    CBasePoint* point = AddPoint(m_page, POINT_OUTLOOK, "Contact", "Contact");
    // Clearing the flag after AddPoint makes sure that a mark found later comes from the sheet.
    m_project->ClearModified();
    const uint32_t before = m_project->GetChangeCounter();
    EXPECT_FALSE(Run(
        point,
        [](CPropertiesSheet* s) {
            Ctl<QLineEdit>(s, G::kName)->setText("Client");
            ASSERT_TRUE(s->SetActivePage(1));
        },
        CPropertySheet::kCancel));
    EXPECT_EQ(point->m_name, "Client");
    EXPECT_TRUE(m_project->IsModified());
    EXPECT_NE(m_project->GetChangeCounter(), before);

    // Leaving General without a new name marks nothing.
    m_project->ClearModified();
    EXPECT_FALSE(Run(
        point, [](CPropertiesSheet* s) { s->SetActivePage(1); }, CPropertySheet::kCancel));
    EXPECT_FALSE(m_project->IsModified());
}

// A point without help shows the example text in the box. Pressing OK with that text untouched
// must not store it, so m_help stays empty.
TEST_F(DriverTest, GuidanceShowsTheExampleAndKeepsAnEmptyHelp) {
    CBasePoint* point = AddPoint(m_page, POINT_EDIT, "E", "Edit");
    const UINT guidance = CPointGuidancePage::kHelp;
    EXPECT_TRUE(Run(
        point,
        [&](CPropertiesSheet* s) {
            ASSERT_TRUE(s->SetActivePage(s->GetPageCount() - 1));
            EXPECT_EQ(FromWidgetText(Ctl<QPlainTextEdit>(s, guidance)->toPlainText()),
                      LoadString(IDS_GUIDANCE_EXAMPLE));
        },
        CPropertySheet::kOk));
    EXPECT_TRUE(point->m_help.isEmpty());

    EXPECT_TRUE(Run(
        point,
        [&](CPropertiesSheet* s) {
            s->SetActivePage(s->GetPageCount() - 1);
            Ctl<QPlainTextEdit>(s, guidance)->setPlainText("Line one\nLine two");
        },
        CPropertySheet::kOk));
    // The widget separates lines with "\n", while the point keeps "\r\n".
    EXPECT_EQ(point->m_help, "Line one\r\nLine two");
}

TEST_F(DriverTest, TitleAndIconFollowThePointType) {
    CBasePoint* point = AddPoint(m_page, POINT_MATH, "M", "Sum");
    Run(
        point,
        [&](CPropertiesSheet* s) {
            EXPECT_EQ(s->windowTitle(), "Math Point Properties");
            EXPECT_EQ(s->GetIconImage(), ImageList_GetImage(m_app->GetPointImages(), 9, 0));
            // These compare pointers: the sheet works on the very point, page and project, not on
            // copies.
            EXPECT_EQ(s->m_point, point);
            EXPECT_EQ(s->m_page, m_page);
            EXPECT_EQ(s->m_project, m_project.get());
            Shot(s, "general");
        },
        CPropertySheet::kCancel);
}

// Three rows come from three points because the Math point passed to FillPointCombo is left out.
// Row 0 is Agree from the same page, row 1 the separator and row 2 Far from the second page.
TEST_F(DriverTest, PointComboRowsAsDrawn) {
    CBasePoint* math = AddPoint(m_page, POINT_MATH, "Total", "Total");
    AddPoint(m_page, POINT_BOOLEAN, "Agree", "Agree");
    AddPoint(AddPage("Second"), POINT_EDIT, "Far", "Far");
    QComboBox combo;
    UsePointComboLook(&combo);
    FillPointCombo(&combo, math);
    ASSERT_EQ(combo.count(), 3);
    auto* delegate = combo.itemDelegate();
    QStyleOptionViewItem option;
    option.palette = combo.palette();
    const int w = 160, h = CPointComboDelegate::kItemHeight;
    QImage image(w, 3 * h, QImage::Format_RGB32);
    // Magenta shows up any pixel the delegate fails to paint, since the checks expect the
    // highlight, window or line colour.
    image.fill(Qt::magenta);
    {
        // The inner block ends the painter before the image is saved and read.
        QPainter p(&image);
        for (int row = 0; row < 3; ++row) {
            option.rect = QRect(0, row * h, w, h);
            option.state = row == 0 ? QStyle::State_Selected : QStyle::State_None;
            delegate->paint(&p, option, combo.model()->index(row, 0));
        }
    }
    image.save(QStringLiteral(ORDL_SHOTS_DIR) + "/point-combo.png");
    EXPECT_EQ(delegate->sizeHint(option, combo.model()->index(0, 0)).height(), 18);
    // The chosen row is highlighted; each row has its point's type image at left + 1,
    // top + 1 (the chosen one drawn selected).
    const QColor highlight = combo.palette().color(QPalette::Highlight);
    EXPECT_EQ(image.pixelColor(w - 2, 1), highlight);
    const QImage type = ImageList_GetImage(m_app->GetPointImages(), POINT_EDIT, 0);
    int same = 0, opaque = 0;
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 16; ++x) {
            // Pixels that are not fully opaque blend with the background and cannot be compared
            // directly.
            const QColor want = type.pixelColor(x, y);
            if (want.alpha() < 255) continue;
            ++opaque;
            // With rows of 18 pixels, row 2 starts at y = 36, so the image's corner pixel lands at
            // (1, 37).
            same += image.pixelColor(1 + x, 2 * h + 1 + y) == want;
        }
    // A nearly empty image would make the share below meaningless. That share must exceed nine
    // tenths: of 100 opaque pixels, at least 91 have to match.
    EXPECT_GT(opaque, 20);
    EXPECT_GT(same, opaque * 9 / 10);
    // The separator is one black line across the middle of its row, on the window colour.
    const QColor base = combo.palette().color(QPalette::Base);
    // The line is at y = 18 + 9 = 27 and is probed at both edges and in the middle, so it must
    // span the full width. Two pixels into the row, the background must still show.
    for (int x : {0, w / 2, w - 1}) {
        EXPECT_EQ(image.pixelColor(x, h + h / 2), QColor(Qt::black)) << x;
        EXPECT_EQ(image.pixelColor(x, h + 2), base) << x;
    }
    // An unchosen row has the window colour behind its text.
    EXPECT_EQ(image.pixelColor(w - 2, 2 * h + 1), base);
    // The open list: rows of 18 pixels, no wider than the texts need.
    combo.resize(160, 24);
    combo.show();
    combo.showPopup();
    PumpEvents(20);
    // Row 1 is the separator, which has to be as high as the rows with points.
    EXPECT_EQ(combo.view()->visualRect(combo.model()->index(1, 0)).height(), 18);
    EXPECT_LT(combo.view()->window()->width(), 400);
    Shot(combo.view()->window(), "point-combo-open");
    combo.hidePopup();
}

TEST_F(DriverTest, DoubleClickInTheDesignWindowOpensTheSheet) {
    CBasePoint* point = AddPoint(m_page, POINT_EDIT, "Age", "Age");
    InstallPointSheet(TRUE);
    auto* wnd = new CDesignWnd(nullptr, m_project.get());
    wnd->Create();
    PumpEvents();
    ASSERT_TRUE(wnd->isVisible());
    // Choosing the page fills the point list, which the count below relies on.
    wnd->PageList()->setCurrentRow(0);
    PumpEvents();
    ASSERT_EQ(wnd->PointList()->count(), 1);
    // The signal is sent by hand, and the events are then pumped so that anything posted in
    // response is done before the checks.
    auto doubleClick = [&] {
        wnd->PointList()->item(0)->setSelected(true);
        emit wnd->PointList()->itemDoubleClicked(wnd->PointList()->item(0));
        PumpEvents(50);
    };
    // OK changes the point and marks the project.
    m_project->ClearModified();
    // The design window opens this sheet, not Run, so the step is queued directly. It goes to m_ui
    // because this test never calls HoldShift.
    m_ui.steps.push_back([](QDialog* d) {
        auto* sheet = dynamic_cast<CPropertiesSheet*>(d);
        EXPECT_NE(sheet, nullptr);
        if (!sheet) return int(QDialog::Rejected);
        // "Edit" is the point's type here, not a verb; a Math point gives "Math Point Properties".
        EXPECT_EQ(sheet->windowTitle(), "Edit Point Properties");
        GetDlgItem<QLineEdit>(sheet, CPointGeneralPage::kCaption)->setText("Age in years");
        sheet->PressButton(CPropertySheet::kOk);
        return sheet->result();
    });
    doubleClick();
    // A step leaves the queue when a dialog uses it, so one still waiting means that no sheet came
    // up.
    EXPECT_TRUE(m_ui.steps.empty()) << "the sheet did not open";
    EXPECT_EQ(point->m_caption, "Age in years");
    EXPECT_TRUE(m_project->IsModified());
    // Cancel leaves both alone.
    m_project->ClearModified();
    // The record is taken again because the first sheet changed the caption.
    const std::vector<BYTE> before = RecordBytes(point);
    m_ui.steps.push_back([](QDialog* d) {
        auto* sheet = static_cast<CPropertiesSheet*>(d);
        GetDlgItem<QLineEdit>(sheet, CPointGeneralPage::kCaption)->setText("Other");
        sheet->PressButton(CPropertySheet::kCancel);
        return sheet->result();
    });
    doubleClick();
    EXPECT_TRUE(m_ui.steps.empty());
    EXPECT_EQ(RecordBytes(point), before);
    EXPECT_FALSE(m_project->IsModified());
    wnd->DestroyWindow();
    PumpEvents();
    // Sending these events explicitly frees whatever was handed to deleteLater now, while the
    // project still exists.
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    InstallPointSheet(FALSE);
}

}  // namespace
