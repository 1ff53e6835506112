// Session uploads, telegrams and the desktop's sends over a loopback
// connection, in every protocol mode, against a saved project with its data
// pathway and session database.
#include "WirelessFixture.h"

#include "core/QuartoProject.h"
#include "core/Session.h"
#include "core/SessionDatabase.h"
#include "core/Telegram.h"
#include "core/interfaces/TypeLibrary.h"
#include "exchange/pathway/DataPathway.h"
#include "exchange/pathway/DataScript.h"
#include "exchange/pathway/PathwayOutputs.h"
#include "exchange/wireless/Sha1.h"
#include "exchange/wireless/WirelessQueue.h"
#include "platform/mfc/Archive.h"
#include "platform/mfc/Services.h"
#include "platform/vbscript/ActiveScript.h"
#include "tests/pathway/PathwayTestUtil.h"
#include "tests/support/ProjectPtr.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

using namespace wtest;
using peer::Bytes;

namespace {

// The identifier every test project gets and every matching packet carries after the name. Cases
// that need a mismatch use kId + 1, which together with a correct name must still count as a
// project that is not open.
constexpr uint32_t kId = 0x5EED1234;

// Builds each project's pathway (or none) as the program does.
class CPathwayHost : public CProjectHost {
public:
    // Read when the project asks for its pathway, not when the project is constructed, so a test
    // can create the project first and clear this before the first packet needs the pathway.
    bool build = true;
    CPathwayLink* CreateDataPathway(CQuartoProject* p) override {
        return build ? new CDataPathway(p) : nullptr;
    }
};

// Records the telegrams the data script would get.
class CTelegramSpy : public CTelegramHost {
public:
    std::vector<QString> units;
    // The getter hands over a BSTR that the caller owns, so it is copied into a QString first and
    // then freed here.
    void FireOnTelegram(CQuartoProject*, ITelegram* t) override {
        BSTR unit = nullptr;
        t->get_UnitID(&unit);
        units.push_back(QString::fromUtf16(reinterpret_cast<const char16_t*>(unit)));
        SysFreeString(unit);
    }
};

// The server with one open project, routing uploads and telegrams to the
// client's own handlers.
class DesktopLink : public FakeLink, public CWirelessDesktop {
public:
    // Not owned. Tests that swap in a short-lived project must point this back at a living one
    // before the short-lived one is destroyed, or the next lookup would follow a dangling pointer.
    CQuartoProject* open = nullptr;
    BOOL disabled = FALSE;
    DesktopLink() {
        // Takes the place of the program's packet dispatch: each listed type goes straight to the
        // client's own handler, whose result is passed back unchanged. A type not listed returns
        // TRUE without touching the client.
        onPacket = [](CWirelessClient& c, CPacket& p) -> BOOL {
            switch (p.m_nType) {
            case 21: return c.OnSessionUpload(p);
            case 41: return c.OnTelegram(p);
            case 5: return c.OnNewUnitId(p);
            case 11: return c.OnProjectStatus(p);
            case 13: return c.OnProjectRequest(p);
            case 15: return c.OnProjectAccepted(p);
            case 24: return c.OnSessionAccepted(p);
            case 32: return c.OnPushRequest(p);
            case 52: return c.OnUpgradeRequest(p);
            default: return TRUE;
            }
        };
    }
    CWirelessDesktop* GetDesktop() noexcept override { return this; }
    CWirelessDeliveries* GetDeliveries() noexcept override { return &deliveries; }
    // Notes the GUID of each session whose acknowledgement was counted, in order, so that tests
    // can tell an accepted acknowledgement from an ignored one even when neither gets an answer.
    void OnSessionDelivered(CWirelessClient*, const QString&, uint32_t,
                            const GUID& guid) noexcept override {
        delivered.push_back(guid);
    }
    // Belongs to the link and not to a connection, so what was sent to a unit is still known after
    // its Loopback is gone. The acknowledgement tests depend on this when a handheld comes back on
    // a new connection.
    CWirelessDeliveries deliveries;
    std::vector<GUID> delivered;
    // Looks at the name only, ignoring case, so "SURVEY.orp" finds survey.orp. The identifier is
    // not compared here; a wrong one has to be noticed by the client's handler.
    CQuartoProject* FindOpenProject(const QString& name) override {
        return open && name.compare(open->GetName(), Qt::CaseInsensitive) == 0 ? open : nullptr;
    }
    BOOL IsMainWindowDisabled() override { return disabled; }
};

// Gives the bytes an object writes through its own Serialize, used both to build uploads and as
// the expected tail of what the desktop sends. Serialize may change with the record format without
// these tests needing new bytes.
template <class T>
Bytes Record(T& object) {
    CMemFile file;
    {
        CArchive ar(&file, CArchive::store);
        object.Serialize(ar);
        // The archive buffers its output, so it must be closed before the memory file's data and
        // length are read; otherwise the tail of the record could be missing.
        ar.Close();
    }
    return Bytes(file.GetData(), file.GetData() + file.GetLength());
}

// The opening fields shared by the project, session and telegram packets: the project name, then
// its identifier. Answers repeat them exactly as asked, so the same helper builds both requests
// and expected replies.
Bytes Head(const std::u16string& name, uint32_t id) {
    Bytes b;
    peer::PutWide(b, name);
    peer::PutU32(b, id);
    return b;
}

// An output that takes every session and notes what it began.
template <class Base>
class CTakingOutput : public Base {
public:
    // The log is borrowed from the services object, which must therefore outlive any output that
    // can still begin a run.
    CTakingOutput(CQuartoProject* p, std::vector<std::string>* log, const char* name)
        : Base(p), m_log(log), m_name(name) {}
    // A session pointer means a run for that one session and null means a run over the whole
    // project, so the XML output logs "xml one" for an upload and the results page logs "results
    // all" when it is rebuilt.
    BOOL Begin(CSession* s) override {
        m_log->push_back(m_name + (s ? " one" : " all"));
        return TRUE;
    }
    BOOL ExportSession(CSession*) override { return TRUE; }
    BOOL End(BOOL) override { return TRUE; }

private:
    std::vector<std::string>* m_log;
    std::string m_name;
};

// Outputs that all take their sessions: the XML one per session and the
// results page as the data-window output.
class CTakingServices : public CPathwayServices {
public:
    // Installs itself for as long as it lives, so a test just declares one as a local. It has to
    // come before the projects whose outputs it is to create.
    CTakingServices() { SetPathwayServices(this); }
    ~CTakingServices() override { SetPathwayServices(nullptr); }
    // Replaces the two kinds the test watches and leaves the other kinds to the base class. The
    // wrapped outputs accept every session and write nothing, so the log shows which outputs ran
    // and when.
    std::unique_ptr<CPathwayOutput> CreateOutput(PathwayOutputKind kind,
                                                 CQuartoProject* p) override {
        if (kind == PathwayOutputKind::Xml)
            return std::make_unique<CTakingOutput<CXmlOutput>>(p, &log, "xml");
        if (kind == PathwayOutputKind::HtmlResults)
            return std::make_unique<CTakingOutput<CHtmlOutput>>(p, &log, "results");
        return CPathwayServices::CreateOutput(kind, p);
    }
    std::vector<std::string> log;
};

class SessionPacketTest : public ::testing::Test {
protected:
    // The project is a member and so already exists when this runs. The hosts are installed before
    // the project is given its path and identifier, and before any test asks it for a pathway or
    // database.
    void SetUp() override {
        SetSystemRandomForTest(FixedRandom);
        SetProjectHost(&host);
        SetTelegramHost(&telegrams);
        project->SetPathName(dir.filePath(QStringLiteral("survey.orp")));
        project->SetProjectId(kId);
        link.open = project.get();
    }
    void TearDown() override {
        // The project goes first, while the hosts and the replaced random source are still
        // installed, so nothing it does on its way out meets a host that has been taken away.
        project.reset();
        SetTelegramHost(nullptr);
        SetProjectHost(nullptr);
        SetSystemRandomForTest(nullptr);
    }
    // An upload of a new session of the project; its GUID in *guid.
    Bytes Upload(const std::u16string& name, uint32_t id, GUID* guid) {
        // The session is created in the fixture's current project. A test that works on another
        // project has to swap it into the fixture before calling this.
        auto* s = new CSession(project.get(), TRUE);
        s->SetUnitId(QStringLiteral("Unit1"));
        *guid = s->GetGuid();
        Bytes b = Head(name, id);
        const Bytes rec = Record(*s);
        b.insert(b.end(), rec.begin(), rec.end());
        // The record has been copied into the packet, so the creator's reference is dropped; the
        // server builds its own session from the bytes.
        s->ExternalRelease();
        return b;
    }
    // Returns -1 when the project has no database, which keeps that case apart from an empty
    // database with 0 sessions.
    int Stored() {
        CSessionDatabase* db = project->GetDatabase();
        return db ? int(db->GetCount()) : -1;
    }

    CPathwayHost host;
    CTelegramSpy telegrams;
    DesktopLink link;
    CFakeClock clock;
    QTemporaryDir dir;
    ProjectPtr project{new CQuartoProject()};
};

// The answer to an upload: the echoed head, a 16-bit status and, for status 0, the 16 bytes of the
// session's GUID. Refusals pass null and end after the status.
Bytes Answer22(const std::u16string& name, uint32_t id, uint16_t status, const GUID* guid) {
    Bytes b = Head(name, id);
    peer::PutU16(b, status);
    if (guid) {
        BYTE g[16];
        GuidToBytes(*guid, g);
        b.insert(b.end(), g, g + 16);
    }
    return b;
}

// The same project serves each mode, so the sessions pile up in one database and the test compares
// with the count taken just before each upload instead of a fixed number.
TEST_F(SessionPacketTest, AnUploadIsStoredAndAcknowledgedInEveryMode) {
    for (const Mode& m : kModes) {
        SCOPED_TRACE(m.name);
        if (m.protocol == 1 && m.encryption) continue;
        link.encryption = m.encryption;
        Loopback net(&link);
        LogIn(net, m);
        // A failed ASSERT inside LogIn returns from LogIn alone, so the test has to ask for it
        // here. Without this line it would go on with a connection that is not logged in.
        ASSERT_FALSE(HasFatalFailure());
        const int before = Stored();
        GUID guid;
        net.Send(21, Upload(u"SURVEY.orp", kId, &guid));
        ASSERT_TRUE(net.Pump());
        peer::Frame f = net.Next();
        EXPECT_EQ(f.type, 22u);
        // The name comes back in the spelling of the request, "SURVEY.orp", and not in that of the
        // open project, survey.orp.
        EXPECT_EQ(f.payload, Answer22(u"SURVEY.orp", kId, 0, &guid));
        EXPECT_EQ(Stored(), before + 1);
        EXPECT_TRUE(link.Logged(QStringLiteral("Received and processed session")));
    }
}

// One refused upload. The name is more than a label: the test compares it to decide what to set
// up, so renaming a row without changing those comparisons turns it into an ordinary upload.
struct Refusal {
    const char* name;
    uint16_t status;
    const char* logged;
};

TEST_F(SessionPacketTest, RefusedUploadsAnswerAStatusAndKeepTheConnection) {
    const Refusal cases[] = {
        {"other id", 3, "is not open"},
        {"unknown name", 3, "is not open"},
        {"synchronising", 4, "is locked"},
        {"modal dialog", 4, "is locked"},
        {"no pathway", 4, "is locked"},
        {"corrupted record", 5, "corrupted session"},
        {"store failed", 4, "could not be stored"},
    };
    for (const Refusal& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string name = c.name;
        ProjectPtr fresh{new CQuartoProject()};
        // A folder that does not exist leaves the project without a place for its database, so the
        // upload passes the earlier checks and fails at the store, with 4.
        fresh->SetPathName(name == "store failed" ? dir.filePath("missing/survey.orp")
                                                  : dir.filePath("survey.orp"));
        fresh->SetProjectId(kId);
        fresh->SetSynchronising(name == "synchronising");
        link.open = fresh.get();
        link.disabled = name == "modal dialog";
        host.build = name != "no pathway";
        link.log.clear();
        Loopback net(&link);
        LogIn(net, kModes[1]);
        ASSERT_FALSE(HasFatalFailure());
        GUID guid;
        // Upload works on the fixture's project, so the fresh one is swapped in for this call and
        // swapped back right after. The link's raw pointer is unaffected, because the swap moves
        // ownership and not the objects.
        std::swap(project, fresh);
        Bytes up = Upload(name == "unknown name" ? u"other.orp" : u"survey.orp",
                          name == "other id" ? kId + 1 : kId, &guid);
        std::swap(project, fresh);
        // Cutting 10 bytes off the end leaves the head intact, so the project is found and the
        // failure comes while the session record is read: status 5 and not 3.
        if (name == "corrupted record") up.resize(up.size() - 10);
        net.Send(21, up);
        ASSERT_TRUE(net.Pump());
        peer::Frame f = net.Next();
        EXPECT_EQ(f.type, 22u);
        EXPECT_EQ(f.payload, Answer22(name == "unknown name" ? u"other.orp" : u"survey.orp",
                                      name == "other id" ? kId + 1 : kId, c.status, nullptr));
        // Two rows can share a status, as the locked project and the failed store share 4, so the
        // log line is what shows that the refusal came from the intended check.
        EXPECT_TRUE(link.Logged(QString::fromUtf8(c.logged))) << link.log.join('\n').toStdString();
        EXPECT_TRUE(net.client->IsAuthenticated());
        // The fresh project dies at the end of this pass, so the link goes back to the fixture's
        // project before that.
        link.open = project.get();
    }
    link.disabled = FALSE;
    host.build = true;
}

// A data script that puts into the arriving session a value no session record
// can hold: the store refuses the session, the handheld gets 5 (it keeps the
// session, and sending it again would not help), one log line says why, and
// nothing is stored. The script's own Save through the object model fails
// with an error that says the same.
TEST_F(SessionPacketTest, AnUploadTheStoreRefusesIsAnsweredWithFiveAndNothingChanges) {
    // Static, so the type library is registered once per process; a repeated run of the test in
    // the same process checks the first result again.
    static const HRESULT registered = RegisterOrdlTypeLibrary(u"/opt/ordl/bin/ORDL");
    ASSERT_EQ(registered, S_OK);
    ASSERT_EQ(RegisterVBScriptEngine(), S_OK);
    CScriptedPrompts prompts;
    CDataPathway* pathway = CDataPathway::Of(project.get());
    ASSERT_NE(pathway, nullptr);
    auto* script = static_cast<CDataScript*>(pathway->GetScript());
    // Dim readings(70000) makes 70001 elements, since VBScript bounds start at 0. The script
    // catches the error of its own Save, leaves number and text in the project title for the test
    // to read, and then returns True, so the refusal that follows comes from the store and not
    // from the script.
    script->SetText(
        QStringLiteral("Function OnIncomingSession(theSession)\r\n"
                       "  Dim readings(70000)\r\n"
                       "  theSession(\"readings\") = readings\r\n"
                       "  On Error Resume Next\r\n"
                       "  theSession.Save\r\n"
                       "  Project.Title = Err.Number & \"|\" & Err.Description\r\n"
                       "  On Error GoTo 0\r\n"
                       "  OnIncomingSession = True\r\n"
                       "End Function\r\n"));
    script->SetEnabled(TRUE);
    script->Compile();
    // Asking for the database also makes sure its file exists, so there is something to read for
    // the comparison before the upload arrives.
    ASSERT_NE(project->GetDatabase(), nullptr);
    const QString data = dir.filePath(QStringLiteral("survey.ord"));
    QFile before(data);
    ASSERT_TRUE(before.open(QIODevice::ReadOnly));
    const QByteArray bytesBefore = before.readAll();
    before.close();

    Loopback net(&link);
    LogIn(net, kModes[1]);
    ASSERT_FALSE(HasFatalFailure());
    GUID guid;
    net.Send(21, Upload(u"survey.orp", kId, &guid));
    ASSERT_TRUE(net.Pump());
    EXPECT_EQ(net.Next().payload, Answer22(u"survey.orp", kId, 5, nullptr));
    EXPECT_TRUE(link.Logged(QStringLiteral("cannot be stored and was refused")))
        << link.log.join('\n').toStdString();
    EXPECT_TRUE(link.Logged(QStringLiteral("\"readings\""))) << link.log.join('\n').toStdString();
    EXPECT_EQ(Stored(), 0);
    QFile after(data);
    ASSERT_TRUE(after.open(QIODevice::ReadOnly));
    // The whole file is compared, since a count of 0 alone would not show a partly written record
    // or a changed index.
    EXPECT_EQ(after.readAll(), bytesBefore);
    const QString title = project->m_title;
    // A message box during the upload would block the server while the handheld waits, so each
    // recorded prompt counts as a failure here.
    for (const auto& asked : prompts.Asked()) ADD_FAILURE() << asked.text.toStdString();
    EXPECT_TRUE(title.startsWith(QStringLiteral("5|The session {"))) << title.toStdString();
    EXPECT_TRUE(title.contains(QStringLiteral("\"readings\""))) << title.toStdString();
    EXPECT_TRUE(net.client->IsAuthenticated());
}

// A database output that cannot write, and a long stream of uploads: every one
// is answered and stored, the failure is shown in one box only (not a box per
// upload, not a box inside a box), and with its errors sent to the activity
// log there is no box at all, only lines there.
TEST_F(SessionPacketTest, AFailingOutputIsReportedOnceWhateverTheUploads) {
    CLoggingServices services;
    // 0 sends the output's errors to a message box and 1 to the activity log. Each pass gets its
    // own project file, so the count of stored sessions starts from zero.
    for (const int32_t errorsTo : {0, 1}) {
        SCOPED_TRACE(errorsTo);
        CScriptedPrompts prompts;
        services.log.lines.clear();
        ProjectPtr fresh{new CQuartoProject()};
        fresh->SetPathName(dir.filePath(errorsTo ? "logged.orp" : "boxed.orp"));
        fresh->SetProjectId(kId);
        CDataPathway* pathway = CDataPathway::Of(fresh.get());
        ASSERT_NE(pathway, nullptr);
        CDatabaseOutput* db = pathway->GetDatabaseOutput();
        // SQLite can create a missing database file but not the missing folders above it, so each
        // write by this output fails.
        db->m_connection = QStringLiteral("Provider=SQLite;Data Source=") +
                           dir.filePath(QStringLiteral("no/such/folder/out.db"));
        db->m_table = QStringLiteral("Results");
        db->m_errorsTo = errorsTo;
        db->SetEnabled(TRUE);
        std::swap(project, fresh);
        link.open = project.get();
        link.log.clear();
        Loopback net(&link);
        LogIn(net, kModes[1]);
        ASSERT_FALSE(HasFatalFailure());
        const std::u16string name = errorsTo ? u"logged.orp" : u"boxed.orp";
        constexpr int kUploads = 1000;
        for (int i = 0; i < kUploads; ++i) {
            GUID guid;
            net.Send(21, Upload(name, kId, &guid));
            ASSERT_TRUE(net.Pump());
            // An ASSERT and not an EXPECT, so that a broken answer stops at the first bad upload,
            // shown by its index, instead of being reported up to 1000 times.
            ASSERT_EQ(net.Next().payload, Answer22(name, kId, 0, &guid)) << i;
        }
        EXPECT_EQ(Stored(), kUploads);
        // The rows' answers still on their way (the output writes them on its
        // own thread) come in before the reports are counted.
        pathway->WaitSessionFiles();
        QStringList shown;
        for (const auto& asked : prompts.Asked()) shown << asked.text;
        EXPECT_LE(shown.size(), errorsTo ? 0 : 1) << shown.mid(0, 5).join('\n').toStdString();
        // Every failure after the first reaches the log, when there is one.
        EXPECT_GE(services.log.lines.size(), errorsTo ? kUploads : kUploads - 1);
        std::swap(project, fresh);
        link.open = project.get();
    }
}

// A session only written by an output (the store off) is still the
// handheld's to forget: status 0; the data-window outputs then do not run.
// A stored one asks for them: they run at the idle tick after the uploads
// paused, not inside the upload.
TEST_F(SessionPacketTest, TheDataWindowOutputsFollowOnlyAStoredUpload) {
    // Declared before the loop so that it outlives each project made inside; the log is emptied on
    // every pass because the object is shared.
    CTakingServices services;
    for (const BOOL store : {TRUE, FALSE}) {
        SCOPED_TRACE(store ? "store on" : "store off");
        ProjectPtr fresh{new CQuartoProject()};
        fresh->SetPathName(dir.filePath(store ? "on.orp" : "off.orp"));
        fresh->SetProjectId(kId);
        CDataPathway* pathway = CDataPathway::Of(fresh.get());
        ASSERT_NE(pathway, nullptr);
        pathway->m_storeSessions = store;
        pathway->GetXmlOutput()->SetEnabled(TRUE);
        pathway->GetHtmlResultsOutput()->SetEnabled(TRUE);
        std::swap(project, fresh);
        link.open = project.get();
        services.log.clear();
        Loopback net(&link);
        LogIn(net, kModes[1]);
        ASSERT_FALSE(HasFatalFailure());
        GUID guid;
        const std::u16string name = store ? u"on.orp" : u"off.orp";
        net.Send(21, Upload(name, kId, &guid));
        ASSERT_TRUE(net.Pump());
        // Status 0 with the GUID in both passes: being written by the XML output is enough for the
        // handheld to forget the session, even when the count below stays 0.
        EXPECT_EQ(net.Next().payload, Answer22(name, kId, 0, &guid));
        EXPECT_EQ(Stored(), store ? 1 : 0);
        // Taken right after the upload: the per-session output has already run, while the results
        // page has not, whichever way the store is set.
        EXPECT_EQ(services.log, std::vector<std::string>{"xml one"});
        EXPECT_EQ(pathway->IsDataWindowRebuildAsked(), store);
        // The fake clock moves by the whole pause and the idle tick is called by hand, so the
        // rebuild is tested without waiting. With the store on the log grows to "xml one",
        // "results all"; with it off the tick adds nothing.
        clock.Advance(CDataPathway::kRebuildPauseMs);
        pathway->OnIdle();
        const std::vector<std::string> expected =
            store ? std::vector<std::string>{"xml one", "results all"}
                  : std::vector<std::string>{"xml one"};
        EXPECT_EQ(services.log, expected);
        std::swap(project, fresh);
        link.open = project.get();
    }
}

TEST_F(SessionPacketTest, TelegramsReachTheDataScriptAndBadOnesAreDropped) {
    Loopback net(&link);
    LogIn(net, kModes[2]);
    ASSERT_FALSE(HasFatalFailure());
    auto* t = new CTelegram(project.get());
    t->SetUnitId(QStringLiteral("Unit7"));
    Bytes good = Head(u"survey.orp", kId);
    const Bytes rec = Record(*t);
    t->ExternalRelease();
    good.insert(good.end(), rec.begin(), rec.end());
    Bytes cut = good;
    // One byte short, so the record ends before the telegram is complete. The head is still right,
    // which takes the packet past the project lookup and into the reading of the record.
    cut.resize(cut.size() - 1);
    Bytes stranger = good;
    stranger[11] ^= 0xFF;  // the id's last byte
    net.Send(41, good);
    net.Send(41, cut);
    net.Send(41, stranger);
    ASSERT_TRUE(net.Pump());
    // Three packets were sent and one unit arrived, so neither the cut telegram nor the one with
    // the wrong head reached the host.
    ASSERT_EQ(telegrams.units.size(), 1u);
    EXPECT_EQ(telegrams.units[0], QStringLiteral("Unit7"));
    EXPECT_TRUE(link.Logged(QStringLiteral("is not open")));
    EXPECT_TRUE(net.client->IsAuthenticated());
    EXPECT_TRUE(net.Read(false).empty());  // telegrams are not answered
}

TEST_F(SessionPacketTest, SessionsTelegramsAndProjectsGoToTheHandheldInEveryMode) {
    auto* s = new CSession(project.get(), TRUE);
    s->SetUnitId(QStringLiteral("Unit1"));
    auto* t = new CTelegram(project.get());
    t->SetUnitId(QStringLiteral("Desk"));
    const Bytes head = Head(u"survey.orp", kId);
    // Takes the first part by value, so the shared head is not changed and can be used again for
    // each expected payload.
    auto with = [&](Bytes b, const Bytes& tail) {
        b.insert(b.end(), tail.begin(), tail.end());
        return b;
    };
    for (const Mode& m : kModes) {
        SCOPED_TRACE(m.name);
        if (m.protocol == 1 && m.encryption) continue;
        link.encryption = m.encryption;
        Loopback net(&link);
        // Before the login each send must return false. Were one of them queued instead, it would
        // turn up ahead of the frames read below and shift them.
        EXPECT_FALSE(net.client->SendSession(s));  // not logged in yet
        EXPECT_FALSE(net.client->SendTelegram(*t));
        EXPECT_FALSE(net.client->SendProject(project.get()));
        LogIn(net, m);
        ASSERT_FALSE(HasFatalFailure());
        link.log.clear();
        EXPECT_TRUE(net.client->SendSession(s));
        EXPECT_TRUE(net.client->SendTelegram(*t));
        // Project records go only to protocol 2. Protocol 1 gets false and a log line, and no
        // frame is expected for it. The frames are then read in the order of the calls: 23, 42
        // and, for protocol 2, 14.
        EXPECT_EQ(net.client->SendProject(project.get()), m.protocol == 2);
        ASSERT_TRUE(net.Pump());
        peer::Frame f23 = net.Next();
        EXPECT_EQ(f23.type, 23u);
        EXPECT_EQ(f23.payload, with(head, Record(*s)));
        peer::Frame f42 = net.Next();
        EXPECT_EQ(f42.type, 42u);
        EXPECT_EQ(f42.payload, with(head, Record(*t)));
        EXPECT_TRUE(link.Logged(QStringLiteral("Sending session")));
        if (m.protocol == 2) {
            peer::Frame f14 = net.Next();
            EXPECT_EQ(f14.type, 14u);
            Bytes b = head;
            // Unlike packets 23 and 42, packet 14 has a status between head and record, because it
            // is also the answer to a project request.
            peer::PutU16(b, 0);
            EXPECT_EQ(f14.payload, with(b, Record(*project)));
            EXPECT_TRUE(link.Logged(QStringLiteral("Sending latest revision")));
        } else {
            EXPECT_TRUE(link.Logged(QStringLiteral("version of ORDL is too old")));
        }
    }
    s->ExternalRelease();
    t->ExternalRelease();
}

// One request and its expected answer. The revision is sent with type 11 only, and a null log text
// means that no line is checked.
struct ProjectCase {
    const char* name;
    uint32_t type;
    int protocol;  // 0: protocol 2 with the project synchronising
    uint32_t id;
    uint32_t revision;
    uint16_t status;
    const char* logged;
};

// Packets 11 and 13 by table; 13 answers with the project record and is not
// held back by a cable synchronisation, 11 is.
TEST_F(SessionPacketTest, ProjectStatusAndRequestByTable) {
    // The cases are built around the project's real revision. The "changed" row sends rev + 1, a
    // higher number than the desktop's, and still expects 6: any difference counts, not just an
    // older copy.
    const uint32_t rev = project->GetRevision();
    const ProjectCase cases[] = {
        {"current", 11, 2, kId, rev, 0, nullptr},
        {"changed", 11, 2, kId, rev + 1, 6, nullptr},
        {"other id", 11, 2, kId + 1, rev, 3, "is not open"},
        {"synchronising", 11, 0, kId, rev, 4, "is locked"},
        {"request", 13, 2, kId, 0, 0, "Sending latest revision"},
        {"request while synchronising", 13, 0, kId, 0, 0, "Sending latest revision"},
        {"request other id", 13, 2, kId + 1, 0, 3, "is not open"},
        {"request protocol 1", 13, 1, kId, 0, 1, "version of ORDL is too old"},
    };
    for (const ProjectCase& c : cases) {
        SCOPED_TRACE(c.name);
        project->SetSynchronising(c.protocol == 0);
        link.log.clear();
        Loopback net(&link);
        // Protocol 1 logs in with the first mode and the rest with the third. The pseudo-protocol
        // 0 therefore logs in like 2 and differs only in the synchronising flag set above.
        LogIn(net, kModes[c.protocol == 1 ? 0 : 2]);
        ASSERT_FALSE(HasFatalFailure());
        Bytes ask = Head(u"Survey.ORP", c.id);
        if (c.type == 11) peer::PutU32(ask, c.revision);
        net.Send(c.type, ask);
        ASSERT_TRUE(net.Pump());
        peer::Frame f = net.Next();
        // The answer's type is the request's plus one: 11 is answered by 12 and 13 by 14.
        EXPECT_EQ(f.type, c.type + 1);
        Bytes expected = Head(u"Survey.ORP", c.id);
        peer::PutU16(expected, c.status);
        // Only the "changed" answer carries extra data for type 11, namely the desktop's own
        // revision. A current project, or a refusal, ends after the status.
        if (c.type == 11 && c.status == 6) peer::PutU32(expected, rev);
        if (c.type == 13 && c.status == 0) {
            const Bytes rec = Record(*project);
            expected.insert(expected.end(), rec.begin(), rec.end());
        }
        EXPECT_EQ(f.payload, expected);
        if (c.logged) {
            EXPECT_TRUE(link.Logged(QString::fromUtf8(c.logged)));
        }
    }
    project->SetSynchronising(FALSE);
}

TEST_F(SessionPacketTest, UnitIdChangesAndProjectAcceptedNotes) {
    Loopback net(&link);
    LogIn(net, kModes[1]);
    ASSERT_FALSE(HasFatalFailure());
    Bytes unit;
    peer::PutWide(unit, u"Unit9");
    Bytes took = Head(u"survey.orp", kId);
    peer::PutU16(took, 0);
    net.Send(5, unit);
    net.Send(15, took);
    ASSERT_TRUE(net.Pump());
    EXPECT_EQ(net.client->GetUnitId(), QStringLiteral("Unit9"));
    EXPECT_TRUE(link.Logged(QStringLiteral("Client changed Unit ID from \"Unit1\" to \"Unit9\"")));
    EXPECT_TRUE(link.Logged(QStringLiteral("Client accepted \"survey.orp\" project")));
    net.Send(5, Bytes{0});  // an empty Unit ID ends the connection
    // Pump reports false once the server has given up the connection, which is why this packet
    // comes last in the test.
    EXPECT_FALSE(net.Pump());
}

}  // namespace

namespace {

// A stored session of the project for the unit with the mark; its GUID.
GUID Store(CQuartoProject* project, const QString& unit, DWORD mark) {
    auto* s = new CSession(project, TRUE);
    s->SetUnitId(unit);
    s->SetMarkInMemory(mark);
    const GUID guid = s->GetGuid();
    EXPECT_TRUE(project->GetDatabase()->SaveSession(s));
    s->ExternalRelease();
    return guid;
}

// The GUID of a session record sent in packet 23.
GUID SentGuid(CQuartoProject* project, const peer::Frame& f) {
    EXPECT_EQ(f.type, 23u);
    auto* s = new CSession(project, FALSE);
    CPacket packet(23, f.payload.data(), f.payload.size());
    // The name and the identifier are read and dropped so that the archive starts at the first
    // byte of the session record.
    packet.ReadWideString();
    packet.ReadUInt32();
    GUID guid{};
    try {
        CArchive ar(&packet, CArchive::load);
        s->Serialize(ar);
        ar.Close();
        guid = s->GetGuid();
    } catch (const std::exception&) {
        ADD_FAILURE() << "packet 23 holds no session";
    }
    s->ExternalRelease();
    return guid;
}

Bytes Ack24(const std::u16string& name, uint32_t id, uint16_t status, const GUID* guid) {
    return Answer22(name, id, status, guid);  // the same fields
}

}  // namespace

// Sessions marked for queued dispatch go to their own unit, one per request
// or acknowledgement; an acknowledged one is deleted before the next goes.
TEST_F(SessionPacketTest, QueuedSessionsGoOneByOneToTheirUnitInEveryMode) {
    for (const Mode& m : kModes) {
        SCOPED_TRACE(m.name);
        ProjectPtr fresh{new CQuartoProject()};
        // The position of the mode in the table gives each pass its own file, q0.orp, q1.orp and
        // so on, and with it a database without leftovers.
        fresh->SetPathName(dir.filePath(QStringLiteral("q%1.orp").arg(&m - kModes)));
        fresh->SetProjectId(kId);
        std::swap(project, fresh);
        link.open = project.get();
        const QString file = project->GetName();
        const std::u16string name = file.toStdU16String();
        // Four sessions around the rule: marks 2 and 3 are sent and mark 1 is not, the unit must
        // match, and its case does not matter, since "UNIT1" counts as Unit1. So Unit1 is due a
        // and then c, in the order they were stored.
        const GUID a = Store(project.get(), QStringLiteral("Unit1"), 2);
        const GUID other = Store(project.get(), QStringLiteral("Unit2"), 2);
        const GUID unmarked = Store(project.get(), QStringLiteral("Unit1"), 1);
        const GUID c = Store(project.get(), QStringLiteral("UNIT1"), 3);
        link.encryption = m.encryption;
        link.log.clear();
        Loopback net(&link);
        LogIn(net, m);
        ASSERT_FALSE(HasFatalFailure());

        net.Send(32, {});  // an empty request does nothing
        // The one before had no head and must produce no frame, so the first frame to come back
        // has to be the answer to this request.
        net.Send(32, Head(name, kId));
        ASSERT_TRUE(net.Pump());
        EXPECT_TRUE(
            link.Logged(QStringLiteral("Push session request for project \"%1\"").arg(file)));
        EXPECT_EQ(SentGuid(project.get(), net.Next()), a);

        // No new request is sent here: the acknowledgement of a both deletes it and brings out c.
        net.Send(24, Ack24(name, kId, 0, &a));
        ASSERT_TRUE(net.Pump());
        EXPECT_EQ(SentGuid(project.get(), net.Next()), c);
        CSessionDatabase* db = project->GetDatabase();
        EXPECT_LT(db->FindSession(a), 0);  // the handheld holds it now
        EXPECT_TRUE(link.Logged(QStringLiteral("Client accepted session")));

        net.Send(24, Ack24(name, kId, 0, &c));
        // Packet 0 is answered with packet 1. Sent last, it serves as an end mark: had another
        // session been due, its packet 23 would come before the 1.
        net.Send(0, {});
        ASSERT_TRUE(net.Pump());
        EXPECT_EQ(net.Next().type, 1u);  // nothing more for Unit1
        EXPECT_LT(db->FindSession(c), 0);
        EXPECT_GE(db->FindSession(other), 0);
        EXPECT_GE(db->FindSession(unmarked), 0);
        // Both acknowledged sessions are reported once each and in the order they were accepted.
        EXPECT_EQ(link.delivered, (std::vector<GUID>{a, c}));
        link.delivered.clear();
        std::swap(project, fresh);
        link.open = project.get();
    }
    link.encryption = FALSE;
}

// The queue follows marks, saves and deletes made after its first look.
TEST_F(SessionPacketTest, TheQueueFollowsMarksSavesAndDeletes) {
    const std::u16string name = u"survey.orp";
    Loopback net(&link);
    LogIn(net, kModes[1]);
    ASSERT_FALSE(HasFatalFailure());
    CSessionDatabase* db = project->GetDatabase();
    const GUID first = Store(project.get(), QStringLiteral("Unit1"), 0);
    const GUID second = Store(project.get(), QStringLiteral("Unit1"), 2);
    // Asks for the next queued session without acknowledging it, and gives a zero GUID if the
    // answer to packet 0 comes first. The check after a session makes sure that one request brings
    // one session and no more.
    auto next = [&]() -> GUID {
        net.Send(32, Head(name, kId));
        net.Send(0, {});
        EXPECT_TRUE(net.Pump());
        peer::Frame f = net.Next();
        if (f.type == 1) return GUID{};
        GUID g = SentGuid(project.get(), f);
        EXPECT_EQ(net.Next().type, 1u);
        return g;
    };
    EXPECT_EQ(next(), second);
    // Marked later, but first in the index: it goes first.
    db->SetSessionMarkByGuid(first, 2, TRUE, FALSE);
    EXPECT_EQ(next(), first);
    db->SetSessionMarkByGuid(first, 0, TRUE, FALSE);
    // This session was already sent by the first call, but it was not acknowledged, so it is still
    // queued and goes out again once the other's mark is cleared.
    EXPECT_EQ(next(), second);
    // Saved again for another unit: no longer Unit1's.
    CSession* s = db->LoadSessionByGuid(second);
    ASSERT_NE(s, nullptr);
    s->SetUnitId(QStringLiteral("Unit9"));
    // The save keeps the GUID and replaces the stored record, mark included, so the only thing
    // that takes it off this unit's queue is the new Unit ID.
    ASSERT_TRUE(db->SaveSession(s));
    s->ExternalRelease();
    EXPECT_EQ(next(), GUID{});
    const GUID third = Store(project.get(), QStringLiteral("unit1"), 2);
    EXPECT_EQ(next(), third);
    ASSERT_TRUE(db->DeleteSessionByGuid(third));
    EXPECT_EQ(next(), GUID{});
}

// An acknowledgement counts only for a session sent or queued to that Unit
// ID, from whichever connection carries it now.
TEST_F(SessionPacketTest, AcknowledgementsCountOnlyFromTheUnitTheSessionWentTo) {
    const std::u16string name = u"survey.orp";
    CSessionDatabase* db = project->GetDatabase();
    const GUID queued = Store(project.get(), QStringLiteral("Unit1"), 2);
    const GUID plain = Store(project.get(), QStringLiteral("Unit1"), 0);
    // Stored with mark 0, so it is not in the queue; the direct send below is the one thing that
    // entitles Unit1 to acknowledge it.
    CSession* sent = db->LoadSessionByGuid(plain);
    ASSERT_NE(sent, nullptr);
    {
        Loopback first(&link);
        LogIn(first, kModes[1]);
        ASSERT_TRUE(first.client->SendSession(sent));
        ASSERT_TRUE(first.Pump());
        EXPECT_EQ(first.Next().type, 23u);
    }  // the handheld went away before acknowledging
    sent->ExternalRelease();
    const GUID stranger = Store(project.get(), QStringLiteral("Unit2"), 2);
    const GUID unknown = GUID{0x12345678, 1, 2, {1, 2, 3, 4, 5, 6, 7, 8}};

    // One acknowledgement on a connection of its own. The rows run in order and share the database
    // and the delivery record, so a row can depend on an earlier one: "acknowledged twice" is
    // refused only because the row before it was taken.
    struct Case {
        const char* name;
        const char16_t* unit;  // the connection's Unit ID
        uint16_t status;
        GUID guid;
        bool taken;
        const char* logged;
    };
    const Case cases[] = {
        {"never sent", u"Unit1", 0, unknown, false, "which was not sent to it"},
        {"queued for another unit", u"Unit1", 0, stranger, false, "which was not sent to it"},
        {"sent, from a new connection", u"UNIT1", 0, plain, true, "Client accepted session"},
        {"sent, acknowledged twice", u"Unit1", 0, plain, false, "which was not sent to it"},
        {"queued, from the other unit", u"Unit2", 0, queued, false, "which was not sent to it"},
        {"queued, from its unit", u"unit1", 0, queued, true, "Client accepted session"},
        {"no such project", u"Unit1", 7, unknown, false, "does not have project"},
        {"another status", u"Unit1", 9, unknown, false, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        link.log.clear();
        link.delivered.clear();
        Loopback net(&link);
        LogIn(net, kModes[2]);
        ASSERT_FALSE(HasFatalFailure());
        Bytes unit;
        peer::PutWide(unit, c.unit);
        // The login comes with Unit1, so the change of Unit ID has to reach the server before the
        // acknowledgement that is judged by it.
        net.Send(5, unit);
        net.Send(24, Ack24(name, kId, c.status, c.status == 0 ? &c.guid : nullptr));
        net.Send(0, {});
        ASSERT_TRUE(net.Pump());
        // An accepted acknowledgement may bring out the next queued session, so other frames are
        // skipped until the answer to packet 0 shows that everything before it has been handled.
        while (net.Next().type != 1) {
        }
        EXPECT_EQ(link.delivered.size(), c.taken ? 1u : 0u);
        if (c.logged) {
            EXPECT_TRUE(link.Logged(QString::fromUtf8(c.logged)))
                << link.log.join('\n').toStdString();
        }
        EXPECT_TRUE(net.client->IsAuthenticated());
    }
    EXPECT_LT(db->FindSession(queued), 0);  // taken by its own unit
    EXPECT_GE(db->FindSession(stranger), 0);
    EXPECT_GE(db->FindSession(plain), 0);  // not queued: only forgotten
}

TEST_F(SessionPacketTest, QueuedSendsNeedTheProjectOpenAndFree) {
    Loopback net(&link);
    LogIn(net, kModes[1]);
    ASSERT_FALSE(HasFatalFailure());
    // A session is waiting for this unit, so the two refusals below come from the project's state
    // and not from an empty queue.
    Store(project.get(), QStringLiteral("Unit1"), 2);
    EXPECT_FALSE(net.client->SendNextMarkedSession(QStringLiteral("survey.orp"), kId + 1, nullptr));
    EXPECT_TRUE(link.Logged(QStringLiteral("is not open")));
    project->SetSynchronising(TRUE);
    EXPECT_FALSE(net.client->SendNextMarkedSession(QStringLiteral("survey.orp"), kId, nullptr));
    EXPECT_TRUE(link.Logged(QStringLiteral("is locked")));
    project->SetSynchronising(FALSE);
    // The same session that was held back now goes, which shows that the refusals left it queued;
    // the name is again matched without regard to case.
    EXPECT_TRUE(net.client->SendNextMarkedSession(QStringLiteral("SURVEY.ORP"), kId, nullptr));
}

TEST_F(SessionPacketTest, UpgradeRequestsByTable) {
    QTemporaryDir program;
    link.programFolder = program.path();
    QDir(program.path()).mkpath(QStringLiteral("MobileSetup"));
    // 5000 bytes of a changing pattern, so a chunk that is lost, repeated or out of order shows in
    // the comparison, which a file of equal bytes would hide.
    QByteArray cab(5000, '\0');
    for (int i = 0; i < cab.size(); ++i) cab[i] = char(i * 7);
    {
        QFile f(program.filePath(QStringLiteral("MobileSetup/ORDL.arm.cab")));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(cab);
    }
    struct Case {
        const char16_t* processor;
        bool sent;
    };
    // Only the ARM package was put in the folder. It is found for either spelling of the
    // processor, while the other names, the empty one included, get status 5.
    const Case cases[] = {
        {u"ARM", true}, {u"arm", true}, {u"x86", false}, {u"mips", false}, {u"", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(QString::fromUtf16(c.processor).toStdString());
        link.log.clear();
        Loopback net(&link);
        LogIn(net, kModes[4]);
        ASSERT_FALSE(HasFatalFailure());
        Bytes b;
        peer::PutWide(b, c.processor);
        net.Send(52, b);
        ASSERT_TRUE(net.Pump());
        peer::Frame f = net.Next();
        if (f.type == 51)
            f = net.Next();  // the upgrade offered at the login (the handheld is older)
        EXPECT_EQ(f.type, 53u);
        Bytes expected;
        // A granted request is answered by the 2-byte status 0, the 20-byte SHA-1 of the file and
        // the file itself, here 5022 bytes in all; a refused one by the status alone.
        peer::PutU16(expected, c.sent ? 0 : 5);
        if (c.sent) {
            const Sha1Digest d = Sha1Bytes(cab.constData(), size_t(cab.size()));
            expected.insert(expected.end(), d.begin(), d.end());
            expected.insert(expected.end(), cab.begin(), cab.end());
        }
        EXPECT_EQ(f.payload, expected);
        // The size in the log is in whole kilobytes, rounded down: 5000 / 1024 gives 4. A refused
        // request must not log the line at all.
        EXPECT_EQ(link.Logged(QStringLiteral("Sending ORDL upgrade (4 KB)...")), c.sent);
    }
}

TEST_F(SessionPacketTest, UnitIdRequestsGoOnlyToALoggedInHandheld) {
    Loopback net(&link);
    EXPECT_FALSE(net.client->RequestUnitId(QStringLiteral("Unit5")));
    // The refused request must leave nothing behind either, or it would go out as soon as the
    // handheld had logged in.
    EXPECT_FALSE(net.client->HasPendingSend());
    LogIn(net, kModes[3]);
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_TRUE(net.client->RequestUnitId(QStringLiteral("Unit5")));
    ASSERT_TRUE(net.Pump());
    // The first frame after the login is the request with Unit5 as its whole payload, with no
    // project head, since a Unit ID does not belong to a project.
    peer::Frame f = net.Next();
    EXPECT_EQ(f.type, 4u);
    Bytes expected;
    peer::PutWide(expected, u"Unit5");
    EXPECT_EQ(f.payload, expected);
    EXPECT_TRUE(link.Logged(QStringLiteral("Requesting a Unit ID change to \"Unit5\"")));
}
