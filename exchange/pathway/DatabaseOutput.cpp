// The database output over Qt Sql. Begin opens the connection and reads the
// table's fields; each ExportSession turns the session into one row through
// the field map and adds it with one INSERT whose values are all bound (table
// and field names are quoted by the driver, never joined from data); End
// closes. A session is added whole or not at all, and rows added before a
// failure stay: on PostgreSQL every row commits on its own (a failed statement
// would end an open transaction); on SQLite the rows of one run share one
// transaction, committed at End (a failed statement takes back only itself,
// and a commit per row would cost a disk flush per session).
//
// Values are converted to the field's type before the insert, so that a
// value the field cannot take is reported with the point and the field it
// was meant for rather than as a bare driver error.
//
// Sessions that arrive (the pathway's per-session writing) take another road
// to the same rows: QueueRow takes the session's values on the user-interface
// thread (TakeValues, the step the export uses too) and the output's writer
// thread turns them into rows (WriteRow, the export's own step) over a
// connection it keeps, a batch per transaction:
//
//   QueueRow --> open batch --(event loop turns, kMaxBatchRows, a wait)--> writer:
//     [open: connect, read the table] BEGIN; INSERT per row; COMMIT
//     a row the database refuses: taken back, the rows before it committed
//       without it, the rest in a new transaction (so PostgreSQL, which ends
//       a transaction at a failed statement, and SQLite keep the same rows)
//     a failure with the connection gone (SELECT 1 fails too): connect again
//       and write what is not yet in once more; then every row left is told
//       the errors
//   each row's answer --> the pathway, which reports it as the export would
//
// The writer thread alone opens, uses and closes that connection (the drivers
// tie a connection to the thread that made it).
#include "exchange/pathway/DatabaseOutput.h"
#include "exchange/pathway/FileJobs.h"

#include "core/BasePoint.h"
#include "core/FileBlob.h"
#include "core/QuartoProject.h"
#include "core/Session.h"
#include "core/VariantMap.h"
#include "exchange/pathway/PathwayOutputs.h"
#include "exchange/pathway/PathwayParts.h"
#include "platform/mfc/Locale.h"
#include "platform/mfc/Services.h"
#include "platform/mfc/StringTable.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QTimer>
#include <QFileInfo>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlField>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QSet>
#include <QTemporaryDir>

#include <algorithm>
#include <typeinfo>
#include <atomic>
#include <cmath>

namespace {

BOOL (*g_optionsDialog)(CDatabaseOutput*) = nullptr;

const QString kOrrindale = QStringLiteral("Orrindale");

bool IsKey(const QString& key, const char* name) {
    return key.compare(QLatin1String(name), Qt::CaseInsensitive) == 0;
}

bool IsPasswordKey(const QString& key) { return IsKey(key, "Password") || IsKey(key, "Pwd"); }

// The three states of a Boolean field's text: true, false, neither.
int BooleanWord(const QString& text) {
    const QString t = text.toLower();
    for (const char* w : {"yes", "true", "safe", "1"})
        if (t == QLatin1String(w)) return 1;
    for (const char* w : {"no", "false", "unsafe", "0"})
        if (t == QLatin1String(w)) return 0;
    return -1;
}

// A value as text for a text field. A date takes the user's own form (the same
// as the session's dates get), so that every date of a row reads alike and back.
QString VariantText(const VARIANT& v) {
    if (v.vt == VT_BSTR) return QString::fromUtf16(v.bstrVal, SysStringLen(v.bstrVal));
    if (v.vt == VT_DATE) {
        SYSTEMTIME st{};
        if (VariantTimeToSystemTime(v.date, &st)) return FormatUserDateTime(st);
    }
    VARIANT t;
    VariantInit(&t);
    QString out;
    if (SUCCEEDED(VariantChangeType(&t, &v, 0, VT_BSTR)))
        out = QString::fromUtf16(t.bstrVal, SysStringLen(t.bstrVal));
    VariantClear(&t);
    return out;
}

bool IsByteArray(const VARIANT& v) { return v.vt == (VT_ARRAY | VT_UI1) && v.parray; }

QByteArray ArrayBytes(const VARIANT& v) {
    SAFEARRAY* a = v.parray;
    if (SafeArrayGetDim(a) != 1) return {};
    LONG lo = 0, hi = -1;
    SafeArrayGetLBound(a, 1, &lo);
    SafeArrayGetUBound(a, 1, &hi);
    void* data = nullptr;
    if (hi < lo || FAILED(SafeArrayAccessData(a, &data))) return {};
    QByteArray out(static_cast<const char*>(data), qsizetype(hi) - lo + 1);
    SafeArrayUnaccessData(a);
    return out;
}

// The file's bytes of a file attachment: the header (magic, name length n,
// name) comes off when the array holds at least 12 + 2n bytes and more than
// 12; any other array is kept as it is.
QByteArray StripFileBlobHeader(const QByteArray& bytes) {
    if (bytes.size() <= 12 || !bytes.startsWith("ORDLFILE")) return bytes;
    const auto* b = reinterpret_cast<const uchar*>(bytes.constData());
    const uint64_t n =
        uint64_t(b[8]) | uint64_t(b[9]) << 8 | uint64_t(b[10]) << 16 | uint64_t(b[11]) << 24;
    const uint64_t header = 12 + 2 * n;
    if (header > uint64_t(bytes.size())) return bytes;
    return bytes.mid(qsizetype(header));
}

QDateTime ToDateTime(const SYSTEMTIME& t) {
    return QDateTime(QDate(t.wYear, t.wMonth, t.wDay),
                     QTime(t.wHour, t.wMinute, t.wSecond, t.wMilliseconds));
}

bool IsDateType(int type) {
    return type == QMetaType::QDate || type == QMetaType::QDateTime || type == QMetaType::QTime;
}

// The session's date as the output writes it: a date field gets the date
// itself, any other field the text in the user's short date (four-digit year)
// and time forms.
// A date never set (all zero: a session never saved has no LastSaved) is no
// value: NULL where the field takes one, else an empty text, and nothing at
// all for a date field that must hold a date.
void DateValue(const SYSTEMTIME& t, int fieldType, bool notNull, VARIANT* out) {
    if (t.wYear == 0 && t.wMonth == 0 && t.wDay == 0) {
        if (!notNull) {
            out->vt = VT_NULL;
        } else if (!IsDateType(fieldType)) {
            out->vt = VT_BSTR;
            out->bstrVal = SysAllocString(u"");
        }
        return;
    }
    if (IsDateType(fieldType)) {
        out->vt = VT_DATE;
        SystemTimeToVariantTime(&t, &out->date);
        return;
    }
    const QString text = FormatUserDateTime(t);
    out->vt = VT_BSTR;
    out->bstrVal = SysAllocString(text.toStdU16String());
}

// value as the field's type; FALSE with why when it cannot be. A field
// declared without a type takes a file's bytes as a blob, as SQLite stores
// them there.
bool Convert(const VARIANT& value, int type, bool untyped, QVariant* out, QString* why) {
    if (untyped && IsByteArray(value)) {
        *out = QVariant(StripFileBlobHeader(ArrayBytes(value)));
        return true;
    }
    const bool text = value.vt == VT_BSTR;
    // Text into a text field is the common case: it needs nothing but a copy.
    if (text && (type == QMetaType::QString || type == QMetaType::UnknownType)) {
        *out = QVariant(VariantText(value));
        return true;
    }
    const QString s = text ? VariantText(value).trimmed() : QString();
    const auto change = [&](VARTYPE vt, VARIANT* dest) {
        VariantInit(dest);
        return SUCCEEDED(VariantChangeType(dest, &value, 0, vt));
    };
    VARIANT t;
    switch (type) {
    case QMetaType::Bool:
        if (!change(VT_BOOL, &t)) break;
        *out = QVariant(t.boolVal != VARIANT_FALSE);
        return true;
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Short:
    case QMetaType::UShort:
    case QMetaType::Char:
    case QMetaType::SChar:
    case QMetaType::UChar:
    case QMetaType::Long:
    case QMetaType::ULong: {
        bool ok = false;
        qlonglong n = 0;
        if (text) {
            n = s.toLongLong(&ok);
            if (!ok) {
                const double d = s.toDouble(&ok);
                ok = ok && std::isfinite(d) && d == std::floor(d) && std::fabs(d) < 9.0e18;
                n = ok ? qlonglong(d) : 0;
            }
        } else if (change(VT_I8, &t)) {
            ok = true;
            n = t.llVal;
        }
        if (!ok) break;
        *out = QVariant(n);
        return true;
    }
    case QMetaType::Double:
    case QMetaType::Float: {
        bool ok = false;
        double d = 0;
        if (text) {
            d = s.toDouble(&ok);
        } else if (change(VT_R8, &t)) {
            ok = true;
            d = t.dblVal;
        }
        if (!ok || !std::isfinite(d)) break;
        *out = QVariant(d);
        return true;
    }
    case QMetaType::QByteArray:
        *out = QVariant(IsByteArray(value) ? StripFileBlobHeader(ArrayBytes(value))
                                           : VariantText(value).toUtf8());
        return true;
    case QMetaType::QDate:
    case QMetaType::QDateTime:
    case QMetaType::QTime: {
        QDateTime when;
        if (text) when = QDateTime::fromString(s, Qt::ISODate);
        if (!when.isValid() && change(VT_DATE, &t)) {
            SYSTEMTIME st{};
            if (VariantTimeToSystemTime(t.date, &st)) when = ToDateTime(st);
        }
        if (!when.isValid()) break;
        *out = type == QMetaType::QDate   ? QVariant(when.date())
               : type == QMetaType::QTime ? QVariant(when.time())
                                          : QVariant(when);
        return true;
    }
    default:
        if (IsByteArray(value)) {
            *why = QStringLiteral("A file cannot be stored in a text field.");
            return false;
        }
        *out = QVariant(VariantText(value));
        return true;
    }
    *why = QStringLiteral("The value \"%1\" cannot be stored in a field of type %2.")
               .arg(VariantText(value).left(80), QString::fromLatin1(QMetaType(type).name()));
    return false;
}

// A table or field name as one SQL identifier: in double quotes, a quote
// inside doubled. Both SQLite and PostgreSQL read this form.
QString QuoteIdentifier(const QString& name) {
    QString inner = name;
    inner.replace(QLatin1Char('"'), QStringLiteral("\"\""));
    return QLatin1Char('"') + inner + QLatin1Char('"');
}

// table name  := part | part "." part        (schema, then table)
// part        := bare | '"' { char | '""' } '"'
// bare        := characters other than "." that do not begin with '"'
// A name that does not follow the rule (an open quote, three parts, an empty
// part) is one identifier as it stands, which is also what a bare name without
// a "." is. The parts come back unquoted.
QStringList TableNameParts(const QString& name) {
    QStringList parts;
    qsizetype i = 0;
    const qsizetype n = name.size();
    while (i <= n) {
        QString part;
        if (i < n && name.at(i) == QLatin1Char('"')) {
            bool closed = false;
            for (++i; i < n; ++i) {
                if (name.at(i) != QLatin1Char('"')) {
                    part += name.at(i);
                } else if (i + 1 < n && name.at(i + 1) == QLatin1Char('"')) {
                    part += QLatin1Char('"');
                    ++i;
                } else {
                    ++i;
                    closed = true;
                    break;
                }
            }
            if (!closed || (i < n && name.at(i) != QLatin1Char('.'))) return {name};
        } else {
            const qsizetype dot = name.indexOf(QLatin1Char('.'), i);
            part = name.mid(i, (dot < 0 ? n : dot) - i);
            i = dot < 0 ? n : dot;
        }
        if (part.isEmpty()) return {name};
        parts << part;
        if (i >= n) break;
        ++i;  // the "."
        if (i == n) return {name};
    }
    if (parts.size() > 2) return {name};
    return parts;
}

// A name part as the listing shows it: bare when it reads back as itself.
QString ListedPart(const QString& part) {
    return part.contains(QLatin1Char('.')) || part.startsWith(QLatin1Char('"')) || part.isEmpty()
               ? QuoteIdentifier(part)
               : part;
}

class CVariantGuard {
public:
    CVariantGuard() { VariantInit(&v); }
    ~CVariantGuard() { VariantClear(&v); }
    CVariantGuard(const CVariantGuard&) = delete;
    CVariantGuard& operator=(const CVariantGuard&) = delete;
    VARIANT v;
};

}  // namespace

// ---- connection strings ----

std::vector<std::pair<QString, QString>> ParseConnectionString(const QString& text) {
    std::vector<std::pair<QString, QString>> out;
    qsizetype i = 0;
    const qsizetype n = text.size();
    while (i < n) {
        const qsizetype eq = text.indexOf(QLatin1Char('='), i);
        const qsizetype semi = text.indexOf(QLatin1Char(';'), i);
        if (eq < 0 || (semi >= 0 && semi < eq)) {
            // A piece without "=": nothing to keep.
            if (semi < 0) break;
            i = semi + 1;
            continue;
        }
        const QString key = text.mid(i, eq - i).trimmed();
        qsizetype j = eq + 1;
        while (j < n && text.at(j) == QLatin1Char(' ')) ++j;
        QString value;
        if (j < n && (text.at(j) == QLatin1Char('"') || text.at(j) == QLatin1Char('\''))) {
            const QChar quote = text.at(j++);
            for (; j < n; ++j) {
                if (text.at(j) == quote) {
                    if (j + 1 < n && text.at(j + 1) == quote) {
                        value += quote;
                        ++j;
                        continue;
                    }
                    ++j;
                    break;
                }
                value += text.at(j);
            }
            const qsizetype end = text.indexOf(QLatin1Char(';'), j);
            i = end < 0 ? n : end + 1;
        } else {
            const qsizetype end = text.indexOf(QLatin1Char(';'), j);
            value = text.mid(j, (end < 0 ? n : end) - j).trimmed();
            i = end < 0 ? n : end + 1;
        }
        if (!key.isEmpty()) out.emplace_back(key, value);
    }
    return out;
}

QString ConnectionStringValue(const QString& text, const QString& key) {
    for (const auto& [k, v] : ParseConnectionString(text))
        if (k.compare(key, Qt::CaseInsensitive) == 0) return v;
    return {};
}

QString RedactConnectionString(const QString& text) {
    QStringList parts;
    for (const auto& [k, v] : ParseConnectionString(text))
        parts << k + QLatin1Char('=') + (IsPasswordKey(k) ? QStringLiteral("****") : v);
    return parts.join(QLatin1Char(';'));
}

bool ConnectionStringHoldsPassword(const QString& text) {
    for (const auto& [k, v] : ParseConnectionString(text))
        if (IsPasswordKey(k) && !v.isEmpty()) return true;
    return false;
}

QString SqliteConnectionString(const QString& file) {
    QString value = file;
    if (value.contains(QLatin1Char(';')) || value.contains(QLatin1Char('"')) ||
        value.trimmed() != value) {
        value.replace(QLatin1Char('"'), QStringLiteral("\"\""));
        value = QLatin1Char('"') + value + QLatin1Char('"');
    }
    return QStringLiteral("Provider=SQLite;Data Source=") + value;
}

QStringList DatabaseErrorMessages(const std::vector<DatabaseError>& errors, const QString& extra) {
    QStringList out;
    for (const DatabaseError& e : errors)
        out << FormatString(IDS_DATABASE_ERROR, {e.source, e.description, extra});
    if (errors.empty())
        out << FormatString(IDS_DATABASE_ERROR, {QStringLiteral("Internal"),
                                                 QStringLiteral("Unexpected error:"), extra});
    return out;
}

// ---- the connection ----

struct CDatabaseConnection::Impl {
    QString name;
    QSqlDatabase db;
    // The output's table, its fields, and the INSERT of the last column set.
    QString table;
    QSqlRecord record;
    std::vector<int> insertColumns;  // record indexes
    std::unique_ptr<QSqlQuery> insert;
    bool inTransaction = false;

    // Fields declared NOT NULL, and (SQLite) those declared without a type.
    QSet<QString> notNull, untyped;

    // The table's fields with their types, from a query that returns no row
    // (the drivers' own table lookups take names apart at quotes and dots).
    BOOL ReadTable(const QString& name, CDatabaseConnection* owner) {
        const QStringList parts = TableNameParts(name);
        QStringList quoted;
        for (const QString& part : parts) quoted << QuoteIdentifier(part);
        table = quoted.join(QLatin1Char('.'));
        record = QSqlRecord();
        notNull.clear();
        untyped.clear();
        insert.reset();
        QSqlQuery q(db);
        if (name.isEmpty() ||
            !q.exec(QStringLiteral("SELECT * FROM ") + table + QStringLiteral(" WHERE 1 = 0"))) {
            owner->AddError(owner->Provider(), QStringLiteral("The table \"%1\" cannot be read: %2")
                                                   .arg(name, q.lastError().text().trimmed()));
            return FALSE;
        }
        record = q.record();
        if (record.isEmpty()) {
            owner->AddError(owner->Provider(),
                            QStringLiteral("The table \"%1\" has no fields.").arg(name));
            return FALSE;
        }
        ReadColumnFacts(parts, owner->Provider() == QLatin1String("SQLite"));
        return TRUE;
    }

    // What the query's record does not tell: NOT NULL, and a column without a
    // type. When the catalogue cannot be read, every field counts as nullable
    // and typed.
    void ReadColumnFacts(const QStringList& parts, bool sqlite) {
        QSqlQuery q(db);
        if (sqlite) {
            const QString pragma =
                parts.size() == 2
                    ? QStringLiteral("PRAGMA %1.table_info(%2)")
                          .arg(QuoteIdentifier(parts[0]), QuoteIdentifier(parts[1]))
                    : QStringLiteral("PRAGMA table_info(%1)").arg(QuoteIdentifier(parts[0]));
            if (!q.exec(pragma)) return;
            while (q.next()) {  // cid, name, type, notnull, dflt_value, pk
                const QString field = q.value(1).toString();
                if (q.value(3).toInt() != 0) notNull.insert(field);
                if (q.value(2).toString().trimmed().isEmpty()) untyped.insert(field);
            }
            return;
        }
        q.prepare(
            QStringLiteral("SELECT attname, attnotnull FROM pg_catalog.pg_attribute "
                           "WHERE attrelid = pg_catalog.to_regclass(?) AND attnum > 0 "
                           "AND NOT attisdropped"));
        q.addBindValue(table);
        if (!q.exec()) return;
        while (q.next())
            if (q.value(1).toBool()) notNull.insert(q.value(0).toString());
    }

    void Drop() {
        insert.reset();
        if (inTransaction) db.commit();
        inTransaction = false;
        record = QSqlRecord();
        if (db.isValid()) db.close();
        db = QSqlDatabase();
        if (!name.isEmpty()) QSqlDatabase::removeDatabase(name);
        name.clear();
    }
};

CDatabaseConnection::CDatabaseConnection() = default;

CDatabaseConnection::~CDatabaseConnection() { Close(); }

void CDatabaseConnection::AddError(const QString& source, const QString& description) {
    QString text = description;
    if (!m_password.isEmpty()) ReplaceAllText(text, m_password, QStringLiteral("****"));
    m_errors.push_back({source, text});
}

BOOL CDatabaseConnection::Open(const QString& connectionString, BOOL createFile) {
    Close();
    m_errors.clear();
    m_provider.clear();
    m_password = ConnectionStringValue(connectionString, QStringLiteral("Password"));
    if (m_password.isEmpty())
        m_password = ConnectionStringValue(connectionString, QStringLiteral("Pwd"));
    const QString provider = ConnectionStringValue(connectionString, QStringLiteral("Provider"));
    const bool sqlite = IsKey(provider, "SQLite");
    const bool postgres = IsKey(provider, "PostgreSQL");
    if (provider.startsWith(QLatin1String("Microsoft.Jet"), Qt::CaseInsensitive)) {
        AddError(kOrrindale,
                 QStringLiteral("Microsoft Access database files cannot be used. Use an SQLite "
                                "file (\"Provider=SQLite;Data Source=<file>\") or a PostgreSQL "
                                "server (\"Provider=PostgreSQL;Host=...;Database=...\")."));
        return FALSE;
    }
    if (!sqlite && !postgres) {
        AddError(kOrrindale,
                 provider.isEmpty()
                     ? QStringLiteral("The connection string names no provider; use "
                                      "\"Provider=SQLite\" or \"Provider=PostgreSQL\".")
                     : QStringLiteral("The provider \"%1\" is not supported; use \"SQLite\" or "
                                      "\"PostgreSQL\".")
                           .arg(provider));
        return FALSE;
    }
    m_provider = sqlite ? QStringLiteral("SQLite") : QStringLiteral("PostgreSQL");
    const char* driver = sqlite ? "QSQLITE" : "QPSQL";
    if (!QSqlDatabase::isDriverAvailable(QLatin1String(driver))) {
        AddError(m_provider,
                 QStringLiteral("The %1 driver of Qt Sql is not installed.").arg(m_provider));
        return FALSE;
    }
    static std::atomic<int> counter{0};
    auto impl = std::make_unique<Impl>();
    impl->name = QStringLiteral("ordl-db-%1").arg(++counter);
    impl->db = QSqlDatabase::addDatabase(QLatin1String(driver), impl->name);
    if (sqlite) {
        const QString file = ConnectionStringValue(connectionString, QStringLiteral("Data Source"));
        if (file.isEmpty()) {
            AddError(m_provider, QStringLiteral("The connection string names no Data Source."));
            impl->Drop();
            return FALSE;
        }
        if (!createFile && !QFileInfo(file).isFile()) {
            AddError(m_provider,
                     QStringLiteral("The database file \"%1\" does not exist.").arg(file));
            impl->Drop();
            return FALSE;
        }
        impl->db.setDatabaseName(file);
    } else {
        const auto value = [&](const char* key) {
            return ConnectionStringValue(connectionString, QString::fromLatin1(key));
        };
        QString host = value("Host");
        if (host.isEmpty()) host = value("Server");
        if (host.isEmpty()) host = value("Data Source");
        QString database = value("Database");
        if (database.isEmpty()) database = value("Initial Catalog");
        QString user = value("User ID");
        if (user.isEmpty()) user = value("UID");
        if (!host.isEmpty()) impl->db.setHostName(host);
        if (!value("Port").isEmpty()) impl->db.setPort(value("Port").toInt());
        impl->db.setDatabaseName(database);
        impl->db.setUserName(user);
        impl->db.setPassword(m_password);
        impl->db.setConnectOptions(QStringLiteral("connect_timeout=10"));
    }
    if (!impl->db.open()) {
        const QSqlError e = impl->db.lastError();
        AddError(m_provider, e.text().trimmed());
        impl->Drop();
        return FALSE;
    }
    m_impl = std::move(impl);
    return TRUE;
}

void CDatabaseConnection::Close() {
    if (m_impl) m_impl->Drop();
    m_impl.reset();
}

BOOL CDatabaseConnection::IsOpen() const { return m_impl && m_impl->db.isOpen(); }

BOOL CDatabaseConnection::ListTables(QStringList* out) {
    out->clear();
    if (!IsOpen()) return FALSE;
    // (schema, table); the schema empty for the default one.
    std::vector<std::pair<QString, QString>> tables;
    if (m_provider == QLatin1String("PostgreSQL")) {
        // Every schema's tables, not only those of the search path.
        QSqlQuery q(m_impl->db);
        if (!q.exec(QStringLiteral(
                "SELECT n.nspname, c.relname FROM pg_catalog.pg_class c "
                "JOIN pg_catalog.pg_namespace n ON n.oid = c.relnamespace "
                "WHERE c.relkind IN ('r', 'p') AND n.nspname <> 'information_schema' "
                "AND n.nspname NOT LIKE 'pg\\_%' ORDER BY 1, 2"))) {
            AddError(m_provider, q.lastError().text().trimmed());
            return FALSE;
        }
        while (q.next()) {
            const QString schema = q.value(0).toString();
            tables.emplace_back(schema == QLatin1String("public") ? QString() : schema,
                                q.value(1).toString());
        }
    } else {
        const QStringList names = m_impl->db.tables(QSql::Tables);
        if (m_impl->db.lastError().isValid()) {
            AddError(m_provider, m_impl->db.lastError().text().trimmed());
            return FALSE;
        }
        for (const QString& t : names) tables.emplace_back(QString(), t);
    }
    // Each name in the form the output reads back: schema "." table, a part
    // quoted where it holds a "." or begins with a quote.
    for (const auto& [schema, t] : tables)
        if (!t.startsWith(QLatin1String("MSys")) &&
            !t.startsWith(QLatin1String("sqlite_"), Qt::CaseInsensitive))
            *out << (schema.isEmpty() ? ListedPart(t)
                                      : ListedPart(schema) + QLatin1Char('.') + ListedPart(t));
    return TRUE;
}

BOOL CDatabaseConnection::ListFields(const QString& table, QStringList* out) {
    out->clear();
    if (!m_impl || !m_impl->ReadTable(table, this)) return FALSE;
    for (int i = 0; i < m_impl->record.count(); ++i) *out << m_impl->record.fieldName(i);
    return TRUE;
}

// ---- the output ----

// One session's values for the steps: each the step's value (borrowed from
// the session while it is alive, or a copy of its own), the session's date
// for the two date steps, or nothing (the entry is skipped).
struct CDatabaseOutput::RowValues {
    struct Cell {
        enum Kind { kNone, kValue, kWhen } kind = kNone;
        const VARIANT* given = nullptr;  // borrowed, else own
        VARIANT own;
        SYSTEMTIME when{};
        Cell() { VariantInit(&own); }
        ~Cell() { VariantClear(&own); }
        Cell(Cell&& o) noexcept : kind(o.kind), given(o.given), own(o.own), when(o.when) {
            VariantInit(&o.own);
        }
        Cell(const Cell&) = delete;
        Cell& operator=(const Cell&) = delete;
        Cell& operator=(Cell&&) = delete;
        const VARIANT& Value() const { return given ? *given : own; }
    };
    std::vector<Cell> cells;
};

namespace {

using RowValues = CDatabaseOutput::RowValues;
using MapStep = CDatabaseOutput::MapStep;

// The table's facts for each step: where its field is, its type, NOT NULL,
// declared without a type.
void ApplyTable(std::vector<MapStep>& steps, const CDatabaseConnection::Impl& impl) {
    for (MapStep& step : steps) {
        step.field = impl.record.indexOf(step.tableField);
        step.type = 0;
        step.notNull = step.untyped = false;
        if (step.field >= 0) {
            step.type = impl.record.field(step.field).metaType().id();
            const QString name = impl.record.fieldName(step.field);
            step.notNull = impl.notNull.contains(name);
            step.untyped = impl.untyped.contains(name);
        }
    }
}

enum class RowWrite {
    Written,
    Refused,  // the row's values (a missing field, a value the field cannot take): nothing ran
    Failed,   // the database refused the statement
};

// One row into the table: the values bound in the steps' order, one INSERT
// per column set, prepared once and reused while rows fill the same fields.
// On failure the connection's errors say why and *extra names the field.
RowWrite WriteRow(CDatabaseConnection& db, const std::vector<MapStep>& steps, const RowValues& row,
                  QString* extra) {
    CDatabaseConnection::Impl* impl = db.GetImpl();
    std::vector<int> columns;
    QVariantList values;
    columns.reserve(steps.size());
    values.reserve(qsizetype(steps.size()));
    for (size_t index = 0; index < steps.size(); ++index) {
        const MapStep& step = steps[index];
        const RowValues::Cell& cell = row.cells[index];
        if (cell.kind == RowValues::Cell::kNone) continue;
        CVariantGuard date;
        if (cell.kind == RowValues::Cell::kWhen)
            DateValue(cell.when, step.type, step.notNull, &date.v);
        const VARIANT& v = cell.kind == RowValues::Cell::kWhen ? date.v : cell.Value();
        if (v.vt == VT_EMPTY) continue;
        if (step.field < 0) {
            db.AddError(db.Provider(),
                        QStringLiteral("The table has no field \"%1\".").arg(step.tableField));
            *extra = QStringLiteral("Field: ") + step.tableField;
            return RowWrite::Refused;
        }
        QVariant bound;
        if (v.vt == VT_NULL) {
            bound = QVariant(QMetaType(step.type));
        } else if (step.type == QMetaType::Bool && v.vt == VT_BSTR) {
            const int word = BooleanWord(VariantText(v));
            if (word < 0) continue;
            bound = QVariant(word == 1);
        } else {
            QString why;
            if (!Convert(v, step.type, step.untyped, &bound, &why)) {
                db.AddError(db.Provider(), why);
                *extra = FormatText(QStringLiteral("Point: %s, Field: %s"),
                                    {step.projectField, step.tableField});
                return RowWrite::Refused;
            }
        }
        const auto at = std::find(columns.begin(), columns.end(), step.field);
        if (at != columns.end()) {
            values[at - columns.begin()] = bound;  // the later entry wins: one field, one value
        } else {
            columns.push_back(step.field);
            values << bound;
        }
    }
    if (!impl->insert || impl->insertColumns != columns) {
        QString sql = QStringLiteral("INSERT INTO ") + impl->table;
        if (columns.empty()) {
            sql += QStringLiteral(" DEFAULT VALUES");
        } else {
            QStringList names, marks;
            for (int c : columns) {
                names << QuoteIdentifier(impl->record.fieldName(c));
                marks << QStringLiteral("?");
            }
            sql += QStringLiteral(" (") + names.join(QStringLiteral(", ")) +
                   QStringLiteral(") VALUES (") + marks.join(QStringLiteral(", ")) +
                   QLatin1Char(')');
        }
        impl->insert = std::make_unique<QSqlQuery>(impl->db);
        impl->insertColumns = columns;
        if (!impl->insert->prepare(sql)) {
            db.AddError(db.Provider(), impl->insert->lastError().text().trimmed());
            impl->insert.reset();
            return RowWrite::Failed;
        }
    }
    for (qsizetype i = 0; i < values.size(); ++i) impl->insert->bindValue(int(i), values[i]);
    if (!impl->insert->exec()) {
        db.AddError(db.Provider(), impl->insert->lastError().text().trimmed());
        return RowWrite::Failed;
    }
    return RowWrite::Written;
}

// The answer of one queued row: set on the writer thread, read on the
// user-interface thread once the future is ready.
struct RowAnswer {
    std::promise<bool> written;
    std::vector<DatabaseError> errors;
    QString extra;
};

struct BatchRow {
    RowValues values;
    std::shared_ptr<RowAnswer> answer;
};

// The writer thread's side of the kept connection: everything here is
// touched by that thread only, after the settings were fixed.
struct Link {
    QString connection, table;
    std::vector<MapStep> steps;  // facts of the table filled in at Open
    std::unique_ptr<CDatabaseConnection> db;

    bool Open(std::vector<DatabaseError>* why) {
        db = std::make_unique<CDatabaseConnection>();
        if (!db->Open(connection) || !db->GetImpl()->ReadTable(table, db.get())) {
            *why = db->Errors();
            db.reset();
            return false;
        }
        ApplyTable(steps, *db->GetImpl());
        return true;
    }
    void Close() { db.reset(); }

    // After a failure, with no transaction open: true when the connection
    // itself is gone (the server went, the socket broke).
    bool Dropped() {
        if (!db || !db->IsOpen()) return true;
        QSqlQuery q(db->GetImpl()->db);
        return !q.exec(QStringLiteral("SELECT 1"));
    }

    // The errors so far and text (when given), the transaction taken back.
    std::vector<DatabaseError> Fail(const QString& text) {
        CDatabaseConnection::Impl* impl = db->GetImpl();
        if (!text.isEmpty()) db->AddError(db->Provider(), text);
        std::vector<DatabaseError> why = db->Errors();
        impl->insert.reset();
        impl->db.rollback();
        return why;
    }

    enum State : char { kPending, kCommitted, kFailed };

    // Rows [from, to) still pending in one transaction, committed. Empty
    // when they went in; else why not, with the transaction taken back.
    // *refused is the first row the database refused on its own (its errors
    // told to it), or to when none was.
    std::vector<DatabaseError> Transaction(std::vector<BatchRow>& rows, std::vector<State>& state,
                                           size_t from, size_t to, size_t* refused) {
        *refused = to;
        CDatabaseConnection::Impl* impl = db->GetImpl();
        db->ClearErrors();
        if (!impl->db.transaction()) return Fail(impl->db.lastError().text().trimmed());
        for (size_t i = from; i < to; ++i) {
            if (state[i] != kPending) continue;
            db->ClearErrors();
            QString extra;
            const RowWrite w = WriteRow(*db, steps, rows[i].values, &extra);
            if (w == RowWrite::Written) continue;
            RowAnswer& a = *rows[i].answer;
            a.errors = db->Errors();
            a.extra = extra;
            if (w == RowWrite::Refused) {  // nothing ran: the transaction goes on
                state[i] = kFailed;
                continue;
            }
            *refused = i;
            return Fail(QString());
        }
        if (!impl->db.commit()) return Fail(impl->db.lastError().text().trimmed());
        for (size_t i = from; i < to; ++i)
            if (state[i] == kPending) state[i] = kCommitted;
        return {};
    }

    // The batch, in one transaction when every row goes in. A row the
    // database refuses is taken out with its errors and the rest go in; a
    // dropped connection is made again and what is not yet in is tried once
    // more; what then still cannot go in is told with the last errors.
    void Write(std::vector<BatchRow>& rows) {
        std::vector<State> state(rows.size(), kPending);
        std::vector<DatabaseError> lost;  // why the rest did not go in
        bool retried = false;
        size_t from = 0;  // the rows before it are settled
        while (from < rows.size()) {
            std::vector<DatabaseError> why;
            if (!db && !Open(&why)) {
                if (retried) {
                    lost = why;
                    break;
                }
                retried = true;
                continue;
            }
            size_t refused = rows.size();
            why = Transaction(rows, state, from, rows.size(), &refused);
            if (why.empty()) {
                from = rows.size();
                continue;
            }
            if (Dropped()) {
                // The row was not at fault: the connection is made again.
                if (refused < rows.size()) rows[refused].answer->errors.clear();
                Close();
                if (retried) {
                    lost = why;
                    break;
                }
                retried = true;
                continue;
            }
            if (refused == rows.size()) {
                lost = why;  // the commit itself was refused: none of them is in
                break;
            }
            // Only that row: the rows before it go in without it.
            state[refused] = kFailed;
            size_t none = 0;
            why = Transaction(rows, state, from, refused, &none);
            if (!why.empty()) {
                lost = why;
                break;
            }
            from = refused + 1;
        }
        if (lost.empty())
            lost.push_back(
                {QStringLiteral("Orrindale"), QStringLiteral("The row was not written.")});
        for (size_t i = 0; i < rows.size(); ++i) {
            RowAnswer& a = *rows[i].answer;
            if (state[i] == kPending) {
                a.errors = lost;
                a.extra.clear();
            }
            a.written.set_value(state[i] == kCommitted);
        }
    }
};

}  // namespace

// The pathway's side of the kept connection (user-interface thread).
struct CDatabaseOutput::Stream {
    std::shared_ptr<Link> link;  // null: no connection kept
    QString settings;            // what the link was made for
    uint32_t projectChanges = 0;
    std::vector<BatchRow> batch;
    DWORD lastRow = 0;
    std::unique_ptr<QTimer> turn;  // ends the batch when the event loop turns
    CFileJobs writer;              // last: its thread ends before the rest goes

    void Post(std::vector<BatchRow> rows) {
        std::shared_ptr<Link> l = link;
        auto held = std::make_shared<std::vector<BatchRow>>(std::move(rows));
        writer.Post([l, held] {
            l->Write(*held);
            return true;
        });
    }
    void CloseLink() {
        if (!link) return;
        std::shared_ptr<Link> l = std::move(link);
        writer.Post([l] {
            l->Close();
            return true;
        });
    }
};

CDatabaseOutput::CDatabaseOutput(CQuartoProject* project) : CPathwayOutput(project, "Database") {}

CDatabaseOutput::~CDatabaseOutput() {
    if (m_stream) {
        EndBatch();
        m_stream->CloseLink();
    }
}

void SetDatabaseOptionsDialog(BOOL (*dialog)(CDatabaseOutput*)) noexcept {
    g_optionsDialog = dialog;
}

BOOL CDatabaseOutput::Configure() { return g_optionsDialog ? g_optionsDialog(this) : FALSE; }

namespace {
// The errors, by the output's choice: message boxes, or the wireless
// activity log (one line each), or nowhere without a wireless server. Boxes
// come once per run of failures (shown is set until an export works) and
// never inside another box: the errors then go to the log like the others.
void Report(const std::vector<DatabaseError>& errors, int32_t errorsTo, const QString& extra,
            bool& shown) {
    const bool boxes = errorsTo != 1 && !shown && ModalDepth() == 0;
    for (QString message : DatabaseErrorMessages(errors, extra)) {
        if (boxes) {
            PathwayReport(QStringLiteral("Database"), message, MB_ICONWARNING);
            continue;
        }
        CPathwayDispatch* wireless = PathwayServices().Wireless();
        if (!wireless) continue;
        message.replace(QStringLiteral("\r\n"), QStringLiteral(" - "));
        message.replace(QLatin1Char('\n'), QStringLiteral(" - "));
        wireless->Log(message);
    }
    if (errorsTo != 1) shown = true;
}

void Report(const CDatabaseConnection& db, int32_t errorsTo, const QString& extra, bool& shown) {
    Report(db.Errors(), errorsTo, extra, shown);
}

// The settings a kept connection was made for.
QString StreamSettings(const CDatabaseOutput& output) {
    QString s = output.m_connection + QChar(0) + output.m_table;
    for (const auto& [field, column] : output.m_fieldMap) s += QChar(0) + field + QChar(1) + column;
    return s;
}
}  // namespace

void CDatabaseOutput::ResolveSteps() {
    m_steps.clear();
    for (const auto& [projectField, tableField] : m_fieldMap) {
        MapStep step{MapStep::kPoint, nullptr,      -1,         0,        false,
                     false,           projectField, tableField, QString()};
        if (IsKey(projectField, "_GUID")) {
            step.kind = MapStep::kGuid;
        } else if (IsKey(projectField, "_UnitID")) {
            step.kind = MapStep::kUnitId;
        } else if (IsKey(projectField, "_Date")) {
            step.kind = MapStep::kDate;
        } else if (IsKey(projectField, "_Finished")) {
            step.kind = MapStep::kFinished;
        } else {
            step.point = m_project ? m_project->FindPointByName(projectField, nullptr) : nullptr;
            if (!step.point) continue;  // no such point: never written
            step.key = CVariantMap::NormalizeKey(step.point->m_name);
        }
        m_steps.push_back(std::move(step));
    }
    m_byKey.clear();
    for (size_t i = 0; i < m_steps.size(); ++i)
        if (m_steps[i].kind == MapStep::kPoint) m_byKey.push_back(i);
    std::stable_sort(m_byKey.begin(), m_byKey.end(),
                     [this](size_t a, size_t b) { return m_steps[a].key < m_steps[b].key; });
}

void CDatabaseOutput::TakeValues(CSession* session, RowValues* row, bool copy) {
    // The points' values in one walk over the session's map (both in key order).
    m_found.assign(m_steps.size(), nullptr);
    {
        const CVariantMap& map = session->Values();
        CVariantMap::Position pos = map.GetStartPosition();
        QString key;
        const VARIANT* stored = nullptr;
        size_t k = 0;
        while (k < m_byKey.size() && !map.IsEnd(pos)) {
            map.GetNextAssoc(pos, key, stored);
            while (k < m_byKey.size() && m_steps[m_byKey[k]].key < key) ++k;
            for (; k < m_byKey.size() && m_steps[m_byKey[k]].key == key; ++k)
                m_found[m_byKey[k]] = stored;
        }
    }
    using Cell = RowValues::Cell;
    row->cells.clear();
    row->cells.resize(m_steps.size());
    for (size_t index = 0; index < m_steps.size(); ++index) {
        const MapStep& step = m_steps[index];
        Cell& cell = row->cells[index];
        switch (step.kind) {
        case MapStep::kGuid:
            cell.kind = Cell::kValue;
            cell.own.vt = VT_BSTR;
            cell.own.bstrVal = SysAllocString(SessionGuidText(session->GetGuid()).toStdU16String());
            break;
        case MapStep::kUnitId:
            cell.kind = Cell::kValue;
            cell.own.vt = VT_BSTR;
            cell.own.bstrVal = SysAllocString(session->GetUnitId().toStdU16String());
            break;
        case MapStep::kDate:
            cell.kind = Cell::kWhen;
            cell.when = session->GetDate();
            break;
        case MapStep::kFinished:
            cell.kind = Cell::kWhen;
            cell.when = session->GetLastSaved();
            break;
        case MapStep::kPoint:
            if (step.point->m_typeCode == POINT_SKETCH) {
                // The drawing goes through a BMP file in a folder of our own.
                QTemporaryDir dir;
                QString name;
                if (!dir.isValid() ||
                    !GetSessionPointOutput(session, step.point,
                                           dir.filePath(QStringLiteral("ORDLADOSKT.BMP")), name, 0))
                    break;
                if (!LoadFileBlob(&cell.own, dir.filePath(name))) {
                    VariantClear(&cell.own);
                    break;
                }
                cell.kind = Cell::kValue;
            } else if (const VARIANT* stored = m_found[index]) {
                cell.kind = Cell::kValue;
                if (!copy)
                    cell.given = stored;  // read in place: no copy per value
                else if (FAILED(VariantCopy(&cell.own, stored)))
                    cell.kind = Cell::kNone;
            }
            break;
        }
    }
}

BOOL CDatabaseOutput::Begin(CSession*) {
    m_db.reset();
    m_steps.clear();
    auto db = std::make_unique<CDatabaseConnection>();
    if (!db->Open(m_connection)) {
        Report(*db, m_errorsTo, QString(), m_errorsShown);
        return FALSE;
    }
    CDatabaseConnection::Impl* impl = db->GetImpl();
    if (!impl->ReadTable(m_table, db.get())) {
        Report(*db, m_errorsTo, QString(), m_errorsShown);
        return FALSE;
    }
    // Each entry looked up once for the whole run.
    ResolveSteps();
    ApplyTable(m_steps, *impl);
    if (db->Provider() == QLatin1String("SQLite")) impl->inTransaction = impl->db.transaction();
    m_db = std::move(db);
    return TRUE;
}

BOOL CDatabaseOutput::End(BOOL) {
    BOOL ok = TRUE;
    // The run's rows are only kept once their transaction commits; a commit
    // the database refuses (a reader holding the file, a full disk) loses
    // them all, so it is reported and the run counts as failed.
    if (CDatabaseConnection::Impl* impl = m_db ? m_db->GetImpl() : nullptr;
        impl && impl->inTransaction) {
        impl->insert.reset();
        impl->inTransaction = false;
        if (!impl->db.commit()) {
            m_db->ClearErrors();
            m_db->AddError(m_db->Provider(), impl->db.lastError().text().trimmed());
            impl->db.rollback();
            Report(*m_db, m_errorsTo, QString(), m_errorsShown);
            ok = FALSE;
        }
    }
    m_db.reset();
    m_steps.clear();
    m_byKey.clear();
    return ok;
}

BOOL CDatabaseOutput::ExportSession(CSession* session) {
    if (!session || !m_db || !m_db->IsOpen()) return FALSE;
    m_db->ClearErrors();
    RowValues row;
    TakeValues(session, &row, false);
    QString extra;
    if (WriteRow(*m_db, m_steps, row, &extra) != RowWrite::Written) {
        Report(*m_db, m_errorsTo, extra, m_errorsShown);
        return FALSE;
    }
    m_errorsShown = false;  // the run of failures is over
    return TRUE;
}

// ---- rows written as sessions arrive ----

CDatabaseOutput::QueuedRow CDatabaseOutput::QueueRow(CSession* session) {
    if (!m_stream) m_stream = std::make_unique<Stream>();
    Stream& stream = *m_stream;
    // Settings or points changed: the rows from now on go through a new
    // connection, after the old one has written what it was given.
    const QString settings = StreamSettings(*this);
    const uint32_t changes = m_project ? m_project->GetChangeCounter() : 0;
    if (stream.link && (stream.settings != settings || stream.projectChanges != changes)) {
        EndBatch();
        stream.CloseLink();
    }
    if (!stream.link) {
        ResolveSteps();
        auto link = std::make_shared<Link>();
        link->connection = m_connection;
        link->table = m_table;
        link->steps = m_steps;
        stream.link = std::move(link);
        stream.settings = settings;
        stream.projectChanges = changes;
    }
    BatchRow row;
    TakeValues(session, &row.values, true);
    row.answer = std::make_shared<RowAnswer>();
    QueuedRow queued;
    queued.written = row.answer->written.get_future();
    queued.told = [this, answer = row.answer](bool written) {
        if (written) {
            m_errorsShown = false;  // the run of failures is over
            return false;
        }
        const unsigned boxes = MessageBoxCount();
        Report(answer->errors, m_errorsTo, answer->extra, m_errorsShown);
        return MessageBoxCount() != boxes;
    };
    stream.batch.push_back(std::move(row));
    stream.lastRow = GetTickCount();
    if (stream.batch.size() >= kMaxBatchRows) {
        EndBatch();
    } else if (stream.batch.size() == 1 && QCoreApplication::instance()) {
        if (!stream.turn) {
            stream.turn = std::make_unique<QTimer>();
            stream.turn->setSingleShot(true);
            QObject::connect(stream.turn.get(), &QTimer::timeout, [this] { EndBatch(); });
        }
        stream.turn->start(0);
    }
    return queued;
}

BOOL CDatabaseOutput::TakesQueuedRows() const {
    return typeid(*this) == typeid(CDatabaseOutput) ? TRUE : FALSE;
}

void CDatabaseOutput::EndBatch() {
    if (!m_stream || m_stream->batch.empty()) return;
    if (m_stream->turn) m_stream->turn->stop();
    m_stream->Post(std::move(m_stream->batch));
    m_stream->batch.clear();
}

void CDatabaseOutput::OnIdle() {
    if (!m_stream || !m_stream->link) return;
    EndBatch();
    // Arrivals paused, the output switched off or its settings changed.
    if (GetTickCount() - m_stream->lastRow >= kConnectionPauseMs || !IsEnabled() ||
        m_stream->settings != StreamSettings(*this))
        m_stream->CloseLink();
}

void CDatabaseOutput::CloseConnection() {
    if (!m_stream) return;
    EndBatch();
    m_stream->CloseLink();
}

BOOL CDatabaseOutput::IsConnectionKept() const { return m_stream && m_stream->link ? TRUE : FALSE; }
