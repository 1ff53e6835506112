// A private PostgreSQL server for tests and benchmarks: a fresh cluster in a
// temporary folder, listening only on a socket in that folder under a free
// port number, stopped and removed when the object goes.
//
// The server refuses to run as root, so when the tests run as root (as CI
// does) the folder is handed to the "postgres" user that the Debian package
// creates and initdb and pg_ctl are run through runuser. The cluster trusts
// local connections; its superuser is "postgres". Durability is switched off
// (fsync, synchronous commit): nothing in it outlives the run.
#pragma once

#include <QString>
#include <QStringList>
#include <QTemporaryDir>

class CPostgresServer {
public:
    CPostgresServer();
    ~CPostgresServer();
    CPostgresServer(const CPostgresServer&) = delete;
    CPostgresServer& operator=(const CPostgresServer&) = delete;

    // One server for the whole process, started on first use and stopped at
    // exit. Check IsRunning (and Error) before using it.
    static CPostgresServer& Shared();

    bool Start();
    void Stop();
    bool IsRunning() const { return m_running; }
    // What went wrong in Start, with the server's log when it has one.
    const QString& Error() const { return m_error; }
    QString SocketFolder() const { return m_dir.path(); }
    int Port() const { return m_port; }

    // The connection string of the database output for database.
    QString ConnectionString(const QString& database, const QString& password = QString()) const;
    // A new empty database of that name.
    bool CreateDatabase(const QString& database);
    // Runs sql with psql in database; the rows unaligned, fields separated by
    // "|", one line each. ok (when given) tells whether psql succeeded.
    QString Psql(const QString& database, const QString& sql, bool* ok = nullptr) const;

private:
    bool RunAsServerUser(const QString& program, const QStringList& args, QString* output);

    QTemporaryDir m_dir;
    QString m_bin;
    int m_port = 0;
    bool m_running = false;
    QString m_error;
};
