// The database output as the pathway drives it while sessions arrive: one
// kept connection, one transaction per batch, written away from the
// user-interface thread. Every case runs on an SQLite file and on a private
// PostgreSQL server, and the rows are read back with each database's own
// client (sqlite3, psql).
#include "exchange/pathway/DatabaseOutput.h"
#include "tests/pathway/PathwayTestUtil.h"
#include "tests/support/DatabaseBackends.h"
#include "tests/support/TestValues.h"

#include "core/BasePoint.h"
#include "core/Page.h"
#include "platform/mfc/Locale.h"
#include "platform/mfc/StringTable.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include <functional>

namespace {

// Waits (the event loop turning) until done, at most ms.
bool Until(const std::function<bool()>& done, int ms = 30000) {
    QElapsedTimer t;
    t.start();
    while (!done()) {
        if (t.elapsed() > ms) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    return true;
}

class DatabaseStreamTest : public ::testing::TestWithParam<std::string> {
protected:
    PathwayFixture fx;
    CScriptedPrompts prompts;
    CPinnedLocale desktop{CLocaleInfo::FromSystem()};
    CLoggingServices services;  // the outputs as the program makes them, with the activity log
    std::unique_ptr<Backend> db = MakeBackend(GetParam());
    QString connection;
    std::unique_ptr<CDataPathway> pathway;
    bool pg = GetParam() == "PostgreSQL";

    void SetUp() override {
        RegisterStringTable(kHostStringModule,
                            {{IDS_DATABASE_ERROR, "ADO error from \"%s\" :\n\n%s\n\n%s"}});
        if (pg) {
            CPostgresServer& server = CPostgresServer::Shared();
            ASSERT_TRUE(server.IsRunning()) << server.Error().toStdString();
        }
        connection = db->Fresh();
        CPage* page = fx.project->AddPage();
        page->m_caption = QStringLiteral("Visit");
        for (const char* name : {"Site", "Count", "Weight", "Safe", "Photo", "Day"}) {
            CBasePoint* p = page->CreatePoint(POINT_EDIT);
            p->m_name = QString::fromLatin1(name);
        }
        for (const char* table : {"one", "rows", "other"}) CreateTable(table);
        pathway = std::make_unique<CDataPathway>(fx.project.get());
        CDatabaseOutput* out = pathway->GetDatabaseOutput();
        Configure(out, QStringLiteral("rows"));
        out->SetEnabled(TRUE);
    }

    void CreateTable(const char* name) {
        db->Exec(
            QStringLiteral(
                "CREATE TABLE %1 (id %2, guid TEXT, unit TEXT, made TEXT, finished TEXT, "
                "site TEXT, count INTEGER CHECK (count < 100000), weight REAL, safe BOOLEAN, "
                "day TEXT, photo %3%4)")
                .arg(QString::fromLatin1(name),
                     pg ? QStringLiteral("SERIAL PRIMARY KEY")
                        : QStringLiteral("INTEGER PRIMARY KEY AUTOINCREMENT"),
                     pg ? QStringLiteral("BYTEA") : QStringLiteral("BLOB"),
                     pg ? QStringLiteral(", pid INTEGER DEFAULT pg_backend_pid()") : QString()));
    }

    void Configure(CDatabaseOutput* out, const QString& table) {
        out->m_connection = connection;
        out->m_table = table;
        out->m_errorsTo = 1;  // the activity log
        out->m_fieldMap = {{"_GUID", "guid"},         {"_UnitID", "unit"}, {"_Date", "made"},
                           {"_Finished", "finished"}, {"Site", "site"},    {"Count", "count"},
                           {"Weight", "weight"},      {"Safe", "safe"},    {"Day", "day"},
                           {"Photo", "photo"}};
    }

    // Session n, with every kind of value the output meets: texts that would
    // change the statement, numbers as text, words for a Boolean field, a
    // date value, a file, values left out, a value the field cannot take and
    // one the table's check refuses.
    CSession* Session(int n) {
        CSession* s = fx.NewSession(QStringLiteral("PPC %1 \u0141\u00f3d\u017a").arg(n % 7));
        s->SetDate({2026, WORD(1 + n % 12), 0, WORD(1 + n % 28), WORD(n % 24), WORD(n % 60),
                    WORD((n * 7) % 60), 0});
        if (n % 5 != 0) s->SetLastSaved({2026, 12, 0, 17, WORD(n % 24), WORD((n * 3) % 60), 9, 0});
        if (n % 7 != 3)
            s->SetValueText(QStringLiteral("Site"),
                            QStringLiteral("site %1 x'); DROP TABLE rows; --").arg(n));
        s->SetValueText(QStringLiteral("Count"), n % 97 == 5    ? QStringLiteral("many")
                                                 : n % 101 == 7 ? QStringLiteral("500000")
                                                                : QString::number(n));
        s->SetValueText(QStringLiteral("Weight"), QStringLiteral("%1.25").arg(n));
        static const char* const words[] = {"Yes", "no", "1", "maybe", "FALSE"};
        s->SetValueText(QStringLiteral("Safe"), QString::fromLatin1(words[n % 5]));
        VARIANT day;
        VariantInit(&day);
        day.vt = VT_DATE;
        day.date = 45000.0 + n + (n % 3) * 0.25;
        s->SetValue(QStringLiteral("Day"), day);
        if (n % 10 == 0) {
            VARIANT photo = AttachmentValue(QStringLiteral("p%1.jpg").arg(n),
                                            QByteArray("\x01\x02\xFF") + QByteArray::number(n));
            s->SetValue(QStringLiteral("Photo"), photo);
            VariantClear(&photo);
        }
        return s;
    }

    // The rows of a table in the order they went in.
    QString Rows(const QString& table) {
        return db->Query(QStringLiteral("SELECT guid, unit, made, finished, site, count, weight, "
                                        "safe, day, %1 FROM %2 ORDER BY id")
                             .arg(db->Hex(QStringLiteral("photo")), table));
    }
    int Count(const QString& table) {
        return db->Query(QStringLiteral("SELECT count(*) FROM %1").arg(table)).trimmed().toInt();
    }
    // The output's own connections to the database (PostgreSQL).
    int Backends() {
        return db
            ->Query(QStringLiteral("SELECT count(*) FROM pg_stat_activity WHERE datname = "
                                   "current_database() AND pid <> pg_backend_pid()"))
            .trimmed()
            .toInt();
    }
    // Sessions [from, to) through the pathway, stored in groups as uploads
    // that arrive together are, the event loop turning between groups; the
    // sessions given, else new ones.
    void Arrive(int from, int to, const std::vector<CSession*>* given = nullptr) {
        constexpr int kGroup = 50;
        CSessionDatabase* store = fx.project->GetDatabase();
        ASSERT_NE(store, nullptr);
        for (int n = from; n < to;) {
            store->BeginGroup();
            for (int k = 0; k < kGroup && n < to; ++k, ++n) {
                CSession* s = given ? (*given)[size_t(n)] : Session(n);
                pathway->ProcessSession(s);
                if (!given) s->ExternalRelease();  // the row no longer needs it
            }
            store->EndGroup();
            QCoreApplication::processEvents();
        }
        ASSERT_TRUE(Until([&] { return !store->IsCommitting() && !store->IsGroupOpen(); }));
        pathway->WaitSessionFiles();
    }
    QString Log() const { return services.log.lines.join(QLatin1Char('\n')); }
};

// The same sessions one by one (a row a statement through ExportSession, as
// the pathway wrote them before) and as they arrive in batches: the same rows
// in the same order, the refused ones missing from both; the batches through
// one connection in far fewer transactions than rows.
TEST_P(DatabaseStreamTest, RowsAsTheyArriveAreTheRowsOfOneByOneWriting) {
    constexpr int kSessions = 2000;
    std::vector<CSession*> sessions;
    for (int n = 0; n < kSessions; ++n) sessions.push_back(Session(n));
    CDatabaseOutput single(fx.project.get());
    Configure(&single, QStringLiteral("one"));
    ASSERT_TRUE(single.Begin(nullptr));
    for (CSession* s : sessions) single.ExportSession(s);
    single.End(FALSE);
    const QString oneByOne = Rows(QStringLiteral("one"));
    const int refused = kSessions - Count(QStringLiteral("one"));
    ASSERT_GT(refused, 20);  // the sessions with "many" or 500000 as their count
    services.log.lines.clear();

    Arrive(0, kSessions, &sessions);
    for (CSession* s : sessions) s->ExternalRelease();
    EXPECT_EQ(Rows(QStringLiteral("rows")).toStdString(), oneByOne.toStdString());
    EXPECT_TRUE(pathway->GetDatabaseOutput()->IsConnectionKept());
    // Each refused row said why, naming its field where the value was at fault.
    EXPECT_EQ(services.log.lines.filter(QStringLiteral("ADO error from")).size(), refused)
        << Log().left(2000).toStdString();
    EXPECT_EQ(services.log.lines.filter(QStringLiteral("Point: Count, Field: count")).size(),
              (kSessions + 96 - 5) / 97);
    if (pg) {
        EXPECT_EQ(db->Query(QStringLiteral("SELECT count(DISTINCT pid) FROM rows")), "1\n");
        const int transactions =
            db->Query(QStringLiteral("SELECT count(DISTINCT xmin::text) FROM rows"))
                .trimmed()
                .toInt();
        EXPECT_LT(transactions, kSessions / 8) << "rows committed one by one";
    }
}

// The store off: the session counts as written only once its row is in, and
// ProcessSession says so only then.
TEST_P(DatabaseStreamTest, WithTheStoreOffASessionIsAnsweredOnceItsRowIsIn) {
    pathway->m_storeSessions = FALSE;
    for (int n : {1, 2, 5}) {  // 5: its count is refused, so nothing took it but the store
        std::unique_ptr<CSession> s(Session(n));
        SessionOutcome outcome = SessionOutcome::Failed;
        pathway->ProcessSession(s.get(), &outcome);
        const int rows = Count(QStringLiteral("rows"));
        if (n == 5) {
            EXPECT_EQ(outcome, SessionOutcome::Taken);
            EXPECT_EQ(rows, 2);
        } else {
            EXPECT_EQ(outcome, SessionOutcome::OutputOnly) << n;
            EXPECT_EQ(rows, n) << "answered before its row was in";
        }
    }
    EXPECT_EQ(fx.project->GetDatabase()->GetCount(), 1);
}

// The connection lives while sessions arrive and closes when they pause,
// when the output's settings change and when the pathway goes.
TEST_P(DatabaseStreamTest, TheConnectionClosesWhenArrivalsPauseSettingsChangeOrThePathwayGoes) {
    CFakeClock clock;
    CDatabaseOutput* out = pathway->GetDatabaseOutput();
    const auto connections = [&](int n) { return !pg || Until([&] { return Backends() == n; }); };
    Arrive(0, 30);
    EXPECT_TRUE(out->IsConnectionKept());
    EXPECT_TRUE(connections(1));
    clock.Advance(CDatabaseOutput::kConnectionPauseMs - 1);
    pathway->OnIdle();
    EXPECT_TRUE(out->IsConnectionKept()) << "closed before the arrivals paused";
    clock.Advance(1);
    pathway->OnIdle();
    EXPECT_FALSE(out->IsConnectionKept());
    EXPECT_TRUE(connections(0));

    Arrive(30, 40);
    EXPECT_TRUE(connections(1));
    out->m_table = QStringLiteral("other");  // the pathway's settings changed
    pathway->OnIdle();
    EXPECT_FALSE(out->IsConnectionKept());
    EXPECT_TRUE(connections(0));
    Arrive(40, 50);
    EXPECT_EQ(Count(QStringLiteral("other")), 10);
    EXPECT_TRUE(connections(1));
    pathway.reset();  // the project closes
    EXPECT_TRUE(connections(0));
    // All but the two whose counts are refused (5 and 7).
    EXPECT_EQ(Count(QStringLiteral("rows")) + Count(QStringLiteral("other")), 48);
}

INSTANTIATE_TEST_SUITE_P(Databases, DatabaseStreamTest, ::testing::Values("SQLite", "PostgreSQL"),
                         [](const auto& info) { return info.param; });

// A connection that drops (the server ends it) is made again and the batch
// goes in; one that cannot be made again is reported once, and the rows flow
// again once the database is back.
class PostgresStreamTest : public DatabaseStreamTest {};

TEST_P(PostgresStreamTest, ADroppedConnectionIsMadeAgainAndALostOneReported) {
    CPostgresServer& server = CPostgresServer::Shared();
    const QString name = ConnectionStringValue(connection, QStringLiteral("Database"));
    const auto endBackends = [&] {
        db->Exec(
            QStringLiteral("SELECT pg_terminate_backend(pid) FROM pg_stat_activity WHERE "
                           "datname = current_database() AND pid <> pg_backend_pid()"));
        ASSERT_TRUE(Until([&] { return Backends() == 0; }));
    };
    Arrive(10, 20);
    endBackends();
    Arrive(20, 30);
    EXPECT_EQ(Count(QStringLiteral("rows")), 20);
    EXPECT_EQ(db->Query(QStringLiteral("SELECT count(DISTINCT pid) FROM rows")), "2\n");
    EXPECT_TRUE(services.log.lines.isEmpty()) << Log().toStdString();

    // Gone for good: the database is renamed under the output.
    endBackends();
    bool ok = false;
    const QString renamed = name + QStringLiteral("_away");
    server.Psql(QStringLiteral("postgres"),
                QStringLiteral("ALTER DATABASE %1 RENAME TO %2").arg(name, renamed), &ok);
    ASSERT_TRUE(ok);
    Arrive(30, 40);
    EXPECT_EQ(services.log.lines.filter(QStringLiteral("does not exist")).size(), 10)
        << Log().toStdString();
    EXPECT_EQ(services.log.lines.filter(QStringLiteral("unable to output results to \"Database\""))
                  .size(),
              1)
        << Log().toStdString();
    server.Psql(QStringLiteral("postgres"),
                QStringLiteral("ALTER DATABASE %1 RENAME TO %2").arg(renamed, name), &ok);
    ASSERT_TRUE(ok);
    services.log.lines.clear();
    Arrive(40, 50);
    EXPECT_TRUE(services.log.lines.isEmpty()) << Log().toStdString();
    EXPECT_EQ(Count(QStringLiteral("rows")), 30);
}

INSTANTIATE_TEST_SUITE_P(Databases, PostgresStreamTest, ::testing::Values("PostgreSQL"),
                         [](const auto& info) { return info.param; });

}  // namespace
