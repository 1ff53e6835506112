// The property sheet base (dressing by the edited object, page activation and leave checks,
// OK and Cancel) and the Page Properties sheet.
#include "core/BasePoint.h"
#include "core/Page.h"
#include "designer/Icons.h"
#include "designer/PageSheet.h"
#include "designer/PropertiesSheet.h"
#include "platform/mfc/StringTable.h"
#include "platform/win/Gdi.h"
#include "platform/win/Window.h"
#include "tests/designer/DesignerTestSupport.h"

#include <QCheckBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTabBar>

namespace {

// A page that records what the sheet asks of it.
class RecordingPage : public CPropertiesPage {
public:
    RecordingPage(const QString& caption, std::vector<std::string>* log, bool refuseLeave = false)
        : CPropertiesPage(100, caption), m_log(log), m_refuse(refuseLeave) {}

protected:
    BOOL OnInitDialog() override { return Note("init"), TRUE; }
    BOOL OnSetActive() override { return Note("active"), TRUE; }
    BOOL OnKillActive() override { return Note("leave"), !m_refuse; }
    void OnOK() override { Note("ok"); }
    void OnCancel() override { Note("cancel"); }

private:
    void Note(const char* what) {
        m_log->push_back(GetCaption().toStdString() + ":" + what);
    }
    std::vector<std::string>* m_log;
    bool m_refuse;
};

using SheetTest = DesignerTest;

// Plays the user: runs the dialog's steps, then presses a button.
ScriptedUi::Step Press(int button, std::function<void(CPropertySheet*)> before = {}) {
    return [button, before](QDialog* d) {
        auto* sheet = dynamic_cast<CPropertySheet*>(d);
        EXPECT_NE(sheet, nullptr);
        if (!sheet) return int(QDialog::Rejected);
        if (before) before(sheet);
        sheet->PressButton(button);
        return sheet->result();
    };
}

TEST_F(SheetTest, DressingFollowsTheFirstPointerSet) {
    CPage* page = AddPage("One");
    CBasePoint* boolean = AddPoint(page, 1, "B", "Agree?");
    CBasePoint* drop = AddPoint(page, 4, "D", "Pick");
    CDataPathway* pathway = reinterpret_cast<CDataPathway*>(page);  // only compared, never used
    struct Case {
        const char* caption;
        CBasePoint* point;
        CPage* page;
        CDataPathway* pathway;
        const char* title;
        CPropertiesSheet::IconSize size;
        QImage icon;
    };
    HIMAGELIST images = m_app->GetPointImages();
    const Case cases[] = {
        {" Point Properties", boolean, page, nullptr, "Boolean Point Properties",
         CPropertiesSheet::IconSize::kSmall, ImageList_GetImage(images, 1, 0)},
        {" Point Properties", drop, page, nullptr, "Drop List Point Properties",
         CPropertiesSheet::IconSize::kSmall, ImageList_GetImage(images, 4, 0)},
        {"Page Properties", nullptr, page, nullptr, "Page Properties",
         CPropertiesSheet::IconSize::kSmall, DrawIconResource(142, 16)},
        {"Data Pathway for ", nullptr, nullptr, pathway, "Data Pathway for Survey",
         CPropertiesSheet::IconSize::kLarge, DrawIconResource(132, 32)},
        {"Project Properties for ", nullptr, nullptr, nullptr, "Project Properties for Survey",
         CPropertiesSheet::IconSize::kLarge, DrawIconResource(146, 32)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title);
        std::vector<std::string> log;
        RecordingPage only("Only", &log);
        CPropertiesSheet sheet(QString::fromLatin1(c.caption));
        sheet.m_project = m_project.get();
        sheet.m_page = c.page;
        sheet.m_point = c.point;
        sheet.m_pathway = c.pathway;
        sheet.AddPage(&only);
        QString title;
        m_ui.steps.push_back(Press(CPropertySheet::kCancel, [&](CPropertySheet* s) {
            title = s->windowTitle();
        }));
        EXPECT_EQ(sheet.DoModal(), IDCANCEL);
        EXPECT_EQ(title, QString::fromLatin1(c.title));
        EXPECT_EQ(sheet.GetIconSize(), c.size);
        EXPECT_EQ(sheet.GetIconImage(), c.icon);
    }
}

TEST_F(SheetTest, ButtonRowAndFonts) {
    std::vector<std::string> log;
    RecordingPage first("First", &log);
    auto* rich = new QPlainTextEdit(&first);
    rich->setProperty("keepsFont", true);
    QFont own("DejaVu Sans Mono", 13);
    rich->setFont(own);
    auto* plain = new QLineEdit(&first);
    CPropertiesSheet sheet(QStringLiteral("Project Properties for "));
    sheet.m_project = m_project.get();
    sheet.AddPage(&first);
    m_ui.steps.push_back(Press(CPropertySheet::kOk, [&](CPropertySheet* s) {
        s->show();
        PumpEvents();
        QPushButton* ok = s->GetButton(CPropertySheet::kOk);
        QPushButton* cancel = s->GetButton(CPropertySheet::kCancel);
        EXPECT_EQ(ok->x(), 6);
        EXPECT_EQ(cancel->x(), ok->width() + 11);
        EXPECT_EQ(cancel->y(), ok->y());
        EXPECT_GT(ok->y(), s->TabBar()->y());
        EXPECT_FALSE(s->GetButton(CPropertySheet::kApply)->isVisible());
        EXPECT_FALSE(s->GetButton(CPropertySheet::kHelp)->isVisible());
        EXPECT_EQ(plain->font(), AppNormalFont());
        EXPECT_EQ(rich->font().family(), own.family());
        EXPECT_EQ(rich->font().pointSize(), own.pointSize());
        Shot(s, "sheet-base");
    }));
    EXPECT_EQ(sheet.DoModal(), IDOK);
}

TEST_F(SheetTest, PagesInitOnFirstShowRefuseToBeLeftAndOnlyShownOnesWrite) {
    std::vector<std::string> log;
    RecordingPage a("A", &log), b("B", &log, /*refuseLeave=*/true), c("C", &log);
    CPropertiesSheet sheet(QStringLiteral("Sheet"));
    sheet.AddPage(&a);
    sheet.AddPage(&b);
    sheet.AddPage(&c);
    m_ui.steps.push_back(Press(CPropertySheet::kCancel, [&](CPropertySheet* s) {
        EXPECT_TRUE(s->SetActivePage(1));
        EXPECT_TRUE(s->SetActivePage(0) == FALSE);  // B refuses
        EXPECT_EQ(s->GetActiveIndex(), 1);
        // A tab click on C is put back as well.
        s->TabBar()->setCurrentIndex(2);
        EXPECT_EQ(s->TabBar()->currentIndex(), 1);
        EXPECT_FALSE(s->PressButton(CPropertySheet::kOk));  // B still refuses
        log.push_back("--");
    }));
    EXPECT_EQ(sheet.DoModal(), IDCANCEL);
    const std::vector<std::string> expected = {
        "A:init", "A:active", "A:leave", "B:init", "B:active", "B:leave", "B:leave",
        "B:leave", "--", "A:cancel", "B:cancel"};
    EXPECT_EQ(log, expected);
    EXPECT_FALSE(c.IsCreated());

    // OK on a sheet whose later pages were never shown calls OK on the shown one only.
    log.clear();
    RecordingPage x("X", &log), y("Y", &log);
    CPropertiesSheet second(QStringLiteral("Sheet"));
    second.AddPage(&x);
    second.AddPage(&y);
    m_ui.steps.push_back(Press(CPropertySheet::kOk));
    EXPECT_EQ(second.DoModal(), IDOK);
    EXPECT_EQ(log, (std::vector<std::string>{"X:init", "X:active", "X:leave", "X:ok"}));
    log.clear();
    RecordingPage z("Z", &log);
    CPropertiesSheet third(QStringLiteral("Sheet"));
    third.AddPage(&z);
    m_ui.steps.push_back(Press(CPropertySheet::kCancel));
    EXPECT_EQ(third.DoModal(), IDCANCEL);
    EXPECT_EQ(log, (std::vector<std::string>{"Z:init", "Z:active", "Z:cancel"}));
}

TEST_F(SheetTest, CancelToCloseTurnsOkIntoClose) {
    std::vector<std::string> log;
    RecordingPage a("A", &log);
    CPropertiesSheet sheet(QStringLiteral("Sheet"));
    sheet.AddPage(&a);
    m_ui.steps.push_back(Press(CPropertySheet::kOk, [&](CPropertySheet* s) {
        s->CancelToClose();
        EXPECT_EQ(s->GetButton(CPropertySheet::kOk)->text(), "Close");
        EXPECT_FALSE(s->PressButton(CPropertySheet::kCancel));
    }));
    EXPECT_EQ(sheet.DoModal(), IDOK);
}

// ---- the Page Properties sheet ----

template <class T>
T* Item(CPropertySheet* sheet, UINT id) {
    return GetDlgItem<T>(sheet, id);
}

TEST_F(SheetTest, PageSheetOkWritesEveryField) {
    CPage* page = AddPage("Start");
    page->m_text = "Line one\r\nLine two";
    m_ui.steps.push_back(Press(CPropertySheet::kOk, [&](CPropertySheet* s) {
        EXPECT_EQ(s->windowTitle(), "Page Properties");
        EXPECT_EQ(s->GetActiveIndex(), 0);
        auto* caption = Item<QLineEdit>(s, 1000);
        auto* text = Item<QPlainTextEdit>(s, 1001);
        auto* reachable = Item<QCheckBox>(s, 1191);
        ASSERT_TRUE(caption && text && reachable);
        EXPECT_EQ(caption->text(), "Start");
        EXPECT_EQ(text->toPlainText(), "Line one\nLine two");
        EXPECT_TRUE(reachable->isChecked());
        caption->setText("Welcome");
        text->setPlainText("A\nB");
        reachable->setChecked(false);
        ASSERT_TRUE(s->SetActivePage(1));
        auto* help = Item<QPlainTextEdit>(s, 1019);
        help->setPlainText("Tap\nNext");
        s->show();
        PumpEvents();
        Shot(s, "page-sheet-guidance");
    }));
    EXPECT_TRUE(EditPageProperties(page));
    EXPECT_EQ(page->m_caption, "Welcome");
    EXPECT_EQ(page->m_text, "A\r\nB");
    EXPECT_EQ(page->m_reachable, 0);
    EXPECT_EQ(page->m_help, "Tap\r\nNext");
}

TEST_F(SheetTest, PageSheetCancelAndTheExampleGuidance) {
    CPage* page = AddPage("Start");
    // Cancel after edits changes nothing.
    m_ui.steps.push_back(Press(CPropertySheet::kCancel, [&](CPropertySheet* s) {
        Item<QLineEdit>(s, 1000)->setText("Other");
        s->SetActivePage(1);
        Item<QPlainTextEdit>(s, 1019)->setPlainText("Help");
    }));
    EXPECT_FALSE(EditPageProperties(page));
    EXPECT_EQ(page->m_caption, "Start");
    EXPECT_TRUE(page->m_help.isEmpty());
    // The example text shows for a page without help and is not stored when left as it is.
    QString shown;
    m_ui.steps.push_back(Press(CPropertySheet::kOk, [&](CPropertySheet* s) {
        s->SetActivePage(1);
        shown = FromWidgetText(Item<QPlainTextEdit>(s, 1019)->toPlainText());
    }));
    EXPECT_TRUE(EditPageProperties(page));
    EXPECT_EQ(shown, LoadString(IDS_GUIDANCE_EXAMPLE));
    EXPECT_TRUE(page->m_help.isEmpty());
}

TEST_F(SheetTest, PageSheetRefusesAnEmptyCaption) {
    CPage* page = AddPage("Start");
    m_ui.steps.push_back(Press(CPropertySheet::kCancel, [&](CPropertySheet* s) {
        Item<QLineEdit>(s, 1000)->clear();
        EXPECT_FALSE(s->SetActivePage(1));
        EXPECT_EQ(s->GetActiveIndex(), 0);
        EXPECT_FALSE(s->PressButton(CPropertySheet::kOk));
    }));
    EXPECT_FALSE(EditPageProperties(page));
    ASSERT_EQ(m_prompts.Asked().size(), 2u);
    EXPECT_EQ(m_prompts.Asked()[0].text, LoadString(IDS_NO_CAPTION));
    EXPECT_EQ(m_prompts.Asked()[0].type & MB_ICONMASK, MB_ICONINFORMATION);
    EXPECT_EQ(page->m_caption, "Start");
}

}  // namespace
