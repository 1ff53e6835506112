// The server storing handhelds' uploads together: the real server, pathway
// and session database, handhelds on their own sockets. An upload is
// answered only once the commit holding its session has written the index;
// a commit that fails answers "busy" for every session in it and keeps none.
#include "ServerPeer.h"
#include "WirelessFixture.h"

#include "core/QuartoProject.h"
#include "core/Session.h"
#include "core/SessionDatabase.h"
#include "exchange/pathway/DataPathway.h"
#include "exchange/wireless/Wireless.h"
#include "platform/com/Registry.h"
#include "platform/mfc/Archive.h"
#include "platform/mfc/File.h"
#include "platform/mfc/Profile.h"
#include "tests/sessiondb/FaultFile.h"

#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <atomic>
#include <memory>
#include <thread>

using namespace wtest;
using peer::Bytes;

namespace {

constexpr uint32_t kId = 0x6A0B;

class Desktop : public CWirelessDesktop, public CProjectHost {
public:
    CQuartoProject* open = nullptr;
    CQuartoProject* FindOpenProject(const QString&) override { return open; }
    BOOL IsMainWindowDisabled() override { return FALSE; }
    CPathwayLink* CreateDataPathway(CQuartoProject* p) override { return new CDataPathway(p); }
};

// What reaches the database's files: syncs counted, and on demand one that
// fails or takes its time.
struct FileLayer {
    std::atomic<int> dataFlushes{0};
    std::atomic<int> failFlushes{0};  // the next n syncs fail
    std::atomic<int> slowMs{0};
};

class LayerFile : public CFile {
public:
    explicit LayerFile(FileLayer* l) : m_l(l) {}
    void Flush() override {
        if (GetFileName().endsWith(QStringLiteral(".ord"))) ++m_l->dataFlushes;
        if (m_l->slowMs) std::this_thread::sleep_for(std::chrono::milliseconds(m_l->slowMs.load()));
        if (m_l->failFlushes > 0) {
            --m_l->failFlushes;
            throw CFileException(CFileException::diskFull);
        }
        CFile::Flush();
    }

private:
    FileLayer* m_l;
};

class GroupUploadTest : public ::testing::Test {
protected:
    void SetUp() override {
        App();
        qputenv("ORDL_REGISTRY_DIR", dir.filePath(QStringLiteral("registry")).toLocal8Bit());
        RegistryResetForTest();
        WriteProfileInt(QStringLiteral("Wireless"), QStringLiteral("Enabled"), 1);
        WriteProfileInt(QStringLiteral("Wireless"), QStringLiteral("Port"), 0);
        CSessionDatabase::SetFileFactoryForTest(
            [l = &layer] { return std::make_unique<LayerFile>(l); });
        SetProjectHost(&desktop);
        project = new CQuartoProject();
        project->SetPathName(dir.filePath(QStringLiteral("survey.orp")));
        project->SetProjectId(kId);
        desktop.open = project;
        ASSERT_NE(CDataPathway::Of(project), nullptr);
        server = std::make_unique<CWireless>();
        server->SetListenAddress(INADDR_LOOPBACK);
        server->SetDesktop(&desktop);
        ASSERT_TRUE(server->Start());
    }
    void TearDown() override {
        server.reset();
        project->Detach();
        project->ExternalRelease();
        SetProjectHost(nullptr);
        CSessionDatabase::SetFileFactoryForTest(nullptr);
        RegistryResetForTest();
    }

    std::unique_ptr<Peer> Handheld(int n) {
        auto p = std::make_unique<Peer>(server->GetListeningPort());
        EXPECT_TRUE(p->connected);
        EXPECT_EQ(p->Login(u"Unit" + QString::number(n).toStdU16String(), u""), 0);
        return p;
    }
    Bytes Upload(GUID* guid) {
        auto* s = new CSession(project, TRUE);
        s->SetUnitId(QStringLiteral("Unit"));
        s->SetValueText(QStringLiteral("answer"), QString(600, QChar('v')));
        *guid = s->GetGuid();
        CMemFile file;
        {
            CArchive ar(&file, CArchive::store);
            s->Serialize(ar);
            ar.Close();
        }
        s->ExternalRelease();
        Bytes b;
        peer::PutWide(b, u"survey.orp");
        peer::PutU32(b, kId);
        b.insert(b.end(), file.GetData(), file.GetData() + file.GetLength());
        return b;
    }
    // The status of an answer 22, and whether it carries the GUID.
    static int Status(const peer::Frame& f, const GUID& guid) {
        const size_t at = 1 + 2 * 10 + 4;
        if (f.type != 22 || f.payload.size() < at + 2) return -1;
        const int status = peer::GetU16(f.payload, at);
        if (status != 0) return status;
        BYTE g[16];
        GuidToBytes(guid, g);
        return f.payload.size() == at + 18 && std::equal(g, g + 16, f.payload.begin() + at + 2)
                   ? 0
                   : -2;
    }
    // The index file on the disk lists the session.
    bool Indexed(const GUID& guid) const {
        QFile f(dir.filePath(QStringLiteral("survey.ori")));
        if (!f.open(QIODevice::ReadOnly)) return false;
        BYTE g[16];
        GuidToBytes(guid, g);
        return f.readAll().contains(QByteArray(reinterpret_cast<const char*>(g), 16));
    }
    QByteArray FileBytes(const char* suffix) const {
        QFile f(dir.filePath(QStringLiteral("survey") + QLatin1String(suffix)));
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }

    QTemporaryDir dir;
    FileLayer layer;
    Desktop desktop;
    CQuartoProject* project = nullptr;
    std::unique_ptr<CWireless> server;
};

// Uploads that arrive together go out in one commit, and no handheld hears
// "stored" before the index on the disk lists its session.
TEST_F(GroupUploadTest, UploadsArrivingTogetherShareOneCommitAndAreAnsweredAfterIt) {
    constexpr int kPeers = 8;
    std::vector<std::unique_ptr<Peer>> peers;
    for (int n = 0; n < kPeers; ++n) peers.push_back(Handheld(n));
    ASSERT_FALSE(HasFailure());
    const int flushesBefore = layer.dataFlushes;
    std::vector<GUID> guids(kPeers);
    for (int n = 0; n < kPeers; ++n) peers[size_t(n)]->Send(21, Upload(&guids[size_t(n)]));
    std::vector<int> status(kPeers, -1);
    bool indexedWhenAnswered = true;
    ASSERT_TRUE(Until(
        [&] {
            for (int n = 0; n < kPeers; ++n) {
                if (status[size_t(n)] != -1) continue;
                peer::Frame f;
                if (!peers[size_t(n)]->Next(&f, 0) || f.type != 22) continue;
                status[size_t(n)] = Status(f, guids[size_t(n)]);
                indexedWhenAnswered = indexedWhenAnswered && Indexed(guids[size_t(n)]);
            }
            return std::count(status.begin(), status.end(), -1) == 0;
        },
        10000));
    for (int n = 0; n < kPeers; ++n) EXPECT_EQ(status[size_t(n)], 0) << n;
    EXPECT_TRUE(indexedWhenAnswered) << "a handheld was answered before its session was indexed";
    EXPECT_LT(layer.dataFlushes - flushesBefore, kPeers) << "every session was synced alone";
    EXPECT_EQ(project->GetDatabase()->GetCount(), kPeers);
}

// Commits whose syncs fail: every handheld hears "busy", nothing of theirs
// is kept, and their retries are stored.
TEST_F(GroupUploadTest, AFailedCommitAnswersBusyForEverySessionInItAndKeepsNone) {
    constexpr int kPeers = 5;
    std::vector<std::unique_ptr<Peer>> peers;
    for (int n = 0; n < kPeers; ++n) peers.push_back(Handheld(n));
    ASSERT_FALSE(HasFailure());
    // One session stored first, so that the files have something to keep.
    GUID first;
    peers[0]->Send(21, Upload(&first));
    ASSERT_EQ(Status(peers[0]->Expect(22), first), 0);
    const QByteArray dataBefore = FileBytes(".ord"), indexBefore = FileBytes(".ori");
    layer.failFlushes = 1000;
    std::vector<GUID> guids(kPeers);
    std::vector<Bytes> uploads;
    for (int n = 0; n < kPeers; ++n) uploads.push_back(Upload(&guids[size_t(n)]));
    for (int n = 0; n < kPeers; ++n) peers[size_t(n)]->Send(21, uploads[size_t(n)]);
    for (int n = 0; n < kPeers; ++n)
        EXPECT_EQ(Status(peers[size_t(n)]->Expect(22), guids[size_t(n)]), 4) << n;
    EXPECT_LT(layer.failFlushes, 1000);
    layer.failFlushes = 0;
    EXPECT_EQ(FileBytes(".ord"), dataBefore);
    EXPECT_EQ(FileBytes(".ori"), indexBefore);
    CSessionDatabase* db = project->GetDatabase();
    EXPECT_EQ(db->GetCount(), 1);
    for (const GUID& g : guids) EXPECT_LT(db->FindSession(g), 0);
    // As a handheld does after "busy": the same upload again.
    for (int n = 0; n < kPeers; ++n) peers[size_t(n)]->Send(21, uploads[size_t(n)]);
    for (int n = 0; n < kPeers; ++n)
        EXPECT_EQ(Status(peers[size_t(n)]->Expect(22), guids[size_t(n)]), 0) << n;
    EXPECT_EQ(db->GetCount(), kPeers + 1);
}

// A disk that stays full through a stream of uploads: the line that a session could not be
// stored goes out for the first at once and then once a second with the count of those
// held back, so that the log says how many failed without a line for each.
TEST_F(GroupUploadTest, AStoreThatKeepsFailingIsLoggedOnceASecondWithTheCount) {
    struct Lines : CWirelessObserver {
        QStringList lines;
        void OnWirelessLog(const QString& line) override { lines << line; }
    } watch;
    server->AddObserver(&watch);
    constexpr int kPeers = 5, kEach = 8;
    std::vector<std::unique_ptr<Peer>> peers;
    for (int n = 0; n < kPeers; ++n) peers.push_back(Handheld(n));
    ASSERT_FALSE(HasFailure());
    layer.failFlushes = 100000;
    for (int round = 0; round < kEach; ++round) {
        std::vector<GUID> guids(kPeers);
        for (int n = 0; n < kPeers; ++n) peers[size_t(n)]->Send(21, Upload(&guids[size_t(n)]));
        for (int n = 0; n < kPeers; ++n)
            ASSERT_EQ(Status(peers[size_t(n)]->Expect(22), guids[size_t(n)]), 4) << n;
    }
    const QRegularExpression more(QStringLiteral("\\(and (\\d+) more like it\\)$"));
    auto told = [&] {
        int n = 0;
        for (const QString& line : watch.lines.filter(QStringLiteral("could not be stored"))) {
            const QRegularExpressionMatch m = more.match(line);
            n += 1 + (m.hasMatch() ? m.captured(1).toInt() : 0);
        }
        return n;
    };
    EXPECT_TRUE(Until([&] { return told() == kPeers * kEach; }, 5000))
        << told() << "\n"
        << watch.lines.join('\n').toStdString();
    const int lines = int(watch.lines.filter(QStringLiteral("could not be stored")).size());
    EXPECT_LT(lines, kPeers * kEach / 2) << watch.lines.join('\n').toStdString();
    EXPECT_TRUE(watch.lines.filter(more).size() > 0);
    layer.failFlushes = 0;
    server->RemoveObserver(&watch);
}

// While one commit writes, the next upload waits and goes with the next
// commit; a handheld's second upload is not handled before its first is
// answered.
TEST_F(GroupUploadTest, AnUploadArrivingDuringACommitGoesWithTheNext) {
    std::unique_ptr<Peer> a = Handheld(1), b = Handheld(2);
    ASSERT_FALSE(HasFailure());
    layer.slowMs = 300;
    GUID ga, gb, ga2;
    a->Send(21, Upload(&ga));
    ASSERT_TRUE(Until([&] { return project->GetDatabase()->IsCommitting(); }));
    const int flushesAtStart = layer.dataFlushes;
    b->Send(21, Upload(&gb));
    a->Send(21, Upload(&ga2));  // before its first is answered
    EXPECT_EQ(Status(a->Expect(22), ga), 0);
    EXPECT_TRUE(Indexed(ga));
    EXPECT_EQ(Status(b->Expect(22), gb), 0);
    EXPECT_EQ(Status(a->Expect(22), ga2), 0);
    layer.slowMs = 0;
    EXPECT_TRUE(Indexed(gb));
    EXPECT_TRUE(Indexed(ga2));
    EXPECT_GE(layer.dataFlushes - flushesAtStart, 1)
        << "the waiting uploads had a commit of their own";
    EXPECT_EQ(project->GetDatabase()->GetCount(), 3);
}

}  // namespace
