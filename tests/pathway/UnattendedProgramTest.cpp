// The program as it runs, with its wireless server, its own message boxes and notices:
// whatever goes wrong while handhelds upload (an attachment that cannot be written, a failing
// output, a workbook or results page that cannot be saved, a database that cannot be opened,
// a data-script error) is written to the activity log at once and shown as a notice that
// holds nothing, so that every upload is still stored and answered 0, and the outputs keep
// being rebuilt. A command of the user's keeps its boxes.
#include "tests/wireless/ServerPeer.h"

#include "core/BasePoint.h"
#include "core/Page.h"
#include "core/QuartoProject.h"
#include "core/Session.h"
#include "core/SessionDatabase.h"
#include "designer/ProgramParts.h"
#include "designer/results/GridCtrl.h"
#include "designer/results/ResultsWnd.h"
#include "designer/script/CodeEdit.h"
#include "designer/script/ScriptWnd.h"
#include "designer/shell/MainFrame.h"
#include "designer/shell/OrdlApp.h"
#include "designer/shell/ProjectWnd.h"
#include "designer/shell/UiServices.h"
#include "designer/wireless/WirelessWnd.h"
#include "exchange/pathway/DataPathway.h"
#include "exchange/pathway/DataScript.h"
#include "exchange/pathway/DatabaseOutput.h"
#include "exchange/pathway/ExcelOutput.h"
#include "exchange/pathway/PathwayOutputs.h"
#include "exchange/wireless/Wireless.h"
#include "platform/mfc/Archive.h"
#include "platform/mfc/File.h"
#include "platform/mfc/Notices.h"
#include "platform/mfc/Profile.h"
#include "platform/mfc/Services.h"
#include "platform/win/Window.h"
#include "resources/designer/DesignerResources.h"
#include "tests/support/ProgramRun.h"
#include "tests/support/TestValues.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QThread>
#include <QDir>
#include <QFile>
#include <QMessageBox>
#include <QProcess>
#include <QTimer>

#include <gtest/gtest.h>

#include <functional>
#include <map>

#include <arpa/inet.h>
#include <csignal>
#include <netinet/in.h>
#include <sys/socket.h>

using namespace wtest;
using peer::Bytes;

namespace {

constexpr uint32_t kId = 0x0BADCAFE;

// Every line of the activity log, in order.
struct LogLines : CWirelessObserver {
    QStringList lines;
    void OnWirelessLog(const QString& line) override { lines << line; }
    int Count(const QString& part) const {
        int n = 0;
        for (const QString& l : lines) n += l.contains(part) ? 1 : 0;
        return n;
    }
    int IndexOf(const QString& part) const {
        for (int i = 0; i < lines.size(); ++i)
            if (lines[i].contains(part)) return i;
        return -1;
    }
};

// The notices on screen, by kind.
std::map<QString, int> NoticesOnScreen() {
    std::map<QString, int> kinds;
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* box = qobject_cast<QMessageBox*>(w);
            box && box->isVisible() && box->objectName() == QLatin1String("notice"))
            ++kinds[box->property("noticeKind").toString()];
    return kinds;
}

void CloseNotices() {
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* box = qobject_cast<QMessageBox*>(w);
            box && box->objectName() == QLatin1String("notice"))
            box->close();
    PumpMessages();
}

class UnattendedProgramTest : public ::testing::Test {
protected:
    void SetUp() override {
        InstallQtPromptService();  // the program's own boxes and notices
        CProgramRun::ServeWirelessOnAnyPort();
        path = run.SaveBuiltProject(
            QStringLiteral("Field.orp"), QStringLiteral("Field"), kId, [](CQuartoProject* p) {
                CPage* page = p->AddPage();
                page->m_caption = QStringLiteral("Site");
                page->CreatePoint(POINT_EDIT)->m_name = QStringLiteral("Name");
                page->CreatePoint(POINT_FILE)->m_name = QStringLiteral("Doc");
            });
        ASSERT_FALSE(path.isEmpty());
        out = run.dir.filePath(QStringLiteral("out"));
        ASSERT_TRUE(QDir().mkpath(out));
        // A modal box would hold every upload behind it: one that comes up is recorded and
        // closed, so that the test fails instead of waiting for a person.
        watch.setInterval(50);
        QObject::connect(&watch, &QTimer::timeout, [this] {
            if (QWidget* modal = QApplication::activeModalWidget()) {
                if (auto* box = qobject_cast<QMessageBox*>(modal))
                    modalBoxes << box->text();
                else
                    modalBoxes << modal->windowTitle();
                modal->close();
            }
        });
        watch.start();
    }
    void TearDown() override {
        Stop();
        watch.stop();
        CloseNotices();
        SetPromptService(nullptr);
        SetNoticeService(nullptr);
        PumpMessages();
    }

    // Starts the program on the project, its activity log recorded, one handheld logged in.
    bool Start() {
        parts = std::make_unique<CProgramParts>();
        app = std::make_unique<COrdlApp>(parts.get());
        project = run.Start(*app, path);
        if (!project) return false;
        server = &static_cast<CWirelessServerPart*>(app->GetWireless())->Server();
        server->AddObserver(&log);
        pathway = CDataPathway::Of(project);
        if (!pathway || !server->IsListening()) return false;
        handheld = std::make_unique<Peer>(server->GetListeningPort());
        return handheld->Login(u"PPC7", u"") == 0;
    }
    void Stop() {
        if (server) server->RemoveObserver(&log);
        handheld.reset();
        if (app) app->ExitInstance();
        app.reset();
        parts.reset();
        PumpMessages();
        server = nullptr;
    }
    // A handheld's upload of a new session with those values (a file for Doc when named);
    // the status it is answered with, -1 when no answer came.
    int Upload(const QString& unit, const QString& name, const QString& fileName = QString()) {
        auto* s = new CSession(project, TRUE);
        s->SetUnitId(unit);
        s->SetValueText(QStringLiteral("Name"), name);
        if (!fileName.isEmpty()) {
            VARIANT v = AttachmentValue(fileName, "attached");
            s->SetValue(QStringLiteral("Doc"), v);
            VariantClear(&v);
        }
        CMemFile record;
        {
            CArchive ar(&record, CArchive::store);
            s->Serialize(ar);
            ar.Close();
        }
        s->ExternalRelease();
        handheld->Send(21, peer::SessionUpload(
                               u"Field.orp", kId,
                               Bytes(record.GetData(), record.GetData() + record.GetLength())));
        peer::Frame answer{0xFFFFFFFF, {}};
        while (handheld->Next(&answer, 10000))
            if (answer.type == 22) break;
        if (answer.type != 22 || answer.payload.size() < 18) return -1;
        return answer.payload[answer.payload.size() - 18];
    }
    // Waits (through the program's own one-second tick) until the asked-for rebuild of the
    // data-window outputs has run and its files are written.
    bool RebuildDone(int ms = 60000) {
        return Until(
            [&] {
                return !pathway->IsDataWindowRebuildAsked() &&
                       !pathway->IsDataWindowRebuildRunning();
            },
            ms);
    }
    QString ReadAll(const QString& file) {
        QFile f(file);
        return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
    }

    CProgramRun run;
    QString path, out;
    std::unique_ptr<CProgramParts> parts;
    std::unique_ptr<COrdlApp> app;
    CQuartoProject* project = nullptr;
    CWireless* server = nullptr;
    CDataPathway* pathway = nullptr;
    std::unique_ptr<Peer> handheld;
    LogLines log;
    QTimer watch;
    QStringList modalBoxes;
};

// Each failure that used to park the intake behind a box: the upload is stored and
// answered 0, the log has the report before anything is shown, one notice of its kind is on
// screen (no modal box), and the next upload is answered as well.
TEST_F(UnattendedProgramTest, EveryFailureIsLoggedAndNoticedWhileUploadsGoOn) {
    const QString missing = run.dir.filePath(QStringLiteral("missing"));
    const QString longName = QString(300, u'n') + QStringLiteral(".txt");
    struct Case {
        const char* name;
        std::function<void(CDataPathway*)> setUp;
        const char* file;    // the upload's file name for Doc ("" none, "long": too long)
        const char* kind;    // the notice
        const char* logged;  // in the log line
        int lines;           // such lines after both uploads and their rebuilds
    };
    // A set-up that gives the pathway a data script whose OnIncomingSession is body.
    const auto incomingScript = [](const char* body) {
        return [body](CDataPathway* p) {
            CPathwayScript* script = p->GetScript();
            script->SetEnabled(TRUE);
            script->SetText(QStringLiteral("Function OnIncomingSession (theSession)\r\n") +
                            QString::fromUtf8(body) + QStringLiteral("End Function\r\n"));
            script->Compile();
            script->SetModified(FALSE);  // nothing to save at the end
        };
    };
    const QString plainFile = run.dir.filePath(QStringLiteral("plain"));
    {
        QFile plain(plainFile);
        ASSERT_TRUE(plain.open(QIODevice::WriteOnly));
    }
    const Case cases[] = {
        {"an attachment that cannot be written beside the results page",
         [&](CDataPathway* p) {
             p->GetHtmlResultsOutput()->SetEnabled(TRUE);
             p->GetHtmlResultsOutput()->SetFolder(out);
         },
         "long", "attachment", "Unable to extract and save the file", 2},  // one per file
        {"the per-session document cannot be written",
         [&](CDataPathway* p) {
             p->GetXmlOutput()->SetEnabled(TRUE);
             p->GetXmlOutput()->SetFolder(missing);
         },
         "", "output XML", "unable to output results to \"XML\"", 1},
        {"the results page cannot be written",
         [&](CDataPathway* p) {
             p->GetHtmlResultsOutput()->SetEnabled(TRUE);
             p->GetHtmlResultsOutput()->SetFolder(missing);
         },
         "", "output HTML", "unable to output results to \"HTML\"", 1},
        {"the workbook cannot be saved",
         [&](CDataPathway* p) {
             p->GetExcelOutput()->SetEnabled(TRUE);
             p->GetExcelOutput()->SetTemplate(plainFile + QStringLiteral("/r.xlsx"));
         },
         "", "Excel", "unable to save the workbook", 1},
        {"a database in a folder that does not exist, errors to boxes",
         [&](CDataPathway* p) {
             CDatabaseOutput* db = p->GetDatabaseOutput();
             db->SetEnabled(TRUE);
             db->m_connection = QStringLiteral("Provider=SQLite;Data Source=") + missing +
                                QStringLiteral("/no.db");
             db->m_table = QStringLiteral("Sessions");
             db->m_errorsTo = 0;
         },
         "", "Database", "", 0},
        {"a data-script run-time error on the arriving session",
         incomingScript("\tOnIncomingSession = 1 / 0\r\n"), "", "script", "Data Script error: ", 1},
        {"a data script that asks on the arriving session",
         incomingScript("\tIf MsgBox(\"Keep it?\", 4) = 6 Then InputBox \"Why?\"\r\n"
                        "\tOnIncomingSession = 1\r\n"),
         "", "Data Script", "", 0},
        {"a data script that calls the application's message box on the arriving session",
         incomingScript("\tProject.Application.MsgBox \"Stored \" & theSession.UnitID\r\n"
                        "\tOnIncomingSession = 1\r\n"),
         "", "Data Script", "Data Script: Stored U", 2},  // one per unit
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        log.lines.clear();
        modalBoxes.clear();
        ASSERT_TRUE(Start());
        c.setUp(pathway);
        const QString file = QString::fromLatin1(c.file) == QLatin1String("long")
                                 ? longName
                                 : QString::fromLatin1(c.file);
        const int before = project->GetDatabase()->GetCount();
        // The failure is said on arrival, or at the rebuild the arrival asks for.
        EXPECT_EQ(Upload(QStringLiteral("U1"), QStringLiteral("first"), file), 0);
        EXPECT_TRUE(RebuildDone());
        EXPECT_TRUE(
            Until([&] { return NoticesOnScreen().count(QString::fromLatin1(c.kind)); }, 10000))
            << log.lines.join(QLatin1Char('\n')).toStdString();
        EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
        EXPECT_FALSE(COrdlApp::IsModalDialogOpen());
        // The notice holds nothing: the next upload is stored and answered at once.
        EXPECT_EQ(Upload(QStringLiteral("U2"), QStringLiteral("second"), file), 0);
        EXPECT_TRUE(RebuildDone());
        EXPECT_EQ(project->GetDatabase()->GetCount(), before + 2);
        EXPECT_EQ(NoticesOnScreen()[QString::fromLatin1(c.kind)], 1);
        EXPECT_TRUE(modalBoxes.isEmpty()) << modalBoxes.join(QLatin1Char('\n')).toStdString();
        const QString logged = QString::fromLatin1(c.logged);
        if (!logged.isEmpty()) {
            // Said in the log once for the run of failures (each file once), however many
            // rebuilds met it.
            EXPECT_EQ(log.Count(logged), c.lines)
                << log.lines.join(QLatin1Char('\n')).toStdString();
        }
        if (QString::fromLatin1(c.kind) == QLatin1String("script")) {
            // The error comes before the line that says the next event was skipped, and
            // the Script window marks its line.
            const int error = log.IndexOf(QStringLiteral("Data Script error: "));
            const int skipped = log.IndexOf(QString::fromLatin1(CDataScript::SkippedLine()));
            EXPECT_GE(error, 0);
            EXPECT_GT(skipped, error);
            auto* script = dynamic_cast<CScriptWnd*>(
                app->GetMainFrame()->FindChild(CScriptWnd::kClassName, project));
            ASSERT_NE(script, nullptr);
            EXPECT_EQ(script->GetEditor()->GetMarkedLine(), 1);
        }
        CloseNotices();
        Stop();
        QFile::remove(CDataPathway::PathwayFileName(path));
    }
}

// A thousand uploads while the per-session document keeps failing and some sessions bring
// files that cannot be written: every upload is answered 0, the results page and workbook
// hold every session afterwards, no kind has more than one notice on screen, and the log
// says each run of failures once.
TEST_F(UnattendedProgramTest, AThousandUploadsWithFailuresAreAllAnsweredAndOutput) {
    ASSERT_TRUE(Start());
    const QString missing = run.dir.filePath(QStringLiteral("missing"));
    pathway->GetXmlOutput()->SetEnabled(TRUE);
    pathway->GetXmlOutput()->SetFolder(missing);
    pathway->GetHtmlResultsOutput()->SetEnabled(TRUE);
    pathway->GetHtmlResultsOutput()->SetFolder(out);
    CExcelOutput* excel = pathway->GetExcelOutput();
    excel->SetEnabled(TRUE);
    excel->SetTemplate(out + QStringLiteral("/Results.xlsx"));
    const QString longName = QString(300, u'n') + QStringLiteral(".txt");
    constexpr int kUploads = 1000;
    int answeredZero = 0;
    for (int i = 0; i < kUploads; ++i) {
        const QString unit = QStringLiteral("U%1").arg(i, 4, 10, QLatin1Char('0'));
        const int status = Upload(unit, unit, i % 100 == 7 ? longName : QString());
        if (status == 0) ++answeredZero;
        ASSERT_TRUE(modalBoxes.isEmpty()) << modalBoxes.join(QLatin1Char('\n')).toStdString();
    }
    EXPECT_EQ(answeredZero, kUploads);
    EXPECT_EQ(project->GetDatabase()->GetCount(), kUploads);
    ASSERT_TRUE(RebuildDone(120000));
    // The results page lists every session.
    const QString page = ReadAll(out + QStringLiteral("/Results.htm"));
    int listed = 0;
    for (int i = 0; i < kUploads; ++i)
        listed += page.contains(QStringLiteral(">U%1<").arg(i, 4, 10, QLatin1Char('0'))) ? 1 : 0;
    EXPECT_EQ(listed, kUploads);
    // So does the workbook, as openpyxl reads it: row 1 from column C holds the Unit IDs.
    QProcess py;
    py.start(QStringLiteral(ORDL_PYTHON3),
             {QStringLiteral("-c"),
              QStringLiteral("import openpyxl,sys\n"
                             "b=openpyxl.load_workbook(sys.argv[1],read_only=True)\n"
                             "print(sum(1 for s in b.worksheets for r in s.iter_rows("
                             "min_row=1,max_row=1,min_col=3,values_only=True) for v in r "
                             "if v))"),
              out + QStringLiteral("/Results.xlsx")});
    ASSERT_TRUE(py.waitForFinished(120000));
    EXPECT_EQ(py.readAllStandardOutput().trimmed(), QByteArray::number(kUploads))
        << py.readAllStandardError().toStdString();
    for (const auto& [kind, count] : NoticesOnScreen()) EXPECT_LE(count, 1) << kind.toStdString();
    EXPECT_EQ(NoticesOnScreen().count(QStringLiteral("output XML")), 1u);
    EXPECT_EQ(NoticesOnScreen().count(QStringLiteral("attachment")), 1u);
    // One run of failures of the document, never ended: one line.
    EXPECT_EQ(log.Count(QStringLiteral("unable to output results to \"XML\"")), 1);
    // The attachments: each session's file said once, whatever number of rebuilds met it.
    EXPECT_EQ(log.Count(QStringLiteral("Unable to extract and save the file")), kUploads / 100);
    Stop();
}

// The same failure in a command the user runs keeps its box: the results window's send
// through the pathway.
TEST_F(UnattendedProgramTest, TheUsersSendThroughThePathwayKeepsItsBox) {
    ASSERT_TRUE(Start());
    ASSERT_EQ(Upload(QStringLiteral("U1"), QStringLiteral("first")), 0);
    const QString missing = run.dir.filePath(QStringLiteral("missing"));
    pathway->GetXmlOutput()->SetEnabled(TRUE);
    pathway->GetXmlOutput()->SetFolder(missing);
    pathway->m_storeSessions = FALSE;  // the outcome waits on the document
    ASSERT_TRUE(app->GetMainFrame()->FindChild<CProjectWnd>(project) != nullptr);
    auto* projectWnd = app->GetMainFrame()->FindChild<CProjectWnd>(project);
    ASSERT_TRUE(projectWnd->ExecuteCommand(ID_PROJECT_DATABASE));
    auto* results = app->GetMainFrame()->FindChild<CResultsWnd>(project);
    ASSERT_NE(results, nullptr);
    results->OnTimer();
    results->Grid()->SelectAll();
    EXPECT_TRUE(results->ExecuteCommand(ID_SEND_PATHWAY));
    ASSERT_EQ(modalBoxes.size(), 1);
    EXPECT_EQ(modalBoxes[0], QStringLiteral("Orrindale was unable to output results to \"XML\"."));
    EXPECT_TRUE(NoticesOnScreen().empty());
    Stop();
}

// SIGTERM and SIGINT end the running program as File > Exit does: the session it has stored
// is in its database, the files are closed and the program ends with 0 (no signal).
TEST(ExitSignalTest, TheProgramEndsCleanlyOnSigtermAndSigint) {
    for (int signal : {SIGTERM, SIGINT}) {
        SCOPED_TRACE(signal);
        CProgramRun run;
        // A free port for the program's server, known to this test.
        int probe = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ASSERT_EQ(::bind(probe, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
        socklen_t len = sizeof addr;
        ::getsockname(probe, reinterpret_cast<sockaddr*>(&addr), &len);
        const uint16_t port = ntohs(addr.sin_port);
        ::close(probe);
        WriteProfileInt(QStringLiteral("Wireless"), QStringLiteral("Enabled"), 1);
        WriteProfileInt(QStringLiteral("Wireless"), QStringLiteral("Port"), port);
        const QString path = run.dir.filePath(QStringLiteral("Field.orp"));
        Bytes upload;
        {
            auto* p = new CQuartoProject();
            p->InitNew(path);
            p->m_title = QStringLiteral("Field");
            p->SetProjectId(kId);
            ASSERT_TRUE(p->Save());
            auto* s = new CSession(p, TRUE);
            s->SetUnitId(QStringLiteral("PPC7"));
            CMemFile record;
            {
                CArchive ar(&record, CArchive::store);
                s->Serialize(ar);
                ar.Close();
            }
            s->ExternalRelease();
            upload = peer::SessionUpload(
                u"Field.orp", kId, Bytes(record.GetData(), record.GetData() + record.GetLength()));
            p->Detach();
            p->ExternalRelease();
        }
        const QString runtime = run.dir.filePath(QStringLiteral("xdg-runtime"));
        ASSERT_TRUE(QDir().mkpath(runtime));
        QFile::setPermissions(
            runtime, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        QProcess program;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("ORDL_REGISTRY_DIR"),
                   run.dir.filePath(QStringLiteral("registry")));
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime);
        env.insert(QStringLiteral("ASAN_OPTIONS"), QStringLiteral("detect_leaks=0"));
        program.setProcessEnvironment(env);
        program.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        program.start(QStringLiteral(ORDL_PROGRAM), {path});
        ASSERT_TRUE(program.waitForStarted(30000));
        // The program is up once its server takes a handheld's upload.
        std::unique_ptr<Peer> handheld;
        QElapsedTimer waited;
        waited.start();
        while (!handheld && waited.elapsed() < 120000 && program.state() == QProcess::Running) {
            auto p = std::make_unique<Peer>(port);
            if (p->connected && p->Login(u"PPC7", u"") == 0)
                handheld = std::move(p);
            else
                QThread::msleep(200);
        }
        ASSERT_TRUE(handheld) << "the program did not come up";
        handheld->Send(21, upload);
        peer::Frame answer{0xFFFFFFFF, {}};
        while (handheld->Next(&answer, 30000))
            if (answer.type == 22) break;
        ASSERT_EQ(answer.type, 22u);
        ASSERT_GE(answer.payload.size(), 18u);
        EXPECT_EQ(answer.payload[answer.payload.size() - 18], 0);
        handheld.reset();

        ::kill(pid_t(program.processId()), signal);
        ASSERT_TRUE(program.waitForFinished(120000));
        EXPECT_EQ(program.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(program.exitCode(), 0);
        // The stored session is there for the next start.
        auto* reopened = new CQuartoProject();
        ASSERT_TRUE(reopened->Open(path));
        ASSERT_NE(reopened->GetDatabase(), nullptr);
        EXPECT_EQ(reopened->GetDatabase()->GetCount(), 1);
        reopened->ExternalRelease();
    }
}

}  // namespace
