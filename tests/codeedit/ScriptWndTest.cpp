/*
 * Tests the script window as the link between a project's script and the editor: the script's text
 * is loaded when the window opens, edits travel back through the editor's posted change message,
 * and commands and script errors act on the editor. Tests pump messages before they check what has
 * reached the script.
 */
#include "designer/script/ScriptWnd.h"

#include "core/QuartoProject.h"
#include "exchange/pathway/DataPathway.h"
#include "exchange/pathway/DataScript.h"
#include "platform/mfc/Services.h"
#include "platform/win/Window.h"
#include "resources/designer/DesignerResources.h"
#include "tests/support/ProjectPtr.h"

#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QKeyEvent>

#include <gtest/gtest.h>

namespace {

class CPathwayHost : public CProjectHost {
public:
    CPathwayLink* CreateDataPathway(CQuartoProject* project) override {
        return new CDataPathway(project);
    }
};

class ScriptWndTest : public ::testing::Test {
protected:
    void SetUp() override {
        RegisterDesignerStrings();
        // The host goes in before the pathway is fetched, because its CreateDataPathway is what
        // makes one.
        SetProjectHost(&host);
        project->m_title = u"Survey"_qs;
        script = CDataPathway::Of(project.get())->GetScript();
        script->SetText(u"x = 1\r\n"_qs);
    }
    // The project goes first, while its host is still registered; the pointer to the host is
    // cleared before the host itself is destroyed.
    void TearDown() override {
        project.reset();
        SetProjectHost(nullptr);
    }
    CPathwayHost host;
    ProjectPtr project{new CQuartoProject()};
    // Reached through the project and not owned here, so it must not be used after the project is
    // reset.
    CPathwayScript* script = nullptr;
    CScriptedPrompts prompts;
};

TEST_F(ScriptWndTest, OpeningSwitchesTheScriptOnAndEditsReachIt) {
    ASSERT_FALSE(script->IsEnabled());
    CScriptWnd wnd(nullptr, project.get());
    EXPECT_EQ(wnd.windowTitle(), u"Survey - Script"_qs);
    EXPECT_TRUE(script->IsEnabled());
    EXPECT_EQ(wnd.GetEditor()->GetLine(0), u"x = 1"_qs);
    PumpMessages();
    EXPECT_TRUE(script->IsModified());  // the initial load counts as a change

    // Cleared after the load's own change has been delivered, so that only the typing can set it
    // again.
    script->SetModified(FALSE);
    wnd.GetEditor()->SetCaret({0, 1});
    for (QChar c : u"msgbox x"_qs) {
        QKeyEvent ev(QEvent::KeyPress, 0, Qt::NoModifier, QString(c));
        QApplication::sendEvent(wnd.GetEditor(), &ev);
    }
    // Comes before the pump, so the script receives the corrected "MsgBox".
    wnd.GetEditor()->RunsOf(1);  // painting corrects the spelling
    PumpMessages();
    EXPECT_EQ(script->GetText(), u"x = 1\r\nMsgBox x\r\n"_qs);
    EXPECT_TRUE(script->IsModified());
}

TEST_F(ScriptWndTest, ClipboardCommandsFollowTheSelection) {
    CScriptWnd wnd(nullptr, project.get());
    EXPECT_FALSE(wnd.IsCommandEnabled(ID_EDIT_CUT));
    EXPECT_FALSE(wnd.IsCommandEnabled(ID_EDIT_COPY));
    EXPECT_FALSE(wnd.IsCommandEnabled(ID_EDIT_DELETE));
    wnd.GetEditor()->SetSelection({0, 0}, {1, 0});
    EXPECT_TRUE(wnd.IsCommandEnabled(ID_EDIT_CUT));
    EXPECT_TRUE(wnd.ExecuteCommand(ID_EDIT_COPY));
    EXPECT_EQ(QApplication::clipboard()->text(), u"x"_qs);
    // Paste depends on the clipboard's content, unlike the other commands here, which depend on
    // the selection.
    QApplication::clipboard()->clear();
    EXPECT_FALSE(wnd.IsCommandEnabled(ID_EDIT_PASTE));
    QApplication::clipboard()->setText(u"y"_qs);
    EXPECT_TRUE(wnd.IsCommandEnabled(ID_EDIT_PASTE));
}

TEST_F(ScriptWndTest, AScriptErrorMarksAndSelectsItsLine) {
    QString text;
    for (int i = 0; i < 40; ++i) text += QStringLiteral("' line %1\r\n").arg(i);
    script->SetText(text);
    CScriptWnd wnd(nullptr, project.get());
    wnd.resize(400, 200);
    wnd.show();
    wnd.ShowScriptError(30, 4, u"VBScript compilation error:\n\nExpected end"_qs);
    CCodeEdit* e = wnd.GetEditor();
    EXPECT_EQ(e->GetMarkedLine(), 30);
    CodePos a, b;
    e->GetSelection(&a, &b);
    EXPECT_EQ(a, (CodePos{0, 30}));
    EXPECT_EQ(b, (CodePos{0, 31}));
    EXPECT_LE(e->GetFirstLine(), 30);
    EXPECT_GT(e->GetFirstLine() + e->GetVisibleLines(), 30);
    ASSERT_EQ(prompts.Asked().size(), 1u);
    EXPECT_TRUE(prompts.Asked()[0].text.contains(u"Expected end"_qs));
    QDir().mkpath(QStringLiteral(ORDL_SHOTS_DIR));
    wnd.grab().save(QStringLiteral(ORDL_SHOTS_DIR "/script-window.png"));
}

}  // namespace
