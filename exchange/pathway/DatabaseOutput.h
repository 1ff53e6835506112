// Databases as the database output and its dialogs reach them: a connection
// string names the provider and its settings, CDatabaseConnection opens it
// over Qt Sql (the SQLite and PostgreSQL drivers) and keeps the errors of its
// last steps for the messages the user sees.
//
// Connection strings are "key=value" pairs separated by ";":
//   Provider=SQLite;Data Source=/home/me/visits.db
//   Provider=PostgreSQL;Host=db.example;Port=5432;Database=survey;User ID=me;Password=pw
// Keys are compared without regard to case and trimmed; a value may be
// quoted with '"' or "'" (the quote doubled inside) to hold ";" or blanks at
// its ends. "Host" may name a socket folder (a path starting with "/").
// Strings of the old Access (Jet) provider are recognised and refused with a
// message that says what to use instead.
#pragma once

#include "platform/com/Base.h"

#include <QString>
#include <QStringList>

#include <memory>
#include <utility>
#include <vector>

inline constexpr UINT IDS_DATABASE_ERROR = 268;
inline constexpr UINT IDS_GUESSED_FIELDS = 269;

// The start of an Access database's connection string.
inline constexpr const char* kJetConnectionPrefix = "Provider=Microsoft.Jet.OLEDB.4.0;Data Source=";

// The pairs of a connection string in their order, keys as written (trimmed).
std::vector<std::pair<QString, QString>> ParseConnectionString(const QString& text);
// The value of key (compared without regard to case); empty when absent.
QString ConnectionStringValue(const QString& text, const QString& key);
// The string with the value of every "Password" (or "Pwd") key replaced by
// "****": the form any message or log line shows.
QString RedactConnectionString(const QString& text);
// TRUE when a "Password" (or "Pwd") key has a value: the string is a secret.
bool ConnectionStringHoldsPassword(const QString& text);
// The SQLite connection string of a database file.
QString SqliteConnectionString(const QString& file);

struct DatabaseError {
    QString source;       // the provider ("SQLite", "PostgreSQL") or "Orrindale"
    QString description;  // never holds the password
};

// The messages of errors, each string 268 filled with its source, its
// description and extra; one "Internal" / "Unexpected error:" message when
// there are none.
QStringList DatabaseErrorMessages(const std::vector<DatabaseError>& errors,
                                  const QString& extra = QString());

class CDatabaseConnection {
public:
    CDatabaseConnection();
    ~CDatabaseConnection();
    CDatabaseConnection(const CDatabaseConnection&) = delete;
    CDatabaseConnection& operator=(const CDatabaseConnection&) = delete;

    // Opens the database the string names; FALSE with Errors() telling why.
    // An SQLite file must exist unless createFile is TRUE.
    BOOL Open(const QString& connectionString, BOOL createFile = FALSE);
    void Close();
    BOOL IsOpen() const;
    // The user's tables; names beginning with "MSys" (Access system tables)
    // or "sqlite_" (SQLite's own) are left out.
    BOOL ListTables(QStringList* out);
    // The table's field names in table order; FALSE when it has none (no
    // such table).
    BOOL ListFields(const QString& table, QStringList* out);

    const std::vector<DatabaseError>& Errors() const { return m_errors; }
    void ClearErrors() { m_errors.clear(); }
    // Adds an error; the password is taken out of the description.
    void AddError(const QString& source, const QString& description);
    QString Provider() const { return m_provider; }

    struct Impl;
    Impl* GetImpl() const { return m_impl.get(); }

private:
    std::unique_ptr<Impl> m_impl;
    std::vector<DatabaseError> m_errors;
    QString m_provider;
    QString m_password;
};
