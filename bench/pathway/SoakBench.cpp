// Days of collecting in a few minutes: handhelds upload steadily (100 of them, one session
// every 20 s each: 5 sessions a second) into a project that stores 2,000 sessions at the
// start, through the real server, with every output on as a project has them (the per-session
// XML document, the database output into SQLite, the HTML results page and the workbook,
// rebuilt by the pathway's idle step) and the session database's flush on. Prints the
// resident memory after the first 5 minutes and at the end, the growth per session stored
// between them (goal: at most 100 bytes), and the answer p99 of the last 5 minutes against
// that of minutes 1 to 5 (goal: within 2x).
//
//   pathway_soak [minutes (30)] [handhelds (100)] [seconds between a handheld's uploads (20)]
#include "bench/wireless/BenchPeer.h"
#include "core/BasePoint.h"
#include "core/Page.h"
#include "core/QuartoProject.h"
#include "core/Session.h"
#include "core/SessionDatabase.h"
#include "exchange/pathway/DataPathway.h"
#include "exchange/pathway/ExcelOutput.h"
#include "exchange/pathway/PathwayOutputs.h"
#include "exchange/wireless/Wireless.h"
#include "platform/com/Registry.h"
#include "platform/mfc/Notices.h"
#include "platform/mfc/Services.h"

#include <QCoreApplication>
#include <QDir>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTimer>

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <vector>

namespace {

using peer::Bytes;
using Clock = std::chrono::steady_clock;

// The project is made with this id and every upload carries it.
constexpr uint32_t kId = 0x50A4;
constexpr int kStoredAtStart = 2000;

long ResidentBytes() {
    long pages = 0, resident = 0;
    if (FILE* f = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = 0;
        std::fclose(f);
    }
    return resident * sysconf(_SC_PAGESIZE);
}

// Takes a copy because it sorts. Of 150 values it picks index 148 (148.5 cut down), and the min
// keeps the index inside the list. An empty list gives 0.
double P99(std::vector<float> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, size_t(double(v.size()) * 0.99))];
}

// The answers' latencies, each with the second of the run it was answered in.
struct Answers {
    // The lock guards the list, which all driver threads append to; the two counters are atomic
    // and need no lock.
    std::mutex lock;
    std::vector<std::pair<float, float>> at;  // (seconds since start, ms)
    std::atomic<long> acknowledged{0}, failed{0};
    // The range includes from but not to, so an answer on the border of two adjoining windows
    // counts in one of them only.
    std::vector<float> Between(double from, double to) {
        std::lock_guard<std::mutex> g(lock);
        std::vector<float> out;
        for (const auto& [t, ms] : at)
            if (t >= from && t < to) out.push_back(ms);
        return out;
    }
};

// The handhelds of one driver thread, each logged in, each sending its next session
// every `every` seconds (spread over the interval), waiting for its answer.
void Drive(uint16_t port, int first, int count, int total, double every,
           const std::vector<Bytes>& records, Clock::time_point start, Clock::time_point end,
           Answers& answers) {
    // An fd of -1 takes the handheld out of the run for good; it is not connected again. Bytes of
    // an incomplete frame stay in rx until the rest arrives.
    struct Handheld {
        int fd = -1;
        peer::Codec codec;
        Bytes rx;
        Clock::time_point due, sent;
        bool waiting = false;
        size_t next = 0;
    };
    // Sized once and never resized, so the pointers gathered in who below stay valid.
    std::vector<Handheld> hs(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i) {
        Handheld& h = hs[size_t(i)];
        // Up to 200 attempts 20 ms apart, so about four seconds before the handheld is given up.
        for (int a = 0; a < 200 && (h.fd = wtest::ConnectLoopback(port)) < 0; ++a)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        const std::u16string unit = u"Unit" + QString::number(first + i).toStdU16String();
        if (h.fd >= 0 && !bench::Login(h.fd, h.codec, h.rx, unit, 1, true)) {
            ::close(h.fd);
            h.fd = -1;
        }
        // Spreads the first uploads over one interval: with 100 handhelds and 20 s, handheld 5
        // starts after 1,000 ms, and one upload falls due every 200 ms overall.
        h.due = start +
                std::chrono::milliseconds(long(every * 1000.0 * double(first + i) / double(total)));
        h.next = size_t(first + i);
    }
    // The result code in an answer follows one byte, two bytes for each of the 8 characters of the
    // name and four more bytes: 1 + 16 + 4 = 21. A different project name changes this offset.
    const size_t at = 1 + 2 * 8 + 4;  // "soak.orp"
    while (Clock::now() < end) {
        const auto now = Clock::now();
        for (Handheld& h : hs) {
            // A handheld has at most one upload under way, so one sent time is enough to measure
            // its answer.
            if (h.fd < 0 || h.waiting || now < h.due) continue;
            h.sent = now;
            h.waiting = true;
            // Counted from the last due time and not from now, so that a slow answer does not
            // lower the rate: if it takes 25 s of a 20 s interval, the next upload goes out at
            // once.
            h.due += std::chrono::milliseconds(long(every * 1000));
            // Handheld k of n sends records k, k + n, k + 2n...
            const Bytes& record = records[h.next % records.size()];
            // Stepping by the total number of handhelds keeps their records apart across all
            // threads, so no session is sent twice unless the list wraps round.
            h.next += size_t(total);
            if (!bench::SendAll(
                    h.fd, h.codec.Encode(21, peer::SessionUpload(u"soak.orp", kId, record)))) {
                ::close(h.fd);
                h.fd = -1;
            }
        }
        // Both lists are rebuilt on each pass and run in parallel: fds[k] belongs to who[k].
        std::vector<pollfd> fds;
        std::vector<Handheld*> who;
        for (Handheld& h : hs)
            if (h.fd >= 0 && h.waiting) {
                fds.push_back({h.fd, POLLIN, 0});
                who.push_back(&h);
            }
        // With no answer to wait for, a short sleep keeps the loop from spinning until the next
        // upload is due.
        if (fds.empty()) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            continue;
        }
        ::poll(fds.data(), nfds_t(fds.size()), 5);
        for (size_t k = 0; k < fds.size(); ++k) {
            // Errors and hang-ups set revents too; the recv below then returns 0 or less and the
            // handheld is closed. Its open upload is counted neither as acknowledged nor as
            // failed.
            if (!fds[k].revents) continue;
            Handheld& h = *who[k];
            uint8_t b[65536];
            const ssize_t r = ::recv(h.fd, b, sizeof b, MSG_DONTWAIT);
            if (r <= 0) {
                ::close(h.fd);
                h.fd = -1;
                continue;
            }
            h.rx.insert(h.rx.end(), b, b + r);
            // One read may bring several frames or part of one. Frames are taken singly until none
            // is complete, and those of another type than 22, the answer to an upload, are
            // skipped.
            for (;;) {
                std::vector<peer::Frame> one = h.codec.Decode(h.rx, 1);
                if (one.empty()) break;
                if (one.front().type != 22) continue;
                const auto done = Clock::now();
                // The length is checked first, so that the two bytes of the result code are there
                // to read; a short answer counts as failed.
                const bool ok = one.front().payload.size() >= at + 2 &&
                                peer::GetU16(one.front().payload, at) == 0;
                (ok ? answers.acknowledged : answers.failed)++;
                // Refused uploads are timed as well, so the p99 covers every answer and not only
                // the good ones.
                std::lock_guard<std::mutex> g(answers.lock);
                answers.at.push_back(
                    {std::chrono::duration<float>(done - start).count(),
                     std::chrono::duration<float, std::milli>(done - h.sent).count()});
                h.waiting = false;
            }
        }
    }
    // Uploads still waiting for an answer at the end are dropped without being counted.
    for (Handheld& h : hs)
        if (h.fd >= 0) ::close(h.fd);
}

}  // namespace

// Sets up the project, its stored sessions, the outputs and the server, then lets the driver
// threads upload while this thread runs the event loop. Only a failed set-up returns 1; missed
// goals are just printed.
int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const double minutes = argc > 1 ? std::atof(argv[1]) : 30.0;
    const int handhelds = argc > 2 ? std::atoi(argv[2]) : 100;
    const double every = argc > 3 ? std::atof(argv[3]) : 20.0;
    const double firstMark = std::min(300.0, minutes * 60.0 / 2);  // 5 minutes, or half a short run
    QTemporaryDir dir;
    qputenv("ORDL_REGISTRY_DIR", dir.filePath(QStringLiteral("registry")).toLocal8Bit());
    RegistryResetForTest();
    CScriptedPrompts prompts;
    CScriptedNotices notices;
    bench::Desktop desktop;
    SetProjectHost(&desktop);
    CQuartoProject* project =
        bench::FormProject(dir.filePath(QStringLiteral("soak.orp")), kId, QStringLiteral("Soak"));
    desktop.open = project;
    CDataPathway* pathway = CDataPathway::Of(project);
    CSessionDatabase* db = project->GetDatabase();
    if (!pathway || !db) {
        std::printf("soak: no pathway or database\n");
        return 1;
    }
    // The stored sessions use unit numbers from 5000 and the uploads numbers from 9000, which
    // keeps the two groups apart.
    for (int i = 0; i < kStoredAtStart; ++i) {
        CSession* s = bench::FormSession(project, 5000 + i % 50, i);
        db->SaveSession(s);
        s->ExternalRelease();
    }

    // Every output on, as a project has them.
    const QString xmlFolder = dir.filePath(QStringLiteral("xml"));
    QDir().mkpath(xmlFolder);
    pathway->GetXmlOutput()->SetEnabled(TRUE);
    pathway->GetXmlOutput()->SetFolder(xmlFolder);
    CHtmlOutput* html = pathway->GetHtmlResultsOutput();
    html->SetEnabled(TRUE);
    html->SetFolder(dir.path());
    CExcelOutput* excel = pathway->GetExcelOutput();
    excel->SetEnabled(TRUE);
    excel->SetTemplate(dir.filePath(QStringLiteral("Results.xlsx")));
    const QString sqlite = dir.filePath(QStringLiteral("out.db"));
    {
        // The inner block ends the life of this handle before removeDatabase is called; Qt warns
        // that a connection is still in use if a handle to it remains.
        QSqlDatabase setUp = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), "soak-setup");
        setUp.setDatabaseName(sqlite);
        if (!setUp.open() ||
            !QSqlQuery(setUp).exec(QStringLiteral(
                "CREATE TABLE Sessions (Guid TEXT, Unit TEXT, a0 TEXT, a1 TEXT, a2 TEXT, "
                "a3 TEXT, a4 TEXT)"))) {
            std::printf("soak: the SQLite table could not be made\n");
            return 1;
        }
        setUp.close();
    }
    QSqlDatabase::removeDatabase(QStringLiteral("soak-setup"));
    CDatabaseOutput* database = pathway->GetDatabaseOutput();
    database->SetEnabled(TRUE);
    database->m_connection = QStringLiteral("Provider=SQLite;Data Source=") + sqlite;
    database->m_table = QStringLiteral("Sessions");
    database->m_errorsTo = 1;
    database->m_fieldMap = {{QStringLiteral("_GUID"), QStringLiteral("Guid")},
                            {QStringLiteral("_UnitID"), QStringLiteral("Unit")}};
    // Maps answer0 to column a0 and so on. The table made above ends at a4, so more than five form
    // answers would need further columns there.
    for (int v = 0; v < bench::kFormAnswers; ++v)
        database->m_fieldMap.push_back(
            {QStringLiteral("answer%1").arg(v), QStringLiteral("a%1").arg(v)});

    CWireless server;
    if (!bench::StartServer(server, &desktop)) {
        std::printf("soak: the server did not start\n");
        return 1;
    }
    // The main frame's one-second step.
    QTimer second;
    // Runs on the main thread, and only while its event loop is running. The timer is declared
    // after the server, so it is destroyed first and cannot fire into a server that is gone.
    QObject::connect(&second, &QTimer::timeout, [&] {
        server.PollClients();
        pathway->OnIdle();
    });
    second.start(1000);

    // A new session (its own GUID) for every upload of the run, made before the clock starts.
    const size_t uploads = size_t(double(handhelds) * minutes * 60.0 / every * 1.1) + 100;
    std::vector<Bytes> records;
    // The whole list is in memory before the first reading and stays to the end, so it adds to
    // both resident sizes but not to the growth between them.
    records.reserve(uploads);
    for (size_t i = 0; i < uploads; ++i) {
        CSession* s = bench::FormSession(project, 9000 + int(i % 100), int(i));
        records.push_back(bench::Record(s));
    }
    Answers answers;
    const auto start = Clock::now();
    const auto end = start + std::chrono::milliseconds(long(minutes * 60000));
    constexpr int kDrivers = 4;
    std::vector<std::thread> drivers;
    for (int d = 0; d < kDrivers; ++d) {
        // The integer division gives every handheld to exactly one driver even when the number
        // does not divide evenly: 10 handhelds are split into 2, 3, 2 and 3.
        const int first = d * handhelds / kDrivers, last = (d + 1) * handhelds / kDrivers;
        // The bounds are captured by value because they end with this pass of the loop; what is
        // captured by reference lives until after the join.
        drivers.emplace_back([&, first, last] {
            Drive(server.GetListeningPort(), first, last - first, handhelds, every, records, start,
                  end, answers);
        });
    }
    long rssMark = 0;
    int storedMark = 0;
    bool marked = false;
    bench::LoopUntil([&] {
        const double t = std::chrono::duration<double>(Clock::now() - start).count();
        // The flag makes this the one base reading for memory and stored sessions, taken on the
        // first check at or after the mark.
        if (!marked && t >= firstMark) {
            marked = true;
            rssMark = ResidentBytes();
            storedMark = db->GetCount();
            std::printf("after %.0f s: resident %.1f MB, %d sessions stored\n", t,
                        double(rssMark) / 1e6, storedMark);
            std::fflush(stdout);
        }
        return Clock::now() >= end;
    });
    for (std::thread& t : drivers) t.join();
    // The outputs' last rebuild is part of the run: let it finish.
    const auto settle = Clock::now();
    // Waits until no rebuild is asked for or running, at most 120 s, so that the final memory
    // reading is not taken in the middle of one.
    bench::LoopUntil([&] {
        return (!pathway->IsDataWindowRebuildAsked() && !pathway->IsDataWindowRebuildRunning()) ||
               Clock::now() - settle > std::chrono::seconds(120);
    });
    const long rssEnd = ResidentBytes();
    const int storedEnd = db->GetCount();
    const double total = minutes * 60.0;
    // Skips the warm-up: a 30-minute run compares seconds 60 to 300 with 1,500 to 1,800. In a
    // 4-minute run the mark is at 120 s, and 24 to 120 is compared with 120 to 240.
    const double startP99 = P99(answers.Between(std::min(60.0, firstMark / 5), firstMark));
    const double endP99 = P99(answers.Between(std::max(firstMark, total - 300.0), total));
    // Growth of 500,000 bytes over 7,500 sessions stored since the mark gives about 67 bytes each.
    // The test avoids dividing by zero when nothing was stored meanwhile.
    const double perSession =
        storedEnd > storedMark ? double(rssEnd - rssMark) / double(storedEnd - storedMark) : 0.0;
    std::printf(
        "%.1f minutes, %d handhelds, one upload each every %.0f s, %d stored at the "
        "start, every output on (XML, SQLite, results page, workbook), flush on\n",
        minutes, handhelds, every, kStoredAtStart);
    std::printf("answered 0: %ld, otherwise: %ld; stored at the end %d; notices %zu, boxes %zu\n",
                answers.acknowledged.load(), answers.failed.load(), storedEnd, notices.All().size(),
                prompts.Asked().size());
    std::printf(
        "resident: %.1f MB after %.0f s, %.1f MB at the end: %+.0f bytes per session "
        "stored meanwhile (goal <= 100)\n",
        double(rssMark) / 1e6, firstMark, double(rssEnd) / 1e6, perSession);
    std::printf("answer p99: %.1f ms at the start, %.1f ms at the end: ratio %.2f (goal <= 2)\n",
                startP99, endP99, startP99 > 0 ? endP99 / startP99 : 0.0);
    server.Stop();
    return 0;
}
