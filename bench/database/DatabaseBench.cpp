// Rows per second of the database output against a plain loop of prepared
// inserts of the same rows, on an SQLite file and on a private PostgreSQL
// server, in the same run. The output runs as an export does: one Begin, one
// ExportSession per session, one End. Both sides keep the output's commit
// policy: on SQLite one transaction for the run, on PostgreSQL a commit per
// row. Each side gets a fresh table; rounds are interleaved. Prints both rates and their ratio (goal: at least 0.7).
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

double PlainLoop(const Database& db, const QString& table,
                 const std::vector<std::vector<QVariant>>& rows, bool oneTransaction) {
    QSqlDatabase connection = QSqlDatabase::database(db.name);
    QSqlQuery q(connection);
    QStringList cols, marks;
    for (int i = 0; i < kValues; ++i) {
        cols << QStringLiteral("\"c%1\"").arg(i);
        marks << QStringLiteral("?");
    }
    const double start = Now();
    if (oneTransaction) connection.transaction();
    q.prepare(QStringLiteral("INSERT INTO \"%1\" (%2) VALUES (%3)")
                  .arg(table, cols.join(", "), marks.join(", ")));
    for (const auto& row : rows) {
        for (int i = 0; i < kValues; ++i) q.bindValue(i, row[i]);
        if (!q.exec()) std::abort();
    }
    if (oneTransaction) connection.commit();
    return Now() - start;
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
    double plain = 0, ours = 0;
    for (int round = 0; round < 2; ++round) {
        const QString a = QStringLiteral("plain%1").arg(round);
        const QString b = QStringLiteral("output%1").arg(round);
        if (!Exec(db, CreateTableSql(a)) || !Exec(db, CreateTableSql(b))) std::abort();
        plain += PlainLoop(db, a, rows, std::string(label) == "SQLite");
        ours += Output(output, b, sessions);
    }
    const double n = 2.0 * double(rows.size());
    std::printf("%-10s plain prepared inserts: %9.0f rows/s\n", label, n / plain);
    std::printf("%-10s database output:        %9.0f rows/s\n", label, n / ours);
    std::printf("%-10s ratio:                  %9.2f (goal >= 0.70)\n", label, plain / ours);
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
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("sqlite"));
        db.setDatabaseName(file);
        if (!db.open()) return 1;
    }
    Compare("SQLite", {QStringLiteral("sqlite"), SqliteConnectionString(file)}, output, sessions, rows);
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
