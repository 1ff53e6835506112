// Shared pieces of the session database tests: a project in a private
// folder, files as byte vectors, hand-laid blocks and sessions of a chosen size.
#pragma once

#include "core/Crc32.h"
#include "core/QuartoProject.h"
#include "core/Session.h"
#include "core/SessionDatabase.h"
#include "platform/mfc/Archive.h"
#include "platform/mfc/Services.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

using Bytes = std::vector<BYTE>;

inline constexpr DWORD kProjectId = 0x5EED1234;

inline Bytes ReadFileBytes(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return {};
    const QByteArray a = f.readAll();
    return Bytes(a.begin(), a.end());
}

inline void WriteFileBytes(const QString& path, const Bytes& b) {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(reinterpret_cast<const char*>(b.data()), qint64(b.size()));
}

inline void Put32(Bytes& b, size_t at, DWORD v) {
    if (b.size() < at + 4) b.resize(at + 4);
    for (int i = 0; i < 4; ++i) b[at + i] = BYTE(v >> (8 * i));
}
inline DWORD Get32(const Bytes& b, size_t at) {
    return DWORD(b[at]) | DWORD(b[at + 1]) << 8 | DWORD(b[at + 2]) << 16 | DWORD(b[at + 3]) << 24;
}
inline void Append(Bytes& b, const void* p, size_t n) {
    const BYTE* s = static_cast<const BYTE*>(p);
    b.insert(b.end(), s, s + n);
}

// The application object that the commits from the event loop need, made once.
inline QCoreApplication* App() {
    static int argc = 1;
    static char name[] = "sessiondb_tests";
    static char* argv[] = {name, nullptr};
    static QCoreApplication* app = QCoreApplication::instance() ? QCoreApplication::instance()
                                                                : new QCoreApplication(argc, argv);
    return app;
}

// Runs the event loop until done() holds, for 10 s at the most.
template <class Done>
void RunUntil(Done done) {
    QElapsedTimer t;
    t.start();
    while (!done() && t.elapsed() < 10000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    ASSERT_TRUE(done()) << "not told within 10 s";
}

// A project whose files live in a private folder; the database is made
// directly so that a test can use its own subclass.
struct ProjectFixture {
    QTemporaryDir dir;
    CQuartoProject* project = new CQuartoProject();
    ProjectFixture() {
        project->SetPathName(dir.filePath("survey.ordl"));
        project->SetProjectId(kProjectId);
    }
    ~ProjectFixture() { project->ExternalRelease(); }
    QString Data() const { return dir.filePath("survey.ord"); }
    QString Index() const { return dir.filePath("survey.ori"); }
};

// A database of the project, released at the end of the scope.
struct Db {
    CSessionDatabase* db;
    explicit Db(CQuartoProject* p) : db(new CSessionDatabase(p)) {}
    ~Db() { db->ExternalRelease(); }
    Db(const Db&) = delete;
    Db& operator=(const Db&) = delete;
    CSessionDatabase* operator->() const { return db; }
};

// A session whose record is exactly `length` bytes (at least 60).
inline CSession* SessionOfLength(CQuartoProject* p, DWORD length, const QString& key = "v") {
    auto* s = new CSession(p, TRUE);
    s->SetUnitId("PPC1");
    auto recordLength = [&] {
        CMemFile mem;
        CArchive ar(&mem, CArchive::store);
        s->Serialize(ar);
        ar.Close();
        return DWORD(mem.GetLength());
    };
    s->SetValueText(key, QString());
    const DWORD base = recordLength();
    EXPECT_GE(length, base);
    // A text of n characters adds 2n bytes to the record.
    if (length > base) {
        const DWORD extra = length - base;
        if (extra % 2 == 0) {
            s->SetValueText(key, QString(qsizetype(extra / 2), QChar('x')));
        } else {
            // An odd length takes one 1-byte value instead of an empty text.
            VARIANT v;
            VariantInit(&v);
            v.vt = VT_UI1;
            v.bVal = 7;
            s->SetValue(QStringLiteral("o"), v);
            const DWORD now = recordLength();
            s->SetValueText(key, QString(qsizetype((length - now) / 2), QChar('x')));
        }
    }
    EXPECT_EQ(recordLength(), length);
    return s;
}

inline Bytes Record(CSession* s) {
    CMemFile mem;
    CArchive ar(&mem, CArchive::store);
    s->Serialize(ar);
    ar.Close();
    return mem.Data();
}

inline FILETIME DateOf(const SYSTEMTIME& st) {
    FILETIME ft{};
    SystemTimeToFileTime(&st, &ft);
    return ft;
}

inline Bytes UsedBlock(const GUID& g, const FILETIME& ft, const Bytes& payload) {
    Bytes h(36, 0);
    Put32(h, 0, 0xC71746AE);
    Put32(h, 4, DWORD(payload.size()));
    GuidToBytes(g, &h[12]);
    Put32(h, 28, ft.dwLowDateTime);
    Put32(h, 32, ft.dwHighDateTime);
    CCrc32 crc;
    crc.Update(&h[12], 24);
    crc.Update(payload.data(), payload.size());
    Put32(h, 8, crc.GetValue());
    Append(h, payload.data(), payload.size());
    return h;
}

inline Bytes FreeBlock(DWORD length) {
    Bytes h(36 + length, 0xEE);
    std::memset(h.data(), 0, 36);
    Put32(h, 0, 0xF1DE099B);
    Put32(h, 4, length);
    Put32(h, 8, ~length);
    return h;
}

inline Bytes DataHeader(DWORD version = 2, DWORD id = kProjectId) {
    Bytes b;
    Append(b, "HBDB", 4);
    Put32(b, 4, version);
    Put32(b, 8, id);
    return b;
}

inline Bytes IndexFile(const std::vector<SessionIndexEntry>& e, DWORD id = kProjectId) {
    Bytes b;
    Append(b, "HBIX", 4);
    Put32(b, 4, 3);
    Put32(b, 8, id);
    Put32(b, 12, DWORD(e.size()));
    Put32(b, 16, e.empty() ? 0 : Crc32(e.data(), 36 * e.size()));
    if (!e.empty()) Append(b, e.data(), 36 * e.size());
    return b;
}
