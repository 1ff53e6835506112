/*
 * Starts a throwaway PostgreSQL cluster and talks to it through its own tools, each run as a child
 * process. Start finds the server programs, prepares the temporary folder, creates the cluster and
 * starts it; Stop shuts it down, also from the destructor. Psql and ConnectionString both derive
 * the address from that folder and the port Start chose, so they are of use only after Start has
 * returned true. Failures in Start are kept as text rather than thrown.
 */
#include "tests/support/PostgresServer.h"

#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTcpServer>

#include <pwd.h>
#include <unistd.h>


namespace {

// A folder named in ORDL_PG_BIN wins and is returned unchecked. Otherwise the newest listed
// version whose folder holds pg_ctl is taken, and an empty string means none was found.
QString FindServerBin() {
    if (const QByteArray env = qgetenv("ORDL_PG_BIN"); !env.isEmpty())
        return QString::fromLocal8Bit(env);
    for (const char* version : {"17", "16", "15", "14", "13"}) {
        const QString bin = QStringLiteral("/usr/lib/postgresql/%1/bin").arg(version);
        if (QFileInfo::exists(bin + QStringLiteral("/pg_ctl"))) return bin;
    }
    return {};
}

// Listening on port 0 lets the system pick a free port. The probe closes on return, so the number
// is not reserved. 0 means the probe could not listen.
int FreePort() {
    QTcpServer probe;
    if (!probe.listen(QHostAddress::LocalHost, 0)) return 0;
    return probe.serverPort();
}

// Hands path (and what is in it) to the server's user.
bool GiveTo(const QString& path, uid_t uid, gid_t gid) {
    return chown(QFile::encodeName(path).constData(), uid, gid) == 0;
}

}  // namespace

CPostgresServer::CPostgresServer() = default;

CPostgresServer::~CPostgresServer() { Stop(); }

CPostgresServer& CPostgresServer::Shared() {
    static CPostgresServer server;
    // Start is tried once per process: after a failure later callers get the same stopped server
    // at once, with its error text kept.
    static bool tried = false;
    if (!tried) {
        tried = true;
        server.Start();
    }
    return server;
}

bool CPostgresServer::RunAsServerUser(const QString& program, const QStringList& args,
                                      QString* output) {
    QProcess p;
    p.setProcessChannelMode(QProcess::MergedChannels);
    // The postgres user may have no access to the folder the tests were started in, but it owns
    // this one.
    p.setWorkingDirectory(m_dir.path());
    if (geteuid() == 0) {
        p.start(QStringLiteral("runuser"),
                QStringList{QStringLiteral("-u"), QStringLiteral("postgres"), QStringLiteral("--"),
                            program} +
                    args);
    } else {
        p.start(program, args);
    }
    // Two minutes leaves room for the 60 seconds pg_ctl may itself wait for the server.
    const bool finished = p.waitForFinished(120000);
    if (output) *output = QString::fromLocal8Bit(p.readAll());
    return finished && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

bool CPostgresServer::Start() {
    if (m_running) return true;
    m_error.clear();
    m_bin = FindServerBin();
    if (m_bin.isEmpty()) {
        m_error = QStringLiteral(
            "no PostgreSQL server found under /usr/lib/postgresql "
            "(make deps installs the postgresql package)");
        return false;
    }
    if (!m_dir.isValid()) {
        m_error = QStringLiteral("no temporary folder");
        return false;
    }
    // This must come before initdb, which creates the data folder inside this one as the postgres
    // user.
    if (geteuid() == 0) {
        const passwd* pw = getpwnam("postgres");
        if (!pw) {
            m_error = QStringLiteral("running as root and there is no postgres user");
            return false;
        }
        if (!GiveTo(m_dir.path(), pw->pw_uid, pw->pw_gid)) {
            m_error = QStringLiteral("cannot hand %1 to the postgres user").arg(m_dir.path());
            return false;
        }
    }
    const QString data = m_dir.filePath(QStringLiteral("data"));
    QString out;
    if (!RunAsServerUser(m_bin + QStringLiteral("/initdb"),
                         {QStringLiteral("-D"), data, QStringLiteral("-U"),
                          QStringLiteral("postgres"), QStringLiteral("-A"), QStringLiteral("trust"),
                          QStringLiteral("-E"), QStringLiteral("UTF8"),
                          QStringLiteral("--locale=C.UTF-8"), QStringLiteral("--no-sync")},
                         &out)) {
        m_error = QStringLiteral("initdb failed:\n") + out;
        return false;
    }
    // A port taken between the probe and the start makes pg_ctl fail; try a
    // few.
    for (int attempt = 0; attempt < 5 && !m_running; ++attempt) {
        m_port = FreePort();
        // The port also names the socket file within the folder given by -k, so clients need both
        // values.
        const QString options = QStringLiteral(
                                    "-p %1 -k %2 -c listen_addresses='' -c fsync=off "
                                    "-c synchronous_commit=off -c full_page_writes=off")
                                    .arg(m_port)
                                    .arg(m_dir.path());
        m_running = RunAsServerUser(m_bin + QStringLiteral("/pg_ctl"),
                                    {QStringLiteral("-D"), data, QStringLiteral("-l"),
                                     m_dir.filePath(QStringLiteral("log")), QStringLiteral("-o"),
                                     options, QStringLiteral("-w"), QStringLiteral("-t"),
                                     QStringLiteral("60"), QStringLiteral("start")},
                                    &out);
    }
    if (!m_running) {
        QFile log(m_dir.filePath(QStringLiteral("log")));
        log.open(QIODevice::ReadOnly);
        m_error =
            QStringLiteral("pg_ctl start failed:\n") + out + QString::fromLocal8Bit(log.readAll());
    }
    return m_running;
}

// An immediate stop skips the orderly shutdown, which is fine for data about to be deleted.
// Waiting for it matters: m_dir is destroyed after the destructor's body, so its files go once the
// server has been told to end.
void CPostgresServer::Stop() {
    if (!m_running) return;
    RunAsServerUser(
        m_bin + QStringLiteral("/pg_ctl"),
        {QStringLiteral("-D"), m_dir.filePath(QStringLiteral("data")), QStringLiteral("-m"),
         QStringLiteral("immediate"), QStringLiteral("-w"), QStringLiteral("stop")},
        nullptr);
    m_running = false;
}

// Host is the socket folder, not a machine name. With port 40000 and database t12_1 the result
// ends in ";Port=40000;Database=t12_1;User ID=postgres"; a password is appended only when not
// empty.
QString CPostgresServer::ConnectionString(const QString& database, const QString& password) const {
    QString s = QStringLiteral("Provider=PostgreSQL;Host=%1;Port=%2;Database=%3;User ID=postgres")
                    .arg(m_dir.path())
                    .arg(m_port)
                    .arg(database);
    if (!password.isEmpty()) s += QStringLiteral(";Password=") + password;
    return s;
}

// The statement runs in the postgres database, which initdb always creates, because a connection
// needs an existing database. The quotes keep the name's case; a name already taken gives false.
bool CPostgresServer::CreateDatabase(const QString& database) {
    bool ok = false;
    Psql(QStringLiteral("postgres"), QStringLiteral("CREATE DATABASE \"%1\"").arg(database), &ok);
    return ok;
}

// psql is found through PATH and runs as the tests' own user, which trust authentication allows.
// -X ignores personal start-up files and -t drops headings and row counts, so the output holds
// just the rows.
QString CPostgresServer::Psql(const QString& database, const QString& sql, bool* ok) const {
    QProcess p;
    p.start(
        QStringLiteral("psql"),
        {QStringLiteral("-X"), QStringLiteral("-q"), QStringLiteral("-A"), QStringLiteral("-t"),
         QStringLiteral("-F"), QStringLiteral("|"), QStringLiteral("-v"),
         QStringLiteral("ON_ERROR_STOP=1"), QStringLiteral("-h"), m_dir.path(),
         QStringLiteral("-p"), QString::number(m_port), QStringLiteral("-U"),
         QStringLiteral("postgres"), QStringLiteral("-d"), database, QStringLiteral("-c"), sql});
    const bool finished = p.waitForFinished(60000);
    if (ok) *ok = finished && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
    return QString::fromUtf8(p.readAllStandardOutput());
}
