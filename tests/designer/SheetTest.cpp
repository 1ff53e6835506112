// The property sheet base (dressing by the edited object, page activation and leave checks,
// OK and Cancel) and the Page Properties sheet.
#include "core/BasePoint.h"
#include "core/Page.h"
#include "core/VisualStyle.h"
#include "designer/design/PageSheet.h"
#include "designer/design/ProjectSheet.h"
#include "designer/shell/Icons.h"
#include "designer/shell/PropertiesSheet.h"
#include "platform/mfc/StringTable.h"
#include "platform/win/Gdi.h"
#include "platform/win/Window.h"
#include "tests/designer/DesignerTestSupport.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFontDialog>
#include <QLineEdit>
#include <QListView>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTabBar>
#include <QTest>

namespace {

// A page that records what the sheet asks of it.
class RecordingPage : public CPropertiesPage {
public:
    // The log belongs to the test and is only pointed to here, so it must outlive the page. Pages
    // of one sheet share a log, which is how their entries show the order of calls across pages.
    RecordingPage(const QString& caption, std::vector<std::string>* log, bool refuseLeave = false)
        : CPropertiesPage(100, caption), m_log(log), m_refuse(refuseLeave) {}

protected:
    // The comma expression records the call first and then yields TRUE, so the page counts as
    // initialised.
    BOOL OnInitDialog() override { return Note("init"), TRUE; }
    BOOL OnSetActive() override { return Note("active"), TRUE; }
    // The entry is written before the answer is given, so a refused leave shows in the log just
    // like an allowed one. The log alone cannot tell the two apart; the tests check the active
    // index or the return value for that.
    BOOL OnKillActive() override { return Note("leave"), !m_refuse; }
    void OnOK() override { Note("ok"); }
    void OnCancel() override { Note("cancel"); }

private:
    // Entries are the page's caption, a colon and the event: the page "A" logs "A:init" on its
    // first show.
    void Note(const char* what) { m_log->push_back(GetCaption().toStdString() + ":" + what); }
    std::vector<std::string>* m_log;
    bool m_refuse;
};

using SheetTest = DesignerTest;

// Plays the user: runs the dialog's steps, then presses a button.
ScriptedUi::Step Press(int button, std::function<void(CPropertySheet*)> before = {}) {
    // The button and the callback are captured by value because the step is queued now and runs
    // later, inside the modal loop. What the callback itself captures by reference must still be
    // alive then.
    return [button, before](QDialog* d) {
        auto* sheet = dynamic_cast<CPropertySheet*>(d);
        EXPECT_NE(sheet, nullptr);
        // The cast keeps both return statements at type int, which a lambda with a deduced return
        // type requires.
        if (!sheet) return int(QDialog::Rejected);
        if (before) before(sheet);
        // The answer of this press is not looked at. A test that expects a refusal presses the
        // button itself in its callback and leaves the closing press to this line.
        sheet->PressButton(button);
        return sheet->result();
    };
}

// The sheet looks for a point first, then a page, then a pathway, and falls back to the project.
// The first two cases set both point and page and must be dressed as the point. A point's type
// name goes in front of the caption, while the pathway and project captions get the project's
// title "Survey" appended.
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
    // The index into the point images is the point's type number, so the points created above with
    // types 1 and 4 are expected to show images 1 and 4.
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
        // The step has to be queued before DoModal, which does not return until the sheet is
        // closed. The title is read while the sheet is open and checked afterwards.
        m_ui.steps.push_back(
            Press(CPropertySheet::kCancel, [&](CPropertySheet* s) { title = s->windowTitle(); }));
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
    // The sheet gives its controls the program's normal font except where this property is true.
    // The plain edit below lacks it and shows the other half of the rule.
    rich->setProperty("keepsFont", true);
    QFont own("DejaVu Sans Mono", 13);
    rich->setFont(own);
    auto* plain = new QLineEdit(&first);
    CPropertiesSheet sheet(QStringLiteral("Project Properties for "));
    sheet.m_project = m_project.get();
    sheet.AddPage(&first);
    m_ui.steps.push_back(Press(CPropertySheet::kOk, [&](CPropertySheet* s) {
        // The sheet must be shown and its events handled first: positions are settled by then, and
        // isVisible would be false for any button of a hidden window, making the checks on Apply
        // and Help meaningless.
        s->show();
        PumpEvents();
        QPushButton* ok = s->GetButton(CPropertySheet::kOk);
        QPushButton* cancel = s->GetButton(CPropertySheet::kCancel);
        EXPECT_EQ(ok->x(), 6);
        // Cancel follows OK with a gap of 5: OK starts at 6, so with a width of 75 it ends at 81
        // and Cancel starts at 86, which is 75 + 11.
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
        // A is asked to leave before B is touched. B is then initialised, as this is its first
        // show, and activated: "A:leave", "B:init", "B:active".
        EXPECT_TRUE(s->SetActivePage(1));
        EXPECT_TRUE(s->SetActivePage(0) == FALSE);  // B refuses
        EXPECT_EQ(s->GetActiveIndex(), 1);
        // A tab click on C is put back as well.
        s->TabBar()->setCurrentIndex(2);
        // The tab bar has already moved to C when the sheet hears of it, so after B's refusal the
        // sheet must set the bar back, or the tab and the visible page would disagree.
        EXPECT_EQ(s->TabBar()->currentIndex(), 1);
        EXPECT_FALSE(s->PressButton(CPropertySheet::kOk));  // B still refuses
        // The mark separates what the callback caused from what the final Cancel causes.
        log.push_back("--");
    }));
    EXPECT_EQ(sheet.DoModal(), IDCANCEL);
    // The three "B:leave" entries in a row are the refused SetActivePage(0), the tab click and the
    // OK press. After the mark there is no further "leave": Cancel does not ask the active page,
    // so a page that refuses cannot hold the user in the sheet. C was never shown and gets no
    // cancel either.
    const std::vector<std::string> expected = {"A:init",   "A:active", "A:leave", "B:init",
                                               "B:active", "B:leave",  "B:leave", "B:leave",
                                               "--",       "A:cancel", "B:cancel"};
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
    // OK asks the active page for leave before calling its OnOK, so a page can refuse before
    // anything is written. Y logs nothing because it was never shown.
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
        // After CancelToClose a Cancel press is refused and the sheet stays open. The OK button,
        // now labelled "Close", still ends it with IDOK.
        EXPECT_FALSE(s->PressButton(CPropertySheet::kCancel));
    }));
    EXPECT_EQ(sheet.DoModal(), IDOK);
}

// ---- the Page Properties sheet ----

template <class T>
T* Item(CPropertySheet* sheet, UINT id) {
    // A page's controls can be looked up once the page has been shown, since pages are created on
    // first activation. The tests therefore activate a later page before asking for its items.
    return GetDlgItem<T>(sheet, id);
}

TEST_F(SheetTest, PageSheetOkWritesEveryField) {
    CPage* page = AddPage("Start");
    // The project keeps line ends as CR LF, while the edit control works with LF alone. The test
    // follows the text both ways: two lines out to the widget here, and "A\nB" back as "A\r\nB"
    // after OK.
    page->m_text = "Line one\r\nLine two";
    m_ui.steps.push_back(Press(CPropertySheet::kOk, [&](CPropertySheet* s) {
        EXPECT_EQ(s->windowTitle(), "Page Properties");
        EXPECT_EQ(s->GetActiveIndex(), 0);
        auto* caption = Item<QLineEdit>(s, 1000);
        auto* text = Item<QPlainTextEdit>(s, 1001);
        auto* reachable = Item<QCheckBox>(s, 1191);
        // A failed ASSERT inside the callback leaves just the callback. The step then still
        // presses its button, so the sheet is not left open.
        ASSERT_TRUE(caption && text && reachable);
        EXPECT_EQ(caption->text(), "Start");
        EXPECT_EQ(text->toPlainText(), "Line one\nLine two");
        EXPECT_TRUE(reachable->isChecked());
        caption->setText("Welcome");
        text->setPlainText("A\nB");
        reachable->setChecked(false);
        // The caption page loses activation here with its edits pending. OK must later write both
        // pages, as both have been shown.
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

TEST_F(SheetTest, ASheetOpensWithTheKeyboardInItsFirstField) {
    CPage* page = AddPage("Start");
    QWidget* focused = nullptr;
    m_ui.steps.push_back(Press(CPropertySheet::kOk, [&](CPropertySheet* s) {
        s->show();
        s->activateWindow();
        PumpEvents(20);
        focused = s->focusWidget();
        EXPECT_EQ(focused, Item<QLineEdit>(s, 1000));
        // What the user types at the window goes into it.
        if (auto* edit = qobject_cast<QLineEdit*>(focused)) edit->selectAll();
        // The keys go to the window and not to the edit, so they arrive in the caption only if the
        // field truly has the keyboard. The selection made above lets the typed text replace
        // "Start" instead of adding to it.
        for (char c : std::string("Typed")) QTest::keyClick(s->windowHandle(), c);
    }));
    EXPECT_TRUE(EditPageProperties(page));
    // The sheet may be gone by now, so the pointer is compared and not followed.
    EXPECT_NE(focused, nullptr);
    EXPECT_EQ(page->m_caption, "Typed");
}

TEST_F(SheetTest, PageSheetCancelAndTheExampleGuidance) {
    CPage* page = AddPage("Start");
    // Cancel after edits changes nothing.
    m_ui.steps.push_back(Press(CPropertySheet::kCancel, [&](CPropertySheet* s) {
        Item<QLineEdit>(s, 1000)->setText("Other");
        // The edits cover both pages, so Cancel is shown to discard a page the user has left as
        // well as the active one.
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
        // Activating the page is enough to fill the field. The text is converted from the widget's
        // line ends so that it can be compared with the string resource.
        shown = FromWidgetText(Item<QPlainTextEdit>(s, 1019)->toPlainText());
    }));
    EXPECT_TRUE(EditPageProperties(page));
    EXPECT_EQ(shown, LoadString(IDS_GUIDANCE_EXAMPLE));
    // The guidance page was shown, so OK did reach it. The help stays empty because text equal to
    // the example counts as no help.
    EXPECT_TRUE(page->m_help.isEmpty());
}

TEST_F(SheetTest, PageSheetRefusesAnEmptyCaption) {
    CPage* page = AddPage("Start");
    m_ui.steps.push_back(Press(CPropertySheet::kCancel, [&](CPropertySheet* s) {
        Item<QLineEdit>(s, 1000)->clear();
        // Moving to another page and pressing OK both ask the caption page for leave, and the
        // empty caption makes it refuse each time.
        EXPECT_FALSE(s->SetActivePage(1));
        EXPECT_EQ(s->GetActiveIndex(), 0);
        EXPECT_FALSE(s->PressButton(CPropertySheet::kOk));
    }));
    EXPECT_FALSE(EditPageProperties(page));
    // Two prompts for two refused attempts. The Cancel that closes the sheet adds none, so a user
    // with an empty caption can still get out.
    ASSERT_EQ(m_prompts.Asked().size(), 2u);
    EXPECT_EQ(m_prompts.Asked()[0].text, LoadString(IDS_NO_CAPTION));
    // The mask keeps the icon bits of the message box type, so the check does not depend on which
    // buttons were asked for.
    EXPECT_EQ(m_prompts.Asked()[0].type & MB_ICONMASK, MB_ICONINFORMATION);
    EXPECT_EQ(page->m_caption, "Start");
}

}  // namespace

// ---- the Project Properties sheet ----

namespace {

using ProjectSheetTest = DesignerTest;

// Activating the page also creates its controls, so callers use this even when they ignore the
// result. If the current page refuses to be left, another page stays active and the cast gives
// null.
CVisualStylePage* VisualPage(CPropertySheet* s) {
    s->SetActivePage(2);
    return dynamic_cast<CVisualStylePage*>(s->GetActivePage());
}

TEST_F(ProjectSheetTest, TitleInformationAndOptions) {
    CPage* page = AddPage("A");
    AddPoint(page, 3, "Name", "Name?");
    // This point has no name and must be missing from the combo. That leaves "Name" at index 0 and
    // "Age", from the second page, at index 1.
    AddPoint(page, 1, "", "Unnamed");
    AddPoint(AddPage("B"), 3, "Age", "Age?");
    m_project->m_company = "Old";
    m_ui.steps.push_back(Press(CPropertySheet::kOk, [&](CPropertySheet* s) {
        EXPECT_EQ(s->windowTitle(), "Project Properties for Survey");
        EXPECT_EQ(Item<QLineEdit>(s, 1021)->text(), "Old");
        Item<QLineEdit>(s, 1020)->setText("Census");
        Item<QLineEdit>(s, 1024)->setText("http://example.org");
        ASSERT_TRUE(s->SetActivePage(1));
        auto* options = dynamic_cast<CProjectOptionsPage*>(s->GetActivePage());
        auto* combo = Item<QComboBox>(s, 1167);
        ASSERT_EQ(combo->count(), 2);  // named points only, in page and point order
        EXPECT_EQ(combo->itemText(1), "Age");
        // Each insertion appends the point's name and a semicolon, so the two calls build
        // "Name;Age;", with the separator after the last name too. The combo ends with nothing
        // selected.
        options->InsertPoint(0);
        options->InsertPoint(1);
        EXPECT_EQ(combo->currentIndex(), -1);
        Item<QCheckBox>(s, 1046)->setChecked(true);
        s->show();
        PumpEvents();
        Shot(s, "project-sheet-options");
    }));
    EXPECT_TRUE(EditProjectProperties(m_project.get()));
    EXPECT_EQ(m_project->m_title, "Census");
    // The company was never edited, so OK must write back the value the sheet was opened with.
    EXPECT_EQ(m_project->m_company, "Old");
    EXPECT_EQ(m_project->m_webUrl, "http://example.org");
    EXPECT_EQ(m_project->m_sessionListColumns, "Name;Age;");
    EXPECT_EQ(m_project->m_readOnly, 1);
    EXPECT_EQ(m_project->m_showInStartMenu, 0);
}

TEST_F(ProjectSheetTest, FontsKeepPositiveSizesAndAreOfferedAgainAtTheSameHeight) {
    CVisualStyle* style = m_project->GetVisualStyle();
    LOGFONT chosen{};
    chosen.lfHeight = -15;
    const std::u16string face = u"DejaVu Serif";
    // The copy brings no terminator. The structure was zeroed when declared, so the characters
    // after the face name are already 0.
    std::copy(face.begin(), face.end(), chosen.lfFaceName);
    m_ui.fonts.push_back({chosen, RGB(0x10, 0x20, 0x30)});
    m_ui.colours.push_back(RGB(1, 2, 3));
    m_ui.steps.push_back(Press(CPropertySheet::kOk, [&](CPropertySheet* s) {
        CVisualStylePage* page = VisualPage(s);
        // Both handlers are called directly, and each takes its answer from the queue filled
        // above. The project changes only when OK closes the sheet.
        page->OnTextFont();
        page->OnBackground();
    }));
    ASSERT_TRUE(EditProjectProperties(m_project.get()));
    ASSERT_EQ(m_ui.fontOffered.size(), 1u);
    // A negative lfHeight means character height in LOGFONT. The project stores the size as a
    // positive number: a stored 12 is offered as -12, and the chosen -15 is stored as 15.
    EXPECT_EQ(m_ui.fontOffered[0].lfHeight, -12);  // the default text size, as a height
    EXPECT_EQ(style->m_textSize, 15);
    EXPECT_EQ(style->m_textFace, "DejaVu Serif");
    EXPECT_EQ(style->m_textColour, RGB(0x10, 0x20, 0x30));
    EXPECT_EQ(style->m_backgroundColour, RGB(1, 2, 3));
    // Offered again with the same height; Cancel of the font dialog keeps everything.
    m_ui.steps.push_back(
        Press(CPropertySheet::kOk, [&](CPropertySheet* s) { VisualPage(s)->OnTextFont(); }));
    ASSERT_TRUE(EditProjectProperties(m_project.get()));
    EXPECT_EQ(m_ui.fontOffered[1].lfHeight, -15);
    EXPECT_EQ(QString::fromUtf16(m_ui.fontOffered[1].lfFaceName), "DejaVu Serif");
    EXPECT_EQ(style->m_textSize, 15);
}

// Through the program's own font dialog: OK without a change keeps the face the project
// names even where this desktop draws another one in its place; a face the user picks is
// taken.
TEST_F(ProjectSheetTest, AFaceTheDesktopLacksIsKeptUnlessTheUserPicksAnother) {
    CVisualStyle* style = m_project->GetVisualStyle();
    ASSERT_EQ(style->m_captionFace, "Tahoma");
    const int32_t size = style->m_captionSize;
    m_ui.realFontDialog = true;
    QString shownFace;
    // The hook must be set before the sheet opens, since the click on the button runs the font
    // dialog modally. It serves one dialog, so the second half of the test sets another.
    OnNextFontDialog([&](QFontDialog* d) { shownFace = d->currentFont().family(); });
    m_ui.steps.push_back(Press(CPropertySheet::kOk, [&](CPropertySheet* s) {
        // Called for its effect: the captions button exists once the page has been activated.
        VisualPage(s);
        Item<QPushButton>(s, CVisualStylePage::kCaptions)->click();
    }));
    ASSERT_TRUE(EditProjectProperties(m_project.get()));
    EXPECT_FALSE(shownFace.isEmpty()) << "the dialog was shown";
    // The test needs a desktop without Tahoma. Where that font is installed the dialog would show
    // it, and this check would fail instead of letting the test pass without trying the
    // substitution.
    EXPECT_NE(shownFace, "Tahoma") << "this desktop has its own substitute";
    EXPECT_EQ(style->m_captionFace, "Tahoma");
    EXPECT_EQ(style->m_captionSize, size);

    OnNextFontDialog([](QFontDialog* d) {
        // The user clicks the face in the dialog's list of faces.
        for (QListView* list : d->findChildren<QListView*>()) {
            // The dialog has several lists, such as faces, styles and sizes. Only one holding
            // exactly this face name is clicked; the search starts at the first row and stops at
            // one hit.
            const QModelIndexList found = list->model()->match(
                list->model()->index(0, 0), Qt::DisplayRole, "DejaVu Serif", 1, Qt::MatchExactly);
            if (found.isEmpty()) continue;
            // The row must be scrolled into view first: a far row's rectangle lies outside the
            // viewport, and a click there would not select it.
            list->scrollTo(found[0]);
            QTest::mouseClick(list->viewport(), Qt::LeftButton, {},
                              list->visualRect(found[0]).center());
        }
        // Checked inside the dialog, so a click that missed fails here and is not mistaken for a
        // face lost on the way to the project.
        EXPECT_EQ(d->currentFont().family(), "DejaVu Serif");
    });
    m_ui.steps.push_back(Press(CPropertySheet::kOk, [&](CPropertySheet* s) {
        VisualPage(s);
        Item<QPushButton>(s, CVisualStylePage::kCaptions)->click();
    }));
    ASSERT_TRUE(EditProjectProperties(m_project.get()));
    EXPECT_EQ(style->m_captionFace, "DejaVu Serif");
    // Picking another face must leave the size alone, although the font dialog returns both
    // together.
    EXPECT_EQ(style->m_captionSize, size);
}

TEST_F(ProjectSheetTest, ImagesImportRemoveAndCancel) {
    CVisualStyle* style = m_project->GetVisualStyle();
    // The width of 40 differs from the default title's 480, so the stored title size tells which
    // image is in use.
    QImage red(40, 20, QImage::Format_RGB32);
    red.fill(Qt::red);
    ASSERT_TRUE(red.save(Path("red.bmp"), "BMP"));
    // Cancel discards an imported image.
    m_ui.openName = Path("red.bmp");
    m_ui.steps.push_back(Press(CPropertySheet::kCancel, [&](CPropertySheet* s) {
        CVisualStylePage* page = VisualPage(s);
        page->OnImport();
        // The import lands in the page's own copy, slot 0 being the title image. The style
        // receives it on OK, which is why it is still empty after the Cancel below.
        EXPECT_FALSE(page->ImageBytes(0).empty());
        const QImage preview = page->RenderPreview();
        // The small image is drawn in the middle of the preview, so the centre pixel is red and
        // the pixel near the corner keeps the white background.
        EXPECT_EQ(preview.pixel(preview.width() / 2, preview.height() / 2), qRgb(255, 0, 0));
        EXPECT_EQ(preview.pixel(2, 2), qRgb(255, 255, 255));
        EXPECT_EQ(m_ui.lastFilter,
                  "Image Files|*.bmp;*.jpg;*.jpeg|Bitmap Files|*.bmp|"
                  "JPEG Files|*.jpg;*.jpeg|All Files|*.*||");
    }));
    EXPECT_FALSE(EditProjectProperties(m_project.get()));
    EXPECT_TRUE(style->GetTitleImage().empty());
    // OK keeps it; the background pattern is chosen through the combo.
    m_ui.steps.push_back(Press(CPropertySheet::kOk, [&](CPropertySheet* s) {
        CVisualStylePage* page = VisualPage(s);
        page->OnImport();
        // The combo decides which slot the next import fills. The first import went to the title
        // at index 0; with index 1 chosen the same file goes to the background.
        Item<QComboBox>(s, 1151)->setCurrentIndex(1);
        EXPECT_EQ(page->ChosenImage(), 1);
        page->OnImport();
        s->show();
        PumpEvents();
        Shot(s, "project-sheet-visual-style");
    }));
    EXPECT_TRUE(EditProjectProperties(m_project.get()));
    EXPECT_FALSE(style->GetTitleImage().empty());
    EXPECT_FALSE(style->GetBackgroundImage().empty());
    EXPECT_EQ(style->m_titleSize.cx, 40);
    // Removing the header falls back to the default title bitmap, in the preview too.
    m_ui.steps.push_back(Press(CPropertySheet::kOk, [&](CPropertySheet* s) {
        CVisualStylePage* page = VisualPage(s);
        // A newly opened sheet starts with the title image chosen, so this removes the title and
        // not the background stored by the previous run.
        page->OnRemove();
        const QImage preview = page->RenderPreview();
        const QPoint c(preview.width() / 2, preview.height() / 2);
        EXPECT_NE(preview.pixel(c), qRgb(255, 0, 0));
        // The default title is centred and 240 wide, so it reaches 120 to each side of the centre:
        // 100 to the left is inside it and 125 is outside. The white there also shows that the red
        // background image is not drawn beside the title.
        EXPECT_NE(preview.pixel(c.x() - 100, c.y()), qRgb(255, 255, 255));  // inside 240 x 60
        EXPECT_EQ(preview.pixel(c.x() - 125, c.y()), qRgb(255, 255, 255));  // outside it
    }));
    EXPECT_TRUE(EditProjectProperties(m_project.get()));
    EXPECT_TRUE(style->GetTitleImage().empty());
    // The style falls back to the default bitmap's full width of 480, twice the 240 at which the
    // preview draws it.
    EXPECT_EQ(style->m_titleSize.cx, 480);
}

}  // namespace
