// The two databases the database tests run on, behind one face: a fresh
// empty database per test, SQL run and rows read through the database's own
// command-line client (sqlite3, psql), never through the code under test.
#pragma once

#include "exchange/pathway/DatabaseOutput.h"
#include "tests/support/PostgresServer.h"

#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <unistd.h>

#include <memory>
#include <string>

// One kind of database: a fresh empty database per test, SQL run and rows
// read through the database's own command-line client.
class Backend {
public:
    virtual ~Backend() = default;
    // A new empty database; its connection string.
    virtual QString Fresh() = 0;
    virtual void Exec(const QString& sql) = 0;
    // Rows, one a line, fields separated by "|".
    virtual QString Query(const QString& sql) = 0;
    // An expression giving the bytes of column as upper-case hex.
    virtual QString Hex(const QString& column) = 0;
};

class SqliteBackend : public Backend {
public:
    QString Fresh() override {
        m_file = m_dir.filePath(QStringLiteral("db%1.sqlite").arg(++m_count));
        Run(QStringLiteral("PRAGMA user_version = 1"));  // creates the file
        return SqliteConnectionString(m_file);
    }
    void Exec(const QString& sql) override {
        bool ok = false;
        const QString out = Run(sql, &ok);
        ASSERT_TRUE(ok) << out.toStdString();
    }
    QString Query(const QString& sql) override { return Run(sql); }
    QString Hex(const QString& column) override { return QStringLiteral("hex(%1)").arg(column); }

private:
    QString Run(const QString& sql, bool* ok = nullptr) {
        QProcess p;
        p.setProcessChannelMode(QProcess::MergedChannels);
        p.start(QStringLiteral("sqlite3"),
                {QStringLiteral("-batch"), QStringLiteral("-bail"), QStringLiteral("-separator"),
                 QStringLiteral("|"), m_file, sql});
        const bool done = p.waitForFinished(30000);
        if (ok) *ok = done && p.exitCode() == 0;
        return QString::fromUtf8(p.readAll());
    }
    QTemporaryDir m_dir;
    QString m_file;
    int m_count = 0;
};

class PostgresBackend : public Backend {
public:
    QString Fresh() override {
        static int count = 0;
        m_db = QStringLiteral("t%1_%2").arg(getpid()).arg(++count);
        CPostgresServer& pg = CPostgresServer::Shared();
        EXPECT_TRUE(pg.CreateDatabase(m_db));
        return pg.ConnectionString(m_db);
    }
    void Exec(const QString& sql) override {
        bool ok = false;
        const QString out = CPostgresServer::Shared().Psql(m_db, sql, &ok);
        ASSERT_TRUE(ok) << out.toStdString();
    }
    QString Query(const QString& sql) override { return CPostgresServer::Shared().Psql(m_db, sql); }
    QString Hex(const QString& column) override {
        return QStringLiteral("upper(encode(%1, 'hex'))").arg(column);
    }
    QString m_db;
};

inline std::unique_ptr<Backend> MakeBackend(const std::string& name) {
    if (name == "SQLite") return std::make_unique<SqliteBackend>();
    return std::make_unique<PostgresBackend>();
}
