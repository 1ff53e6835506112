// The program with its wireless server enabled and the database output on: handhelds
// upload through the real server into the project the program has open, and the rows
// reach an SQLite file and a private PostgreSQL server through one kept connection; with
// the store off an upload is answered only once its row is in. The rows are read back
// with each database's own client.
#include "tests/wireless/ServerPeer.h"

#include "core/QuartoProject.h"
#include "core/Session.h"
#include "core/SessionDatabase.h"
#include "designer/ProgramParts.h"
#include "designer/shell/MainFrame.h"
#include "designer/shell/OrdlApp.h"
#include "designer/wireless/WirelessWnd.h"
#include "exchange/pathway/DataPathway.h"
#include "exchange/pathway/PathwayOutputs.h"
#include "exchange/wireless/Wireless.h"
#include "platform/mfc/Archive.h"
#include "platform/mfc/File.h"
#include "platform/mfc/Profile.h"
#include "tests/support/DatabaseBackends.h"
#include "tests/support/ProgramRun.h"

#include <gtest/gtest.h>

using namespace wtest;
using peer::Bytes;

namespace {

constexpr uint32_t kId = 0x0D8A7A;

class DatabaseProgramTest : public ::testing::TestWithParam<std::string> {
protected:
    CProgramRun run;
    CProgramParts parts;
    std::unique_ptr<Backend> db = MakeBackend(GetParam());
    QString path;
    QString connection;

    void SetUp() override {
        if (GetParam() == "PostgreSQL") {
            CPostgresServer& pg = CPostgresServer::Shared();
            ASSERT_TRUE(pg.IsRunning()) << pg.Error().toStdString();
        }
        connection = db->Fresh();
        db->Exec(QStringLiteral("CREATE TABLE uploads (guid TEXT, unit TEXT%1)")
                     .arg(GetParam() == "PostgreSQL"
                              ? QStringLiteral(", pid INTEGER DEFAULT pg_backend_pid()")
                              : QString()));
        CProgramRun::ServeWirelessOnAnyPort();
        path = run.SaveBuiltProject(QStringLiteral("Field.orp"), QStringLiteral("Field"), kId,
                                    [](CQuartoProject*) {});
        ASSERT_FALSE(path.isEmpty());
    }
    static CWireless& Server(COrdlApp& app) {
        return static_cast<CWirelessServerPart*>(app.GetWireless())->Server();
    }
    // The project's pathway with the database output on, as the sheet leaves it.
    void SwitchOn(CQuartoProject* project, bool store) {
        CDataPathway* pathway = CDataPathway::Of(project);
        ASSERT_NE(pathway, nullptr);
        pathway->m_storeSessions = store ? TRUE : FALSE;
        CDatabaseOutput* out = pathway->GetDatabaseOutput();
        out->SetEnabled(TRUE);
        out->m_connection = connection;
        out->m_table = QStringLiteral("uploads");
        out->m_errorsTo = 1;
        out->m_fieldMap = {{"_GUID", "guid"}, {"_UnitID", "unit"}};
    }
    static Bytes Upload(CQuartoProject* project, const QString& unit, GUID* guid) {
        auto* s = new CSession(project, TRUE);
        s->SetUnitId(unit);
        *guid = s->GetGuid();
        CMemFile record;
        {
            CArchive ar(&record, CArchive::store);
            s->Serialize(ar);
            ar.Close();
        }
        s->ExternalRelease();
        return peer::SessionUpload(u"Field.orp", kId,
                                   Bytes(record.GetData(), record.GetData() + record.GetLength()));
    }
    // The upload's answer status (22), -1 for none.
    static int Status(const peer::Frame& f) {
        const size_t at = 1 + 2 * 9 + 4;
        return f.type == 22 && f.payload.size() >= at + 2 ? peer::GetU16(f.payload, at) : -1;
    }
    int Rows() {
        return db->Query(QStringLiteral("SELECT count(*) FROM uploads")).trimmed().toInt();
    }
    bool HasRow(const GUID& guid) {
        return db->Query(QStringLiteral("SELECT count(*) FROM uploads WHERE guid = '%1'")
                             .arg(SessionGuidText(guid)))
                   .trimmed() == QLatin1String("1");
    }
    int Backends() {
        return db
            ->Query(QStringLiteral("SELECT count(*) FROM pg_stat_activity WHERE datname = "
                                   "current_database() AND pid <> pg_backend_pid()"))
            .trimmed()
            .toInt();
    }
};

// Uploads from several handhelds at once: each answered "stored", each a row,
// all of them through one connection, which goes when the program exits.
TEST_P(DatabaseProgramTest, UploadsBecomeRowsThroughOneConnection) {
    COrdlApp app(&parts);
    CQuartoProject* project = run.Start(app, path);
    ASSERT_NE(project, nullptr);
    SwitchOn(project, true);
    CWireless& server = Server(app);
    ASSERT_TRUE(server.IsListening());
    constexpr int kPeers = 6, kEach = 5;
    std::vector<std::unique_ptr<Peer>> peers;
    for (int n = 0; n < kPeers; ++n) {
        peers.push_back(std::make_unique<Peer>(server.GetListeningPort()));
        ASSERT_EQ(peers.back()->Login(u"PPC" + QString::number(n).toStdU16String(), u""), 0);
    }
    for (int k = 0; k < kEach; ++k) {
        GUID guid;
        for (int n = 0; n < kPeers; ++n)
            peers[size_t(n)]->Send(21, Upload(project, QStringLiteral("PPC%1").arg(n), &guid));
        for (int n = 0; n < kPeers; ++n) EXPECT_EQ(Status(peers[size_t(n)]->Expect(22)), 0);
    }
    EXPECT_EQ(project->GetDatabase()->GetCount(), kPeers * kEach);
    CDataPathway::Of(project)->WaitSessionFiles();
    EXPECT_EQ(Rows(), kPeers * kEach);
    if (GetParam() == "PostgreSQL") {
        EXPECT_EQ(db->Query(QStringLiteral("SELECT count(DISTINCT pid) FROM uploads")), "1\n");
        EXPECT_EQ(Backends(), 1);
    }
    peers.clear();
    app.ExitInstance();
    if (GetParam() == "PostgreSQL") {
        EXPECT_TRUE(Until([&] { return Backends() == 0; }, 30000))
            << "the connection outlived the program";
    }
}

// The store off: an upload is answered once its row is in the table.
TEST_P(DatabaseProgramTest, WithTheStoreOffAnUploadIsAnsweredOnceItsRowIsIn) {
    COrdlApp app(&parts);
    CQuartoProject* project = run.Start(app, path);
    ASSERT_NE(project, nullptr);
    SwitchOn(project, false);
    CWireless& server = Server(app);
    Peer p(server.GetListeningPort());
    ASSERT_EQ(p.Login(u"PPC1", u""), 0);
    for (int k = 0; k < 3; ++k) {
        GUID guid;
        p.Send(21, Upload(project, QStringLiteral("PPC1"), &guid));
        EXPECT_EQ(Status(p.Expect(22)), 0);
        EXPECT_TRUE(HasRow(guid)) << "answered before its row was in";
    }
    EXPECT_EQ(project->GetDatabase() ? project->GetDatabase()->GetCount() : 0, 0);
    app.ExitInstance();
}

INSTANTIATE_TEST_SUITE_P(Databases, DatabaseProgramTest, ::testing::Values("SQLite", "PostgreSQL"),
                         [](const auto& info) { return info.param; });

}  // namespace
