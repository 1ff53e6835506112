// The program as it runs: a project opened from its file gets its data pathway, the Database
// command opens the Results window over the stored sessions, and sessions are marked,
// sent through the pathway and deleted from it.
#include "core/QuartoProject.h"
#include "core/Session.h"
#include "core/SessionDatabase.h"
#include "designer/ProgramParts.h"
#include "designer/results/GridCtrl.h"
#include "designer/results/ResultsWnd.h"
#include "designer/shell/MainFrame.h"
#include "designer/shell/OrdlApp.h"
#include "designer/shell/ProjectWnd.h"
#include "exchange/pathway/DataPathway.h"
#include "platform/com/Registry.h"
#include "platform/mfc/Profile.h"
#include "platform/mfc/Services.h"
#include "platform/win/Window.h"
#include "resources/designer/DesignerResources.h"
#include "tests/support/ProgramRun.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

namespace {

// Registers itself as the results services when built and passes null when destroyed, so commands
// that ask for progress in between get an object whose calls do nothing. Two instances should not
// overlap, since the first to go would unregister the other.
class CSilentProgress : public CResultsServices {
public:
    CSilentProgress() { SetResultsServices(this); }
    ~CSilentProgress() override { SetResultsServices(nullptr); }
    std::unique_ptr<CProgress> CreateProgress(QWidget*) override {
        struct None : CProgress {
            void SetRange(int, int) override {}
            void SetPos(int) override {}
            void SetStatus(const QString&) override {}
        };
        return std::make_unique<None>();
    }
};

TEST(ProgramTest, ResultsWindowListsMarksSendsAndDeletesStoredSessions) {
    CProgramRun run;
    const QTemporaryDir& dir = run.dir;
    // A saved project with three stored sessions.
    const QString path = dir.filePath("Field.orp");
    {
        auto* p = new CQuartoProject();
        p->InitNew(path);
        p->m_title = "Field";
        ASSERT_TRUE(p->Save());
        for (int i = 0; i < 3; ++i) {
            auto* s = new CSession(p, TRUE);
            s->SetUnitId(QString("PPC%1").arg(i));
            ASSERT_TRUE(p->GetDatabase()->SaveSession(s));
            s->ExternalRelease();
        }
        // The project that wrote the file is detached and released before the program opens the
        // same path, so the checks below work on what was stored, not on this object.
        p->Detach();
        p->ExternalRelease();
    }
    // Locals are destroyed in reverse order and app sits in an inner block, so the prompts, the
    // progress services and the parts that app points to outlive it.
    CScriptedPrompts prompts;
    CSilentProgress progress;
    CProgramParts parts;
    {
        COrdlApp app(&parts);
        CQuartoProject* project = run.Start(app, path);
        ASSERT_NE(project, nullptr);
        CMainFrame* frame = app.GetMainFrame();
        ASSERT_NE(CDataPathway::Of(project), nullptr);
        CProjectWnd* projectWnd = frame->FindChild<CProjectWnd>(project);
        ASSERT_NE(projectWnd, nullptr);
        EXPECT_TRUE(projectWnd->ExecuteCommand(ID_PROJECT_DATABASE));
        auto* results = frame->FindChild<CResultsWnd>(project);
        ASSERT_NE(results, nullptr);
        EXPECT_EQ(results->windowTitle(), "Field - Database");
        CGridCtrl* grid = results->Grid();
        EXPECT_EQ(grid->GetSessionCount(), 3);
        // Select all, mark, send through the pathway, delete.
        grid->SelectAll();
        EXPECT_TRUE(results->ExecuteCommand(ID_RESULTS_MARK));
        // Index 2 is the last of the three sessions, so its mark shows that the command went
        // beyond the first selected one.
        EXPECT_EQ(project->GetDatabase()->GetSessionMark(2), 2u);
        EXPECT_TRUE(results->ExecuteCommand(ID_SEND_PATHWAY));
        EXPECT_EQ(project->GetDatabase()->GetCount(), 3);
        // The answer must be given before the command, as the count is read right after
        // ExecuteCommand returns and has to be 0 by then.
        prompts.Answer(IDYES);
        EXPECT_TRUE(results->ExecuteCommand(ID_RESULTS_DELETE));
        EXPECT_EQ(project->GetDatabase()->GetCount(), 0);
        // Calling the timer handler by hand lets the status text be checked without waiting for a
        // real tick.
        results->OnTimer();
        EXPECT_EQ(results->StatusText(), "0 of 0 sessions selected.");
        // Saving the project writes its pathway file beside it.
        EXPECT_TRUE(project->Save());
        EXPECT_TRUE(QFile::exists(dir.filePath("Field.orr")));
        app.ExitInstance();
    }
    // Handles messages still queued once app is gone.
    PumpMessages();
}

}  // namespace
