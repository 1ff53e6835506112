// The data script inside the program as it runs: with the wireless server up, a script error
// is shown in the project's Script window and written to the activity log, and every event
// skipped after it says so there; the script engine's boxes are owned by the main window.
#include "core/QuartoProject.h"
#include "core/Session.h"
#include "designer/ProgramParts.h"
#include "designer/script/CodeEdit.h"
#include "designer/script/ScriptWnd.h"
#include "designer/shell/MainFrame.h"
#include "designer/shell/OrdlApp.h"
#include "designer/wireless/WirelessWnd.h"
#include "exchange/pathway/DataPathway.h"
#include "exchange/pathway/DataScript.h"
#include "platform/mfc/Notices.h"
#include "platform/mfc/Profile.h"
#include "platform/mfc/Services.h"
#include "platform/win/Window.h"
#include "resources/designer/DesignerResources.h"
#include "tests/support/ProgramRun.h"

#include <QPlainTextEdit>

#include <gtest/gtest.h>

namespace {

TEST(ScriptProgramTest, ErrorsReachTheScriptWindowAndTheActivityLog) {
    CProgramRun run;
    WriteProfileInt("Wireless", "Enabled", 1);
    WriteProfileInt("Wireless", "Port", 0);
    const QString path = run.SaveProject("Field.orp", "Field");
    ASSERT_FALSE(path.isEmpty());
    CScriptedPrompts prompts;
    CScriptedNotices notices;
    CProgramParts parts;
    COrdlApp app(&parts);
    CQuartoProject* project = run.Start(app, path);
    ASSERT_NE(project, nullptr);
    CMainFrame* frame = app.GetMainFrame();
    ASSERT_TRUE(frame->ExecuteCommand(ID_WIRELESS_MONITOR));
    auto* activity =
        static_cast<CWirelessWnd*>(frame->FindChild(CWirelessWnd::kClassName, nullptr));
    ASSERT_NE(activity, nullptr);

    CDataPathway* pathway = CDataPathway::Of(project);
    ASSERT_NE(pathway, nullptr);
    CPathwayScript* script = pathway->GetScript();
    script->SetEnabled(TRUE);
    script->SetText(
        "Function OnIncomingSession (theSession)\r\n"
        "\tOnIncomingSession = 1 / 0\r\n"
        "End Function\r\n");
    ASSERT_TRUE(project->Save());  // writes the pathway file, which compiles the script

    auto* s = new CSession(project, TRUE);
    // The error leaves the session to the default processing, which stores it.
    // Nobody started this session's processing: the error is a notice, not a box that
    // would hold the session, and the Script window marks its line.
    EXPECT_TRUE(pathway->ProcessSession(s));
    EXPECT_TRUE(prompts.Asked().empty());
    ASSERT_EQ(notices.All().size(), 1u);
    EXPECT_TRUE(notices.All()[0].text.contains("Position: 1:"))
        << notices.All()[0].text.toStdString();
    auto* scriptWnd = dynamic_cast<CScriptWnd*>(frame->FindChild(CScriptWnd::kClassName, project));
    ASSERT_NE(scriptWnd, nullptr);
    EXPECT_EQ(scriptWnd->GetEditor()->GetMarkedLine(), 1);
    const QString afterError = activity->GetLog()->toPlainText();
    EXPECT_TRUE(afterError.contains("Data Script error: ")) << afterError.toStdString();
    EXPECT_FALSE(afterError.contains(QString::fromLatin1(CDataScript::SkippedLine())));
    // The next event is skipped, and the log says why.
    EXPECT_TRUE(pathway->ProcessSession(s));
    EXPECT_EQ(notices.All().size(), 1u);
    EXPECT_TRUE(activity->GetLog()->toPlainText().contains(
        QString::fromLatin1(CDataScript::SkippedLine())));
    s->ExternalRelease();

    // The script engine's owner window is the main window; its boxes may switch the
    // modeless windows off.
    HWND owner = DataScriptUi().MainWindow();
    ASSERT_NE(owner, nullptr);
    ASSERT_NE(GetWindowWidget(owner), nullptr);
    EXPECT_EQ(GetWindowWidget(owner)->window(), frame);
    EXPECT_EQ(DataScriptUi().MainWindow(), owner);
    EXPECT_EQ(DataScriptUi().EnableModeless(FALSE), S_OK);
    EXPECT_EQ(DataScriptUi().EnableModeless(TRUE), S_OK);
    app.ExitInstance();
    PumpMessages();
}

}  // namespace
