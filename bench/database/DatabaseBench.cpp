// Rows per second of the database output against a plain loop of prepared
// inserts of the same rows, on an SQLite file and on a private PostgreSQL
// server, in the same run, two ways:
//
//   as sessions arrive   the pathway's way: each session's row queued
//                        (QueueRow), a batch ended every kBatch sessions,
//                        against a plain loop that commits one transaction
//                        per kBatch rows (goal: at least 0.7)
//   an export            one Begin, one ExportSession per session, one End,
//                        against a plain loop with the export's commit policy
//                        (on SQLite one transaction for the run, on
//                        PostgreSQL a commit per row)
//
// Each side gets a fresh table; rounds are interleaved. Prints both rates and
// their ratio for each.
//
// Run: build/release/bench/database_bench [sessions, default 100000]
#include "core/BasePoint.h"
#include "core/Page.h"
#include "core/QuartoProject.h"
#include "core/Session.h"
#include "exchange/pathway/DatabaseOutput.h"
#include "exchange/pathway/PathwayOutputs.h"
#include "platform/mfc/Services.h"
#include "tests/support/PostgresServer.h"

#include <QCoreApplication>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryDir>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

namespace {

constexpr int kValues = 40;

double Now() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

QString CreateTableSql(const QString& table) {
    QStringList columns;
    for (int i = 0; i < kValues; ++i) columns << QStringLiteral("c%1 TEXT").arg(i);
    return QStringLiteral("CREATE TABLE %1 (%2)").arg(table, columns.join(", "));
}

struct Database {
    QString name;      // Qt connection name for the plain loop and set-up
    QString outputCs;  // the output's connection string
};

bool Exec(const Database& db, const QString& sql) {
    QSqlQuery q(QSqlDatabase::database(db.name));
    if (q.exec(sql)) return true;
    std::fprintf(stderr, "%s: %s\n", qPrintable(sql), qPrintable(q.lastError().text()));
    return false;
}

constexpr int kBatch = 100;

// batch: rows per transaction; 0: one for all, -1: none (each row commits on its own).
double PlainLoop(const Database& db, const QString& table,
                 const std::vector<std::vector<QVariant>>& rows, int batch) {
    QSqlDatabase connection = QSqlDatabase::database(db.name);
    QSqlQuery q(connection);
    QStringList cols, marks;
    for (int i = 0; i < kValues; ++i) {
        cols << QStringLiteral("\"c%1\"").arg(i);
        marks << QStringLiteral("?");
    }
    const double start = Now();
    if (batch >= 0) connection.transaction();
    q.prepare(QStringLiteral("INSERT INTO \"%1\" (%2) VALUES (%3)")
                  .arg(table, cols.join(", "), marks.join(", ")));
    int inBatch = 0;
    for (const auto& row : rows) {
        for (int i = 0; i < kValues; ++i) q.bindValue(i, row[i]);
        if (!q.exec()) std::abort();
        if (batch > 0 && ++inBatch == batch) {
            if (!connection.commit() || !connection.transaction()) std::abort();
            inBatch = 0;
        }
    }
    if (batch >= 0) connection.commit();
    return Now() - start;
}

// The pathway's way: rows queued as sessions arrive, a batch ended every
// kBatch sessions; the time until every row is committed.
double Queued(CDatabaseOutput& output, const QString& table,
              const std::vector<std::unique_ptr<CSession>>& sessions) {
    output.m_table = table;
    const double start = Now();
    std::vector<CDatabaseOutput::QueuedRow> rows;
    rows.reserve(sessions.size());
    int inBatch = 0;
    for (const auto& s : sessions) {
        rows.push_back(output.QueueRow(s.get()));
        if (++inBatch == kBatch) {
            output.EndBatch();
            inBatch = 0;
        }
    }
    output.EndBatch();
    for (auto& r : rows)
        if (!r.written.get()) std::abort();
    const double took = Now() - start;
    output.CloseConnection();
    return took;
}

double Output(CDatabaseOutput& output, const QString& table,
              const std::vector<std::unique_ptr<CSession>>& sessions) {
    output.m_table = table;
    const double start = Now();
    if (!output.Begin(nullptr)) std::abort();
    for (const auto& s : sessions)
        if (!output.ExportSession(s.get())) std::abort();
    output.End(FALSE);
    return Now() - start;
}

void Compare(const char* label, const Database& db, CDatabaseOutput& output,
             const std::vector<std::unique_ptr<CSession>>& sessions,
             const std::vector<std::vector<QVariant>>& rows) {
    output.m_connection = db.outputCs;
    const bool sqlite = std::string(label) == "SQLite";
    double plain = 0, ours = 0, plainExport = 0, m_export = 0;
    std::vector<double> ratios;
    for (int round = 0; round < 3; ++round) {
        const QString a = QStringLiteral("plain%1").arg(round);
        const QString b = QStringLiteral("queued%1").arg(round);
        const QString c = QStringLiteral("plainexport%1").arg(round);
        const QString d = QStringLiteral("export%1").arg(round);
        for (const QString& t : {a, b, c, d})
            if (!Exec(db, CreateTableSql(t))) std::abort();
        const double p = PlainLoop(db, a, rows, kBatch);
        const double o = Queued(output, b, sessions);
        plain += p;
        ours += o;
        ratios.push_back(p / o);
        plainExport += PlainLoop(db, c, rows, sqlite ? 0 : -1);
        m_export += Output(output, d, sessions);
        // Every row is in, once.
        QSqlQuery q(QSqlDatabase::database(db.name));
        if (!q.exec(QStringLiteral("SELECT count(*), count(DISTINCT c0) FROM %1").arg(b)) ||
            !q.next() || q.value(0).toInt() != int(rows.size()) ||
            q.value(1).toInt() != int(rows.size())) {
            std::fprintf(stderr, "%s: the queued rows are not all in\n", label);
            std::abort();
        }
    }
    const double n = 3.0 * double(rows.size());
    std::sort(ratios.begin(), ratios.end());
    std::printf("%-10s as sessions arrive, %d rows a transaction:\n", label, kBatch);
    std::printf("%-10s   plain prepared inserts: %9.0f rows/s\n", label, n / plain);
    std::printf("%-10s   database output:        %9.0f rows/s\n", label, n / ours);
    std::printf("%-10s   ratio:                  %9.2f (rounds %.2f..%.2f; goal >= 0.70)\n", label,
                plain / ours, ratios.front(), ratios.back());
    std::printf("%-10s an export (%s):\n", label, sqlite ? "one transaction" : "a commit per row");
    std::printf("%-10s   plain prepared inserts: %9.0f rows/s\n", label, n / plainExport);
    std::printf("%-10s   database output:        %9.0f rows/s\n", label, n / m_export);
    std::printf("%-10s   ratio:                  %9.2f\n", label, plainExport / m_export);
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const int n = argc > 1 ? std::atoi(argv[1]) : 100000;
    CScriptedPrompts prompts;

    auto* project = new CQuartoProject();
    CPage* page = project->AddPage();
    CDatabaseOutput output(project);
    for (int i = 0; i < kValues; ++i) {
        CBasePoint* p = page->CreatePoint(POINT_EDIT);
        p->m_name = QStringLiteral("v%1").arg(i);
        output.m_fieldMap.emplace_back(p->m_name, QStringLiteral("c%1").arg(i));
    }
    std::vector<std::unique_ptr<CSession>> sessions;
    std::vector<std::vector<QVariant>> rows;
    for (int s = 0; s < n; ++s) {
        auto session = std::make_unique<CSession>(project, TRUE);
        std::vector<QVariant> row;
        for (int i = 0; i < kValues; ++i) {
            const QString value = QStringLiteral("value %1 of session %2").arg(i).arg(s);
            session->SetValueText(QStringLiteral("v%1").arg(i), value);
            row.emplace_back(value);
        }
        sessions.push_back(std::move(session));
        rows.push_back(std::move(row));
    }

    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("bench.db"));
    {
        QSqlDatabase db =
            QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("sqlite"));
        db.setDatabaseName(file);
        if (!db.open()) return 1;
    }
    Compare("SQLite", {QStringLiteral("sqlite"), SqliteConnectionString(file)}, output, sessions,
            rows);
    QSqlDatabase::database(QStringLiteral("sqlite")).close();
    QSqlDatabase::removeDatabase(QStringLiteral("sqlite"));

    CPostgresServer pg;
    if (!pg.Start()) {
        std::fprintf(stderr, "PostgreSQL: %s\n", qPrintable(pg.Error()));
        return 1;
    }
    pg.CreateDatabase(QStringLiteral("bench"));
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), QStringLiteral("pg"));
        db.setHostName(pg.SocketFolder());
        db.setPort(pg.Port());
        db.setDatabaseName(QStringLiteral("bench"));
        db.setUserName(QStringLiteral("postgres"));
        if (!db.open()) return 1;
    }
    Compare("PostgreSQL", {QStringLiteral("pg"), pg.ConnectionString(QStringLiteral("bench"))},
            output, sessions, rows);
    QSqlDatabase::database(QStringLiteral("pg")).close();
    QSqlDatabase::removeDatabase(QStringLiteral("pg"));
    sessions.clear();
    project->Detach();
    project->ExternalRelease();
    return 0;
}
