// What becomes of a session in the pathway: the outcome table of
// ProcessSession, the data-window run and the sources' sessions.
#include "tests/pathway/PathwayTestUtil.h"

#include "core/BasePoint.h"
#include "core/Page.h"
#include "exchange/pathway/FileJobs.h"
#include "platform/mfc/File.h"
#include "platform/mfc/Notices.h"

#include <QDir>
#include <QFile>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QThread>

#include <atomic>
#include <future>
#include <thread>

namespace {

struct ScriptRecord {
    BOOL takeIncoming = FALSE;
    BOOL takeSource = FALSE;
    std::vector<GUID> accepted;
    int idle = 0;
};

class CFakeScript : public CPathwayScript {
public:
    explicit CFakeScript(ScriptRecord* r) : m_r(r) {}
    BOOL FireOnIncomingSession(CSession*) override { return m_r->takeIncoming; }
    BOOL FireOnSourceSession(CSession*) override { return m_r->takeSource; }
    void FireOnIdle() override { ++m_r->idle; }
    void FireOnAcceptSession(const GUID& g) override { m_r->accepted.push_back(g); }

private:
    ScriptRecord* m_r;
};

class CFakeSource : public CSessionSource {
public:
    void Serialize(CArchive&) override {}
    BOOL IsEnabled() const override { return enabled; }
    BOOL Poll() override { return ++polls, imports; }
    BOOL RemoveByGuid(const GUID& g) override {
        removed.push_back(g);
        return TRUE;
    }
    BOOL enabled = TRUE, imports = FALSE;
    int polls = 0;
    std::vector<GUID> removed;
};

class CFakeWireless : public CPathwayDispatch {
public:
    BOOL SendToRandomClient(CQuartoProject*, CSession*) override { return ++sends, clients > 0; }
    int SendToAllClients(CSession*) override { return ++sends, clients; }
    BOOL SendToUnit(const QString& unit, CSession*) override {
        ++sends;
        return unit == QLatin1String("PPC1") && clients > 0;
    }
    int clients = 0;
    int sends = 0;
};

class CTestServices : public CRecordingServices {
public:
    std::unique_ptr<CPathwayScript> CreateScript(CDataPathway*) override {
        return std::make_unique<CFakeScript>(&script);
    }
    std::unique_ptr<CSessionSource> CreateXmlSource(CDataPathway*) override {
        auto s = std::make_unique<CFakeSource>();
        source = s.get();
        return s;
    }
    CPathwayDispatch* Wireless() override { return hasWireless ? &wireless : nullptr; }
    ScriptRecord script;
    CFakeSource* source = nullptr;
    CFakeWireless wireless;
    bool hasWireless = false;
};

class ProcessSessionTest : public ::testing::Test {
protected:
    CTestServices services;
    PathwayFixture fx;
    CScriptedPrompts prompts;
    CScriptedNotices notices;
    int Stored() { return fx.project->GetDatabase()->GetCount(); }
};

enum class Xml { Off, Ok, BeginFails, ExportFails, EndFails };

struct OutcomeCase {
    const char* name;
    BOOL store;
    Xml xml;
    bool noDatabase;
    bool scriptTakes;
    BOOL result;
    SessionOutcome outcome;
    int stored;    // sessions in the database afterwards (-1: there is none)
    int messages;  // notices shown (no command of the user's runs: no box)
};

const OutcomeCase kOutcomes[] = {
    {"NothingEnabledStoreOffStillStores", FALSE, Xml::Off, false, false, TRUE,
     SessionOutcome::Taken, 1, 0},
    {"NothingEnabledStoreOn", TRUE, Xml::Off, false, false, TRUE, SessionOutcome::Taken, 1, 0},
    {"OutputOkStoreOffIsNotStored", FALSE, Xml::Ok, false, false, FALSE, SessionOutcome::OutputOnly,
     0, 0},
    {"OutputOkStoreOn", TRUE, Xml::Ok, false, false, TRUE, SessionOutcome::Taken, 1, 0},
    {"BeginFailsStoreOffStores", FALSE, Xml::BeginFails, false, false, TRUE, SessionOutcome::Taken,
     1, 1},
    {"ExportFailsStoreOffStores", FALSE, Xml::ExportFails, false, false, TRUE,
     SessionOutcome::Taken, 1, 1},
    {"EndFailsStoreOffStores", FALSE, Xml::EndFails, false, false, TRUE, SessionOutcome::Taken, 1,
     1},
    {"ExportFailsStoreOn", TRUE, Xml::ExportFails, false, false, TRUE, SessionOutcome::Taken, 1, 1},
    {"NoDatabaseNothingRanFails", TRUE, Xml::Off, true, false, FALSE, SessionOutcome::Failed, -1,
     0},
    {"NoDatabaseOutputFailedFails", FALSE, Xml::ExportFails, true, false, FALSE,
     SessionOutcome::Failed, -1, 1},
    {"NoDatabaseOutputOkIsOutputOnly", TRUE, Xml::Ok, true, false, FALSE,
     SessionOutcome::OutputOnly, -1, 0},
    {"ScriptTakesSkipsOutputsAndStore", TRUE, Xml::Ok, false, true, TRUE, SessionOutcome::Taken, 0,
     0},
};

class ProcessSessionOutcome : public ProcessSessionTest,
                              public ::testing::WithParamInterface<OutcomeCase> {};

TEST_P(ProcessSessionOutcome, ResultOutcomeStoreAndMessages) {
    const OutcomeCase& c = GetParam();
    if (c.noDatabase) fx.project->SetPathName(fx.dir.filePath("missing/survey.orp"));
    services.script.takeIncoming = c.scriptTakes;
    OutputScript& xml = services.Script(PathwayOutputKind::Xml);
    xml.begin = c.xml != Xml::BeginFails;
    xml.exportOk = c.xml != Xml::ExportFails;
    xml.end = c.xml != Xml::EndFails;
    CDataPathway pathway(fx.project.get());
    pathway.m_storeSessions = c.store;
    pathway.GetXmlOutput()->SetEnabled(c.xml != Xml::Off);

    CSession* s = fx.NewSession("PPC1");
    SessionOutcome outcome = SessionOutcome::Failed;
    EXPECT_EQ(pathway.ProcessSession(s, &outcome), c.result);
    EXPECT_EQ(outcome, c.outcome);
    if (c.stored >= 0) {
        EXPECT_EQ(Stored(), c.stored);
    } else {
        EXPECT_EQ(fx.project->GetDatabase(), nullptr);
    }
    EXPECT_TRUE(prompts.Asked().empty());
    ASSERT_EQ(int(notices.All().size()), c.messages);
    if (c.messages) {
        EXPECT_EQ(notices.All()[0].text, "Orrindale was unable to output results to \"XML\".");
    }
    // An output that began is always ended, whatever its export did.
    if (c.xml == Xml::ExportFails && !c.scriptTakes) {
        EXPECT_TRUE(services.log.contains("XML: End 0 [PPC1]"));
    }
    s->ExternalRelease();
}

INSTANTIATE_TEST_SUITE_P(Table, ProcessSessionOutcome, ::testing::ValuesIn(kOutcomes),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(ProcessSessionTest, OutputsRunInListOrderAndAFailureDoesNotStopTheOthers) {
    services.Script(PathwayOutputKind::Html).begin = FALSE;
    CDataPathway pathway(fx.project.get());
    for (CPathwayOutput* o : pathway.SessionOutputs()) o->SetEnabled(TRUE);
    CSession* s = fx.NewSession("U");
    EXPECT_TRUE(pathway.ProcessSession(s));
    EXPECT_EQ(services.log,
              QStringList({"XML: Begin one", "XML: Export U", "XML: End 0 [U]", "HTML: Begin one",
                           "Database: Begin one", "Database: Export U", "Database: End 0 [U]"}));
    EXPECT_TRUE(prompts.Asked().empty());
    ASSERT_EQ(notices.All().size(), 1u);
    EXPECT_EQ(notices.All()[0].text, "Orrindale was unable to output results to \"HTML\".");
    EXPECT_EQ(notices.All()[0].type, MB_ICONWARNING);
    s->ExternalRelease();
}

// Inside a command the user runs, the same failure is a message box, and no notice.
TEST_F(ProcessSessionTest, InACommandOfTheUsersAFailureIsABox) {
    services.Script(PathwayOutputKind::Html).begin = FALSE;
    CDataPathway pathway(fx.project.get());
    pathway.GetHtmlOutput()->SetEnabled(TRUE);
    CSession* s = fx.NewSession("U");
    {
        const CUserCommandScope user;
        EXPECT_TRUE(pathway.ProcessSession(s));
    }
    ASSERT_EQ(prompts.Asked().size(), 1u);
    EXPECT_EQ(prompts.Asked()[0].text, "Orrindale was unable to output results to \"HTML\".");
    EXPECT_TRUE(notices.All().empty());
    s->ExternalRelease();
}

TEST_F(ProcessSessionTest, DataWindowOutputsWithStoreOffDoNothing) {
    CDataPathway pathway(fx.project.get());
    pathway.m_storeSessions = FALSE;
    pathway.GetExcelOutput()->SetEnabled(TRUE);
    EXPECT_FALSE(pathway.RunDataWindowOutputs());
    EXPECT_TRUE(services.log.isEmpty());
}

TEST_F(ProcessSessionTest, DataWindowOutputsSeeEverySessionAliveUntilTheirEnd) {
    CDataPathway pathway(fx.project.get());
    for (const char* unit : {"A", "B"}) {
        CSession* s = fx.NewSession(unit);
        ASSERT_TRUE(fx.project->GetDatabase()->SaveSession(s));
        s->ExternalRelease();
    }
    EXPECT_FALSE(pathway.RunDataWindowOutputs());  // none enabled
    pathway.GetExcelOutput()->SetEnabled(TRUE);
    pathway.GetHtmlResultsOutput()->SetEnabled(TRUE);
    int unreadable = -1;
    EXPECT_TRUE(pathway.RunDataWindowOutputs(&unreadable));
    EXPECT_EQ(unreadable, 0);
    EXPECT_EQ(services.log, QStringList({"HTML: Begin all", "Excel: Begin all", "HTML: Export A",
                                         "Excel: Export A", "HTML: Export B", "Excel: Export B",
                                         "HTML: End 0 [A,B]", "Excel: End 0 [A,B]"}));
}

// The upload path asks for the data-window outputs; the idle tick runs them
// once the asks pause (or a minute after the first ask of a stream that does
// not), and then only once for all the asks before.
TEST_F(ProcessSessionTest, AskedDataWindowOutputsRunOnceTheArrivalsPause) {
    struct Case {
        const char* name;
        DWORD askEvery;  // ms between asks; 0: one ask only
        DWORD askFor;    // ms during which asks come
        DWORD ranAt;     // the idle tick (every second) at which the run comes
    };
    const Case cases[] = {
        {"one ask", 0, 0, 2000},
        {"a burst, then a pause", 300, 4000, 6000},
        {"a stream that never pauses", 1500, 200000, 60000},
    };
    CSession* s = fx.NewSession("A");
    ASSERT_TRUE(fx.project->GetDatabase()->SaveSession(s));
    s->ExternalRelease();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CFakeClock clock;
        services.log.clear();
        CDataPathway pathway(fx.project.get());
        pathway.GetHtmlResultsOutput()->SetEnabled(TRUE);
        DWORD nextAsk = 0;
        DWORD ranAt = 0;
        for (DWORD t = 0; t <= 70000 && !ranAt; t += 100) {
            clock.SetTicks(t);
            if (t == nextAsk && t <= c.askFor) {
                pathway.AskDataWindowOutputs();
                EXPECT_TRUE(services.log.isEmpty()) << "an ask ran the outputs at " << t;
                nextAsk = c.askEvery ? t + c.askEvery : DWORD(-1);
            }
            if (t % 1000 == 0) {
                pathway.OnIdle();
                if (!services.log.isEmpty()) ranAt = t;
            }
        }
        EXPECT_EQ(ranAt, c.ranAt);
        EXPECT_EQ(services.log,
                  QStringList({"HTML: Begin all", "HTML: Export A", "HTML: End 0 [A]"}));
        EXPECT_FALSE(pathway.IsDataWindowRebuildAsked());
        clock.Advance(5000);
        pathway.OnIdle();
        EXPECT_EQ(services.log.size(), 3) << "ran again without an ask";
    }
}

// A rebuild written in slices covers the sessions stored when it began; one
// stored meanwhile asks for the next. An edit of the project between two
// slices (its points may be gone) drops the rebuild and asks for it again.
TEST_F(ProcessSessionTest, ASlicedRebuildIsDroppedByAnEditAndAskedForAgain) {
    CFakeClock clock;
    CDataPathway::SetRebuildSliceSessionsForTest(1);
    CDataPathway pathway(fx.project.get());
    pathway.GetHtmlResultsOutput()->SetEnabled(TRUE);
    pathway.GetExcelOutput()->SetEnabled(TRUE);
    auto store = [&](const char* unit) {
        CSession* s = fx.NewSession(unit);
        ASSERT_TRUE(pathway.ProcessSession(s));
        pathway.AskDataWindowOutputs();
        s->ExternalRelease();
    };
    store("A");
    store("B");
    clock.Advance(2000);
    pathway.OnIdle();  // begins, writes A
    EXPECT_TRUE(pathway.IsDataWindowRebuildRunning());
    store("C");
    EXPECT_TRUE(pathway.RunDataWindowSlice());  // B, and the end: C is not in this run
    EXPECT_FALSE(pathway.IsDataWindowRebuildRunning());
    EXPECT_EQ(services.log, QStringList({"HTML: Begin all", "Excel: Begin all", "HTML: Export A",
                                         "Excel: Export A", "HTML: Export B", "Excel: Export B",
                                         "HTML: End 0 [A,B]", "Excel: End 0 [A,B]"}));
    services.log.clear();
    EXPECT_TRUE(pathway.IsDataWindowRebuildAsked());
    clock.Advance(2000);
    pathway.OnIdle();  // begins, writes A
    fx.project->SetModified();
    EXPECT_TRUE(pathway.RunDataWindowSlice());
    EXPECT_FALSE(pathway.IsDataWindowRebuildRunning());
    EXPECT_TRUE(pathway.IsDataWindowRebuildAsked());
    EXPECT_EQ(services.log, QStringList({"HTML: Begin all", "Excel: Begin all", "HTML: Export A",
                                         "Excel: Export A"}));
    services.log.clear();
    clock.Advance(2000);
    pathway.OnIdle();
    while (pathway.RunDataWindowSlice()) {
    }
    EXPECT_EQ(services.log.back(), "Excel: End 0 [A,B,C]");
    // A synchronous run (the user's own) serves what was asked for.
    pathway.AskDataWindowOutputs();
    services.log.clear();
    EXPECT_TRUE(pathway.RunDataWindowOutputs());
    EXPECT_FALSE(pathway.IsDataWindowRebuildAsked());
    CDataPathway::SetRebuildSliceSessionsForTest(0);
}

// Closing the project (the pathway goes first) writes what was asked for,
// whether its rebuild had begun or not.
TEST_F(ProcessSessionTest, AnAskedRebuildIsWrittenWhenThePathwayCloses) {
    CFakeClock clock;
    CDataPathway::SetRebuildSliceSessionsForTest(1);
    for (bool begun : {false, true}) {
        SCOPED_TRACE(begun ? "begun" : "asked only");
        services.log.clear();
        {
            CDataPathway pathway(fx.project.get());
            pathway.GetExcelOutput()->SetEnabled(TRUE);
            for (const char* unit : {begun ? "C" : "A", begun ? "D" : "B"}) {
                CSession* s = fx.NewSession(unit);
                ASSERT_TRUE(pathway.ProcessSession(s));
                pathway.AskDataWindowOutputs();
                s->ExternalRelease();
            }
            if (begun) {
                clock.Advance(2000);
                pathway.OnIdle();  // writes the first session only
                EXPECT_TRUE(pathway.IsDataWindowRebuildRunning());
            }
        }
        ASSERT_FALSE(services.log.isEmpty());
        EXPECT_EQ(services.log.back(), begun ? "Excel: End 0 [A,B,C,D]" : "Excel: End 0 [A,B]");
    }
    CDataPathway::SetRebuildSliceSessionsForTest(0);
}

// The sessions a fresh database over the project's files holds: what is on
// the disk, not what the pathway's database keeps in memory.
// (A copy of them: the pathway's database keeps its files to itself.)
QStringList OnDisk(CQuartoProject* project) {
    const QString base = project->GetPathName().chopped(4);
    QTemporaryDir copy;
    for (const char* ext : {".ord", ".ori"})
        if (!QFile::copy(base + QLatin1String(ext),
                         copy.filePath(QStringLiteral("c")) + QLatin1String(ext)))
            return {QStringLiteral("(not copied)")};
    ProjectPtr other{new CQuartoProject()};
    other->SetPathName(copy.filePath(QStringLiteral("c.orp")));
    other->SetProjectId(project->GetProjectId());
    auto* db = new CSessionDatabase(other.get());
    QStringList units;
    if (db->OpenDatabase())
        for (int i = 0; i < db->GetCount(); ++i)
            if (CSession* s = db->LoadSession(i)) {
                units << s->GetUnitId();
                s->ExternalRelease();
            }
    db->Close();
    db->ExternalRelease();
    return units;
}

// A file whose syncs fail while asked to (from the committer's thread too).
class SyncFailFile : public CFile {
public:
    explicit SyncFailFile(std::atomic<bool>* fail) : m_fail(fail) {}
    void Flush() override {
        if (*m_fail) throw CFileException(CFileException::diskFull);
        CFile::Flush();
    }

private:
    std::atomic<bool>* m_fail;
};

// Grouped sessions share the database's commit: each receipt's ticket is
// pending until that commit wrote them, is told from the event loop (never
// inside the call), and its session is on the disk by then; a commit that
// fails tells FALSE and keeps none of them. A session stored at once, or one
// the script took, has nothing to wait for.
TEST_F(ProcessSessionTest, AGroupedSessionsTicketTellsWhenItsCommitEnds) {
    std::atomic<bool> failSyncs{false};
    CSessionDatabase::SetFileFactoryForTest(
        [&failSyncs] { return std::make_unique<SyncFailFile>(&failSyncs); });
    struct Reset {
        ~Reset() { CSessionDatabase::SetFileFactoryForTest({}); }
    } reset;
    CDataPathway pathway(fx.project.get());
    ASSERT_NE(fx.project->GetDatabase(), nullptr);
    for (const bool fails : {false, true}) {
        SCOPED_TRACE(fails ? "the commit fails" : "the commit works");
        failSyncs = fails;
        const QStringList before = OnDisk(fx.project.get());
        std::vector<int> told;  // 1 ok, 0 undone, in the order told
        bool inCall = true;
        bool toldInCall = false;
        for (const char* unit : {fails ? "C" : "A", fails ? "D" : "B"}) {
            CSession* s = fx.NewSession(unit);
            SessionReceipt r = pathway.ProcessSession(s, SessionCommit::Grouped);
            s->ExternalRelease();
            EXPECT_EQ(r.outcome, SessionOutcome::Taken);
            ASSERT_TRUE(r.ticket.IsPending());
            r.ticket.WhenCommitted([&](BOOL ok) {
                told.push_back(ok ? 1 : 0);
                toldInCall = toldInCall || inCall;
            });
        }
        inCall = false;
        bool both = false;
        QDeadlineTimer bound(30000);
        while (!both && !bound.hasExpired()) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
            both = told.size() == 2;
        }
        ASSERT_TRUE(both);
        EXPECT_FALSE(toldInCall);
        EXPECT_EQ(told, std::vector<int>(2, fails ? 0 : 1));
        failSyncs = false;
        EXPECT_EQ(OnDisk(fx.project.get()), fails ? before : before + QStringList({"A", "B"}));
    }

    // At once: on the disk when the call returns, no ticket to wait for.
    CSession* s = fx.NewSession("E");
    SessionReceipt now = pathway.ProcessSession(s, SessionCommit::AtOnce);
    s->ExternalRelease();
    EXPECT_EQ(now.outcome, SessionOutcome::Taken);
    EXPECT_EQ(now.ticket.GetState(), CCommitTicket::State::None);
    EXPECT_EQ(OnDisk(fx.project.get()), QStringList({"A", "B", "E"}));
    bool toldAtOnce = false;
    now.ticket.WhenCommitted([&](BOOL ok) { toldAtOnce = ok != FALSE; });
    EXPECT_TRUE(toldAtOnce);

    // Taken by the script: nothing was saved, nothing to wait for.
    services.script.takeIncoming = TRUE;
    s = fx.NewSession("F");
    SessionReceipt script = pathway.ProcessSession(s, SessionCommit::Grouped);
    s->ExternalRelease();
    services.script.takeIncoming = FALSE;
    EXPECT_EQ(script.outcome, SessionOutcome::Taken);
    EXPECT_FALSE(script.ticket.IsPending());
    EXPECT_EQ(fx.project->GetDatabase()->GetCount(), 3);
}

// The pathway, not its caller, decides when the data-window outputs follow: a
// session taken alone asks for them (the idle tick runs them once the arrivals
// pause); the sessions of a batch of the user's run them once, when the
// outermost batch ends, and ask for nothing. A batch that took no session runs
// nothing.
TEST_F(ProcessSessionTest, TheDataWindowOutputsFollowABatchAtItsEndAndASessionAloneByAnAsk) {
    CFakeClock clock;
    CDataPathway pathway(fx.project.get());
    pathway.GetExcelOutput()->SetEnabled(TRUE);
    auto process = [&](const char* unit, SessionCommit commit) {
        CSession* s = fx.NewSession(unit);
        const SessionOutcome o = pathway.ProcessSession(s, commit).outcome;
        s->ExternalRelease();
        return o;
    };
    ASSERT_EQ(process("A", SessionCommit::AtOnce), SessionOutcome::Taken);
    EXPECT_TRUE(pathway.IsDataWindowRebuildAsked());
    EXPECT_TRUE(services.log.isEmpty());
    EXPECT_TRUE(pathway.RunDataWindowOutputs());
    services.log.clear();

    {
        CPathwayBatch outer(&pathway);
        {
            CPathwayBatch inner(&pathway);
            ASSERT_EQ(process("B", SessionCommit::AtOnce), SessionOutcome::Taken);
            CSession* c = fx.NewSession("C");
            EXPECT_TRUE(pathway.ProcessSession(c));  // the BOOL form alike
            c->ExternalRelease();
            EXPECT_FALSE(inner.End());  // not the outermost
        }
        EXPECT_FALSE(pathway.IsDataWindowRebuildAsked());
        EXPECT_TRUE(services.log.isEmpty());
        int unreadable = -1;
        EXPECT_TRUE(outer.End(&unreadable));
        EXPECT_EQ(unreadable, 0);
        EXPECT_FALSE(outer.End());  // once
    }
    EXPECT_EQ(services.log, QStringList({"Excel: Begin all", "Excel: Export A", "Excel: Export B",
                                         "Excel: Export C", "Excel: End 0 [A,B,C]"}));
    EXPECT_FALSE(pathway.IsDataWindowRebuildAsked());
    services.log.clear();

    // Nothing taken: the script took nothing, the store is off and the XML
    // output wrote it.
    pathway.m_storeSessions = FALSE;
    pathway.GetXmlOutput()->SetEnabled(TRUE);
    {
        CPathwayBatch batch(&pathway);
        EXPECT_EQ(process("D", SessionCommit::AtOnce), SessionOutcome::OutputOnly);
    }
    EXPECT_EQ(services.log, QStringList({"XML: Begin one", "XML: Export D", "XML: End 0 [D]"}));
    EXPECT_FALSE(pathway.IsDataWindowRebuildAsked());
}

TEST_F(ProcessSessionTest, AskedDataWindowOutputsWithStoreOffDoNothing) {
    CFakeClock clock;
    CDataPathway pathway(fx.project.get());
    pathway.m_storeSessions = FALSE;
    pathway.GetExcelOutput()->SetEnabled(TRUE);
    pathway.AskDataWindowOutputs();
    clock.Advance(60000);
    pathway.OnIdle();
    EXPECT_FALSE(pathway.IsDataWindowRebuildRunning());
    EXPECT_TRUE(services.log.isEmpty());
}

TEST_F(ProcessSessionTest, IdlePollsEnabledSourcesThenTheScript) {
    CDataPathway pathway(fx.project.get());
    EXPECT_FALSE(pathway.OnIdle());
    services.source->imports = TRUE;
    EXPECT_TRUE(pathway.OnIdle());
    services.source->enabled = FALSE;
    EXPECT_FALSE(pathway.OnIdle());
    EXPECT_EQ(services.source->polls, 2);
    EXPECT_EQ(services.script.idle, 3);
}

TEST_F(ProcessSessionTest, SourceSessionStoredMarkedAndAcceptedAtOnce) {
    CDataPathway pathway(fx.project.get());
    CSession* s = fx.NewSession("PPC1");
    EXPECT_TRUE(pathway.AcceptSourceSession(s));
    ASSERT_EQ(Stored(), 1);
    EXPECT_EQ(fx.project->GetDatabase()->GetSessionMark(0), 2u);
    // The imported session is to reach the data-window outputs too.
    EXPECT_TRUE(pathway.IsDataWindowRebuildAsked());
    ASSERT_EQ(services.script.accepted.size(), 1u);
    EXPECT_EQ(services.script.accepted[0], s->GetGuid());
    ASSERT_EQ(services.source->removed.size(), 1u);
    EXPECT_EQ(services.source->removed[0], s->GetGuid());
    s->ExternalRelease();
}

struct DispatchCase {
    const char* name;
    int32_t method;
    int clients;
    BOOL result;
    int stored;
};

const DispatchCase kDispatch[] = {
    {"AllWithNoClientRefusesAndStoresNothing", kDispatchAll, 0, FALSE, 0},
    {"AllWithClientsStoresAndWaits", kDispatchAll, 2, TRUE, 1},
    {"RandomWithNoClientRefuses", kDispatchRandom, 0, FALSE, 0},
    {"RandomWithAClient", kDispatchRandom, 1, TRUE, 1},
    {"ByUnitFound", kDispatchByUnitId, 1, TRUE, 1},
    {"ByUnitMissing", kDispatchByUnitId, 0, FALSE, 0},
    {"UnknownMethodDoesNotDispatch", 7, 0, TRUE, 1},
};

class SourceDispatch : public ProcessSessionTest,
                       public ::testing::WithParamInterface<DispatchCase> {};

TEST_P(SourceDispatch, RefusesBeforeStoringWhenNoHandheldTookIt) {
    const DispatchCase& c = GetParam();
    services.hasWireless = true;
    services.wireless.clients = c.clients;
    CDataPathway pathway(fx.project.get());
    pathway.m_dispatchIncoming = TRUE;
    pathway.m_dispatchMethod = c.method;
    CSession* s = fx.NewSession("PPC1");
    EXPECT_EQ(pathway.AcceptSourceSession(s), c.result);
    EXPECT_EQ(Stored(), c.stored);
    // Dispatched sessions are accepted later, by the handheld.
    EXPECT_TRUE(services.script.accepted.empty());
    s->ExternalRelease();
}

INSTANTIATE_TEST_SUITE_P(Table, SourceDispatch, ::testing::ValuesIn(kDispatch),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(ProcessSessionTest, SourceSessionNeitherStoredNorDispatchedIsRefused) {
    CDataPathway pathway(fx.project.get());
    pathway.m_storeIncoming = FALSE;
    CSession* s = fx.NewSession("PPC1");
    EXPECT_FALSE(pathway.AcceptSourceSession(s));
    services.script.takeSource = TRUE;
    EXPECT_TRUE(pathway.AcceptSourceSession(s));
    EXPECT_EQ(Stored(), 0);
    s->ExternalRelease();
}


// The XML output's documents through the program's own outputs (no stand-in):
// with the store on they follow the stored session from the pathway's file
// writer, and a failure is reported when its answer is taken in (at the next
// session or the idle tick), once per run of failures; with the store off, or
// no store to keep the session, the outcome waits on the document.
class SessionFileTest : public ::testing::Test {
protected:
    CLoggingServices services;
    PathwayFixture fx;
    CScriptedPrompts prompts;
    CScriptedNotices notices;
    QString out = fx.dir.filePath(QStringLiteral("out"));
    std::unique_ptr<CDataPathway> pathway;

    SessionFileTest() {
        QDir().mkpath(out);
        fx.project->AddPage()->CreatePoint(POINT_EDIT)->m_name = QStringLiteral("Name");
    }
    void Open() {
        pathway = std::make_unique<CDataPathway>(fx.project.get());
        CXmlOutput* xml = pathway->GetXmlOutput();
        xml->SetEnabled(TRUE);
        xml->SetFolder(out);
        xml->SetTemplate(QStringLiteral("%.unitID%.xml"));
    }
    SessionOutcome Process(const char* unit, const char* name) {
        std::unique_ptr<CSession> s(fx.NewSession(QString::fromUtf8(unit)));
        s->SetValueText(QStringLiteral("Name"), QString::fromUtf8(name));
        SessionOutcome outcome = SessionOutcome::Failed;
        pathway->ProcessSession(s.get(), &outcome);
        return outcome;
    }
    QByteArray Document(const char* unit) {
        QFile f(out + QLatin1Char('/') + QString::fromUtf8(unit) + QStringLiteral(".xml"));
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
    static bool Names(const QByteArray& document, const char* name) {
        return document.contains(QByteArray("<Name>") + name + "</Name>");
    }
    // The idle tick, as the main frame gives it, until a notice was shown.
    void IdleUntilANotice(size_t shown) {
        for (int i = 0; i < 5000 && notices.All().size() < shown; ++i) {
            pathway->OnIdle();
            if (notices.All().size() < shown) QThread::msleep(1);
        }
    }
    int Stored() { return fx.project->GetDatabase()->GetCount(); }
    // Holds every job of the pathway's writer before it starts until
    // Release; Clear takes the hold away.
    struct HeldWriter {
        std::promise<void> release;
        bool released = false;
        HeldWriter() {
            std::shared_future<void> gate = release.get_future().share();
            CFileJobs::SetBeforeJobForTest([gate] { gate.wait(); });
        }
        ~HeldWriter() {
            Release();
            Clear();
        }
        void Release() {
            if (!released) release.set_value();
            released = true;
        }
        void Clear() { CFileJobs::SetBeforeJobForTest({}); }
    };
};

TEST_F(SessionFileTest, StoredSessionsDocumentsFollowInOrderAndUnstoredOnesAreWrittenAtOnce) {
    Open();
    for (int v = 1; v <= 40; ++v)
        ASSERT_EQ(Process("A", QByteArray::number(v).constData()), SessionOutcome::Taken);
    pathway->WaitSessionFiles();
    const QByteArray stored = Document("A");
    EXPECT_TRUE(Names(stored, "40"));
    // The store off: written before ProcessSession returns, after those on
    // their way (the same name), here one that the writer is held back from.
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    CFileJobs::SetBeforeJobForTest([released] { released.wait(); });
    Process("A", "held");
    std::thread later([&release] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        release.set_value();
    });
    pathway->m_storeSessions = FALSE;
    EXPECT_EQ(Process("A", "last"), SessionOutcome::OutputOnly);
    later.join();
    CFileJobs::SetBeforeJobForTest({});
    EXPECT_TRUE(Names(Document("A"), "last"));
    pathway->WaitSessionFiles();
    EXPECT_TRUE(Names(Document("A"), "last"));
    EXPECT_EQ(Stored(), 41);
    EXPECT_EQ(prompts.Asked().size(), 0u);
    // No temporary file is left behind.
    EXPECT_EQ(QDir(out).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
              QStringList({"A.xml"}));
}

// Nobody started these sessions' processing: each run of failures is said in the activity
// log when its answer comes in and, but for the one on its way at close, as a notice.
TEST_F(SessionFileTest, AFailedDocumentIsReportedWhenItsAnswerComesInOncePerRunOfFailures) {
    Open();
    const QString failed = QStringLiteral("Orrindale was unable to output results to \"XML\".");
    const QString missing = out + QStringLiteral("/missing");
    pathway->GetXmlOutput()->SetFolder(missing);
    // The writer is held back while a failure must still be on its way.
    HeldWriter held;
    EXPECT_EQ(Process("B", "b"), SessionOutcome::Taken);
    EXPECT_EQ(notices.All().size(), 0u);  // not known yet
    EXPECT_TRUE(services.log.lines.isEmpty());
    held.Release();
    IdleUntilANotice(1);
    held.Clear();
    ASSERT_EQ(notices.All().size(), 1u);
    EXPECT_EQ(notices.All()[0].text, failed);
    EXPECT_EQ(notices.All()[0].kind, "output XML");
    EXPECT_EQ(services.log.lines, QStringList({failed}));
    EXPECT_EQ(Process("C", "c"), SessionOutcome::Taken);
    pathway->WaitSessionFiles();
    EXPECT_EQ(notices.All().size(), 1u);  // the same run of failures
    pathway->GetXmlOutput()->SetFolder(out);
    EXPECT_EQ(Process("D", "d"), SessionOutcome::Taken);
    pathway->GetXmlOutput()->SetFolder(missing);
    EXPECT_EQ(Process("E", "e"), SessionOutcome::Taken);
    pathway->WaitSessionFiles();
    EXPECT_EQ(notices.All().size(), 2u);  // D ended the run, E began another
    EXPECT_EQ(services.log.lines, QStringList({failed, failed}));
    EXPECT_TRUE(Names(Document("D"), "d"));
    EXPECT_EQ(Stored(), 4);
    // A failure still on its way when the project closes goes to the log only.
    EXPECT_EQ(Process("F", "f"), SessionOutcome::Taken);
    pathway->GetXmlOutput()->SetFolder(out);
    EXPECT_EQ(Process("G", "g"), SessionOutcome::Taken);
    pathway->GetXmlOutput()->SetFolder(missing);
    HeldWriter closing;
    EXPECT_EQ(Process("H", "h"), SessionOutcome::Taken);
    closing.Release();
    pathway.reset();
    closing.Clear();
    EXPECT_EQ(notices.All().size(), 2u);
    EXPECT_TRUE(prompts.Asked().empty());
    EXPECT_EQ(services.log.lines, QStringList({failed, failed, failed}));
    EXPECT_FALSE(Document("G").isEmpty());
}

// The documents on their way are bounded in number and in bytes: beyond
// either, ProcessSession waits for the writer (here held back for a second).
TEST_F(SessionFileTest, BeyondTheBoundsASessionWaitsForTheWriter) {
    struct Case {
        const char* name;
        size_t files, bytes;
        const char* value;
    };
    const std::string large(4000, 'x');
    const Case cases[] = {
        {"two files", 2, 0, "v"},
        {"two documents' bytes", 0, 9000, large.c_str()},
    };
    Open();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CDataPathway::SetSessionFileBoundsForTest(c.files, c.bytes);
        std::promise<void> release;
        std::shared_future<void> gate = release.get_future().share();
        std::atomic<bool> released{false};
        CFileJobs::SetBeforeJobForTest([gate] { gate.wait(); });
        std::thread later([&] {
            std::this_thread::sleep_for(std::chrono::seconds(1));
            released = true;
            release.set_value();
        });
        Process("A", c.value);
        Process("B", c.value);
        EXPECT_FALSE(released) << "waited within the bounds";
        Process("C", c.value);
        EXPECT_TRUE(released) << "went beyond the bounds";
        later.join();
        pathway->WaitSessionFiles();
        CFileJobs::SetBeforeJobForTest({});
        CDataPathway::SetSessionFileBoundsForTest(0, 0);
        for (const char* unit : {"A", "B", "C"}) EXPECT_TRUE(Names(Document(unit), c.value));
    }
}

// Without a store to keep it, a session is the outputs' only: the outcome
// waits on the document, and one that could not be written is not called
// written.
TEST_F(SessionFileTest, WithoutAStoreTheOutcomeWaitsOnTheDocument) {
    fx.project->SetPathName(fx.dir.filePath(QStringLiteral("missing/survey.orp")));
    Open();
    ASSERT_EQ(fx.project->GetDatabase(), nullptr);
    EXPECT_EQ(Process("A", "a"), SessionOutcome::OutputOnly);
    EXPECT_TRUE(Names(Document("A"), "a"));
    // Its answer taken in early (here while waiting at the bounds) still counts.
    CDataPathway::SetSessionFileBoundsForTest(0, 1);
    EXPECT_EQ(Process("C", "c"), SessionOutcome::OutputOnly);
    CDataPathway::SetSessionFileBoundsForTest(0, 0);
    pathway->GetXmlOutput()->SetFolder(out + QStringLiteral("/missing"));
    EXPECT_EQ(Process("B", "b"), SessionOutcome::Failed);
    ASSERT_EQ(notices.All().size(), 1u);
}

}  // namespace
