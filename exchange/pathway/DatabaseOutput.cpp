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
#include "exchange/pathway/DatabaseOutput.h"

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

#include <QDateTime>
#include <QFileInfo>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlField>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QSet>
#include <QTemporaryDir>

#include <algorithm>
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

QString VariantText(const VARIANT& v) {
    if (v.vt == VT_BSTR) return QString::fromUtf16(v.bstrVal, SysStringLen(v.bstrVal));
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
    const uint64_t n = uint64_t(b[8]) | uint64_t(b[9]) << 8 | uint64_t(b[10]) << 16 |
                       uint64_t(b[11]) << 24;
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
// itself, any other field the text in the user's short date and time forms.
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
    const CLocaleInfo& l = UserLocale();
    const QString text =
        FormatDatePicture(t, l.shortDate) + QLatin1Char(' ') + FormatTimePicture(t, l.timeFormat);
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
    case QMetaType::Int: case QMetaType::UInt: case QMetaType::LongLong:
    case QMetaType::ULongLong: case QMetaType::Short: case QMetaType::UShort:
    case QMetaType::Char: case QMetaType::SChar: case QMetaType::UChar: case QMetaType::Long:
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
    case QMetaType::Double: case QMetaType::Float: {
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
    case QMetaType::QDate: case QMetaType::QDateTime: case QMetaType::QTime: {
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
        out << FormatString(IDS_DATABASE_ERROR,
                            {QStringLiteral("Internal"), QStringLiteral("Unexpected error:"), extra});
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
        if (name.isEmpty() || !q.exec(QStringLiteral("SELECT * FROM ") + table +
                                      QStringLiteral(" WHERE 1 = 0"))) {
            owner->AddError(owner->Provider(),
                            QStringLiteral("The table \"%1\" cannot be read: %2")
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
        q.prepare(QStringLiteral("SELECT attname, attnotnull FROM pg_catalog.pg_attribute "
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
        AddError(m_provider, QStringLiteral("The %1 driver of Qt Sql is not installed.")
                                 .arg(m_provider));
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
            AddError(m_provider, QStringLiteral("The database file \"%1\" does not exist.").arg(file));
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

CDatabaseOutput::~CDatabaseOutput() = default;

void SetDatabaseOptionsDialog(BOOL (*dialog)(CDatabaseOutput*)) noexcept {
    g_optionsDialog = dialog;
}

BOOL CDatabaseOutput::Configure() { return g_optionsDialog ? g_optionsDialog(this) : FALSE; }

namespace {
// The errors of db, by the output's choice: message boxes, or the wireless
// activity log (one line each), or nowhere without a wireless server. Boxes
// come once per run of failures (shown is set until an export works) and
// never inside another box: the errors then go to the log like the others.
void Report(const CDatabaseConnection& db, int32_t errorsTo, const QString& extra, bool& shown) {
    const bool boxes = errorsTo != 1 && !shown && ModalDepth() == 0;
    for (QString message : DatabaseErrorMessages(db.Errors(), extra)) {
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
}  // namespace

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
    for (const auto& [projectField, tableField] : m_fieldMap) {
        MapStep step{MapStep::kPoint, nullptr, impl->record.indexOf(tableField), 0, false, false,
                     projectField, tableField, QString()};
        if (step.field >= 0) {
            step.type = impl->record.field(step.field).metaType().id();
            const QString name = impl->record.fieldName(step.field);
            step.notNull = impl->notNull.contains(name);
            step.untyped = impl->untyped.contains(name);
        }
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
    CDatabaseConnection::Impl* impl = m_db->GetImpl();
    m_db->ClearErrors();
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
    std::vector<int> columns;
    QVariantList values;
    columns.reserve(m_steps.size());
    values.reserve(qsizetype(m_steps.size()));
    for (size_t index = 0; index < m_steps.size(); ++index) {
        const MapStep& step = m_steps[index];
        CVariantGuard value;
        const VARIANT* given = nullptr;
        switch (step.kind) {
        case MapStep::kGuid:
            value.v.vt = VT_BSTR;
            value.v.bstrVal = SysAllocString(SessionGuidText(session->GetGuid()).toStdU16String());
            break;
        case MapStep::kUnitId:
            value.v.vt = VT_BSTR;
            value.v.bstrVal = SysAllocString(session->GetUnitId().toStdU16String());
            break;
        case MapStep::kDate:
            DateValue(session->GetDate(), step.type, step.notNull, &value.v);
            break;
        case MapStep::kFinished:
            DateValue(session->GetLastSaved(), step.type, step.notNull, &value.v);
            break;
        case MapStep::kPoint:
            if (step.point->m_typeCode == POINT_SKETCH) {
                // The drawing goes through a BMP file in a folder of our own.
                QTemporaryDir dir;
                QString name;
                if (!dir.isValid() ||
                    !GetSessionPointOutput(session, step.point,
                                           dir.filePath(QStringLiteral("ORDLADOSKT.BMP")), name, 0))
                    continue;
                if (!LoadFileBlob(&value.v, dir.filePath(name))) continue;
            } else if (m_found[index]) {
                given = m_found[index];  // read in place: no copy per value
            } else {
                continue;
            }
            break;
        }
        const VARIANT& v = given ? *given : value.v;
        if (v.vt == VT_EMPTY) continue;
        if (step.field < 0) {
            m_db->AddError(m_db->Provider(),
                           QStringLiteral("The table has no field \"%1\".").arg(step.tableField));
            Report(*m_db, m_errorsTo, QStringLiteral("Field: ") + step.tableField, m_errorsShown);
            return FALSE;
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
                m_db->AddError(m_db->Provider(), why);
                Report(*m_db, m_errorsTo,
                       FormatText(QStringLiteral("Point: %s, Field: %s"),
                                  {step.projectField, step.tableField}),
                       m_errorsShown);
                return FALSE;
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
    // One statement per column set, prepared once and reused while sessions
    // fill the same fields.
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
            m_db->AddError(m_db->Provider(), impl->insert->lastError().text().trimmed());
            impl->insert.reset();
            Report(*m_db, m_errorsTo, QString(), m_errorsShown);
            return FALSE;
        }
    }
    for (qsizetype i = 0; i < values.size(); ++i) impl->insert->bindValue(int(i), values[i]);
    if (!impl->insert->exec()) {
        m_db->AddError(m_db->Provider(), impl->insert->lastError().text().trimmed());
        Report(*m_db, m_errorsTo, QString(), m_errorsShown);
        return FALSE;
    }
    m_errorsShown = false;  // the run of failures is over
    return TRUE;
}
