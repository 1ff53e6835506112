// The Results window over a real session database and pathway: the watch of
// the counters, the commands and their update states, and the progress of a
// send or an export.
#include "designer/results/ResultsWnd.h"

#include "core/SessionDatabase.h"
#include "designer/results/GridCtrl.h"
#include "designer/shell/CmdUI.h"
#include "designer/shell/FlatBar.h"
#include "exchange/pathway/DataPathway.h"
#include "exchange/pathway/PathwayOutputs.h"
#include "platform/mfc/Services.h"
#include "platform/mfc/StringTable.h"
#include "platform/win/Gdi.h"
#include "resources/designer/DesignerResources.h"
#include "tests/results/ResultsFixture.h"

#include <QAbstractEventDispatcher>
#include <QApplication>
#include <QFile>
#include <QFontMetrics>
#include <QStringList>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>

namespace {

// Writes each call into a string list it shares with its maker, so a test can compare the whole
// sequence with one list. The destructor adds "close", which shows when the window lets the
// progress go.
class CRecordingProgress : public CProgress {
public:
    explicit CRecordingProgress(QStringList* log) : m_log(log) {}
    ~CRecordingProgress() override { *m_log << "close"; }
    void SetRange(int low, int high) override {
        *m_log << QString("range %1 %2").arg(low).arg(high);
    }
    void SetPos(int pos) override { *m_log << QString("pos %1").arg(pos); }
    void SetStatus(const QString& text) override { *m_log << text; }

private:
    // Borrowed: the list must outlive the progress, since even the destructor writes to it.
    QStringList* m_log;
};

class CTestResultsServices : public CResultsServices {
public:
    // Construction puts the object in force and destruction leaves none in force. A second
    // instance built later therefore takes over, which is how CSendRecorder replaces the fixture's
    // own services.
    CTestResultsServices() { SetResultsServices(this); }
    ~CTestResultsServices() override { SetResultsServices(nullptr); }
    // The progress writes into the same log as RunExportSetup, so the order between the two can be
    // checked as well.
    std::unique_ptr<CProgress> CreateProgress(QWidget*) override {
        return std::make_unique<CRecordingProgress>(&log);
    }
    // Answers from the two switches below instead of showing a dialog. display follows the mode,
    // so a run in mode 1 ends with "end 1" and one in mode 0 with "end 0".
    BOOL RunExportSetup(QWidget*, int mode, int total, int selected, BOOL* selectedOnly,
                        BOOL* display) override {
        log << QString("setup %1 %2 %3").arg(mode).arg(total).arg(selected);
        *selectedOnly = chooseSelected;
        *display = mode == 1;
        return !cancelSetup;
    }
    QStringList log;
    BOOL chooseSelected = FALSE;
    BOOL cancelSetup = FALSE;
};

// Projects get a real pathway, as in the program.
class CPathwayHost : public CProjectHost {
public:
    // The fixture holds the host as a member and makes the project only in Make, so the host is in
    // place before a project can ask for its pathway.
    CPathwayHost() { SetProjectHost(this); }
    ~CPathwayHost() override { SetProjectHost(nullptr); }
    CPathwayLink* CreateDataPathway(CQuartoProject* p) override { return new CDataPathway(p); }
};

// An XML output whose options are confirmed and whose steps are recorded.
class CFakeExport : public CXmlOutput {
public:
    CFakeExport(CQuartoProject* p, QStringList* log) : CXmlOutput(p), m_log(log) {}
    // The comma operator logs first and then yields the right-hand value as the result; Begin and
    // End use the same form.
    BOOL Configure() override { return *m_log << "configure", TRUE; }
    // A null session stands for a run over several sessions, whether selected or all. The call is
    // logged even when begins makes it fail.
    BOOL Begin(CSession* s) override { return *m_log << (s ? "begin one" : "begin all"), begins; }
    BOOL ExportSession(CSession* s) override {
        *m_log << "export " + s->GetUnitId();
        return TRUE;
    }
    BOOL End(BOOL display) override { return *m_log << QString("end %1").arg(display), TRUE; }
    BOOL begins = TRUE;

private:
    QStringList* m_log;
};

// Make builds the data and the window, Select clicks rows, and Update asks for a command's state.
// The tests call OnTimer and ExecuteCommand themselves, so nothing depends on waiting.
class ResultsWndTest : public ::testing::Test {
protected:
    void SetUp() override { RegisterDesignerStrings(); }
    // The window is sized and shown so that the grid has a layout in which mouse clicks can hit
    // rows.
    void Make(int sessions) {
        fx = std::make_unique<ResultsFixture>(sessions);
        wnd = std::make_unique<CResultsWnd>(nullptr, fx->project.get());
        wnd->resize(640, 400);
        wnd->show();
        // Commands the grid posts go nowhere, so a click made by Select can only change the
        // selection.
        grid()->m_postCommand = [](UINT) {};
    }
    CGridCtrl* grid() const { return wnd->Grid(); }
    // Selects the sessions of these display places (vertical view, oldest first).
    void Select(std::initializer_list<int> places) {
        // The first click is plain and replaces the old selection; the later ones hold Ctrl and
        // add to it. With an empty list the selection stays as it was.
        bool first = true;
        for (int k : places) {
            // Rows are 16 pixels apart and the click lands in the middle of one: place 0 gives y =
            // 40, place 3 gives y = 88. Nothing scrolls here, so the place must already be in
            // view.
            const QPoint p(100, 32 + 16 * k + 8);
            QTest::mouseClick(grid()->viewport(), Qt::LeftButton,
                              first ? Qt::NoModifier : Qt::ControlModifier, p);
            first = false;
        }
    }
    CCmdUI* Update(UINT id) {
        // The command object is kept in the fixture so that the returned pointer stays valid, but
        // only until the next Update replaces it.
        m_ui = std::make_unique<CCmdUI>(id);
        m_ui->DoUpdate(wnd.get(), TRUE);
        return m_ui.get();
    }
    // Damages the stored block of session index so that it no longer loads.
    void Damage(int index) {
        // Only the data file is changed. The index entry stays, so the session still counts, shows
        // in the grid and can be selected, and fails only when its block is read.
        const SessionIndexEntry* e = fx->Db()->GetEntry(index);
        QFile f(fx->dir.filePath("survey.ord"));
        // ASSERT leaves this helper only; the calling test goes on with the failure recorded.
        ASSERT_TRUE(f.open(QIODevice::ReadWrite));
        ASSERT_TRUE(f.seek(qint64(e->offset) + 30));
        // The file object closes at the end of the function, which flushes the bytes before the
        // window reads the block.
        f.write(QByteArray(8, '\x5A'));
    }

    // Members are destroyed from the last to the first, so the window goes before the project it
    // shows, and both go before the services, host and prompts.
    CFakeClock clock;
    CScriptedPrompts prompts;
    CPathwayHost host;
    CTestResultsServices services;
    std::unique_ptr<ResultsFixture> fx;
    std::unique_ptr<CResultsWnd> wnd;
    std::unique_ptr<CCmdUI> m_ui;
};

TEST_F(ResultsWndTest, TitleColumnsAndStatusOfAnEmptyDatabase) {
    Make(0);
    EXPECT_EQ(wnd->windowTitle(), "Survey - Database");
    EXPECT_EQ(grid()->Groups().size(), 2u);  // built at once, whatever the counter reads
    // The status text is checked only after a tick, since the tick is what brings it up to date.
    wnd->OnTimer();
    EXPECT_EQ(wnd->StatusText(), "0 of 0 sessions selected.");
    // With no session at all even the exports are disabled, though they need no selection once
    // there are sessions.
    for (UINT id : {ID_RESULTS_OPEN, ID_RESULTS_DELETE, ID_RESULTS_MARK, ID_SEND_PATHWAY,
                    ID_SEND_LOCAL, ID_SEND_WIRELESS, ID_EXPORT_HTML, ID_EXPORT_XML})
        EXPECT_FALSE(Update(id)->IsEnabled()) << id;
}

TEST_F(ResultsWndTest, TheWatchReloadsOnTheDatabaseAndRebuildsOnTheProject) {
    Make(2);
    // Kept only to compare addresses: the same pointer means the columns were left alone, another
    // one means they were built anew.
    const CGridColumnGroup* groups = grid()->Groups()[0].get();
    fx->AddSessions(3);
    // The database already holds five sessions, but the grid keeps its two until the next tick
    // notices the change.
    EXPECT_EQ(grid()->GetSessionCount(), 2);
    wnd->OnTimer();
    EXPECT_EQ(grid()->GetSessionCount(), 5);
    EXPECT_EQ(grid()->Groups()[0].get(), groups);  // sessions only
    EXPECT_EQ(wnd->StatusText(), "0 of 5 sessions selected.");
    // A change of the project may alter the columns themselves, so this tick must replace the
    // groups and not just the rows.
    fx->project->SetModified();
    wnd->OnTimer();
    EXPECT_NE(grid()->Groups()[0].get(), groups);
    // Neither the database nor the project changes here; the tick must still pick up the new
    // selection for the status text.
    Select({1, 3});
    wnd->OnTimer();
    EXPECT_EQ(wnd->StatusText(), "2 of 5 sessions selected.");
}

TEST_F(ResultsWndTest, UpdateStatesFollowTheSelection) {
    Make(3);
    EXPECT_FALSE(Update(ID_RESULTS_OPEN)->IsEnabled());
    EXPECT_FALSE(Update(ID_RESULTS_MARK)->IsEnabled());
    EXPECT_FALSE(Update(ID_SEND_PATHWAY)->IsEnabled());
    EXPECT_TRUE(Update(ID_EXPORT_EXCEL)->IsEnabled());  // exports work on every session
    Select({0});
    EXPECT_TRUE(Update(ID_RESULTS_OPEN)->IsEnabled());
    EXPECT_TRUE(Update(ID_RESULTS_MARK)->IsEnabled());
    EXPECT_EQ(Update(ID_RESULTS_MARK)->GetCheck(), 0);
    EXPECT_FALSE(Update(ID_SEND_WIRELESS)->IsEnabled());  // no wireless server
    // Open needs exactly one session, while both delete commands accept several.
    Select({0, 1});
    EXPECT_FALSE(Update(ID_RESULTS_OPEN)->IsEnabled());
    EXPECT_TRUE(Update(ID_RESULTS_DELETE)->IsEnabled());
    EXPECT_TRUE(Update(ID_EDIT_DELETE)->IsEnabled());
}

TEST_F(ResultsWndTest, MarkTogglesTheQueuedBitAndNeedsOneState) {
    Make(3);
    Select({0, 1});
    EXPECT_TRUE(wnd->ExecuteCommand(ID_RESULTS_MARK));
    // The queued bit has the value 2, so a marked session with no other bit set reads 2 and an
    // unmarked one 0.
    EXPECT_EQ(fx->Db()->GetSessionMark(0), 2u);
    EXPECT_EQ(fx->Db()->GetSessionMark(1), 2u);
    EXPECT_EQ(Update(ID_RESULTS_MARK)->GetCheck(), 1);
    // Two marked sessions are both unmarked.
    EXPECT_TRUE(wnd->ExecuteCommand(ID_RESULTS_MARK));
    EXPECT_EQ(fx->Db()->GetSessionMark(0), 0u);
    EXPECT_EQ(fx->Db()->GetSessionMark(1), 0u);
    // One marked and one unmarked: Mark is disabled.
    Select({1});
    // Session 1 now reads 2 and session 0 still reads 0, which gives the mixed selection wanted
    // next.
    wnd->ExecuteCommand(ID_RESULTS_MARK);
    Select({0, 1});
    EXPECT_FALSE(Update(ID_RESULTS_MARK)->IsEnabled());
    // ExecuteCommand itself refuses a disabled command, so calling it without an Update first
    // cannot flip a mixed selection.
    EXPECT_FALSE(wnd->ExecuteCommand(ID_RESULTS_MARK));
    // The marks reached the index file.
    fx->Db()->Close();
    // Reopening reads the marks from disk again, so the 2 found below cannot come from memory.
    ASSERT_TRUE(fx->Db()->OpenDatabase());
    EXPECT_EQ(fx->Db()->GetSessionMark(1), 2u);
}

TEST_F(ResultsWndTest, DeleteAsksOnceAndRemovesTheSelection) {
    Make(5);
    // The places are out of order and have a gap, so removing one session shifts the index of
    // others still to be removed. Sessions 1 and 2 must be left.
    Select({3, 0, 4});
    // Taken as a GUID before the deletion, because the index of the session changes with it.
    const GUID kept = fx->Guid(1);
    prompts.Answer(IDNO);
    EXPECT_TRUE(wnd->ExecuteCommand(ID_RESULTS_DELETE));
    EXPECT_EQ(fx->Db()->GetCount(), 5);
    prompts.Answer(IDYES);
    EXPECT_TRUE(wnd->ExecuteCommand(ID_RESULTS_DELETE));
    // Two runs of the command give two questions: one for each run, not one for each session.
    ASSERT_EQ(prompts.Asked().size(), 2u);
    EXPECT_EQ(prompts.Asked()[1].text,
              "Are you sure you want to delete the 3 selected session(s)?");
    EXPECT_EQ(prompts.Asked()[1].type, MB_ICONQUESTION | MB_YESNO);
    EXPECT_EQ(fx->Db()->GetCount(), 2);
    EXPECT_GE(fx->Db()->FindSession(kept), 0);
    // No tick has run since the deletion, so the command itself must clear the selection and
    // reload the grid.
    EXPECT_EQ(grid()->GetSelectedCount(), 0);
    EXPECT_EQ(grid()->GetSessionCount(), 2);
}

TEST_F(ResultsWndTest, SessionCommandsRefuseWhileSynchronising) {
    Make(2);
    Select({0});
    fx->project->SetSynchronising(TRUE);
    wnd->ExecuteCommand(ID_RESULTS_DELETE);
    wnd->ExecuteCommand(ID_SEND_PATHWAY);
    ASSERT_EQ(prompts.Asked().size(), 2u);
    EXPECT_TRUE(prompts.Asked()[0].text.startsWith("This project's session database has been"));
    EXPECT_EQ(fx->Db()->GetCount(), 2);
    // An empty log shows that the send stopped before it opened a progress window.
    EXPECT_TRUE(services.log.isEmpty());
    // Mark still works.
    EXPECT_TRUE(wnd->ExecuteCommand(ID_RESULTS_MARK));
    EXPECT_EQ(fx->Db()->GetSessionMark(0), 2u);
    fx->project->SetSynchronising(FALSE);
}

TEST_F(ResultsWndTest, SendToPathwayReportsProgressAndUnreadableSessions) {
    Make(4);
    Select({2, 0, 3});
    Damage(3);
    EXPECT_TRUE(wnd->ExecuteCommand(ID_SEND_PATHWAY));
    // The range is the number of sessions plus two: 3 + 2 = 5. Each session takes a step, the
    // damaged one included, and finishing takes step 4; the end of the range is not reached before
    // the close.
    EXPECT_EQ(services.log,
              QStringList({"range 0 5", "Initializing...", "1 of 3", "pos 1", "2 of 3", "pos 2",
                           "3 of 3", "pos 3", "Finishing", "pos 4", "close"}));
    // Guards the call of back() below, which must not be made on an empty list.
    ASSERT_FALSE(prompts.Asked().empty());
    EXPECT_EQ(prompts.Asked().back().text, "1 sessions could not be read.");
}

TEST_F(ResultsWndTest, ExportOfSelectedOrAllSessions) {
    Make(4);
    // One list takes the entries of the services and of the output, so their calls can be compared
    // in a single order.
    QStringList& log = services.log;
    CFakeExport output(fx->project.get(), &log);
    Select({2, 1});
    services.chooseSelected = TRUE;
    wnd->RunOutput(&output, 1);
    // The setup sees mode 1, four sessions and two selected. The options are confirmed before the
    // progress opens, and the output ends before it closes. Clicking 2 and then 1 still exports U1
    // first, as display order counts.
    EXPECT_EQ(log, QStringList({"setup 1 4 2", "configure", "range 0 4", "Initializing...",
                                "begin all", "1 of 2", "pos 1", "export U1", "2 of 2", "pos 2",
                                "export U2", "Finishing", "pos 3", "end 1", "close"}));
    // Every session, one of them damaged: it counts in the steps, the rest are exported.
    log.clear();
    services.chooseSelected = FALSE;
    Damage(0);
    wnd->RunOutput(&output, 0);
    // All four sessions are stepped through, but U0 cannot be read and so never reaches
    // ExportSession.
    EXPECT_EQ(log.filter("export"), QStringList({"export U1", "export U2", "export U3"}));
    EXPECT_TRUE(log.contains("4 of 4"));
    EXPECT_TRUE(log.contains("end 0"));
    EXPECT_EQ(prompts.Asked().back().text, "1 sessions could not be read.");
    // The options just confirmed are written to the pathway file.
    EXPECT_TRUE(QFile::exists(fx->dir.filePath("survey.orr")));
    // A cancelled setup does nothing; a failing Begin reports the output.
    log.clear();
    services.cancelSetup = TRUE;
    wnd->RunOutput(&output, 1);
    // The two selected sessions are still reported, so the earlier exports left the selection
    // alone. The missing "configure" shows that nothing ran after the cancel.
    EXPECT_EQ(log, QStringList({"setup 1 4 2"}));
    services.cancelSetup = FALSE;
    output.begins = FALSE;
    log.clear();
    wnd->RunOutput(&output, 0);
    // Begin fails before the first session, so no ExportSession call may follow it.
    EXPECT_FALSE(log.filter("export").size());
    EXPECT_EQ(prompts.Asked().back().text, "Orrindale was unable to output results to \"XML\".");
}

// Records the unit ids that the two send commands hand over. Being a services object, it replaces
// the fixture's one from its construction on.
class CSendRecorder : public CTestResultsServices {
public:
    // The sessions come by value and now belong to the receiver, which has to release each of
    // them.
    void SendToHandheld(CQuartoProject*, std::vector<CSession*> sessions) override {
        for (CSession* s : sessions) {
            units << s->GetUnitId();
            s->ExternalRelease();
        }
    }
    BOOL IsWirelessEnabled() override { return TRUE; }
    // The array comes by reference and stays the caller's: whatever is left in it on return is
    // released by the window.
    void DispatchWireless(std::vector<CSession*>& sessions) override {
        for (CSession* s : sessions) units << "w" + s->GetUnitId();
        // As the dispatch dialog does with a session deleted after dispatch: out of the
        // array and freed; the window must release only the rest.
        if (freeFirst && !sessions.empty()) {
            // Released while the array still holds the pointer, then erased so that the window
            // does not release it a second time.
            sessions.front()->ExternalRelease();
            sessions.erase(sessions.begin());
        }
    }
    bool freeFirst = false;
    QStringList units;
};

TEST_F(ResultsWndTest, HandheldAndWirelessSendsTakeTheSelectionInDisplayOrder) {
    CSendRecorder sends;
    Make(4);
    Select({3, 1, 2});
    Damage(2);
    // Turns the order round after the selection was made. Of places 1, 2 and 3 the sends must now
    // give U3 first, then U1, with the damaged session 2 left out.
    grid()->SetNewestFirst(TRUE);
    EXPECT_TRUE(Update(ID_SEND_WIRELESS)->IsEnabled());
    EXPECT_TRUE(wnd->ExecuteCommand(ID_SEND_LOCAL));
    EXPECT_TRUE(wnd->ExecuteCommand(ID_SEND_WIRELESS));
    EXPECT_EQ(sends.units, QStringList({"U3", "U1", "wU3", "wU1"}));
    ASSERT_EQ(prompts.Asked().size(), 2u);
    EXPECT_EQ(prompts.Asked()[1].text, "1 sessions could not be read.");
    sends.freeFirst = true;
    EXPECT_TRUE(wnd->ExecuteCommand(ID_SEND_WIRELESS));
    // The first four entries come from the two sends above and are skipped.
    EXPECT_EQ(sends.units.mid(4), QStringList({"wU3", "wU1"}));
    // A session the dialog deleted is not one that could not be read.
    ASSERT_EQ(prompts.Asked().size(), 3u);
    // Three were selected and only one is left in the array, yet one is reported: the unreadable
    // sessions must be counted apart from what the dialog removed.
    EXPECT_EQ(prompts.Asked()[2].text, "1 sessions could not be read.");
}

// The widest dates show whole in the date columns at their default width: the ink of the
// text reaches as far right as the whole text does, short of the grid line.
TEST_F(ResultsWndTest, DatesShowWholeAtTheDefaultWidth) {
    Make(0);
    // The fields are year, month, day of week, day, hour, minute, second and millisecond:
    // Saturday, 28 December 2024, 23:59.
    const SYSTEMTIME widest{2024, 12, 6, 28, 23, 59, 0, 0};
    auto* s = new CSession(fx->project.get(), TRUE);
    s->SetUnitId(QStringLiteral("U"));
    s->SetDate(widest);
    ASSERT_TRUE(fx->Db()->SaveSession(s));
    // The database has stored the session, so the test gives up its own reference.
    s->ExternalRelease();
    wnd->OnTimer();
    ASSERT_EQ(grid()->GetSessionCount(), 1);
    const QImage shot = grid()->viewport()->grab().toImage();
    SaveShot(shot, "results-dates");
    // The width is measured in this font, so the comparison holds only while the grid draws its
    // cells with the same face and size.
    QFont font(QStringLiteral("DejaVu Sans"));
    font.setPixelSize(10);
    const int textWidth = QFontMetrics(font).horizontalAdvance(QStringLiteral("2024-12-28 23:59"));
    const CGridColumn& created = *grid()->Groups()[0]->columns[1];
    ASSERT_EQ(created.kind, 3);
    // The second column starts after the row header and the whole width of the first column.
    const int left = CGridCtrl::kRowHeaderWidth + grid()->Groups()[0]->columns[0]->extent;
    // Stays -1 when no dark pixel is found, so an empty cell fails the check below.
    int inkRight = -1;
    // Looks at the first row only and stops one pixel short of the column's right edge, so the
    // grid line is not taken for ink.
    for (int x = left; x < left + created.extent - 1; ++x)
        for (int y = CGridCtrl::kHeaderBand; y < CGridCtrl::kHeaderBand + 15; ++y)
            if (qGray(shot.pixel(x, y)) < 128) inkRight = std::max(inkRight, x);
    // Text starts 2 pixels into the cell and may end up to 3 pixels early: a text 90 wide must
    // leave ink at left + 89 or beyond.
    EXPECT_GE(inkRight, left + 2 + textWidth - 3) << "the minutes are drawn";
    EXPECT_LE(textWidth + 3, created.extent) << "no ellipsis";
}

// The pointer resting on the command bar costs nothing while the window idles: the bar
// hears of the pointer leaving instead of asking the display server where the pointer is on
// a timer of its own (a round trip each time), and its highlight still follows the pointer.
TEST_F(ResultsWndTest, ThePointerRestingOnTheBarStartsNoPolling) {
    Make(3);
    // Open is enabled only with a single session selected, so this makes it the button to test the
    // highlight on.
    Select({0});
    wnd->OnTimer();
    CFlatBar* bar = wnd->ToolBar();
    // Counts the timers registered for the bar object itself, so timers of the window or the grid
    // do not disturb the figure.
    auto timers = [bar] {
        return QAbstractEventDispatcher::instance()->registeredTimers(bar).size();
    };
    const qsizetype idle = timers();
    EXPECT_EQ(idle, 1) << "the command updates";
    const QRect open = bar->ItemRect(bar->IndexOf(ID_RESULTS_OPEN));
    // Draws the bar anew at each call and takes one pixel on the left edge of the Open button, at
    // half its height.
    auto edge = [&] { return QColor(bar->grab().toImage().pixel(open.left(), open.center().y())); };
    const QColor plain = edge();
    const QColor hot = ColorRefToQColor(GetSysColor(COLOR_HIGHLIGHT));
    // If the two colours were equal, the checks below would pass without any highlight.
    ASSERT_NE(plain, hot);
    // The second point lies in the same button, so a move within it must keep the light and start
    // no timer either.
    for (const QPoint at : {open.center(), open.center() + QPoint(3, 2)}) {
        QTest::mouseMove(bar, at);
        QApplication::processEvents();
        EXPECT_EQ(edge(), hot) << "the button under the pointer is lit";
        EXPECT_EQ(timers(), idle) << "no timer watches the pointer";
    }
    // Moving onto another widget is what makes the bar hear that the pointer has left.
    QTest::mouseMove(grid()->viewport(), QPoint(100, 100));
    QApplication::processEvents();
    EXPECT_EQ(edge(), plain) << "the light goes out when the pointer leaves";
    EXPECT_EQ(timers(), idle);
}

TEST_F(ResultsWndTest, LooksLikeTheResultsWindow) {
    Make(12);
    // Place 4 is clicked at y = 104, well within the 400 pixel high window, so both rows can be
    // hit without scrolling.
    Select({1, 4});
    wnd->OnTimer();
    const QImage shot = wnd->grab().toImage();
    SaveShot(shot, "results-window");
    EXPECT_EQ(wnd->ToolBar()->height(), CResultsWnd::kToolbarHeight);
    EXPECT_EQ(wnd->StatusText(), "2 of 12 sessions selected.");
}

}  // namespace
