// The design road in the running program (the parts CProgramParts installs, the real main
// frame and child windows): an idle design window costs no paints, and every command of every
// menu and context menu is enabled exactly when the window it goes to can carry it out.
#include "core/BasePoint.h"
#include "core/Page.h"
#include "core/PageView.h"
#include "core/QuartoProject.h"
#include "designer/ProgramParts.h"
#include "designer/design/AddPointDlg.h"
#include "designer/design/DesignWnd.h"
#include "designer/design/PageSheet.h"
#include "designer/design/PointSheet.h"
#include "designer/design/ProjectSheet.h"
#include "designer/results/ResultsWnd.h"
#include "designer/shell/CmdUI.h"
#include "designer/shell/MainFrame.h"
#include "designer/shell/OrdlApp.h"
#include "designer/shell/ProjectWnd.h"
#include "designer/shell/UiServices.h"
#include "platform/com/Registry.h"
#include "platform/mfc/Services.h"
#include "platform/win/Window.h"
#include "resources/designer/DesignerResources.h"
#include "tests/support/ProgramRun.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QGroupBox>
#include <QLabel>
#include <QMdiArea>
#include <QMenu>
#include <QRegularExpression>
#include <QSet>
#include <QSplitter>
#include <QTabBar>
#include <QTest>

#include <gtest/gtest.h>

#include <functional>
#include <memory>

namespace {

void Pump(int ms) {
    QElapsedTimer t;
    t.start();
    do {
        QApplication::processEvents(QEventLoop::AllEvents, 10);
    } while (t.elapsed() < ms);
}

class QuietUi : public CUiServices {
public:
    QuietUi() { SetUiServices(this); }
    ~QuietUi() override { SetUiServices(nullptr); }
    int RunModal(QDialog* dlg) override {
        if (modal) modal(dlg);
        return 0;
    }
    UINT TrackPopupMenu(QMenu*, QPoint) override { return choice; }
    BOOL IsShiftDown() override { return FALSE; }
    BOOL OpenUrl(const QUrl&) override { return TRUE; }
    UINT choice = 0;                      // the command the user picks from a tracked menu
    std::function<void(QDialog*)> modal;  // sees every dialog the program runs
};

class PaintCounter : public QObject {
public:
    bool eventFilter(QObject*, QEvent* e) override {
        if (e->type() == QEvent::Paint) ++paints;
        return false;
    }
    int paints = 0;
};

// A project on disk with the point types that embed a control, opened by the program.
class ProgramDesignTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_path = m_run.dir.filePath("Field.orp");
        auto* p = new CQuartoProject();
        p->InitNew(m_path);
        p->m_title = "Field";
        CPage* page = p->AddPage();
        page->m_caption = "Visit";
        const int32_t types[] = {POINT_EDIT, POINT_DROPLIST,  POINT_BOOLEAN,
                                 POINT_MATH, POINT_TIMESTAMP, POINT_DROPLIST};
        for (int32_t type : types) {
            CBasePoint* point = page->CreatePoint(type, -1, nullptr);
            point->m_caption = QString("Point of type %1").arg(type);
        }
        p->AddPage()->m_caption = "Second";
        ASSERT_TRUE(p->Save());
        p->Detach();
        p->ExternalRelease();
        m_app = std::make_unique<COrdlApp>(&m_parts);
        m_app->SetSingleInstanceFolderForTest(m_run.RunFolder());
        ASSERT_TRUE(m_app->InitInstance({m_path}));
        m_frame = m_app->GetMainFrame();
        m_frame->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(m_frame));
        m_project = m_frame->FindOpenProject(m_path);
        ASSERT_NE(m_project, nullptr);
        m_projectWnd = m_frame->FindChild<CProjectWnd>(m_project);
        ASSERT_NE(m_projectWnd, nullptr);
    }
    void TearDown() override {
        if (m_app) m_app->ExitInstance();
        m_app.reset();
        PumpMessages();
    }
    CDesignWnd* OpenDesign() {
        EXPECT_TRUE(m_projectWnd->ExecuteCommand(ID_PROJECT_DESIGN));
        Pump(50);
        return m_frame->FindChild<CDesignWnd>(m_project);
    }
    CResultsWnd* OpenResults() {
        EXPECT_TRUE(m_projectWnd->ExecuteCommand(ID_PROJECT_DATABASE));
        Pump(50);
        return m_frame->FindChild<CResultsWnd>(m_project);
    }
    void Activate(CChildWnd* child) {
        m_frame->MdiClient()->setActiveSubWindow(child);
        Pump(20);
    }

    CProgramRun m_run;
    CScriptedPrompts m_prompts;
    QuietUi m_ui;
    CProgramParts m_parts;
    std::unique_ptr<COrdlApp> m_app;
    QString m_path;
    CMainFrame* m_frame = nullptr;
    CQuartoProject* m_project = nullptr;
    CProjectWnd* m_projectWnd = nullptr;
};

TEST_F(ProgramDesignTest, AnIdleDesignWindowAndResultsWindowPaintNothing) {
    ASSERT_NE(OpenResults(), nullptr);
    CDesignWnd* design = OpenDesign();
    ASSERT_NE(design, nullptr);
    Activate(design);
    QWidget* view = GetWindowWidget(design->PageView()->GetHwnd());
    ASSERT_NE(view, nullptr);
    ASSERT_TRUE(view->isVisible());
    Pump(400);  // the first paints place the points' controls
    PaintCounter counter, everything;
    view->installEventFilter(&counter);
    qApp->installEventFilter(&everything);
    Pump(1000);
    qApp->removeEventFilter(&everything);
    view->removeEventFilter(&counter);
    EXPECT_LE(counter.paints, 2) << "page paints during one idle second";
    EXPECT_LE(everything.paints, 10) << "paints of any window during one idle second";
}

// Every command item of a menu and its submenus.
void CommandItems(QMenu* menu, std::vector<QAction*>* items) {
    for (QAction* a : menu->actions()) {
        if (a->isSeparator()) continue;
        if (a->menu())
            CommandItems(a->menu(), items);
        else if (a->data().toUInt())
            items->push_back(a);
    }
}

QAction* FindItem(QMenu* menu, UINT id) {
    std::vector<QAction*> items;
    CommandItems(menu, &items);
    for (QAction* a : items)
        if (a->data().toUInt() == id) return a;
    return nullptr;
}

// The submenu item that opens the submenu holding id.
QAction* FindSubmenuItem(QMenu* menu, UINT id) {
    for (QAction* a : menu->actions())
        if (a->menu() && FindItem(a->menu(), id)) return a;
    return nullptr;
}

TEST_F(ProgramDesignTest, EveryMenuCommandIsEnabledExactlyWhenItsWindowCanCarryItOut) {
    std::vector<QMenu*> bar, context;
    for (int i = 0; m_frame->GetMenuBarPopup(i); ++i) bar.push_back(m_frame->GetMenuBarPopup(i));
    for (int i = 0; m_frame->GetContextMenu(i); ++i) context.push_back(m_frame->GetContextMenu(i));
    ASSERT_GE(bar.size(), 5u);
    ASSERT_GT(context.size(), size_t(kContextPointCustom));
    // Opens every menu as the user would (a bar popup shows, a context menu is tracked), then
    // holds each item against what the routing says now, from no earlier state: the window
    // that gets the command has a handler and its update handler does not disable it.
    auto openAll = [&](const char* situation) {
        for (QMenu* menu : bar) emit menu->aboutToShow();
        for (QMenu* menu : context) m_frame->TrackPopup(menu, QPoint(10, 10));
        std::vector<QAction*> items;
        for (QMenu* menu : bar) CommandItems(menu, &items);
        for (QMenu* menu : context) CommandItems(menu, &items);
        for (QAction* a : items) {
            CCmdUI now(a->data().toUInt());
            now.DoUpdate(m_frame, TRUE);
            EXPECT_EQ(a->isEnabled(), bool(now.IsEnabled()))
                << situation << ": " << a->text().toStdString() << " (" << now.m_nID << ")";
        }
    };
    QMenu* edit = nullptr;
    for (QMenu* menu : bar)
        if (FindItem(menu, ID_DESIGN_CAPTIONS)) edit = menu;
    ASSERT_NE(edit, nullptr);
    const UINT designSettings[] = {ID_DESIGN_CAPTIONS, ID_DESIGN_SELECTED_REFS, ID_DESIGN_ALL_REFS,
                                   ID_DESIGN_RESIZABLE};
    const UINT gridCommands[] = {ID_VIEW_HORIZONTAL, ID_VIEW_VERTICAL, ID_SORT_OLDEST,
                                 ID_SORT_NEWEST};

    Activate(m_projectWnd);
    openAll("project window");
    for (UINT id : designSettings) EXPECT_FALSE(FindItem(edit, id)->isEnabled()) << id;
    EXPECT_FALSE(FindSubmenuItem(edit, ID_DESIGN_CAPTIONS)->isEnabled());
    EXPECT_FALSE(FindItem(context[kContextPage], ID_PAGE_ADD)->isEnabled());

    CDesignWnd* design = OpenDesign();
    ASSERT_NE(design, nullptr);
    Activate(design);
    openAll("design window");
    for (UINT id : designSettings) EXPECT_TRUE(FindItem(edit, id)->isEnabled()) << id;
    EXPECT_TRUE(FindSubmenuItem(edit, ID_DESIGN_CAPTIONS)->isEnabled());
    EXPECT_TRUE(FindItem(context[kContextPage], ID_PAGE_ADD)->isEnabled());
    // Toggling from the menu reaches the window and shows as the check mark.
    const bool captions = FindItem(edit, ID_DESIGN_CAPTIONS)->isChecked();
    EXPECT_TRUE(m_frame->ExecuteCommand(ID_DESIGN_CAPTIONS));
    emit edit->aboutToShow();
    EXPECT_NE(FindItem(edit, ID_DESIGN_CAPTIONS)->isChecked(), captions);

    CResultsWnd* results = OpenResults();
    ASSERT_NE(results, nullptr);
    Activate(results);
    openAll("results window");
    for (UINT id : gridCommands)
        EXPECT_TRUE(FindItem(context[kContextResults], id)->isEnabled()) << id;
    for (UINT id : designSettings) EXPECT_FALSE(FindItem(edit, id)->isEnabled()) << id;
    // The view commands chosen from the context menu reach the grid.
    for (UINT view : {ID_VIEW_HORIZONTAL, ID_VIEW_VERTICAL, ID_VIEW_HORIZONTAL}) {
        m_ui.choice = view;
        EXPECT_EQ(m_frame->TrackPopup(context[kContextResults], QPoint(10, 10)), view);
        m_ui.choice = 0;
        m_frame->TrackPopup(context[kContextResults], QPoint(10, 10));
        EXPECT_TRUE(FindItem(context[kContextResults], view)->isChecked()) << view;
        EXPECT_FALSE(FindItem(context[kContextResults],
                              view == ID_VIEW_VERTICAL ? ID_VIEW_HORIZONTAL : ID_VIEW_VERTICAL)
                         ->isChecked());
    }

    Activate(design);
    openAll("design window again");
    for (UINT id : gridCommands)
        EXPECT_FALSE(FindItem(context[kContextResults], id)->isEnabled()) << id;
    Activate(m_projectWnd);
    openAll("project window again");
}

// A menu text as the help writes it: no mnemonic, no accelerator, no "...".
QString MenuText(const char* text) {
    QString t = QString::fromUtf8(text).section('\t', 0, 0).remove('&');
    if (t.endsWith("...")) t.chop(3);
    return t;
}

// Every item and submenu of a menu resource as its path ("Project > Design").
void MenuPaths(const MenuEntry* entries, size_t* pos, const QStringList& prefix,
               QSet<QString>* paths) {
    while (true) {
        const MenuEntry& e = entries[(*pos)++];
        if (e.kind == MenuEntryKind::kEnd) return;
        if (e.kind == MenuEntryKind::kSeparator) continue;
        const QStringList path = QStringList(prefix) << MenuText(e.text);
        paths->insert(path.join(" > "));
        if (e.kind == MenuEntryKind::kPopup) MenuPaths(entries, pos, path, paths);
    }
}

// Every item and submenu of a menu as the program shows it (opened, so that each item has
// the text its update gives it) as its path.
void ShownMenuPaths(QMenu* menu, const QStringList& prefix, QSet<QString>* paths) {
    menu->popup(QPoint(10, 30));
    Pump(20);
    for (QAction* action : menu->actions()) {
        if (action->isSeparator() || action->text().isEmpty()) continue;
        const QStringList path = QStringList(prefix) << MenuText(action->text().toUtf8());
        paths->insert(path.join(" > "));
        if (action->menu()) ShownMenuPaths(action->menu(), path, paths);
    }
    menu->hide();
    Pump(10);
}

// A control caption as the help writes it: no mnemonic, no ':' or "..." after it.
QString CaptionText(QString t) {
    t.remove('&');
    t = t.trimmed();
    if (t.endsWith("...")) t.chop(3);
    if (t.endsWith(':')) t.chop(1);
    return t;
}

// The captions of a dialog's controls: labels, buttons, group boxes and page tabs.
void Captions(const QDialog* dlg, QSet<QString>* out) {
    for (const QLabel* l : dlg->findChildren<QLabel*>()) out->insert(CaptionText(l->text()));
    for (const QAbstractButton* b : dlg->findChildren<QAbstractButton*>())
        out->insert(CaptionText(b->text()));
    for (const QGroupBox* g : dlg->findChildren<QGroupBox*>()) out->insert(CaptionText(g->title()));
    for (const QTabBar* t : dlg->findChildren<QTabBar*>())
        for (int i = 0; i < t->count(); ++i) out->insert(CaptionText(t->tabText(i)));
}

// What the help pages name is in the program: every menu path (the menus as the program's
// window shows them), every control caption (marked <span class="ui">, from the program's
// own property sheets and dialogs), every file extension (registered at start-up) and the
// parts of the design window, in their order.
TEST_F(ProgramDesignTest, TheHelpNamesOnlyWhatTheProgramHas) {
    CDesignWnd* shown = OpenDesign();
    ASSERT_NE(shown, nullptr);
    Activate(shown);
    QSet<QString> menus;
    for (int i = 0; m_frame->GetMenuBarPopup(i); ++i) {
        QMenu* menu = m_frame->GetMenuBarPopup(i);
        const QString title = MenuText(menu->title().toUtf8());
        menus.insert(title);
        ShownMenuPaths(menu, {title}, &menus);
    }
    ASSERT_TRUE(menus.contains("Project > Design"));
    ASSERT_TRUE(menus.contains("Edit > Design Settings > Resizable Design Window"));

    // The captions of the point sheet of every built-in type, the page and project sheets
    // and the Add New Point dialog.
    QSet<QString> captions;
    m_ui.modal = [&](QDialog* dlg) { Captions(dlg, &captions); };
    CPage* scratch = m_project->AddPage();
    for (int32_t type = POINT_BOOLEAN; type <= POINT_FILE; ++type) {
        if (type == POINT_CUSTOM) continue;
        CBasePoint* point = scratch->CreatePoint(type, -1, nullptr);
        ASSERT_NE(point, nullptr) << type;
        EditPointProperties(point);
    }
    EditPageProperties(scratch);
    EditProjectProperties(m_project);
    m_ui.modal = nullptr;
    {
        CAddPointDlg dlg;
        Captions(&dlg, &captions);
    }
    ASSERT_TRUE(captions.contains("ID Name"));
    ASSERT_TRUE(captions.contains("Guidance"));
    const QDir help(qEnvironmentVariable("ORDL_SOURCE_DIR") + "/resources/help");
    const QStringList pages = help.entryList({"*.html"}, QDir::Files);
    ASSERT_GE(pages.size(), 4);
    QString design;
    int paths = 0, extensions = 0, controls = 0;
    for (const QString& name : pages) {
        QFile file(help.filePath(name));
        ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << name.toStdString();
        QString text = QString::fromUtf8(file.readAll()).simplified();
        text.replace("&gt;", ">");
        if (name == "design.html") design = text;
        QRegularExpression bold("<b>([^<]* > [^<]*)</b>");
        for (auto it = bold.globalMatch(text); it.hasNext();) {
            const QString path = it.next().captured(1);
            EXPECT_TRUE(menus.contains(path)) << name.toStdString() << ": " << path.toStdString();
            ++paths;
        }
        QRegularExpression ui("<span class=\"ui\">([^<]*)</span>");
        for (auto it = ui.globalMatch(text); it.hasNext();) {
            const QString caption = it.next().captured(1);
            EXPECT_TRUE(captions.contains(caption))
                << name.toStdString() << ": no control reads " << caption.toStdString();
            ++controls;
        }
        QRegularExpression code("<code>(\\.[A-Za-z0-9]+)</code>");
        for (auto it = code.globalMatch(text); it.hasNext();) {
            const QString ext = it.next().captured(1);
            std::u16string progId;
            EXPECT_TRUE(RegReadString(HKEY_CLASSES_ROOT, ext.toStdU16String(), u"", &progId))
                << name.toStdString() << ": " << ext.toStdString() << " is no file type";
            ++extensions;
        }
    }
    EXPECT_GE(paths, 10);
    EXPECT_GE(controls, 10);
    // What a designer must be told: where each of these is, and that edits are final.
    for (const char* told :
         {"<b>Edit > Copy</b>", "<b>Edit > Paste</b>", "<b>Edit > Export Strings</b>",
          "<b>Edit > Import Strings</b>", "<b>Edit > Design Settings</b>",
          "<span class=\"ui\">Then Show Points</span>", "double-click the list, or press any key",
          "Edits cannot be undone", "<span class=\"ui\">Multiple</span>"})
        EXPECT_TRUE(design.contains(told)) << told;
    EXPECT_EQ(extensions, 4);

    // "On the left the pages, in the middle the page view, on the right the points."
    const qsizetype left = design.indexOf("on the left the list of the project's pages");
    const qsizetype middle = design.indexOf("in the middle the page view");
    const qsizetype right = design.indexOf("on the right the list of that page's points");
    EXPECT_TRUE(left >= 0 && middle > left && right > middle) << design.toStdString();
    EXPECT_FALSE(design.contains("<b>Previous</b>")) << "the design window has no Previous";
    CDesignWnd* wnd = OpenDesign();
    ASSERT_NE(wnd, nullptr);
    QSplitter* panes = wnd->Splitter();
    ASSERT_EQ(panes->count(), 3);
    EXPECT_EQ(panes->widget(0), static_cast<QWidget*>(wnd->PageList()));
    EXPECT_TRUE(panes->widget(1)->isAncestorOf(wnd->PageView()->GetWidget()) ||
                panes->widget(1) == wnd->PageView()->GetWidget());
    EXPECT_EQ(panes->widget(2), static_cast<QWidget*>(wnd->PointList()));
}

}  // namespace
