// The sheet driver and the pages every type shares: General (caption, ID name and the
// common flags, with its leave checks) and Guidance.
#include "core/QuartoProject.h"
#include "platform/mfc/StringTable.h"
#include "tests/pointsheet/PointSheetFixture.h"

#include <QCheckBox>
#include <QPlainTextEdit>

namespace {

using DriverTest = PointSheetTest;
using G = CPointGeneralPage;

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

TEST(PointSheetRules, IdNameCharacters) {
    for (const char* bad : {"a b", "a-b", "a^b", "a*b", "a/b", "a+b", "a,b", "a\\b", "a!b",
                            "a@b", "a#b", "a%b", "a&b", "a(b", "a)b", "a=b", "a[b", "a]b",
                            "a{b", "a}b", "a<b", "a>b", "a'b", "a\"b", "a;b", "a:b", "a?b"})
        EXPECT_FALSE(IsValidIdName(QString::fromLatin1(bad))) << bad;
    for (const char* good : {"", "Name", "Contact.FirstName", "a_b", "x9", "$v"})
        EXPECT_TRUE(IsValidIdName(QString::fromLatin1(good))) << good;
}

TEST(PointSheetRules, WholeNumbers) {
    struct Case {
        const char* text;
        bool ok;
        double value;
    };
    const Case cases[] = {
        {"", true, 0},      {"12", true, 12},     {"-3", true, -3},    {"1.5", true, 1.5},
        {"1,5", true, 1.5}, {".5", true, 0.5},    {"2.", true, 2},     {"-0,25", true, -0.25},
        {"1,0000", true, 1}, {",125", true, 0.125},
        {"1-2", false, 0},  {"..", false, 0},     {"1,000", false, 0}, {"-", false, 0},
        {".", false, 0},    {"12a", false, 0},    {"1.2.3", false, 0}, {"1.5,2", false, 0},
        {"--1", false, 0},  {" 1", false, 0},     {"1e3", false, 0},   {"+1", false, 0},
    };
    for (const Case& c : cases) {
        double v = -99;
        EXPECT_EQ(ParseWholeNumber(QString::fromLatin1(c.text), &v) != FALSE, c.ok) << c.text;
        if (c.ok) {
            EXPECT_DOUBLE_EQ(v, c.value) << c.text;
        }
    }
}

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
        std::vector<bool> selected = c.selected;
        EXPECT_EQ(MoveSelectedRows(selected, c.up), c.order);
        EXPECT_EQ(selected, c.after);
    }
}

TEST_F(DriverTest, GeneralWritesEveryFieldOnOkAndNothingOnCancel) {
    CBasePoint* point = AddPoint(m_page, POINT_BOOLEAN, "Agree", "Agree?");
    point->m_help = "Tap one";
    auto edit = [](CPropertiesSheet* s) {
        Ctl<QLineEdit>(s, G::kCaption)->setText("Do you agree?");
        Ctl<QLineEdit>(s, G::kName)->setText("Consent");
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
    CBasePoint* point = AddPoint(m_page, POINT_EDIT, "", "");
    EXPECT_TRUE(Run(point, [](CPropertiesSheet* s) {
        auto* caption = Ctl<QLineEdit>(s, G::kCaption);
        auto* name = Ctl<QLineEdit>(s, G::kName);
        for (const char* typed : {"F", "Fi", "First", "First Name", "First Name:"}) {
            caption->setText(typed);
        }
        EXPECT_EQ(name->text(), "FirstName");
        name->setText("Given");
        caption->setText("Given name:");
        EXPECT_EQ(name->text(), "Given");
    }, CPropertySheet::kOk));
    EXPECT_EQ(point->m_name, "Given");
    EXPECT_EQ(point->m_caption, "Given name:");
}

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
        m_prompts.Clear();
        const BOOL ok = Run(point, [&](CPropertiesSheet* s) {
            s->SetActivePage(0);
            Ctl<QLineEdit>(s, G::kCaption)->setText(c.caption);
            Ctl<QLineEdit>(s, G::kName)->setText(c.name);
            // Leaving for the second page runs the same check as OK.
            EXPECT_EQ(s->SetActivePage(1) != FALSE, c.refusal == 0 && s->GetPageCount() > 1);
            if (c.refusal == 0) return;
            EXPECT_EQ(s->GetActiveIndex(), 0);
            EXPECT_FALSE(s->PressButton(CPropertySheet::kOk));
            s->PressButton(CPropertySheet::kCancel);
        }, c.refusal ? 0 : CPropertySheet::kOk);
        EXPECT_EQ(ok != FALSE, c.refusal == 0) << c.caption << "/" << c.name;
        if (c.refusal) {
            ASSERT_FALSE(m_prompts.Asked().empty());
            EXPECT_EQ(m_prompts.Asked().front().text, LoadString(c.refusal));
            EXPECT_EQ(m_prompts.Asked().front().type & 0xF0, MB_ICONINFORMATION);
            EXPECT_EQ(point->m_name, "Mine");
            EXPECT_EQ(point->m_caption, "Before");
        }
        m_page->RemovePoint(point);
    }
}

TEST_F(DriverTest, LogicGeneralDisablesWhatALogicPointNeverShows) {
    CBasePoint* point = AddPoint(m_page, POINT_LOGIC, "Rule", "");
    Run(point, [](CPropertiesSheet* s) {
        ASSERT_TRUE(s->SetActivePage(0));
        EXPECT_FALSE(Ctl<QLineEdit>(s, G::kCaption)->isEnabled());
        EXPECT_TRUE(Ctl<QLineEdit>(s, G::kName)->isEnabled());
        for (UINT id : {G::kBold, G::kRequired, G::kVisible})
            EXPECT_FALSE(Ctl<QCheckBox>(s, id)->isEnabled()) << id;
        for (UINT id : {G::kDataStore, G::kRetain})
            EXPECT_TRUE(Ctl<QCheckBox>(s, id)->isEnabled()) << id;
    }, CPropertySheet::kCancel);
}

TEST_F(DriverTest, OutlookNameIsWrittenOnLeavingGeneralAndMarksTheProject) {
    CBasePoint* point = AddPoint(m_page, POINT_OUTLOOK, "Contact", "Contact");
    m_project->ClearModified();
    const uint32_t before = m_project->GetChangeCounter();
    EXPECT_FALSE(Run(point, [](CPropertiesSheet* s) {
        Ctl<QLineEdit>(s, G::kName)->setText("Client");
        ASSERT_TRUE(s->SetActivePage(1));
    }, CPropertySheet::kCancel));
    EXPECT_EQ(point->m_name, "Client");
    EXPECT_TRUE(m_project->IsModified());
    EXPECT_NE(m_project->GetChangeCounter(), before);

    // Leaving General without a new name marks nothing.
    m_project->ClearModified();
    EXPECT_FALSE(Run(point, [](CPropertiesSheet* s) { s->SetActivePage(1); },
                     CPropertySheet::kCancel));
    EXPECT_FALSE(m_project->IsModified());
}

TEST_F(DriverTest, GuidanceShowsTheExampleAndKeepsAnEmptyHelp) {
    CBasePoint* point = AddPoint(m_page, POINT_EDIT, "E", "Edit");
    const UINT guidance = CPointGuidancePage::kHelp;
    EXPECT_TRUE(Run(point, [&](CPropertiesSheet* s) {
        ASSERT_TRUE(s->SetActivePage(s->GetPageCount() - 1));
        EXPECT_EQ(FromWidgetText(Ctl<QPlainTextEdit>(s, guidance)->toPlainText()),
                  LoadString(IDS_GUIDANCE_EXAMPLE));
    }, CPropertySheet::kOk));
    EXPECT_TRUE(point->m_help.isEmpty());

    EXPECT_TRUE(Run(point, [&](CPropertiesSheet* s) {
        s->SetActivePage(s->GetPageCount() - 1);
        Ctl<QPlainTextEdit>(s, guidance)->setPlainText("Line one\nLine two");
    }, CPropertySheet::kOk));
    EXPECT_EQ(point->m_help, "Line one\r\nLine two");
}

TEST_F(DriverTest, TitleAndIconFollowThePointType) {
    CBasePoint* point = AddPoint(m_page, POINT_MATH, "M", "Sum");
    Run(point, [&](CPropertiesSheet* s) {
        EXPECT_EQ(s->windowTitle(), "Math Point Properties");
        EXPECT_EQ(s->GetIconImage(), ImageList_GetImage(m_app->GetPointImages(), 9, 0));
        EXPECT_EQ(s->m_point, point);
        EXPECT_EQ(s->m_page, m_page);
        EXPECT_EQ(s->m_project, m_project.get());
        Shot(s, "general");
    }, CPropertySheet::kCancel);
}

}  // namespace
