// The export dialogs: Export Setup's rules over the stored choices, the Processing Data
// dialog over the window it disables, the placeholder menu, the three output-option
// dialogs with what they write, and Export To Excel from the Results window through them.
#include "tests/designer/DesignerTestSupport.h"

#include "core/BasePoint.h"
#include "core/Page.h"
#include "core/Session.h"
#include "core/SessionDatabase.h"
#include "designer/results/ExportDialogs.h"
#include "designer/results/ResultsWnd.h"
#include "designer/shell/IconButton.h"
#include "exchange/pathway/DataPathway.h"
#include "exchange/pathway/PathwayOutputs.h"
#include "platform/mfc/Profile.h"
#include "platform/win/FileDialog.h"
#include "platform/win/Launcher.h"

#include <QCheckBox>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>
#include <QTimer>

namespace {

// Runs the export dialogs with no user present and checks what they show, return and store. A test
// first queues its answers: steps for modal dialogs, menu choices, and file names in files. The
// dialog under test then takes them in order, so an answer has to be queued before the call that
// needs it. The option dialogs load their output's values when built and write them back on
// accept, so most tests use them without DoModal. The last test joins setup, options, progress and
// launcher into one export and reads the workbook back.
class ExportDialogsTest : public DesignerTest {
protected:
    void SetUp() override {
        DesignerTest::SetUp();
        // Overwrites both stored choices before each test, so none starts from what an earlier one
        // left in the profile.
        for (const char* v : {"Selection", "Display"}) WriteProfileInt("Export", v, -7);
    }
    // Answer() queues the name the next file dialog returns and Asked() keeps the requests. The
    // fixture is built anew for each test, so indexes into Asked() start at 0.
    CScriptedFileDialogs files;
};

// ---- Export Setup ----

TEST_F(ExportDialogsTest, ExportSetupRules) {
    // One row is one run of the dialog. In the selection columns 1 means the selected sessions and
    // 0 means all of them. The expected stored values are separate from the expected results
    // because the two differ whenever a control is disabled.
    struct Case {
        const char* what;
        // mode 1 leaves the display box to the user; 0 forces it off and 2 forces it on, and in
        // both of those the box is disabled. With selected at 0 the "selected" button is disabled
        // and the choice falls back to all.
        int mode, selected;
        int storedSelection, storedDisplay;  // -7: nothing stored
        // shown
        bool selectedChecked, selectedEnabled, displayChecked, displayEnabled;
        // the user's clicks before OK
        bool clickAll, toggleDisplay;
        // read after OK, then stored (-7: left alone)
        int choice, display, nowSelection, nowDisplay;
    } cases[] = {
        {"defaults", 1, 3, -7, -7, true, true, false, true, false, false, 1, 0, 1, 0},
        {"stored choices", 1, 3, 0, 1, false, true, true, true, false, false, 0, 1, 0, 1},
        {"user changes both", 1, 3, 1, 0, true, true, false, true, true, true, 0, 1, 0, 1},
        {"nothing selected", 1, 0, 1, 1, false, false, true, true, false, false, 0, 1, 1, 1},
        {"display off", 0, 2, 1, 1, true, true, false, false, false, false, 1, 0, 1, 1},
        {"display on", 2, 2, 1, 0, true, true, true, false, false, false, 1, 1, 1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        WriteProfileInt("Export", "Selection", c.storedSelection);
        WriteProfileInt("Export", "Display", c.storedDisplay);
        if (c.storedSelection == -7) {
            // A fresh profile: the defaults apply.
            WriteProfileInt("Export", "Selection", 1);
            WriteProfileInt("Export", "Display", 0);
        }
        // The mode and the counts are set before DoModal, because the step below already finds
        // them in the button texts and in the enabled states.
        CExportSetupDlg dialog;
        dialog.m_displayMode = c.mode;
        dialog.m_totalCount = 7;
        dialog.m_selectedCount = c.selected;
        // DoModal runs this step in place of a user, and the step's return value decides what
        // DoModal returns: accept() leaves the dialog's result at accepted, which comes back as
        // IDOK.
        m_ui.steps.push_back([&](QDialog*) {
            EXPECT_EQ(dialog.AllButton()->text(), "All 7 sessions from the internal database.");
            EXPECT_EQ(dialog.SelectedButton()->text(),
                      QStringLiteral("%1 selected session(s) only.").arg(c.selected));
            EXPECT_EQ(dialog.SelectedButton()->isChecked(), c.selectedChecked);
            // The two buttons exclude each other, so one expected column covers both.
            EXPECT_EQ(dialog.AllButton()->isChecked(), !c.selectedChecked);
            EXPECT_EQ(dialog.SelectedButton()->isEnabled(), c.selectedEnabled);
            EXPECT_EQ(dialog.DisplayCheck()->isChecked(), c.displayChecked);
            EXPECT_EQ(dialog.DisplayCheck()->isEnabled(), c.displayEnabled);
            if (c.selected == 3 && !c.clickAll) Shot(&dialog, "export-setup");
            // In "user changes both" the dialog opens with the selected sessions chosen and
            // display off. The two clicks turn that into choice 0 and display 1, and the same pair
            // must then be in the profile.
            if (c.clickAll) dialog.AllButton()->click();
            if (c.toggleDisplay) dialog.DisplayCheck()->click();
            dialog.accept();
            return dialog.result();
        });
        ASSERT_EQ(dialog.DoModal(), IDOK);
        EXPECT_EQ(dialog.m_choice, c.choice);
        EXPECT_EQ(dialog.m_display, c.display);
        // A fallback is not stored. With nothing selected and 1 in the profile, m_choice reads 0
        // but the profile keeps 1, so the user's preference is back once sessions are selected
        // again.
        EXPECT_EQ(GetProfileInt("Export", "Selection", -1), c.nowSelection);
        // The same holds for a forced display: mode 0 over a stored 1 reads 0 and leaves the 1,
        // and mode 2 over a stored 0 reads 1 and leaves the 0.
        EXPECT_EQ(GetProfileInt("Export", "Display", -1), c.nowDisplay);
    }
    // Cancel stores nothing.
    WriteProfileInt("Export", "Selection", 1);
    // Two sessions are selected and 1 is stored, so the click on All in the step is a real change
    // that OK would have stored as 0.
    CExportSetupDlg dialog;
    dialog.m_selectedCount = 2;
    m_ui.steps.push_back([&](QDialog*) {
        dialog.AllButton()->click();
        return int(QDialog::Rejected);
    });
    EXPECT_EQ(dialog.DoModal(), IDCANCEL);
    EXPECT_EQ(GetProfileInt("Export", "Selection", -1), 1);
}

// ---- Processing Data ----

// Counts the paints of a widget.
class PaintCounter : public QObject {
public:
    // The filter sees only events sent after this point, so the moment of construction decides
    // which paints are counted.
    explicit PaintCounter(QWidget* w) { w->installEventFilter(this); }
    // Returns false so that the event goes on to the widget, which still paints as usual.
    bool eventFilter(QObject*, QEvent* e) override {
        if (e->type() == QEvent::Paint) ++paints;
        return false;
    }
    int paints = 0;
};

// Takes one CProgressDlg through create, close, create again and destruction. After each ending,
// the window's enabled state and the override cursor must be back to what they were.
TEST_F(ExportDialogsTest, ProgressDialog) {
    QWidget top;
    top.resize(400, 300);
    auto* window = new QWidget(&top);
    window->resize(200, 200);
    top.show();
    {
        CProgressDlg progress(window);
        // Bounds given in reverse are put in order: (100, 0) reads back as low 0 and high 100.
        progress.SetRange(100, 0);
        EXPECT_EQ(progress.GetLow(), 0);
        EXPECT_EQ(progress.GetHigh(), 100);
        // A range beyond what 16 bits hold.
        progress.SetRange(0, 200000);
        // The range was set before the dialog existed, so Create has to hand it to the new bar;
        // the maximum of 200000 checked below shows that it did. The second argument decides
        // whether the Cancel button is enabled.
        ASSERT_TRUE(progress.Create(window, FALSE));
        EXPECT_TRUE(progress.IsCreated());
        EXPECT_TRUE(progress.Dialog()->isVisible());
        EXPECT_EQ(progress.Dialog()->windowTitle(), "Processing Data...");
        EXPECT_FALSE(window->isEnabled());
        // The dialog must stay enabled while the window it was created over is not, or its Cancel
        // button could never be clicked.
        EXPECT_TRUE(progress.Dialog()->isEnabled());
        EXPECT_TRUE(progress.StatusText()->text().isEmpty());
        // Qt returns null when no override cursor is set, so this stops the test before the next
        // line would dereference it.
        ASSERT_NE(QApplication::overrideCursor(), nullptr);
        EXPECT_EQ(QApplication::overrideCursor()->shape(), Qt::WaitCursor);
        EXPECT_EQ(progress.Bar()->maximum(), 200000);

        PumpEvents(50);  // the window on screen: repaints now paint
        // Installed after the events were pumped, so the paints from first showing the dialog are
        // not counted.
        PaintCounter counter(progress.Bar());
        progress.SetPos(0);  // the current position: nothing to paint
        EXPECT_EQ(counter.paints, 0);
        // No events are pumped between this call and the check, so SetPos itself has to repaint;
        // work that never returns to the event loop still shows its progress. 70000 also does not
        // fit in 16 bits, where it would come out as 4464.
        progress.SetPos(70000);
        EXPECT_GT(counter.paints, 0);
        EXPECT_EQ(progress.Bar()->value(), 70000);
        progress.SetStatus(QStringLiteral("%1 of %2").arg(3).arg(9));
        EXPECT_EQ(progress.StatusText()->text(), "3 of 9");

        // Cancel disabled: nothing happens.
        EXPECT_FALSE(progress.CancelButton()->isEnabled());
        // reject() is also what Qt calls for the Escape key, so a disabled Cancel button alone
        // would not be enough: the dialog has to ignore this path too.
        progress.Dialog()->reject();
        EXPECT_FALSE(progress.IsCancelled());
        Shot(progress.Dialog(), "progress");
        // Close undoes what Create did, in the window as well as in the application: the window is
        // enabled again and the wait cursor is taken off.
        progress.Close();
        EXPECT_FALSE(progress.IsCreated());
        EXPECT_TRUE(window->isEnabled());
        EXPECT_EQ(QApplication::overrideCursor(), nullptr);

        // Cancel enabled: the flag is raised and the dialog stays.
        ASSERT_TRUE(progress.Create(window, TRUE));
        EXPECT_EQ(progress.GetPos(), 0);
        // The click only sets a flag. The code doing the work has to ask IsCancelled() and end the
        // dialog itself, and the window stays disabled until then.
        progress.CancelButton()->click();
        EXPECT_TRUE(progress.IsCancelled());
        EXPECT_TRUE(progress.IsCreated());
        EXPECT_TRUE(progress.Dialog()->isVisible());
    }  // the destructor closes it
    // The block ended with the dialog still open and cancelled, so the destructor must do the same
    // restoring as Close.
    EXPECT_TRUE(window->isEnabled());
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);

    // A window disabled already stays disabled.
    window->setEnabled(false);
    {
        // Here the window is given to Create alone. Create has to remember the state it finds:
        // enabling the window unconditionally at the end would switch on one that its owner had
        // disabled.
        CProgressDlg progress;
        progress.Create(window, FALSE);
    }
    EXPECT_FALSE(window->isEnabled());
}

// ---- the placeholder menu ----

TEST_F(ExportDialogsTest, PlaceholderMenuReplacesTheSelection) {
    QWidget box;
    // The button and the edit are children of box, which deletes them. In box the button spans
    // (100, 10) to (140, 40), so the corner used below is (140, 40).
    auto* button = new CIconButton(&box);
    button->setGeometry(100, 10, 40, 30);
    auto* edit = new QLineEdit(QStringLiteral("name.htm"), &box);
    box.show();
    // choice is the command the menu returns: 1 to 4 are the placeholders in menu order, and 0 is
    // a menu closed without a choice, which must leave the text alone.
    struct Case {
        UINT choice;
        const char* after;
    } cases[] = {{2, "%.date%.htm"},
                 {1, "%.guid%.htm"},
                 {4, "%.unitID%.htm"},
                 {3, "%.time%.htm"},
                 {0, "name.htm"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.choice);
        // Each round starts from the same text with "name" selected, characters 0 to 3, so the
        // ".htm" after it has to survive the replacement.
        edit->setText(QStringLiteral("name.htm"));
        edit->setSelection(0, 4);
        m_ui.menuChoices.push_back(c.choice);
        ShowPlaceholderMenu(button, edit);
        EXPECT_EQ(edit->text(), c.after);
    }
    // The text before the tab is what goes into the edit; the part after it is there to explain
    // the entry in the menu.
    EXPECT_EQ(m_ui.menuTexts.back(),
              (QStringList{"%.guid%\t: Tracking ID", "%.date%\t: Date (YYYY-MM-DD)",
                           "%.time%\t: Time (HH-MM)", "%.unitID%\t: UnitID"}));
    // Right-aligned under the button: its right edge at the button's bottom right corner.
    const QPoint corner = button->mapToGlobal(QPoint(button->width(), button->height()));
    // The recorded point is the menu's top left corner. Its y matches the button's bottom edge,
    // and its x lies left of the corner by the menu's width, which depends on the font, so just
    // the direction is checked.
    EXPECT_EQ(m_ui.menuPoints.back().y(), corner.y());
    EXPECT_LT(m_ui.menuPoints.back().x(), corner.x());
    // Without a selection the placeholder goes in at the cursor.
    edit->setText(QStringLiteral("a-.xml"));
    // Position 2 is between the dash and the dot, so the insertion must split the text there and
    // not append to it.
    edit->setCursorPosition(2);
    m_ui.menuChoices.push_back(4);
    ShowPlaceholderMenu(button, edit);
    EXPECT_EQ(edit->text(), "a-%.unitID%.xml");
}

// ---- output options ----

TEST_F(ExportDialogsTest, ExcelOptions) {
    CExcelOutput output(m_project.get());
    // A name with the old extension is shown and kept as written.
    output.SetTemplate(QStringLiteral("/data/old.xls"));
    // Orientation 1 is vertical and 0 is horizontal, in the Excel and the HTML output alike.
    output.m_orientation = 1;
    {
        // The constructor already fills the controls from the output, so they can be read without
        // running the dialog modally.
        CExcelOptionsDlg dialog(&output);
        EXPECT_EQ(dialog.windowTitle(), "Excel Output Options");
        EXPECT_EQ(dialog.FileName()->text(), "/data/old.xls");
        EXPECT_TRUE(dialog.Vertical()->isChecked());
        EXPECT_EQ(dialog.Horizontal()->text(), "Horizontal: sessions flow across the worksheet.");
        Shot(&dialog, "excel-options");
        // accept() writes the controls back to the output. With nothing edited this must be a
        // round trip: the .xls name does not gain the newer extension.
        dialog.accept();
        EXPECT_EQ(output.GetTemplate(), "/data/old.xls");
        EXPECT_EQ(output.m_orientation, 1);
    }
    {
        CExcelOptionsDlg dialog(&output);
        // Queued before the click, because the button asks for the file name during the click and
        // takes the answer at once.
        files.Answer(QStringLiteral("/data/new.xlsx"));
        dialog.BrowseButton()->click();
        // An assertion and not an expectation, since the next line indexes the first request.
        ASSERT_EQ(files.Asked().size(), 1u);
        const FileDialogRequest& r = files.Asked()[0];
        EXPECT_TRUE(r.save);
        EXPECT_EQ(r.filter, "Excel Workbook|*.xlsx|All Files|*.*||");
        EXPECT_EQ(r.defaultExt, "xlsx");
        // The proposal is the name now in the edit, so browsing starts from the current file.
        EXPECT_EQ(r.proposedName, "/data/old.xls");
        EXPECT_TRUE(r.promptOverwrite);
        EXPECT_TRUE(r.hideReadOnly);
        EXPECT_EQ(dialog.FileName()->text(), "/data/new.xlsx");
        // At this point both the file name and the orientation differ from the output, so the
        // rejection has two changes to throw away.
        dialog.Horizontal()->click();
        // Cancel: the output keeps its values.
        dialog.reject();
        EXPECT_EQ(output.GetTemplate(), "/data/old.xls");
        EXPECT_EQ(output.m_orientation, 1);
    }
    {
        CExcelOptionsDlg dialog(&output);
        files.Answer(QString());  // the file dialog cancelled: the name stays
        // Called directly, without the button; an empty answer counts as a cancelled dialog and
        // must not blank the edit.
        dialog.Browse();
        EXPECT_EQ(dialog.FileName()->text(), "/data/old.xls");
        dialog.FileName()->setText(QStringLiteral("/data/typed.xlsx"));
        dialog.Horizontal()->click();
        dialog.accept();
        EXPECT_EQ(output.GetTemplate(), "/data/typed.xlsx");
        // A typed name and a changed orientation reach the output together on accept.
        EXPECT_EQ(output.m_orientation, 0);
    }
}

TEST_F(ExportDialogsTest, HtmlOptions) {
    CHtmlOutput output(m_project.get());
    output.SetFolder(QStringLiteral("/web"));
    output.SetTemplate(QStringLiteral("%.guid%.htm"));
    output.m_orientation = 0;
    // The template is off but its file name is set: the dialog still shows the name, in a disabled
    // edit, so switching the template on again does not lose it.
    output.m_useTemplate = 0;
    output.m_templateFile = QStringLiteral("/t/page.htm");
    CHtmlOptionsDlg dialog(&output);
    EXPECT_EQ(dialog.Folder()->text(), "/web");
    EXPECT_EQ(dialog.FileName()->text(), "%.guid%.htm");
    EXPECT_TRUE(dialog.Horizontal()->isChecked());
    EXPECT_EQ(dialog.Vertical()->text(), "Vertical: sessions flow down the page.");
    EXPECT_FALSE(dialog.UseTemplate()->isChecked());
    EXPECT_EQ(dialog.TemplateFile()->text(), "/t/page.htm");
    EXPECT_FALSE(dialog.TemplateFile()->isEnabled());
    EXPECT_FALSE(dialog.TemplateBrowse()->isEnabled());
    dialog.UseTemplate()->click();
    EXPECT_TRUE(dialog.TemplateFile()->isEnabled());
    EXPECT_TRUE(dialog.TemplateBrowse()->isEnabled());
    Shot(&dialog, "html-options");

    // The answer for the folder picker, which is separate from the scripted file dialogs; that is
    // why the file dialog below is still the first request.
    m_ui.folderName = QStringLiteral("/srv/pages");
    dialog.BrowseFolder();
    EXPECT_EQ(m_ui.folderTitles.back(), "Select folder:");
    EXPECT_EQ(dialog.Folder()->text(), "/srv/pages");
    files.Answer(QStringLiteral("/t/other.html"));
    dialog.TemplateBrowse()->click();
    ASSERT_EQ(files.Asked().size(), 1u);
    // The template is a file to read, so this is an open dialog; the Excel name above is asked for
    // with a save dialog.
    EXPECT_FALSE(files.Asked()[0].save);
    EXPECT_EQ(files.Asked()[0].filter, "Web Pages|*.htm;*.html|ASP Files|*.asp|All Files|*.*||");
    EXPECT_EQ(files.Asked()[0].defaultExt, "htm");
    EXPECT_EQ(files.Asked()[0].proposedName, "/t/page.htm");
    EXPECT_TRUE(files.Asked()[0].hideReadOnly);
    // "%.guid%" is seven characters long, so this selects exactly the placeholder and the menu
    // choice swaps it for another, leaving ".htm".
    dialog.FileName()->setSelection(0, 7);
    m_ui.menuChoices.push_back(4);
    dialog.PlaceholderButton()->click();
    EXPECT_EQ(dialog.FileName()->text(), "%.unitID%.htm");
    dialog.Vertical()->click();
    // Nothing reaches the output before OK.
    EXPECT_EQ(output.GetFolder(), "/web");
    // Accept carries over the five values changed since the dialog was built, including the
    // template flag that the click switched on.
    dialog.accept();
    EXPECT_EQ(output.GetFolder(), "/srv/pages");
    EXPECT_EQ(output.GetTemplate(), "%.unitID%.htm");
    EXPECT_EQ(output.m_orientation, 1);
    EXPECT_EQ(output.m_useTemplate, 1);
    EXPECT_EQ(output.m_templateFile, "/t/other.html");
}

TEST_F(ExportDialogsTest, XmlOptionsAndSchemas) {
    // Gives the project one page with one point, so the schemas have some content to describe.
    AddPoint(AddPage("Visit"), POINT_EDIT, "Weight", "Weight");
    CXmlOutput output(m_project.get());
    output.SetFolder(QStringLiteral("/xml"));
    CXmlOptionsDlg dialog(&output);
    EXPECT_EQ(dialog.Folder()->text(), "/xml");
    // The file name, the root name and the pages flag were not set above: these are the defaults
    // of a new CXmlOutput.
    EXPECT_EQ(dialog.FileName()->text(), "%.guid%.xml");
    EXPECT_EQ(dialog.RootName()->text(), "ORDL");
    EXPECT_TRUE(dialog.PagesAsElements()->isChecked());
    Shot(&dialog, "xml-options");

    // A schema button takes the root name and the pages flag into the output at once.
    dialog.RootName()->setText(QStringLiteral("Survey"));
    // The box starts out checked, so this click turns the flag off.
    dialog.PagesAsElements()->click();
    const QString xsd = Path("s.xsd");
    files.Answer(xsd);
    dialog.SaveXsd();
    ASSERT_EQ(files.Asked().size(), 1u);
    EXPECT_TRUE(files.Asked()[0].save);
    EXPECT_EQ(files.Asked()[0].filter, "XML Schema|*.xsd|All Files|*.*||");
    EXPECT_EQ(files.Asked()[0].defaultExt, "xsd");
    EXPECT_TRUE(files.Asked()[0].promptOverwrite);
    // The output has changed although the dialog was not accepted. The schema is written from the
    // output, so the edits have to be there first, or the file would carry the old root name.
    EXPECT_EQ(output.m_rootName, "Survey");
    EXPECT_EQ(output.m_pagesAsElements, 0);
    QFile schema(xsd);
    ASSERT_TRUE(schema.open(QIODevice::ReadOnly));
    EXPECT_TRUE(schema.readAll().contains("name=\"Survey\""));
    EXPECT_TRUE(m_prompts.Asked().empty());

    // BizTalk, then a place no schema can be written: string 290.
    const QString xdr = Path("b.xml");
    files.Answer(xdr);
    dialog.SaveBizTalk();
    EXPECT_EQ(files.Asked()[1].filter, "XML Files|*.xml|All Files|*.*||");
    EXPECT_EQ(files.Asked()[1].defaultExt, "xml");
    EXPECT_TRUE(QFile::exists(xdr));
    // The folder "missing" does not exist, so the file cannot be created and the failure has to
    // reach the user as one warning.
    files.Answer(Path("missing/s.xsd"));
    dialog.SaveXsd();
    ASSERT_EQ(m_prompts.Asked().size(), 1u);
    EXPECT_EQ(m_prompts.Asked()[0].text, "Orrindale was unable to save an XML schema file.");
    EXPECT_EQ(m_prompts.Asked()[0].type & MB_ICONMASK, MB_ICONWARNING);
    // A cancelled file dialog writes nothing.
    dialog.RootName()->setText(QStringLiteral("Other"));
    // No answer is queued, which counts as cancelling. The root name "Other" must not reach the
    // output either, so the edits are taken over only after a file name has been given.
    dialog.SaveXsd();
    EXPECT_EQ(output.m_rootName, "Survey");

    // Cancel keeps what the schema buttons took, and only that.
    dialog.Folder()->setText(QStringLiteral("/elsewhere"));
    // The typed folder is dropped by the rejection, while "Survey" stays because a schema button
    // had already put it into the output.
    dialog.reject();
    EXPECT_EQ(output.GetFolder(), "/xml");
    EXPECT_EQ(output.m_rootName, "Survey");

    // A new dialog starts from the output as it now stands, with the pages flag at 0, so the click
    // further down turns it back on.
    CXmlOptionsDlg again(&output);
    m_ui.folderName = QStringLiteral("/out");
    again.BrowseFolder();
    again.FileName()->setText(QStringLiteral("doc.xml"));
    again.RootName()->setText(QStringLiteral("Root"));
    again.PagesAsElements()->click();
    again.accept();
    EXPECT_EQ(output.GetFolder(), "/out");
    EXPECT_EQ(output.GetTemplate(), "doc.xml");
    EXPECT_EQ(output.m_rootName, "Root");
    EXPECT_EQ(output.m_pagesAsElements, 1);
}

// Configure runs each output's dialog once the program's dialogs are in.
TEST_F(ExportDialogsTest, ConfigureRunsTheOptionsDialogs) {
    CXmlOutput xml(m_project.get());
    CExcelOutput excel(m_project.get());
    // With no dialogs installed Configure returns false, the same answer as for a cancelled
    // dialog. It comes before any step is queued, so a dialog shown here would have nothing to
    // answer it.
    EXPECT_FALSE(xml.Configure());  // no dialogs installed: nothing shown
    EXPECT_TRUE(m_ui.modal.empty());
    CExportOptionDialogs dialogs;
    // Only a pointer is handed over, so dialogs must outlive its installation; the test takes it
    // out again before it ends.
    SetOutputDialogs(&dialogs);
    // Steps are used up in the order the dialogs open: Excel, XML, HTML. The static casts in them
    // rely on the Configure calls below keeping that order.
    m_ui.steps.push_back([](QDialog* d) {
        static_cast<CExcelOptionsDlg*>(d)->FileName()->setText(QStringLiteral("/r.xlsx"));
        d->accept();
        return d->result();
    });
    m_ui.steps.push_back([](QDialog*) { return int(QDialog::Rejected); });
    m_ui.steps.push_back([](QDialog* d) {
        static_cast<CHtmlOptionsDlg*>(d)->Vertical()->click();
        d->accept();
        return d->result();
    });
    CHtmlOutput html(m_project.get());
    EXPECT_TRUE(excel.Configure());
    EXPECT_EQ(excel.GetTemplate(), "/r.xlsx");
    EXPECT_FALSE(xml.Configure());
    EXPECT_TRUE(html.Configure());
    EXPECT_EQ(html.m_orientation, 1);
    SetOutputDialogs(nullptr);
    EXPECT_FALSE(html.Configure());
    // Five Configure calls but three dialogs: the first and the last ran with nothing installed.
    // The recorded type names show that each output opened its own dialog.
    ASSERT_EQ(m_ui.modal.size(), 3u);
    EXPECT_EQ(m_ui.modal[0], typeid(CExcelOptionsDlg).name());
    EXPECT_EQ(m_ui.modal[1], typeid(CXmlOptionsDlg).name());
    EXPECT_EQ(m_ui.modal[2], typeid(CHtmlOptionsDlg).name());
}

// ---- Export To Excel from the Results window ----

class CPathwayHost : public CProjectHost {
public:
    CPathwayHost() { SetProjectHost(this); }
    ~CPathwayHost() override { SetProjectHost(nullptr); }
    CPathwayLink* CreateDataPathway(CQuartoProject* p) override { return new CDataPathway(p); }
};

// Follows one export from the Results window to the finished workbook: setup dialog, options
// dialog, progress window, launcher, saved options and cell contents.
TEST_F(ExportDialogsTest, ExportToExcelFromTheResultsWindow) {
    CPathwayHost host;
    CExportOptionDialogs dialogs;
    SetOutputDialogs(&dialogs);
    // Records the files the program would open, so no spreadsheet program is started.
    CRecordingLauncher launcher;
    CBasePoint* name = AddPoint(AddPage("Visit"), POINT_EDIT, "Name", "Name");
    ASSERT_NE(name, nullptr);
    ASSERT_TRUE(m_project->Save());
    CSessionDatabase* db = m_project->GetDatabase();
    ASSERT_NE(db, nullptr);
    // Stores sessions U0, U1 and U2 with the values "Name 0" to "Name 2"; the cell checks at the
    // end compute the same texts from i.
    for (int i = 0; i < 3; ++i) {
        auto* s = new CSession(m_project.get(), TRUE);
        s->SetUnitId(QStringLiteral("U%1").arg(i));
        s->SetValueText(QStringLiteral("Name"), QStringLiteral("Name %1").arg(i));
        ASSERT_TRUE(db->SaveSession(s));
        s->ExternalRelease();
    }
    // With display stored as 1 the box starts out checked, and the launcher is expected to receive
    // the workbook afterwards.
    WriteProfileInt("Export", "Display", 1);
    const QString book = Path("export.xlsx");
    bool sawProgress = false;
    m_ui.steps.push_back([&](QDialog* d) {
        // A checked cast, so a different dialog turning up first fails the test instead of being
        // misused. The step returns int, where an ASSERT macro cannot be used because it returns
        // nothing, hence the expectation with an explicit rejection.
        auto* setup = dynamic_cast<CExportSetupDlg*>(d);
        EXPECT_NE(setup, nullptr);
        if (!setup) return int(QDialog::Rejected);
        EXPECT_EQ(setup->AllButton()->text(), "All 3 sessions from the internal database.");
        // No rows are selected in the new window, so the choice falls back to all sessions.
        EXPECT_TRUE(setup->AllButton()->isChecked());
        EXPECT_TRUE(setup->DisplayCheck()->isEnabled());
        setup->accept();
        return setup->result();
    });
    m_ui.steps.push_back([&](QDialog* d) {
        auto* options = dynamic_cast<CExcelOptionsDlg*>(d);
        EXPECT_NE(options, nullptr);
        if (!options) return int(QDialog::Rejected);
        options->FileName()->setText(book);
        options->Vertical()->click();
        options->accept();
        return options->result();
    });
    {
        CResultsWnd wnd(nullptr, m_project.get());
        wnd.resize(500, 300);
        wnd.show();
        CDataPathway* pathway = CDataPathway::Of(m_project.get());
        ASSERT_NE(pathway, nullptr);
        // The progress dialog is up, and the window disabled, while the sessions pass.
        QTimer::singleShot(0, &wnd, [&] { sawProgress = !wnd.isEnabled(); });
        // Both queued steps run inside this call, which returns after the export is over and the
        // window is enabled again.
        wnd.RunOutput(pathway->GetExcelOutput(), 1);
        EXPECT_TRUE(wnd.isEnabled());
        EXPECT_EQ(QApplication::overrideCursor(), nullptr);
    }
    // Takes the pointer out before the local dialogs object is destroyed.
    SetOutputDialogs(nullptr);
    EXPECT_TRUE(sawProgress);
    EXPECT_TRUE(m_prompts.Asked().empty());
    ASSERT_EQ(launcher.opened.size(), 1u);
    EXPECT_EQ(launcher.opened[0], book);
    // The options were saved in the pathway file.
    CDataPathway reread(m_project.get());
    EXPECT_TRUE(reread.LoadOrSave(FALSE));
    EXPECT_EQ(reread.GetExcelOutput()->GetTemplate(), book);
    EXPECT_EQ(reread.GetExcelOutput()->m_orientation, 1);

    const QString python = QStringLiteral(ORDL_PYTHON3);
    // A separate script reads the workbook, so the check does not depend on the code that wrote
    // it. It prints JSON with a "cells" object keyed by cell address.
    QProcess py;
    py.start(python, {QStringLiteral(ORDL_READ_WORKBOOK), book});
    // waitForFinished also returns false when the process could not be started, so a missing
    // interpreter fails here.
    ASSERT_TRUE(py.waitForFinished(60000));
    ASSERT_EQ(py.exitCode(), 0) << py.readAllStandardError().toStdString();
    const QJsonObject cells =
        QJsonDocument::fromJson(py.readAllStandardOutput()).object()["cells"].toObject();
    // Row 2 holds the headings and the sessions start at row 3, one row each because the
    // orientation is vertical. An absent cell reads as an empty string and fails the comparison.
    EXPECT_EQ(cells["E2"].toObject()["v"].toString(), "Name");
    for (int i = 0; i < 3; ++i) {
        // For i = 2 this is row 5, with "U2" in column A and "Name 2" in column E.
        const QString row = QString::number(3 + i);
        EXPECT_EQ(cells["A" + row].toObject()["v"].toString(), QStringLiteral("U%1").arg(i));
        EXPECT_EQ(cells["E" + row].toObject()["v"].toString(), QStringLiteral("Name %1").arg(i));
    }
}

}  // namespace
