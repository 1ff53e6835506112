// The session store against the floor of each operation, measured side by
// side in one process on the same disk:
//
//   record    encode (record + block CRC) and decode (CRC check + record) of a
//             3 KB session of 40 values
//   delete    deleting one session of n, against writing the index bytes that
//             the delete moves (the entries from the deleted one on)
//   open      opening (warm) against reading the index file and checking its CRC
//   firstsave the first save after opening, against reading the data file once
//             in large sequential reads
//   durable   a save pushed to the disk, against SQLite (WAL, synchronous=FULL,
//             one transaction per save), interleaved
//   memory    heap bytes per index entry once opened and saved into
//
// Run: build/release/bench/sessiondb_goals [--n=100000] [goal ...]
// (all goals when none is named). Times are medians.
#include "core/Crc32.h"
#include "core/QuartoProject.h"
#include "core/Session.h"
#include "core/SessionDatabase.h"
#include "platform/mfc/Archive.h"
#include "platform/mfc/Services.h"

#include <QCoreApplication>
#include <QFile>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QVariant>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <malloc.h>
#include <random>
#include <set>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

double Seconds(const std::function<void()>& f) {
    const auto t0 = Clock::now();
    f();
    return std::chrono::duration<double>(Clock::now() - t0).count();
}

double Median(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

void Report(const char* what, double ours, const char* floorName, double floor, double limit) {
    const double ratio = floor > 0 ? ours / floor : 0;
    std::printf("%-28s %10.3f ms   %-34s %10.3f ms   ratio %6.2f (goal <= %.1f) %s\n", what,
                ours * 1e3, floorName, floor * 1e3, ratio, limit, ratio <= limit ? "ok" : "MISSED");
}

// A session of 40 text values, about 3 KB as a record.
void FillSession(CSession* s, int seed) {
    for (int k = 0; k < 40; ++k) {
        QString text = QStringLiteral("answer %1 to question %2 ").arg(seed).arg(k);
        while (text.size() < 34) text += QChar('a' + (seed + k) % 26);
        s->SetValueText(QStringLiteral("Field%1").arg(k, 2, 10, QChar('0')), text.left(34));
    }
}

struct Store {
    QTemporaryDir dir;
    CQuartoProject* project = new CQuartoProject();
    CSessionDatabase* db = nullptr;
    std::vector<CSession*> sessions;
    CScriptedPrompts prompts;

    explicit Store(int n) {
        project->SetPathName(dir.filePath("goals.ordl"));
        project->SetProjectId(77);
        db = new CSessionDatabase(project);
        db->CreateDatabase();
        CSessionDatabase::SetFlushToDiskForTest(false);
        for (int i = 0; i < n; ++i) {
            CSession* s = new CSession(project, TRUE);
            FillSession(s, i);
            db->SaveSession(s);
            sessions.push_back(s);
        }
    }
    ~Store() {
        CSessionDatabase::SetFlushToDiskForTest(true);
        for (CSession* s : sessions) s->ExternalRelease();
        db->ExternalRelease();
        project->ExternalRelease();
    }
    QString Path(const char* ext) const { return dir.filePath(QStringLiteral("goals.") + ext); }
};

// ---- record ----

void Record() {
    CQuartoProject* project = new CQuartoProject();
    CSession* s = new CSession(project, TRUE);
    FillSession(s, 1);
    std::vector<BYTE> record;
    {
        CMemFile mem(1024);
        CArchive ar(&mem, CArchive::store, 1024);
        s->Serialize(ar);
        ar.Close();
        record = mem.Data();
    }
    constexpr int kRounds = 20000;
    DWORD sink = 0;
    auto encode = [&] {
        for (int i = 0; i < kRounds; ++i) {
            CMemFile mem(1024);
            CArchive ar(&mem, CArchive::store, 1024);
            s->Serialize(ar);
            ar.Close();
            CCrc32 crc;
            crc.Update(&s->GetGuid(), 16);
            crc.Update(&s->GetDate(), 8);
            crc.Update(mem.GetData(), size_t(mem.GetLength()));
            sink ^= crc.GetValue();
        }
    };
    auto decode = [&] {
        for (int i = 0; i < kRounds; ++i) {
            CCrc32 crc;
            crc.Update(record.data(), record.size());
            sink ^= crc.GetValue();
            CSession t(project, FALSE);
            CMemFile mem(record.data(), record.size());
            CArchive ar(&mem, CArchive::load);
            t.Serialize(ar);
        }
    };
    std::vector<double> enc, dec;
    for (int r = 0; r < 5; ++r) {
        enc.push_back(Seconds(encode) / kRounds);
        dec.push_back(Seconds(decode) / kRounds);
    }
    std::printf("record of %zu bytes: encode %.2f us, decode %.2f us (sink %u)\n", record.size(),
                Median(enc) * 1e6, Median(dec) * 1e6, unsigned(sink & 1));
    s->ExternalRelease();
    project->ExternalRelease();
}

// ---- the store at n ----

void Delete(Store& st) {
    std::mt19937 rng(5);
    // The floor writes the same bytes the delete moves into the index file
    // itself (they are what the file already holds after the delete, so the
    // store is not changed), through a descriptor of its own.
    const int fd = open(QFile::encodeName(st.Path("ori")).constData(), O_RDWR);
    std::vector<double> ours, floor;
    for (int k = 0; k < 40; ++k) {
        const int i = int(rng() % unsigned(st.db->GetCount()));
        const GUID guid = st.db->GetEntry(i)->guid;
        // Whichever writes first into pages the system has cleaned since
        // pays for making them dirty again: the two take turns going first.
        auto writeFloor = [&](size_t at, const void* from, size_t moved) {
            BYTE header[20];
            if (pread(fd, header, 20, 0) != 20) std::printf("short read\n");
            floor.push_back(Seconds([&] {
                if (pwrite(fd, header, 20, 0) != 20) std::printf("short write\n");
                if (moved && pwrite(fd, from, moved, off_t(20 + at * 36)) != ssize_t(moved))
                    std::printf("short write\n");
            }));
        };
        const size_t moved = size_t(st.db->GetCount() - 1 - i) * 36;
        if (k % 2) {
            // Before the delete: the bytes from i + 1 on, written where they are.
            writeFloor(size_t(i) + 1, st.db->GetEntry(i + 1), moved);
            ours.push_back(Seconds([&] { st.db->DeleteSession(i, guid); }));
        } else {
            ours.push_back(Seconds([&] { st.db->DeleteSession(i, guid); }));
            writeFloor(size_t(i), st.db->GetEntry(i), moved);
        }
        // Back to n sessions for the next round (not timed).
        for (CSession* s : st.sessions)
            if (s->GetGuid() == guid) st.db->SaveSession(s);
    }
    close(fd);
    Report("delete one (flush off)", Median(ours), "write the moved index bytes", Median(floor), 3);
    std::printf("  delete median %.3f ms (goal < 10 ms)\n", Median(ours) * 1e3);
}

void Open(Store& st) {
    std::vector<double> ours, floor;
    for (int k = 0; k < 9; ++k) {
        st.db->Close();
        ours.push_back(Seconds([&] {
            if (!st.db->OpenDatabase()) std::printf("open failed\n");
        }));
        floor.push_back(Seconds([&] {
            // The database holds its files locked: read past the lock.
            const int fd = open(QFile::encodeName(st.Path("ori")).constData(), O_RDONLY);
            struct stat sb;
            fstat(fd, &sb);
            std::vector<BYTE> b(size_t(sb.st_size));
            if (read(fd, b.data(), b.size()) != ssize_t(b.size())) std::printf("short read\n");
            close(fd);
            volatile uLong crc = crc32(0, b.data() + 20, uInt(b.size() - 20));
            (void)crc;
        }));
    }
    Report("open (warm)", Median(ours), "read + CRC the index file", Median(floor), 3);
    std::printf("  open median %.3f ms (goal < 15 ms)\n", Median(ours) * 1e3);
}

void FirstSave(Store& st) {
    std::mt19937 rng(9);
    std::vector<double> ours, floor;
    std::vector<BYTE> buf(1 << 20);
    for (int k = 0; k < 7; ++k) {
        st.db->Close();
        st.db->OpenDatabase();
        CSession* s = st.sessions[rng() % st.sessions.size()];
        s->SetValueText("extra", QString(int(rng() % 200), QChar('e')));
        ours.push_back(Seconds([&] {
            if (!st.db->SaveSession(s)) std::printf("save failed\n");
        }));
        floor.push_back(Seconds([&] {
            const int fd = open(QFile::encodeName(st.Path("ord")).constData(), O_RDONLY);
            while (read(fd, buf.data(), buf.size()) > 0) {
            }
            close(fd);
        }));
    }
    Report("first save after open", Median(ours), "read the data file sequentially", Median(floor),
           3);
}

void Memory(Store& st) {
    st.db->Close();
    malloc_trim(0);
    const size_t before = mallinfo2().uordblks;
    st.db->OpenDatabase();
    st.db->SaveSession(st.sessions[0]);
    const size_t after = mallinfo2().uordblks;
    const double per = double(after - before) / st.db->GetCount();
    std::printf("index memory: %.1f bytes per entry (goal <= 80) %s\n", per,
                per <= 80 ? "ok" : "MISSED");
}

void Durable(int n) {
    Store st(n);
    CSessionDatabase::SetFlushToDiskForTest(true);
    QSqlDatabase sql =
        QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("goals"));
    sql.setDatabaseName(st.dir.filePath("goals.sqlite"));
    if (!sql.open()) {
        std::printf("sqlite: %s\n", qPrintable(sql.lastError().text()));
        return;
    }
    std::vector<QByteArray> payloads;
    std::vector<QByteArray> keys;
    {
        QSqlQuery q(sql);
        q.exec(QStringLiteral("PRAGMA journal_mode=WAL"));
        q.exec(QStringLiteral("PRAGMA synchronous=FULL"));
        q.exec(QStringLiteral(
            "CREATE TABLE sessions (guid BLOB PRIMARY KEY, date INTEGER, mark INTEGER, "
            "payload BLOB)"));
        sql.transaction();
        q.prepare(QStringLiteral("INSERT INTO sessions VALUES (?, ?, 0, ?)"));
        for (CSession* s : st.sessions) {
            CMemFile mem(1024);
            CArchive ar(&mem, CArchive::store, 1024);
            s->Serialize(ar);
            ar.Close();
            QByteArray key(reinterpret_cast<const char*>(&s->GetGuid()), 16);
            QByteArray payload(reinterpret_cast<const char*>(mem.GetData()),
                               qsizetype(mem.GetLength()));
            q.addBindValue(key);
            q.addBindValue(qint64(s->GetDate().wYear));
            q.addBindValue(payload);
            q.exec();
            keys.push_back(key);
            payloads.push_back(payload);
        }
        sql.commit();
    }
    std::mt19937 rng(3);
    std::vector<double> ours, lite;
    QSqlQuery up(sql);
    up.prepare(QStringLiteral("INSERT OR REPLACE INTO sessions VALUES (?, ?, 0, ?)"));
    for (int k = 0; k < 200; ++k) {
        const size_t i = rng() % st.sessions.size();
        CSession* s = st.sessions[i];
        s->SetValueText("extra", QString(int(rng() % 200), QChar('e')));
        ours.push_back(Seconds([&] { st.db->SaveSession(s); }));
        QByteArray payload = payloads[i];
        payload.append(QByteArray(int(rng() % 200) * 2, 'e'));
        lite.push_back(Seconds([&] {
            sql.transaction();
            up.addBindValue(keys[i]);
            up.addBindValue(qint64(k));
            up.addBindValue(payload);
            up.exec();
            sql.commit();
        }));
    }
    Report("durable save", Median(ours), "SQLite WAL FULL, 1 tx per save", Median(lite), 2.2);
    up.finish();
    sql.close();
    sql = QSqlDatabase();
    QSqlDatabase::removeDatabase(QStringLiteral("goals"));
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    int n = 100000;
    std::set<std::string> goals;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a.rfind("--n=", 0) == 0)
            n = std::stoi(a.substr(4));
        else
            goals.insert(a);
    }
    auto want = [&](const char* g) { return goals.empty() || goals.count(g); };
    if (want("record")) Record();
    if (want("delete") || want("open") || want("firstsave") || want("memory")) {
        Store st(n);
        std::printf("store of %d sessions, data file %llu bytes\n", n,
                    (unsigned long long)QFile(st.Path("ord")).size());
        if (want("memory")) Memory(st);
        if (want("open")) Open(st);
        if (want("firstsave")) FirstSave(st);
        if (want("delete")) Delete(st);
    }
    if (want("durable")) Durable(std::min(n, 10000));
    return 0;
}
