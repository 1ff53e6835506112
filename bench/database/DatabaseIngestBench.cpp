// Handhelds uploading into a project that already stores 10,000 sessions, through the real
// wireless server and data pathway with the session database flushed to disk (as shipped),
// with the database output on against the same stream with it off (store only):
//
//   one desktop    200 handhelds; three pairs of streams (store only, then the database
//                  output on) into an SQLite file, then three into a PostgreSQL server;
//                  prints each pair's rates and ratio and the median (goal >= 0.5 for each
//                  database), and checks that the table holds one row per session
//                  acknowledged with the output on, no GUID twice
//   two desktops   two processes (two programs, two pathways) of 100 handhelds each writing
//                  into one PostgreSQL table at once: each one's store-only stream, then both
//                  with the output on, started together; prints each one's ratio (goal >= 0.5)
//                  and checks rows == acknowledged sessions with no duplicate
//
// The handhelds are the wireless benches' drivers (compression and encryption on, their
// uploads compressed before the clock starts), the program's one-second step runs (the
// server's pump, then the pathway's idle step).
//
// Run: build/release/bench/database_ingest_bench [stored, default 10000] [uploads per
// handheld, default 20]
#include "bench/support/FormTable.h"
#include "bench/wireless/BenchPeer.h"
#include "core/BasePoint.h"
#include "core/Page.h"
#include "core/QuartoProject.h"
#include "core/Session.h"
#include "core/SessionDatabase.h"
#include "exchange/pathway/DataPathway.h"
#include "exchange/pathway/DatabaseOutput.h"
#include "exchange/pathway/PathwayOutputs.h"
#include "exchange/wireless/Wireless.h"
#include "platform/com/Registry.h"
#include "platform/mfc/Services.h"
#include "tests/support/PostgresServer.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

namespace {

using peer::Bytes;
using Clock = std::chrono::steady_clock;

constexpr uint32_t kId = 0x1D6E;
const char16_t kProjectName[] = u"ingest.orp";
constexpr size_t kProjectChars = 10;

// One desktop: a project storing `stored` sessions, the server and the one-second step.
class Desk {
public:
    bool Init(int stored) {
        qputenv("ORDL_REGISTRY_DIR", m_dir.filePath(QStringLiteral("registry")).toLocal8Bit());
        RegistryResetForTest();
        SetProjectHost(&m_desktop);
        project = bench::FormProject(m_dir.filePath(QStringLiteral("ingest.orp")), kId,
                                     QStringLiteral("Ingest"));
        m_desktop.open = project;
        pathway = CDataPathway::Of(project);
        db = project->GetDatabase();
        if (!pathway || !db) return false;
        // The store as a project has it after a while of collecting (filled without the
        // flush, which the streams then have on, as shipped).
        CSessionDatabase::SetFlushToDiskForTest(false);
        for (int i = 0; i < stored; ++i) {
            CSession* s = bench::FormSession(project, 5000 + i % 50, i);
            db->SaveSession(s);
            s->ExternalRelease();
        }
        CSessionDatabase::SetFlushToDiskForTest(true);
        if (!bench::StartServer(m_server, &m_desktop)) return false;
        QObject::connect(&m_second, &QTimer::timeout, [this] {
            m_server.PollClients();
            pathway->OnIdle();
        });
        m_second.start(1000);
        CDatabaseOutput* out = pathway->GetDatabaseOutput();
        out->m_errorsTo = 1;
        bench::MapFormFields(out);
        return true;
    }
    ~Desk() {
        m_second.stop();
        m_server.Stop();
        if (project) {
            project->Detach();
            project->ExternalRelease();
        }
        SetProjectHost(nullptr);
    }

    // A stream of uploads: the sessions acknowledged per second and how many.
    std::pair<double, long> Stream(const QString& connection, const QString& table, int peers,
                                   int perPeer, int round) {
        CDatabaseOutput* out = pathway->GetDatabaseOutput();
        out->SetEnabled(!connection.isEmpty());
        out->m_connection = connection;
        out->m_table = table;
        std::vector<std::vector<Bytes>> packed(static_cast<size_t>(peers));
        for (int p = 0; p < peers; ++p) {
            std::vector<Bytes> uploads;
            for (int n = 0; n < perPeer; ++n)
                uploads.push_back(peer::SessionUpload(
                    kProjectName, kId,
                    bench::Record(bench::FormSession(project, p, round * perPeer + n))));
            packed[size_t(p)] = peer::DeflateInOrder(uploads);
        }
        const auto t0 = Clock::now();
        bench::HandheldDrivers drivers(m_server.GetListeningPort(), packed, 4, kProjectChars);
        bench::LoopUntil([&] { return drivers.Done(); });
        const auto last = Clock::now();
        const long acknowledged = drivers.Join();
        // The rows still on their way go in before anyone counts them.
        pathway->WaitSessionFiles();
        return {double(acknowledged) / std::chrono::duration<double>(last - t0).count(),
                acknowledged};
    }

    CQuartoProject* project = nullptr;
    CDataPathway* pathway = nullptr;
    CSessionDatabase* db = nullptr;

private:
    QTemporaryDir m_dir;
    bench::Desktop m_desktop;
    CWireless m_server;
    QTimer m_second;
};

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// Waits until the other desktop reached the same step (a file each in folder).
void Barrier(const QString& folder, int me, const char* step) {
    QFile mine(QStringLiteral("%1/%2.%3").arg(folder).arg(me).arg(QLatin1String(step)));
    mine.open(QIODevice::WriteOnly);
    mine.close();
    const QString other =
        QStringLiteral("%1/%2.%3").arg(folder).arg(1 - me).arg(QLatin1String(step));
    const auto start = Clock::now();
    while (!QFile::exists(other) && Clock::now() - start < std::chrono::seconds(300))
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
}

// One of the two desktops: its store-only stream, then its stream with the output on,
// each started together with the other desktop's.
int RunSecondDesktop(char** argv) {
    const QString connection = QString::fromLocal8Bit(argv[2]);
    const QString barrier = QString::fromLocal8Bit(argv[3]);
    const int me = std::atoi(argv[4]);
    const int stored = std::atoi(argv[5]);
    const int perPeer = std::atoi(argv[6]);
    const int peers = std::atoi(argv[7]);
    CScriptedPrompts prompts;
    Desk desk;
    if (!desk.Init(stored)) return 1;
    Barrier(barrier, me, "plain");
    const auto [plain, plainAcks] = desk.Stream(QString(), QString(), peers, perPeer, 0);
    Barrier(barrier, me, "database");
    const auto [withDb, dbAcks] = desk.Stream(connection, QStringLiteral("two"), peers, perPeer, 1);
    std::printf("desktop %d: %.0f %ld %.0f %ld\n", me, plain, plainAcks, withDb, dbAcks);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    if (argc > 7 && QByteArray(argv[1]) == "desktop") return RunSecondDesktop(argv);
    const int stored = argc > 1 ? std::atoi(argv[1]) : 10000;
    const int perPeer = argc > 2 ? std::atoi(argv[2]) : 20;
    constexpr int kPeers = 200;
    CScriptedPrompts prompts;

    CPostgresServer pg;
    if (!pg.Start()) {
        std::fprintf(stderr, "PostgreSQL: %s\n", qPrintable(pg.Error()));
        return 1;
    }
    pg.CreateDatabase(QStringLiteral("ingest"));
    {
        QSqlDatabase c = QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), QStringLiteral("pg"));
        c.setHostName(pg.SocketFolder());
        c.setPort(pg.Port());
        c.setDatabaseName(QStringLiteral("ingest"));
        c.setUserName(QStringLiteral("postgres"));
        if (!c.open()) return 1;
    }
    QTemporaryDir files;
    const QString sqliteFile = files.filePath(QStringLiteral("ingest.db"));
    {
        QSqlDatabase c =
            QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("sqlite"));
        c.setDatabaseName(sqliteFile);
        if (!c.open()) return 1;
    }
    for (const char* name : {"sqlite", "pg"})
        if (!bench::ExecSql(QString::fromLatin1(name), bench::FormTableSql(QStringLiteral("one"))))
            return 1;
    if (!bench::ExecSql(QStringLiteral("pg"), bench::FormTableSql(QStringLiteral("two")))) return 1;

    bool ok = true;
    std::printf(
        "%d sessions stored before, %d handhelds x %d uploads of about 2 KB per stream, "
        "database flush on\n",
        stored, kPeers, perPeer);
    {
        Desk desk;
        if (!desk.Init(stored)) {
            std::printf("ingest: no desktop\n");
            return 1;
        }
        int round = 0;
        const struct {
            const char* label;
            QString connection;
            const char* bench;
        } targets[] = {{"SQLite", SqliteConnectionString(sqliteFile), "sqlite"},
                       {"PostgreSQL", pg.ConnectionString(QStringLiteral("ingest")), "pg"}};
        for (const auto& t : targets) {
            std::vector<double> ratios;
            long acknowledged = 0;
            for (int pair = 0; pair < 3; ++pair) {
                const auto [plain, plainAcks] =
                    desk.Stream(QString(), QString(), kPeers, perPeer, round++);
                const auto [withDb, dbAcks] =
                    desk.Stream(t.connection, QStringLiteral("one"), kPeers, perPeer, round++);
                acknowledged += dbAcks;
                ratios.push_back(withDb / plain);
                std::printf(
                    "%-10s pair %d: store only %6.0f sessions/s (%ld acknowledged); "
                    "database output on %6.0f sessions/s (%ld); ratio %.2f\n",
                    t.label, pair + 1, plain, plainAcks, withDb, dbAcks, withDb / plain);
            }
            const auto [rows, distinct] =
                bench::RowsIn(QString::fromLatin1(t.bench), QStringLiteral("one"));
            std::printf(
                "%-10s ratio: median %.2f, lowest %.2f, highest %.2f (goal >= 0.50); "
                "rows %ld for %ld acknowledged, %ld distinct GUIDs\n",
                t.label, Median(ratios), *std::min_element(ratios.begin(), ratios.end()),
                *std::max_element(ratios.begin(), ratios.end()), rows, acknowledged, distinct);
            ok = ok && rows == acknowledged && distinct == rows;
        }
    }

    // Two desktops, two processes, one table.
    QTemporaryDir barrier;
    std::vector<std::unique_ptr<QProcess>> desks;
    for (int me = 0; me < 2; ++me) {
        auto p = std::make_unique<QProcess>();
        p->setProcessChannelMode(QProcess::ForwardedErrorChannel);
        p->start(QCoreApplication::applicationFilePath(),
                 {QStringLiteral("desktop"), pg.ConnectionString(QStringLiteral("ingest")),
                  barrier.path(), QString::number(me), QString::number(stored),
                  QString::number(perPeer), QString::number(kPeers / 2)});
        desks.push_back(std::move(p));
    }
    long acknowledged = 0;
    for (int me = 0; me < 2; ++me) {
        QProcess& p = *desks[size_t(me)];
        if (!p.waitForFinished(1800000) || p.exitCode() != 0) {
            std::printf("two desktops: desktop %d failed\n", me);
            return 1;
        }
        const QStringList f =
            QString::fromLocal8Bit(p.readAllStandardOutput()).simplified().split(' ');
        // "desktop N: plain-rate plain-acks database-rate database-acks"
        if (f.size() < 6) {
            std::printf("two desktops: desktop %d said \"%s\"\n", me, qPrintable(f.join(' ')));
            return 1;
        }
        const double plain = f[2].toDouble(), withDb = f[4].toDouble();
        acknowledged += f[5].toLong();
        std::printf(
            "two desktops, desktop %d (%d handhelds): store only %6.0f sessions/s (%s "
            "acknowledged); database output on, both at once, %6.0f sessions/s (%s); "
            "ratio %.2f (goal >= 0.50)\n",
            me + 1, kPeers / 2, plain, qPrintable(f[3]), withDb, qPrintable(f[5]), withDb / plain);
    }
    const auto [rows, distinct] = bench::RowsIn(QStringLiteral("pg"), QStringLiteral("two"));
    std::printf("two desktops: rows %ld for %ld acknowledged, %ld distinct GUIDs\n", rows,
                acknowledged, distinct);
    ok = ok && rows == acknowledged && distinct == rows;
    for (const char* name : {"sqlite", "pg"}) {
        QSqlDatabase::database(QString::fromLatin1(name)).close();
        QSqlDatabase::removeDatabase(QString::fromLatin1(name));
    }
    return ok ? 0 : 1;
}
