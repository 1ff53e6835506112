// The design window: opening, page and point commands with their positions and questions,
// cut, copy and paste between projects, reference overlays, refills, dragging, conversion,
// tooltips, size rules and the rendered window.
#include "core/BasePoint.h"
#include "core/Page.h"
#include "core/PageView.h"
#include "core/points/DropListPoint.h"
#include "core/points/LayoutPoint.h"
#include "core/points/LinkPoint.h"
#include "core/points/SelectionPoint.h"
#include "designer/DesignerParts.h"
#include "designer/design/AddPointDlg.h"
#include "designer/design/DesignHooks.h"
#include "designer/design/DesignWnd.h"
#include "designer/shell/FlatBar.h"
#include "designer/shell/MainFrame.h"
#include "designer/shell/ProjectWnd.h"
#include "designer/shell/PropertySheet.h"
#include "platform/mfc/Profile.h"
#include "platform/mfc/StringTable.h"
#include "platform/win/Window.h"
#include "tests/designer/DesignerTestSupport.h"

#include <QElapsedTimer>
#include <QClipboard>
#include <QFile>
#include <QLineEdit>
#include <QMimeData>
#include <QMouseEvent>
#include <QScreen>
#include <QSplitter>

namespace {

// Opens design windows on a project, drives them with commands, selections and mouse events, and
// checks the project together with the page list, the point list and the preview. Open makes a
// bare window on a project in memory, while StartProgram runs the program with its frame on the
// saved file. Dialogs take their answers from m_ui.steps and message boxes from m_prompts, so an
// answer has to be queued before the command that asks for it. A dialog without a step ends as
// cancelled. Windows are destroyed before the projects they show.
class DesignWndTest : public DesignerTest {
protected:
    void SetUp() override {
        DesignerTest::SetUp();
        // The window's choices persist in the profile: every test starts from the defaults.
        WriteProfileInt("Design", "Resizable", 0);
        WriteProfileInt("Design", "Show Captions", 0);
        WriteProfileInt("Design", "Show Dependent", 1);
    }
    void TearDown() override {
        // The windows point into their projects, so they go first, then m_other, and the fixture's
        // own things last.
        for (CDesignWnd* w : m_windows) w->DestroyWindow();
        m_windows.clear();
        PumpEvents();
        // Pumping events does not by itself deliver Qt's deferred deletions here, so they are sent
        // explicitly. Otherwise widgets waiting to be deleted could outlive the projects released
        // next.
        QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        m_other.reset();
        DesignerTest::TearDown();
    }
    // Without an argument the window shows m_project. The test must not delete the window: it is
    // noted in m_windows and destroyed in TearDown. Events are pumped before returning, so an
    // answer to a question asked on opening must already be queued.
    CDesignWnd* Open(CQuartoProject* project = nullptr) {
        auto* wnd = new CDesignWnd(nullptr, project ? project : m_project.get());
        wnd->Create();
        m_windows.push_back(wnd);
        PumpEvents();
        return wnd;
    }
    // A page sheet step that names the page and presses OK.
    void AnswerPageSheet(const QString& caption) {
        // The caption is captured by value because the step runs later, when the dialog is up. The
        // step returns the sheet's own result instead of a fixed one, so an OK that the sheet
        // refuses is not taken for accepted.
        m_ui.steps.push_back([caption](QDialog* d) {
            auto* sheet = dynamic_cast<CPropertySheet*>(d);
            GetDlgItem<QLineEdit>(sheet, 1000)->setText(caption);
            sheet->PressButton(CPropertySheet::kOk);
            return sheet->result();
        });
    }
    // Copying the captions in page order lets one comparison check the number, the order and the
    // wording of the pages; Names does the same for points.
    static std::vector<QString> Captions(CQuartoProject* p) {
        std::vector<QString> out;
        for (int i = 0; i < p->GetPageCount(); ++i) out.push_back(p->GetPage(i)->m_caption);
        return out;
    }
    static std::vector<QString> Names(CPage* page) {
        std::vector<QString> out;
        for (int i = 0; i < page->GetPointCount(); ++i) out.push_back(page->GetPoint(i)->m_name);
        return out;
    }
    // One change of selection, as a click makes it.
    static void Select(QListWidget* list, std::initializer_list<int> rows) {
        {
            // With signals blocked the window does not see the steps in between, such as the
            // emptied selection or the first of two rows, and so does not react to them.
            const QSignalBlocker block(list);
            list->clearSelection();
            for (int r : rows) list->item(r)->setSelected(true);
        }
        // Sent once the blocker is gone, since a blocked list would emit nothing.
        emit list->itemSelectionChanged();
    }

    // The program itself over the fixture's project, saved and opened again in its design
    // window; answers the opened project.
    CQuartoProject* StartProgram() {
        // Destroys a previous program before the next is built; assigning straight away would have
        // both alive for a moment.
        m_app.reset();
        m_app = std::make_unique<COrdlApp>(&m_parts);
        m_app->SetSingleInstanceFolderForTest(Path("run"));
        // Set before InitInstance, so that the welcome window does not come up during the start.
        WriteProfileInt(QString(), "Show Welcome", 0);
        // The project is saved because it is then opened from its file. What comes back is another
        // object than m_project, and tests have to use that one: pointers to pages and points
        // added earlier belong to m_project.
        if (!m_app->InitInstance({}) || !m_project->Save()) return nullptr;
        CQuartoProject* project = m_app->OpenDocumentFile(Path("Survey.orp"));
        if (!project) return nullptr;
        // The design window is opened the way a user does it, by a command of the project window,
        // and tests look it up in the frame afterwards.
        CChildWnd* projectWnd = m_app->GetMainFrame()->FindChild<CProjectWnd>(project);
        projectWnd->ExecuteCommand(ID_PROJECT_DESIGN);
        return project;
    }

    // Holds the windows made by Open; the one StartProgram opens belongs to the program and is not
    // listed.
    std::vector<CDesignWnd*> m_windows;
    // The second project for tests that paste between two, released after the windows that show
    // it.
    ProjectPtr m_other;
    CDesignerParts m_parts;
};

TEST_F(DesignWndTest, TheProgramOpensItAndItClosesWithItsProject) {
    AddPage("Only");
    CQuartoProject* project = StartProgram();
    ASSERT_NE(project, nullptr);
    CMainFrame* frame = m_app->GetMainFrame();
    CChildWnd* projectWnd = frame->FindChild<CProjectWnd>(project);
    auto* design = dynamic_cast<CDesignWnd*>(frame->FindChild(CChildWnd::kDesignWnd, project));
    ASSERT_NE(design, nullptr);
    design->BringToTop();
    PumpEvents(20);
    EXPECT_EQ(design->PageList()->count(), 1);
    EXPECT_TRUE(design->IsCommandEnabled(ID_EDIT_EXPORT_STRINGS));
    frame->resize(900, 600);
    PumpEvents(50);
    Shot(frame, "design-window-in-frame");
    // The project's properties show the page again when they change.
    m_ui.steps.push_back([](QDialog* d) {
        auto* sheet = dynamic_cast<CPropertySheet*>(d);
        GetDlgItem<QLineEdit>(sheet, 1020)->setText("Renamed");
        sheet->PressButton(CPropertySheet::kOk);
        return sheet->result();
    });
    // The command runs the sheet as a modal dialog, so the step queued above has done its work by
    // the time this returns.
    design->ExecuteCommand(ID_PROJECT_PROPERTIES);
    EXPECT_EQ(project->m_title, "Renamed");
    // Closing the project window takes the design window with it; nothing reaches the
    // freed project afterwards (the command bar keeps updating until the window goes).
    m_prompts.Answer(IDNO);
    projectWnd->close();
    PumpEvents(400);
    // The search is made without a project, since the pointer to the closed one may no longer be
    // used.
    EXPECT_EQ(frame->FindChild(CChildWnd::kDesignWnd, nullptr), nullptr);
    m_app->ExitInstance();
}

TEST_F(DesignWndTest, ContextMenusFollowTheFocusAndThePointType) {
    CPage* page = AddPage("A");
    AddPoint(page, 2, "S", "S");
    AddPoint(page, 4, "D", "D");
    AddPoint(page, 3, "E", "E");
    CQuartoProject* project = StartProgram();
    ASSERT_NE(project, nullptr);
    CMainFrame* frame = m_app->GetMainFrame();
    auto* design = dynamic_cast<CDesignWnd*>(frame->FindChild(CChildWnd::kDesignWnd, project));
    ASSERT_NE(design, nullptr);
    PumpEvents(20);
    // focus and row set up the window, menu is the context menu expected for them. Selection and
    // drop list points have menus of their own; other types, and no point at all, share
    // kContextPoint.
    struct Case {
        CDesignWnd::Focus focus;
        int row;  // the point selected, -1 none
        int menu;
    };
    const Case cases[] = {
        {CDesignWnd::Focus::kPages, -1, kContextPage},
        {CDesignWnd::Focus::kPoints, 0, kContextPointSelection},
        {CDesignWnd::Focus::kPoints, 1, kContextPointDropList},
        {CDesignWnd::Focus::kPoints, 2, kContextPoint},
        {CDesignWnd::Focus::kPoints, -1, kContextPoint},
    };
    for (const Case& c : cases) {
        CPointList* list = design->PointList();
        list->SelectPoint(c.row >= 0 ? list->PointAt(c.row) : nullptr);
        design->SetFocusList(c.focus);
        // Menus are recorded here instead of being shown. Clearing the record makes the size check
        // count this round's menu alone.
        m_ui.menus.clear();
        // The point list is passed even for the page case: what decides is the list set as
        // focused, not the widget given here.
        design->OnContextMenu(list, QPoint(2, 2));
        ASSERT_EQ(m_ui.menus.size(), 1u);
        EXPECT_EQ(m_ui.menus[0], frame->GetContextMenu(c.menu)) << c.menu;
        EXPECT_TRUE(design->ContextMenuFlag());
        // A timer tick clears the flag, so the next round has to set it again to pass.
        design->OnTimer(CDesignWnd::kTimerTick);
    }
    // A right click on the preview selects the point under it and moves the focus.
    CBasePoint* e = project->GetPage(0)->GetPoint(2);
    design->resize(600, design->height());
    PumpEvents(50);
    // Painting the preview gives the points their rectangles, so it has to happen before e->m_rect
    // is used for the click. Two pixels in from the corner is inside the point.
    design->PageView()->GetWidget()->repaint();
    design->OnContextMenu(design->PageView()->GetWidget(),
                          QPoint(e->m_rect.left + 2, e->m_rect.top + 2));
    EXPECT_EQ(design->PointList()->GetSelectedPoint(), e);
    EXPECT_EQ(design->GetFocusList(), CDesignWnd::Focus::kPoints);
    m_app->ExitInstance();
}

TEST_F(DesignWndTest, ContentsPageAndSaveDefaultValue) {
    CPage* a = AddPage("A");
    CPage* b = AddPage("B");
    auto* edit = AddPoint(a, 3, "Name", "Name?");
    CDesignWnd* wnd = Open();
    // The contents page goes in front, so A and B move to index 1 and 2. It takes the project's
    // title as its caption.
    wnd->ExecuteCommand(ID_EDIT_CONTENTS_PAGE);
    ASSERT_EQ(m_project->GetPageCount(), 3);
    CPage* contents = m_project->GetPage(0);
    EXPECT_EQ(contents->m_caption, "Survey");
    EXPECT_EQ(wnd->PageList()->GetSelectedPage(), contents);
    EXPECT_TRUE(m_project->IsModified());
    // One heading and one link for each of the two pages; the contents page does not link to
    // itself.
    ASSERT_EQ(contents->GetPointCount(), 3);
    auto* heading = dynamic_cast<CLayoutPoint*>(contents->GetPoint(0));
    ASSERT_NE(heading, nullptr);
    EXPECT_EQ(heading->m_text, "CONTENTS");
    EXPECT_TRUE(heading->m_bold && heading->m_fontUnderline);
    CPage* targets[] = {a, b};
    // The heading takes index 0, so the link to targets[i] stands at i + 1. It stores the target's
    // id and not its index, which the new front page has just shifted.
    for (int i = 0; i < 2; ++i) {
        auto* link = dynamic_cast<CLinkPoint*>(contents->GetPoint(i + 1));
        ASSERT_NE(link, nullptr);
        EXPECT_EQ(link->m_caption, targets[i]->m_caption);
        EXPECT_EQ(link->m_targetPage, targets[i]->m_unique);
    }
    // Save Default Value keeps each selected point's value as its default.
    Select(wnd->PageList(), {1});
    // Storing a value does not make it the default; that is left to the command below.
    edit->StoreValue("Ann");
    wnd->PointList()->SelectPoint(edit);
    wnd->ExecuteCommand(ID_POINT_SAVE_DEFAULT);
    EXPECT_EQ(edit->m_default, "Ann");
}

TEST_F(DesignWndTest, AnEmptyProjectAsksForItsFirstPageAndCancelLeavesItEmpty) {
    CDesignWnd* wnd = Open();
    PumpEvents();
    // The window asks by itself, without a command. No step is queued, so the sheet is cancelled,
    // and the page made for it must be gone again.
    ASSERT_EQ(m_ui.modal.size(), 1u);
    EXPECT_NE(m_ui.modal[0].find("CPropertiesSheet"), std::string::npos);
    EXPECT_EQ(m_project->GetPageCount(), 0);
    EXPECT_EQ(wnd->PageList()->count(), 0);
    EXPECT_EQ(wnd->windowTitle(), "Survey - Project Design");
}

TEST_F(DesignWndTest, OpensOnTheFirstPageAndSelectingAPageShowsIt) {
    CPage* a = AddPage("A");
    AddPoint(a, 3, "Name", "Name?");
    CPage* b = AddPage("B");
    AddPoint(b, 1, "Ok", "Ok?");
    AddPoint(b, 1, "Sure", "Sure?");
    CDesignWnd* wnd = Open();
    EXPECT_TRUE(m_ui.modal.empty());
    EXPECT_EQ(wnd->PageList()->GetSelectedPage(), a);
    EXPECT_EQ(wnd->PointList()->GetPage(), a);
    EXPECT_EQ(wnd->PageView()->GetPage(), a);
    Select(wnd->PageList(), {1});
    EXPECT_EQ(wnd->PointList()->count(), 2);
    EXPECT_EQ(wnd->PageView()->GetPage(), b);
    // The list worked in keeps the focus while the preview shows the page; the preview's
    // own focus counts as no list.
    wnd->SetFocusList(CDesignWnd::Focus::kPages);
    Select(wnd->PageList(), {0});
    EXPECT_EQ(wnd->GetFocusList(), CDesignWnd::Focus::kPages);
    EXPECT_TRUE(wnd->IsCommandEnabled(ID_EDIT_COPY));
    wnd->PageView()->GetWidget()->setFocus();
    PumpEvents();
    // Checks that the preview really got the focus; otherwise the two checks below would say
    // nothing about it.
    ASSERT_EQ(QApplication::focusWidget(), wnd->PageView()->GetWidget());
    EXPECT_EQ(wnd->GetFocusList(), CDesignWnd::Focus::kNone);
    EXPECT_FALSE(wnd->IsCommandEnabled(ID_EDIT_COPY));
    // B is selected alone first, so that the next step can tell "left as it was" from "shows the
    // first selected page", which would be A.
    Select(wnd->PageList(), {1});
    // Several pages selected: the lists stay as they were.
    Select(wnd->PageList(), {0, 1});
    EXPECT_EQ(wnd->PointList()->GetPage(), b);
    // Adding a point and page properties need one definite page; deleting works on several.
    EXPECT_FALSE(wnd->IsCommandEnabled(ID_POINT_ADD));
    EXPECT_FALSE(wnd->IsCommandEnabled(ID_PAGE_PROPERTIES));
    EXPECT_TRUE(wnd->IsCommandEnabled(ID_PAGE_DELETE));
}

TEST_F(DesignWndTest, ALinkPointsJumpInThePreviewSelectsItsPage) {
    CPage* a = AddPage("A");
    CPage* b = AddPage("B");
    AddPoint(b, 3, "Town", "Town?");
    auto* link = static_cast<CLinkPoint*>(AddPoint(a, 5, "", "Go to B"));
    // The link names its page by id, not by position.
    link->m_targetPage = b->m_unique;
    CDesignWnd* wnd = Open();
    // Set by hand to show that a jump clears it. A flag left standing would make a later Add Page
    // or Paste act as if it came from the context menu.
    wnd->ContextMenuFlag() = TRUE;
    link->OnTap(0, 0);
    PumpEvents(20);
    EXPECT_EQ(wnd->PageView()->GetPage(), b);
    EXPECT_EQ(wnd->PageList()->GetSelectedPage(), b);
    EXPECT_EQ(wnd->PointList()->GetPage(), b);
    EXPECT_FALSE(wnd->ContextMenuFlag());
}

TEST_F(DesignWndTest, AddPageInsertsAtTheSelectionOnlyFromTheContextMenu) {
    for (const char* c : {"P1", "P2", "P3"}) AddPage(c);
    CDesignWnd* wnd = Open();
    Select(wnd->PageList(), {2});
    // The flag stands for a command chosen from the context menu. With row 2 selected the new page
    // takes index 2 and P3 moves to 3.
    wnd->ContextMenuFlag() = TRUE;
    AnswerPageSheet("Inserted");
    EXPECT_TRUE(wnd->ExecuteCommand(ID_PAGE_ADD));
    EXPECT_EQ(Captions(m_project.get()), (std::vector<QString>{"P1", "P2", "Inserted", "P3"}));
    EXPECT_EQ(wnd->PageList()->GetSelectedPage(), m_project->GetPage(2));
    EXPECT_EQ(wnd->PageView()->GetPage(), m_project->GetPage(2));
    // A timer event clears the flag: the toolbar's Add Page appends.
    wnd->OnTimer(CDesignWnd::kTimerTick);
    EXPECT_FALSE(wnd->ContextMenuFlag());
    AnswerPageSheet("Appended");
    wnd->ExecuteCommand(ID_PAGE_ADD);
    // The inserted page at index 2 is still selected, yet without the flag the new one goes to the
    // end.
    EXPECT_EQ(m_project->GetPage(4)->m_caption, "Appended");
    // Cancel takes the new page away again.
    wnd->ExecuteCommand(ID_PAGE_ADD);
    EXPECT_EQ(m_project->GetPageCount(), 5);
}

TEST_F(DesignWndTest, AddPointKeepsTheNewPointAndShowsIt) {
    CPage* page = AddPage("A");
    AddPoint(page, 3, "First", "First");
    AddPoint(page, 3, "Second", "Second");
    CDesignWnd* wnd = Open();
    Select(wnd->PointList(), {1});
    wnd->ContextMenuFlag() = TRUE;
    // The step sets the type directly and accepts, without clicking in the dialog.
    m_ui.steps.push_back([](QDialog* d) {
        static_cast<CAddPointDlg*>(d)->m_typeCode = 4;
        return int(QDialog::Accepted);
    });
    EXPECT_TRUE(wnd->ExecuteCommand(ID_POINT_ADD));
    ASSERT_EQ(page->GetPointCount(), 3);
    // The flag and the selected row 1 put the new point at index 1; "Second" moves to 2.
    EXPECT_EQ(page->GetPoint(1)->m_typeCode, 4);
    EXPECT_EQ(wnd->PointList()->GetSelectedPoint(), page->GetPoint(1));
    EXPECT_EQ(wnd->PageView()->GetPage(), page);
    // The point sheet's Cancel removes it again.
    DesignPointHooks().editPointProperties = [](CBasePoint*) { return FALSE; };
    // Two dialogs are answered in turn: this step accepts the type, then the hook's FALSE stands
    // for Cancel in the property sheet.
    m_ui.steps.push_back([](QDialog* d) {
        static_cast<CAddPointDlg*>(d)->m_typeCode = 1;
        return int(QDialog::Accepted);
    });
    wnd->ExecuteCommand(ID_POINT_ADD);
    // The hook is shared by the whole test process, so it must be taken out again or later tests
    // would have their new points refused.
    DesignPointHooks().editPointProperties = nullptr;
    EXPECT_EQ(page->GetPointCount(), 3);
}

TEST_F(DesignWndTest, DeleteAsksWithTheCountAndCutDoesNot) {
    CPage* page = AddPage("A");
    for (const char* n : {"P", "Q", "R", "S"}) AddPoint(page, 3, n, n);
    CDesignWnd* wnd = Open();
    wnd->SetFocusList(CDesignWnd::Focus::kPoints);
    // Rows 0 and 2 are P and R, so Q and S are left once the question is answered with OK.
    Select(wnd->PointList(), {0, 2});
    m_prompts.Answer(IDCANCEL);
    wnd->ExecuteCommand(ID_EDIT_DELETE);
    ASSERT_EQ(m_prompts.Asked().size(), 1u);
    EXPECT_EQ(m_prompts.Asked()[0].text,
              "Are you sure you want to delete the 2 selected point(s)?");
    EXPECT_EQ(page->GetPointCount(), 4);
    m_prompts.Answer(IDOK);
    wnd->ExecuteCommand(ID_POINT_DELETE);
    EXPECT_EQ(Names(page), (std::vector<QString>{"Q", "S"}));
    EXPECT_EQ(wnd->PageView()->GetPage(), page);

    // Forgets the earlier questions, so that the empty list below speaks for the cut alone.
    m_prompts.Clear();
    Select(wnd->PointList(), {0});
    wnd->ExecuteCommand(ID_EDIT_CUT);
    EXPECT_TRUE(m_prompts.Asked().empty());
    EXPECT_EQ(Names(page), (std::vector<QString>{"S"}));
    EXPECT_TRUE(wnd->IsCommandEnabled(ID_EDIT_PASTE));
    // The flag is not set, so Q goes to the end and not to a selected row. It keeps its Name
    // because the cut removed the first Q; a copy would have become Q1.
    wnd->ExecuteCommand(ID_EDIT_PASTE);
    EXPECT_EQ(Names(page), (std::vector<QString>{"S", "Q"}));
    EXPECT_EQ(wnd->PointList()->GetSelectedPoint(), page->GetPoint(1));

    // The same delete command acts on pages now, because it follows the focused list.
    wnd->SetFocusList(CDesignWnd::Focus::kPages);
    m_prompts.Answer(IDOK);
    wnd->ExecuteCommand(ID_EDIT_DELETE);
    EXPECT_EQ(m_prompts.Asked().back().text,
              "Are you sure you want to delete the 1 selected page(s)?");
    EXPECT_EQ(m_project->GetPageCount(), 0);
    // The shown page was deleted, so its points must leave the list as well.
    EXPECT_EQ(wnd->PointList()->count(), 0);
}

TEST_F(DesignWndTest, PagesAndPointsTravelBetweenTwoProjects) {
    for (const char* c : {"A", "B", "C"}) AddPage(c);
    AddPoint(m_project->GetPage(0), 3, "Name", "Name?");
    m_other.reset(new CQuartoProject());
    m_other->InitNew(Path("Other.orp"));
    CPage* target = m_other->AddPage(-1);
    target->m_caption = "T";
    AddPoint(target, 3, "Name", "Already here");
    CDesignWnd* from = Open();
    CDesignWnd* to = Open(m_other.get());
    // Two pages copied with several selected through the context menu: appended in order.
    from->SetFocusList(CDesignWnd::Focus::kPages);
    Select(from->PageList(), {0, 2});
    // The block stays on the clipboard and serves both pastes below.
    from->ExecuteCommand(ID_EDIT_COPY);
    to->SetFocusList(CDesignWnd::Focus::kPages);
    Select(to->PageList(), {0});
    // The flag together with one selected page is what makes the paste insert; the page at row 0
    // gives position 0.
    to->ContextMenuFlag() = TRUE;
    Select(to->PageList(), {0});
    to->PageList()->item(0)->setSelected(true);
    to->ExecuteCommand(ID_EDIT_PASTE);
    EXPECT_EQ(Captions(m_other.get()), (std::vector<QString>{"A", "C", "T"}));
    // Pasted before the selected page: the context menu chose it. The Name was taken.
    EXPECT_EQ(m_other->GetPage(0)->GetPoint(0)->m_name, "Name1");
    EXPECT_TRUE(m_other->IsModified());

    // With two pages selected there is no single page to insert before, so the block is appended
    // in spite of the flag. T stays at index 2 and the second copies follow at 3 and 4.
    Select(to->PageList(), {1, 2});
    to->ContextMenuFlag() = TRUE;
    to->ExecuteCommand(ID_EDIT_PASTE);
    EXPECT_EQ(Captions(m_other.get()), (std::vector<QString>{"A", "C", "T", "A", "C"}));
}

TEST_F(DesignWndTest, ADamagedClipboardPastesNothingAndSaysSo) {
    CPage* page = AddPage("A");
    CDesignWnd* wnd = Open();
    auto* data = new QMimeData;
    // Four bytes only: the block ends before the data it announces.
    data->setData(m_app->GetClipboardFormat(), QByteArray::fromHex("0100ffff"));
    // The clipboard takes ownership of the data object, so the test does not delete it.
    QApplication::clipboard()->setMimeData(data);
    wnd->ExecuteCommand(ID_EDIT_PASTE);
    EXPECT_EQ(page->GetPointCount(), 0);
    ASSERT_EQ(m_prompts.Asked().size(), 1u);
    // The type also carries the button bits, so the icon is masked out before it is compared.
    EXPECT_EQ(m_prompts.Asked()[0].type & MB_ICONMASK, MB_ICONWARNING);
}

TEST_F(DesignWndTest, ReferenceOverlays) {
    CPage* page = AddPage("A");
    CBasePoint* a = AddPoint(page, 3, "A", "A");
    CBasePoint* s = AddPoint(page, 3, "S", "S");
    CBasePoint* c = AddPoint(page, 3, "C", "C");
    CBasePoint* d = AddPoint(page, 3, "D", "D");
    AddPoint(page, 3, "E", "E");
    CDesignWnd* wnd = Open();  // showing the page sets up its points' dependents afresh
    a->AddDependent(s);        // A's dependent S is selected: flag 1
    s->AddDependent(c);        // C is a dependent of the selected S: flag 2
    s->AddDependent(d);        // D both
    d->AddDependent(s);
    CPointList* list = wnd->PointList();
    list->m_referenceMode = 1;
    list->SelectPoint(s);
    // Reads the mark of each row in list order, so the vectors below stand for A, S, C, D, E.
    auto overlays = [&] {
        std::vector<int> out;
        for (int i = 0; i < list->count(); ++i)
            out.push_back(list->item(i)->data(CPointList::kOverlayRole).toInt());
        return out;
    };
    // The overlay is the sum of the flags plus one, or 0 for no flag. A has flag 1 and gives 2, C
    // has flag 2 and gives 3, D has both and gives 1 + 2 + 1 = 4. The selected S itself and the
    // unrelated E stay at 0.
    EXPECT_EQ(overlays(), (std::vector<int>{2, 0, 3, 4, 0}));
    list->SelectPoint(nullptr);
    EXPECT_EQ(overlays(), (std::vector<int>{0, 0, 0, 0, 0}));
    // Mode 2 marks every point that has dependents, whatever is selected.
    wnd->ExecuteCommand(ID_DESIGN_ALL_REFS);
    EXPECT_EQ(list->m_referenceMode, 2);
    // A, S and D have dependents; C and E have none.
    EXPECT_EQ(overlays(), (std::vector<int>{2, 2, 0, 2, 0}));
    // The command leaves mode 2 for 0, not for the mode 1 that was set before it.
    wnd->ExecuteCommand(ID_DESIGN_ALL_REFS);
    EXPECT_EQ(list->m_referenceMode, 0);
}

TEST_F(DesignWndTest, RefillKeepsTheSelection) {
    CPage* page = AddPage("A");
    for (const char* n : {"P", "Q", "R", "S"}) AddPoint(page, 3, n, n);
    CDesignWnd* wnd = Open();
    CPointList* list = wnd->PointList();
    Select(list, {1, 3});
    // Refill builds the rows anew, so the selection has to be carried over by point: rows 1 and 3
    // are Q and S before and after.
    list->Refill(page);
    EXPECT_EQ(list->GetSelectedPoints(),
              (std::vector<CBasePoint*>{page->GetPoint(1), page->GetPoint(3)}));
    // A point given as second argument replaces the old selection instead of joining it.
    list->Refill(page, page->GetPoint(0));
    EXPECT_EQ(list->GetSelectedPoints(), (std::vector<CBasePoint*>{page->GetPoint(0)}));
    // Show Captions lists captions; the choice is kept for the next window.
    wnd->ExecuteCommand(ID_DESIGN_CAPTIONS);
    EXPECT_TRUE(list->m_showCaptions);
    EXPECT_EQ(list->GetSelectedPoint(), page->GetPoint(0));
}

TEST_F(DesignWndTest, DraggingMovesOnlyOnReleaseInsideTheList) {
    CPage* page = AddPage("A");
    for (const char* n : {"P", "Q", "R"}) AddPoint(page, 3, n, n);
    CDesignWnd* wnd = Open();
    CPointList* list = wnd->PointList();
    QWidget* vp = list->viewport();
    // Drags row 0 to a place given in the viewport's coordinates, with events sent straight to the
    // widget so that no real pointer is needed. The release is sent even after Escape, since that
    // is the moment a drag not really given up would still move the point.
    auto drag = [&](QPoint to, bool escape) {
        Select(list, {0});
        const QPoint from = list->visualItemRect(list->item(0)).center();
        QMouseEvent press(QEvent::MouseButtonPress, from, vp->mapToGlobal(from), Qt::LeftButton,
                          Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(vp, &press);
        // A move names no button as its cause but reports the left one as held, as Qt does for
        // real moves.
        QMouseEvent move(QEvent::MouseMove, to, vp->mapToGlobal(to), Qt::NoButton, Qt::LeftButton,
                         Qt::NoModifier);
        QApplication::sendEvent(vp, &move);
        EXPECT_TRUE(list->IsDragging());
        if (escape) {
            QKeyEvent key(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
            // The key goes to the list, the mouse events to its viewport, which is where Qt
            // delivers each.
            QApplication::sendEvent(list, &key);
        }
        QMouseEvent release(QEvent::MouseButtonRelease, to, vp->mapToGlobal(to), Qt::LeftButton,
                            Qt::NoButton, Qt::NoModifier);
        QApplication::sendEvent(vp, &release);
        EXPECT_FALSE(list->IsDragging());
    };
    drag(QPoint(vp->width() + 40, 5), false);  // outside the list
    EXPECT_EQ(Names(page), (std::vector<QString>{"P", "Q", "R"}));
    drag(list->visualItemRect(list->item(2)).center(), true);  // Escape
    EXPECT_EQ(Names(page), (std::vector<QString>{"P", "Q", "R"}));
    // Empty space below the rows counts as the end of the list, so P goes from first to last.
    drag(QPoint(5, vp->height() - 3), false);  // inside, below the last item
    EXPECT_EQ(Names(page), (std::vector<QString>{"Q", "R", "P"}));
    // The rows read Q, R, P by now, so Q is dropped on the last row, P, and lands just before it.
    // A drop on a row inserts before that row.
    drag(list->visualItemRect(list->item(2)).center(), false);  // onto R
    EXPECT_EQ(Names(page), (std::vector<QString>{"R", "Q", "P"}));
}

TEST_F(DesignWndTest, ConversionKeepsIdentityAndPosition) {
    CPage* page = AddPage("A");
    AddPoint(page, 3, "Before", "Before");
    auto* sel = static_cast<CSelectionPoint*>(AddPoint(page, 2, "Colour", "Colour?"));
    sel->m_single = TRUE;
    sel->m_help = "help";
    sel->m_required = 1;
    sel->AddItem("red");
    sel->AddItem("blue");
    // Copied out beforehand, because the conversion puts a new object in the point's place and sel
    // should not be used after it.
    const uint32_t unique = sel->m_unique;
    CDesignWnd* wnd = Open();
    wnd->PointList()->SelectPoint(sel);
    wnd->ExecuteCommand(ID_POINT_TO_DROP);
    auto* drop = dynamic_cast<CDropListPoint*>(page->GetPoint(1));
    ASSERT_NE(drop, nullptr);
    EXPECT_EQ(drop->m_name, "Colour");
    EXPECT_EQ(drop->m_unique, unique);
    EXPECT_EQ(drop->m_caption, "Colour?");
    // Required is carried over, the help text is not. m_multiple is the opposite of m_single: TRUE
    // there gives false here.
    EXPECT_EQ(drop->m_required, 1);
    EXPECT_TRUE(drop->m_help.isEmpty());
    EXPECT_FALSE(drop->m_multiple);
    EXPECT_EQ(drop->m_items, (std::vector<QString>{"red", "blue"}));
    EXPECT_EQ(page->GetPointCount(), 2);
    EXPECT_EQ(wnd->PointList()->GetSelectedPoint(), drop);
    // A Drop List point is not converted "to Drop List" again.
    wnd->ExecuteCommand(ID_POINT_TO_DROP);
    // The same address shows that the point was left alone and not replaced by an equal one.
    EXPECT_EQ(page->GetPoint(1), drop);
    wnd->ExecuteCommand(ID_POINT_TO_SELECTION);
    auto* back = dynamic_cast<CSelectionPoint*>(page->GetPoint(1));
    ASSERT_NE(back, nullptr);
    // Comes from m_multiple being false, so single choice survives the way there and back. The
    // items return as objects, with none of them selected.
    EXPECT_TRUE(back->m_single);
    ASSERT_EQ(back->GetItemCount(), 2);
    EXPECT_EQ(back->GetItem(1)->m_text, "blue");
    EXPECT_FALSE(back->GetItem(1)->m_selected);
}

TEST_F(DesignWndTest, TooltipsNameThePointUnderThePointer) {
    CPage* page = AddPage("A");
    CBasePoint* named = AddPoint(page, 3, "Name", "Your name");
    CBasePoint* unnamed = AddPoint(page, 3, "", QString(70, 'x'));
    CDesignWnd* wnd = Open();
    wnd->resize(700, wnd->height());
    PumpEvents(50);
    // The preview must have been painted for the points to have their rectangles; the height check
    // below confirms it.
    wnd->PageView()->GetWidget()->repaint();
    ASSERT_GT(named->m_height, 0);
    auto at = [](CBasePoint* p) { return QPoint(p->m_rect.left + 2, p->m_rect.top + 2); };
    // The type stands in brackets, then the Name; a value is added only once there is one.
    EXPECT_EQ(wnd->TooltipAt(at(named)), "[Edit] Name");
    named->StoreValue("Ann");
    EXPECT_EQ(wnd->TooltipAt(at(named)), "[Edit] Name = \"Ann\"");
    // Without a Name the caption is shown, cut after 64 of its 70 characters.
    EXPECT_EQ(wnd->TooltipAt(at(unnamed)), "[Edit] " + QString(64, 'x'));
    EXPECT_EQ(wnd->TooltipAt(QPoint(-5, -5)), QString());
}

TEST_F(DesignWndTest, HeightIsFixedUnlessResizable) {
    AddPage("A");
    CDesignWnd* wnd = Open();
    // Equal minimum and maximum are what keeps the height from being changed, while the width
    // stays free.
    EXPECT_EQ(wnd->minimumHeight(), wnd->FixedHeight());
    EXPECT_EQ(wnd->maximumHeight(), wnd->FixedHeight());
    EXPECT_FALSE(wnd->windowFlags() & Qt::WindowMaximizeButtonHint);
    wnd->ExecuteCommand(ID_DESIGN_RESIZABLE);
    EXPECT_TRUE(wnd->IsResizable());
    EXPECT_GT(wnd->maximumHeight(), wnd->FixedHeight());
    // Made 100 pixels too tall, so that turning the choice off has to bring the height back and
    // not just forbid further changes.
    wnd->resize(wnd->width(), wnd->FixedHeight() + 100);
    wnd->ExecuteCommand(ID_DESIGN_RESIZABLE);
    EXPECT_EQ(wnd->height(), wnd->FixedHeight());
    // The default 7 is neither of the two choices, so a 0 read here must come from the profile.
    EXPECT_EQ(GetProfileInt("Design", "Resizable", 7), 0u);
}

// Resizable on, the window is resized as the frame's client area resizes it when its corner
// is dragged: after each change every part fills its share of the new client area and what
// the screen shows of it is what the part draws (no grey holes, the command bar at the
// bottom).
TEST_F(DesignWndTest, EverySizeChangeLaysThePartsOutAgain) {
    CPage* page = AddPage("Welcome");
    AddPoint(page, 1, "Agree", "Agree?");
    CQuartoProject* project = StartProgram();
    ASSERT_NE(project, nullptr);
    CMainFrame* frame = m_app->GetMainFrame();
    auto* design = dynamic_cast<CDesignWnd*>(frame->FindChild(CChildWnd::kDesignWnd, project));
    ASSERT_NE(design, nullptr);
    // Large enough for the design window to grow inside it, so that its parts stay on the screen
    // for the comparison.
    frame->resize(1300, 1000);
    design->BringToTop();
    design->move(0, 0);
    PumpEvents(50);
    design->ExecuteCommand(ID_DESIGN_RESIZABLE);
    ASSERT_TRUE(design->IsResizable());
    // Changes against the size before, one after another: larger both ways, narrower but taller,
    // height only, then wider but lower. The height is 510 above the start after the third step
    // and 210 after the last.
    const struct { int dw, dh; } steps[] = {{200, 200}, {-120, 60}, {0, 250}, {80, -300}};
    QWidget* body = design->widget();
    QSplitter* splitter = design->Splitter();
    int n = 0;
    for (const auto& step : steps) {
        SCOPED_TRACE(n);
        const QSize size(design->width() + step.dw, design->height() + step.dh);
        design->setGeometry(QRect(design->pos(), size));
        PumpEvents(100);
        // If a size limit had cut the request, the checks below would measure another step than
        // the one meant.
        ASSERT_EQ(design->size(), size);
        // The parts' rectangles against the client area.
        EXPECT_EQ(body->geometry(), design->contentsRect());
        // The splitter fills the body from the top down to the command bar, which takes its own
        // height at the bottom.
        EXPECT_EQ(splitter->geometry(),
                  QRect(0, 0, body->width(), body->height() - design->ToolBar()->height()));
        EXPECT_TRUE(design->ToolBar()->isVisible());
        EXPECT_EQ(design->ToolBar()->geometry(),
                  QRect(0, splitter->height(), body->width(), design->ToolBar()->height()));
        // Ends up as the right edge of the last pane.
        int right = 0;
        for (int i = 0; i < splitter->count(); ++i) {
            QWidget* pane = splitter->widget(i);
            EXPECT_EQ(pane->y(), 0) << i;
            EXPECT_EQ(pane->height(), splitter->height()) << i;
            right = pane->geometry().right();
        }
        // QRect::right() is left + width - 1, so panes that fill the splitter exactly give its
        // width minus 1; the 2 allows one pixel less.
        EXPECT_GE(right, splitter->width() - 2) << "the panes reach the right edge";
        QWidget* view = design->PageView()->GetWidget();
        EXPECT_EQ(view->size(), splitter->widget(1)->size());
        // What the screen shows of each part is what the part draws now. A loaded machine
        // may still have paints queued: look again until the screen settles (a part that kept
        // its old size never does).
        auto differing = [&](bool save) {
            std::vector<std::pair<const char*, int>> out;
            // Takes the picture from the screen, holes and stale areas included, while grab()
            // below has the part draw itself afresh. Pixels are compared one to one in widget
            // coordinates, so this needs a device pixel ratio of 1.
            const QImage screen = frame->screen()
                                      ->grabWindow(frame->winId())
                                      .toImage()
                                      .convertToFormat(QImage::Format_RGB32);
            // Saved on the first look only, so the picture kept is the one before any waiting.
            if (save) screen.save(QStringLiteral(ORDL_SHOTS_DIR "/design-resized-%1.png").arg(n));
            for (QWidget* part : {static_cast<QWidget*>(design->PageList()->viewport()), view,
                                  static_cast<QWidget*>(design->PointList()->viewport()),
                                  static_cast<QWidget*>(design->ToolBar())}) {
                // Both images are brought to the same format, so that equal colours compare as
                // equal numbers.
                const QImage drawn = part->grab().toImage().convertToFormat(QImage::Format_RGB32);
                const QRect onScreen(part->mapTo(frame, QPoint(0, 0)), part->size());
                // The lower half, where a part that kept its old size leaves a hole.
                const QRect lower(0, part->height() / 2, part->width(),
                                  part->height() - part->height() / 2);
                int differ = 0;
                for (int y = lower.top(); y <= lower.bottom(); ++y)
                    for (int x = lower.left(); x <= lower.right(); ++x)
                        differ +=
                            screen.pixel(onScreen.topLeft() + QPoint(x, y)) != drawn.pixel(x, y);
                if (differ) out.emplace_back(part->metaObject()->className(), differ);
            }
            return out;
        };
        QElapsedTimer settling;
        settling.start();
        std::vector<std::pair<const char*, int>> differ = differing(true);
        // Looks again every 50 milliseconds for up to 5 seconds and stops at the first match.
        // Differences that remain after that are reported part by part.
        while (!differ.empty() && settling.elapsed() < 5000) {
            PumpEvents(50);
            differ = differing(false);
        }
        for (const auto& [name, count] : differ)
            ADD_FAILURE() << name << ": " << count << " pixels differ";
        ++n;
    }
    m_prompts.Answer(IDNO);
    m_app->ExitInstance();
}

TEST_F(DesignWndTest, StringsExportAndImportThroughTheCommands) {
    CPage* page = AddPage("A");
    AddPoint(page, 3, "Name", "Name?");
    CDesignWnd* wnd = Open();
    // Given without an extension: the command offers "txt", and the file is expected as texts.txt.
    m_ui.saveName = Path("texts");
    wnd->ExecuteCommand(ID_EDIT_EXPORT_STRINGS);
    EXPECT_EQ(m_ui.lastExt, "txt");
    QFile file(Path("texts.txt"));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    QByteArray text = file.readAll();
    file.close();
    // Stands for a translator's edit of the exported file. The file is closed before and after it,
    // so that the import reads the finished text.
    text.replace("Name.Caption=Name?", "Name.Caption=Your name");
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(text);
    file.close();
    m_ui.openName = Path("texts.txt");
    wnd->ExecuteCommand(ID_EDIT_IMPORT_STRINGS);
    EXPECT_EQ(page->GetPoint(0)->m_caption, "Your name");
    EXPECT_EQ(wnd->PageView()->GetPage(), page);
    // Nothing was asked so far, so the two messages counted further down belong to the two
    // failures.
    EXPECT_TRUE(m_prompts.Asked().empty());
    // The folder does not exist, so the file cannot be created. The import after it names a
    // missing file, which gives the second message.
    m_ui.saveName = Path("no/such/folder/texts.txt");
    wnd->ExecuteCommand(ID_EDIT_EXPORT_STRINGS);
    m_ui.openName = Path("missing.txt");
    wnd->ExecuteCommand(ID_EDIT_IMPORT_STRINGS);
    ASSERT_EQ(m_prompts.Asked().size(), 2u);
    EXPECT_EQ(m_prompts.Asked()[0].text, "Unable to create file.");
    EXPECT_EQ(m_prompts.Asked()[1].text, "Unable to open file.");
}

TEST_F(DesignWndTest, RenderedWindowShowsThreePanes) {
    CPage* page = AddPage("Welcome");
    AddPage("Details");
    AddPoint(page, 3, "Name", "Your name");
    AddPoint(page, 1, "Agree", "Agree?");
    CDesignWnd* wnd = Open();
    wnd->resize(560, wnd->height());
    PumpEvents(50);
    const QImage shot = Shot(wnd, "design-window");
    ASSERT_FALSE(shot.isNull());
    // Each list shows its items as icon and text: dark pixels in its first row; the preview
    // shows the page's title image at its top.
    QSplitter* splitter = wnd->Splitter();
    // Counts pixels with a grey value below 100. The rectangle is in the widget's coordinates and
    // is moved into those of the window, because the picture shows the whole window.
    auto darkPixels = [&](QWidget* w, QRect r) {
        const QPoint o = w->mapTo(wnd, r.topLeft());
        int n = 0;
        for (int y = 0; y < r.height(); ++y)
            for (int x = 0; x < r.width(); ++x)
                if (qGray(shot.pixel(o.x() + x, o.y() + y)) < 100) ++n;
        return n;
    };
    QListWidget* pages = wnd->PageList();
    QListWidget* points = wnd->PointList();
    // More than 10 dark pixels is enough to tell drawn text from an empty row without depending on
    // the font.
    EXPECT_GT(darkPixels(pages->viewport(), pages->visualItemRect(pages->item(0))), 10);
    EXPECT_GT(darkPixels(points->viewport(), points->visualItemRect(points->item(1))), 10);
    // The middle pane of the splitter is the preview; the top 20 rows are where its title is
    // drawn.
    QWidget* view = splitter->widget(1);
    EXPECT_GT(darkPixels(view, QRect(0, 0, view->width(), 20)), 10);
}

}  // namespace
