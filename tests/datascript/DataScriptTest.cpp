// The data script host on the real engine: which results take a session, the arguments the
// events get, errors at compile and at run time, and the rules that keep a broken or busy
// script from repeating itself.
#include "core/interfaces/TypeLibrary.h"
#include "exchange/pathway/DataPathway.h"
#include "exchange/pathway/DataScript.h"
#include "platform/com/Registry.h"
#include "platform/vbscript/Prompts.h"
#include "tests/pathway/PathwayTestUtil.h"

#include <gtest/gtest.h>

namespace {

// Lines are kept as the host passes them, counted from zero: an error in the second line of a
// script arrives as 1, one in the fourth as 3.
struct ShownError {
    ULONG line;
    LONG character;
    QString text;
};

// Both ways of reporting fill the same list and only notices raise the counter, so a test can tell
// whether an error came as a notice or through ShowScriptError.
class CRecordingUi : public CDataScriptUi {
public:
    void ShowScriptError(CQuartoProject*, ULONG line, LONG character,
                         const QString& text) override {
        errors.push_back({line, character, text});
    }
    // An error inside an event nobody started (the idle tick, a telegram): marked as well,
    // but said by a notice.
    void NoticeScriptError(CQuartoProject*, ULONG line, LONG character,
                           const QString& text) override {
        errors.push_back({line, character, text});
        ++noticed;
    }
    // A test can turn the log off to see what the host does when it has no log to write to.
    BOOL HasLog() override { return hasLog; }
    void Log(const QString& line) override { log << line; }

    std::vector<ShownError> errors;
    int noticed = 0;
    QStringList log;
    BOOL hasLog = TRUE;
};

class DataScriptTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Late binding to the object model needs its type library.
        static const HRESULT registered = RegisterOrdlTypeLibrary(u"/opt/ordl/bin/ORDL");
        ASSERT_EQ(registered, S_OK);
        SetDataScriptUi(&ui);
    }
    // The tests hold their pathways in locals, which are gone before this runs, so a closing
    // engine can still report to the recording UI.
    void TearDown() override { SetDataScriptUi(nullptr); }

    // Text and enabled state come before Compile, since a disabled script is not compiled. The
    // pathway is returned even when compiling fails; the errors are then already in ui.
    std::unique_ptr<CDataPathway> Pathway(const QString& text) {
        auto p = std::make_unique<CDataPathway>(fx.project.get());
        CDataScript* s = Script(p.get());
        s->SetText(text);
        s->SetEnabled(TRUE);
        s->Compile();
        return p;
    }
    // The cast is unchecked and relies on the pathway's script being a CDataScript.
    static CDataScript* Script(CDataPathway* p) {
        return static_cast<CDataScript*>(p->GetScript());
    }
    int Count(const QString& line) const { return static_cast<int>(ui.log.count(line)); }

    PathwayFixture fx;
    CScriptedPrompts prompts;
    CRecordingUi ui;
};

TEST_F(DataScriptTest, OnlyFalseOrZeroTakesTheSession) {
    struct Case {
        const char* body;
        bool taken;
    };
    // The type counts as well as the value. Boolean, integer and double zeros take the session,
    // but the string "False", Null and a result that was never set do not. An unset result is
    // Empty, which VBScript treats as equal to 0, so a plain comparison with zero would take that
    // one too.
    const Case cases[] = {
        {"OnIncomingSession = False", true},   {"OnIncomingSession = 0", true},
        {"OnIncomingSession = CDbl(0)", true}, {"OnIncomingSession = True", false},
        {"OnIncomingSession = 1", false},      {"OnIncomingSession = \"False\"", false},
        {"OnIncomingSession = Null", false},   {"' never sets its result", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.body);
        auto p = Pathway(u"Function OnIncomingSession(theSession)\r\n"_qs +
                         QString::fromLatin1(c.body) + u"\r\nEnd Function\r\n"_qs);
        ASSERT_TRUE(Script(p.get())->HasEngine());
        const int before = fx.project->GetDatabase()->GetCount();
        std::unique_ptr<CSession> s(fx.NewSession(u"PPC1"_qs));
        SessionOutcome outcome{};
        EXPECT_TRUE(p->ProcessSession(s.get(), &outcome));
        // The outcome is Taken in every case, so it cannot tell the two paths apart. Only the
        // database count does: it stays the same when the script keeps the session and grows by
        // one when the default path stores it.
        EXPECT_EQ(outcome, SessionOutcome::Taken);
        EXPECT_EQ(fx.project->GetDatabase()->GetCount() - before, c.taken ? 0 : 1);
    }
    EXPECT_TRUE(ui.errors.empty());
}

TEST_F(DataScriptTest, SubsMissingProceduresAndTheDefaultScriptKeepTheDefaultPath) {
    // A Sub has no result to return, the second text has no event procedures, and the third is the
    // default script. Each must give FALSE, meaning the session was not taken, and raise no error
    // for what is absent.
    for (const QString& text : {u"Sub OnIncomingSession(s)\r\nEnd Sub"_qs, u"Dim unrelated"_qs,
                                CDataScript::DefaultText()}) {
        SCOPED_TRACE(text.toStdString());
        auto p = Pathway(text);
        std::unique_ptr<CSession> s(fx.NewSession(u"PPC1"_qs));
        EXPECT_FALSE(Script(p.get())->FireOnIncomingSession(s.get()));
        EXPECT_FALSE(Script(p.get())->FireOnSourceSession(s.get()));
    }
    EXPECT_TRUE(ui.errors.empty());
}

TEST_F(DataScriptTest, EventsGetTheSessionAndTheGuidWithoutBraces) {
    // The script copies its arguments into project properties, which the test can read back
    // directly.
    auto p = Pathway(
        u"Function OnIncomingSession(theSession)\r\n"
        "  Project.Title = theSession.UnitID\r\n"
        "End Function\r\n"
        "Sub OnAcceptSession(sGUID)\r\n"
        "  Project.Company = sGUID\r\n"
        "End Sub\r\n"_qs);
    std::unique_ptr<CSession> s(fx.NewSession(u"Van 7"_qs));
    Script(p.get())->FireOnIncomingSession(s.get());
    EXPECT_EQ(fx.project->m_title, u"Van 7"_qs);
    const GUID g{0x12345678, 0x9abc, 0xdef0, {1, 2, 3, 4, 5, 6, 7, 8}};
    p->OnSessionAccepted(g);
    // 32 hex digits and 4 hyphens make 36 characters; with braces it would be 38.
    EXPECT_EQ(fx.project->m_company.size(), 36);
    EXPECT_FALSE(fx.project->m_company.contains(u'{'));
    EXPECT_TRUE(fx.project->m_company.startsWith(u"12345678-9ABC-DEF0"_qs, Qt::CaseInsensitive));
}

TEST_F(DataScriptTest, SyntaxErrorIsShownAtItsLineOnceAndSwitchesTheScriptOff) {
    auto p = Pathway(u"Sub OnIdle\r\n  x = \r\nEnd Sub\r\n"_qs);
    CDataScript* s = Script(p.get());
    // The helper has already compiled the text, so the error is there before any event is raised.
    ASSERT_EQ(ui.errors.size(), 1u);
    EXPECT_EQ(ui.errors[0].line, 1u);
    EXPECT_TRUE(ui.errors[0].text.contains(u"Position: 1:"_qs)) << ui.errors[0].text.toStdString();
    EXPECT_FALSE(s->HasEngine());
    ASSERT_EQ(ui.log.size(), 2);
    EXPECT_TRUE(ui.log[0].startsWith(u"Data Script error: "_qs));
    // With no engine, the ticks have nothing to call and must add neither log lines nor errors.
    for (int i = 0; i < 3; ++i) p->OnIdle();
    EXPECT_EQ(ui.log.size(), 2);  // nothing more, not once a second
    EXPECT_EQ(ui.errors.size(), 1u);
}

TEST_F(DataScriptTest, RuntimeErrorKeepsTheEngineAndSkipsWithOneLinePerError) {
    auto p = Pathway(u"Dim n\r\nSub OnIdle\r\n  n = n + 1\r\n  x = 1 / 0\r\nEnd Sub\r\n"_qs);
    CDataScript* s = Script(p.get());
    ASSERT_TRUE(s->HasEngine());
    // The first tick divides by zero. The engine stays, but HasError is now set, and that makes
    // later ticks skip the script.
    p->OnIdle();
    ASSERT_EQ(ui.errors.size(), 1u);
    EXPECT_EQ(ui.noticed, 1);  // the idle tick: no box
    EXPECT_EQ(ui.errors[0].line, 3u);
    EXPECT_TRUE(s->HasEngine());
    EXPECT_TRUE(s->HasError());
    // Four more ticks add a single skipped line between them and no further error, so the script
    // was not run again.
    for (int i = 0; i < 4; ++i) p->OnIdle();
    EXPECT_EQ(Count(QString::fromLatin1(CDataScript::SkippedLine())), 1);
    EXPECT_EQ(ui.errors.size(), 1u);
    // Saving compiles again: the script runs until its next error.
    s->Compile();
    EXPECT_FALSE(s->HasError());
    p->OnIdle();
    EXPECT_EQ(ui.errors.size(), 2u);
}

TEST_F(DataScriptTest, BlankOrDisabledScriptsNeverCompile) {
    // Spaces, tabs and line breaks alone count as no script, and GetText then returns an empty
    // string instead of the blanks.
    auto p = Pathway(u"  \r\n\t \r\n"_qs);
    EXPECT_FALSE(Script(p.get())->HasEngine());
    EXPECT_TRUE(Script(p.get())->GetText().isEmpty());
    auto q = Pathway(u"Sub OnIdle\r\nEnd Sub"_qs);
    // The helper compiled this script while it was enabled, so compiling again after switching it
    // off also has to drop an existing engine.
    Script(q.get())->SetEnabled(FALSE);
    Script(q.get())->Compile();
    EXPECT_FALSE(Script(q.get())->HasEngine());
    q->OnIdle();
    EXPECT_TRUE(ui.errors.empty());
    EXPECT_TRUE(ui.log.isEmpty());
}

TEST_F(DataScriptTest, AMissingEngineLeavesTheScriptOnAndSaysSoOnce) {
    // The registry is shared by the whole process, so the engine must be registered again before
    // the test ends. Only non-fatal checks stand in between, and a failing one does not skip that
    // step.
    ASSERT_EQ(RegDeleteTree(HKEY_CLASSES_ROOT, u"VBScript"), ERROR_SUCCESS);
    ui.hasLog = FALSE;
    auto p = Pathway(u"Sub OnIdle\r\nEnd Sub"_qs);
    CDataScript* s = Script(p.get());
    // The second failed attempt must stay silent: one box is expected for the two compiles. With
    // the log off, the message goes to the prompts.
    s->Compile();
    // A missing engine, unlike a syntax error, is no fault of the script. It stays enabled, so
    // compiling after the registration works without switching it on again.
    EXPECT_TRUE(s->IsEnabled());
    EXPECT_FALSE(s->HasEngine());
    EXPECT_EQ(prompts.Asked().size(), 1u);
    RegisterVBScriptEngine();
    s->Compile();
    EXPECT_TRUE(s->HasEngine());
}

// A message box inside an event keeps the one-second tick going; the tick must not raise
// OnIdle again while the first call still runs.
class CReenteringPrompts : public VBScriptPrompts {
public:
    int32_t MessageBox(HWND, const std::u16string&, int32_t, const std::u16string&) override {
        ++shown;
        // Stands in for a timer tick arriving while the box is open. The pointer is null until the
        // test sets it, after the pathway has been built.
        if (pathway) pathway->OnIdle();
        return 1;
    }
    bool InputBox(HWND, const std::u16string&, const std::u16string&, const std::u16string&,
                  std::u16string*) override {
        return false;
    }
    CDataPathway* pathway = nullptr;
    int shown = 0;
};

TEST_F(DataScriptTest, IdleIsNotRaisedWhileAnEventRuns) {
    CReenteringPrompts boxes;
    SetVBScriptPrompts(&boxes);
    auto p = Pathway(
        u"Dim n\r\nSub OnIdle\r\n  n = n + 1\r\n  Project.Title = CStr(n)\r\n"
        "  MsgBox \"busy\"\r\nEnd Sub\r\n"_qs);
    boxes.pathway = p.get();
    p->OnIdle();
    SetVBScriptPrompts(nullptr);
    // If the nested tick had raised OnIdle, n would have reached 2, with a second box and "2" as
    // the title.
    EXPECT_EQ(boxes.shown, 1);
    EXPECT_EQ(fx.project->m_title, u"1"_qs);
}

// Closing the engine (a new text compiled, the pathway gone) interrupts the script first; what
// the close itself runs, the terminators of the objects the script still holds, stops at that
// interrupt too, however long it would run, and the next script runs as usual.
TEST_F(DataScriptTest, ClosingStopsTerminatorsThatNeverEnd) {
    // Four ways of never ending: a bare loop, a While, a call into another procedure that loops,
    // and a For whose counter is set back to 1 in each pass and so never gets beyond 2.
    const char* terminators[] = {
        "Do\r\nLoop",
        "While True\r\nWend",
        "Spin",
        "For i = 1 To 2\r\ni = 1\r\nNext",
    };
    for (const char* body : terminators) {
        SCOPED_TRACE(body);
        // The script holds five objects, one in held and four in the array with indexes 0 to 3, so
        // stopping the first terminator is not enough; the others must stop too.
        const QString text =
            u"Class Stuck\r\n  Sub Class_Terminate\r\n"_qs + QString::fromLatin1(body) +
            u"\r\n  End Sub\r\nEnd Class\r\n"
            "Sub Spin\r\n  Do\r\n  Loop\r\nEnd Sub\r\n"
            "Set held = New Stuck\r\n"
            "Dim many(3)\r\nFor k = 0 To 3\r\nSet many(k) = New Stuck\r\nNext\r\n"_qs;
        auto p = Pathway(text);
        CDataScript* s = Script(p.get());
        ASSERT_TRUE(s->HasEngine());
        s->SetText(
            u"Function OnIncomingSession(theSession)\r\n"
            "  Project.Title = \"next \" & theSession.UnitID\r\n"
            "End Function\r\n"_qs);
        // Compiling the new text closes the old engine and so runs the looping terminators. If the
        // interrupt did not reach them, the test would hang here.
        s->Compile();
        ASSERT_TRUE(s->HasEngine());
        std::unique_ptr<CSession> session(fx.NewSession(u"PPC1"_qs));
        s->FireOnIncomingSession(session.get());
        EXPECT_EQ(fx.project->m_title, u"next PPC1"_qs);
        // The pathway going closes an engine whose objects loop in the same way.
        s->SetText(text);
        s->Compile();
        ASSERT_TRUE(s->HasEngine());
        p.reset();
    }
    // Stopping a terminator is not a script error and must not be reported as one.
    EXPECT_TRUE(ui.errors.empty());
}

class CPathwayHost : public CProjectHost {
public:
    // Compiles as soon as the pathway is created, so script has to be set before the project asks
    // for one. The order of the calls is the same as in the fixture's helper.
    CPathwayLink* CreateDataPathway(CQuartoProject* project) override {
        auto* p = new CDataPathway(project);
        auto* s = static_cast<CDataScript*>(p->GetScript());
        s->SetText(script);
        s->SetEnabled(TRUE);
        s->Compile();
        return p;
    }
    QString script;
};

TEST_F(DataScriptTest, TelegramsReachTheScriptAndRunawayRecursionEndsInAnError) {
    CPathwayHost host;
    CScriptTelegramHost telegrams;
    SetProjectHost(&host);
    SetTelegramHost(&telegrams);
    // The script sends the telegram again from inside its own handler when the first key is
    // "again", so each call nests in the one before, and depth counts the calls.
    host.script =
        u"Dim depth\r\nSub OnTelegram(theTelegram)\r\n  depth = depth + 1\r\n"
        "  Project.Title = CStr(depth)\r\n"
        "  If theTelegram.Key(1) = \"again\" Then theTelegram.SendToServer\r\n"
        "End Sub\r\n"_qs;
    {
        auto* t = new CTelegram(fx.project.get());
        // Only the key matters to the script, so the value is an empty VARIANT. This key does not
        // match, so the handler runs once and the title is "1" as soon as SendToServer returns.
        t->SetValue(u"once"_qs, VARIANT{});
        t->SendToServer();
        EXPECT_EQ(fx.project->m_title, u"1"_qs);
        t->ExternalRelease();
    }
    {
        auto* t = new CTelegram(fx.project.get());
        t->SetValue(u"again"_qs, VARIANT{});
        t->SendToServer();
        t->ExternalRelease();
    }
    // The exact depth is left open. It only has to show that the handler really nested many times
    // before an error stopped it, instead of being refused at the first resend.
    EXPECT_GT(fx.project->m_title.toInt(), 10);
    ASSERT_FALSE(ui.errors.empty());
    SetTelegramHost(nullptr);
    SetProjectHost(nullptr);
}

}  // namespace
