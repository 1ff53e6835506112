// The table the benches' database output writes the form of bench::FormSession into, and
// the two looks at it a bench takes through a connection of its own.
#pragma once

#include "bench/wireless/BenchPeer.h"
#include "exchange/pathway/PathwayOutputs.h"

#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QStringList>

#include <cstdio>
#include <utility>

namespace bench {

inline QString FormTableSql(const QString& table) {
    QStringList columns{QStringLiteral("guid TEXT"), QStringLiteral("unit TEXT"),
                        QStringLiteral("made TEXT")};
    for (int v = 0; v < kFormAnswers; ++v) columns << QStringLiteral("answer%1 TEXT").arg(v);
    return QStringLiteral("CREATE TABLE %1 (%2)").arg(table, columns.join(", "));
}

// The output's fields for that table: the session's GUID, Unit ID and date, then the answers.
inline void MapFormFields(CDatabaseOutput* out) {
    out->m_fieldMap = {{"_GUID", "guid"}, {"_UnitID", "unit"}, {"_Date", "made"}};
    for (int v = 0; v < kFormAnswers; ++v)
        out->m_fieldMap.emplace_back(QStringLiteral("answer%1").arg(v),
                                     QStringLiteral("answer%1").arg(v));
}

inline bool ExecSql(const QString& connectionName, const QString& sql) {
    QSqlQuery q(QSqlDatabase::database(connectionName));
    if (q.exec(sql)) return true;
    std::fprintf(stderr, "%s: %s\n", qPrintable(sql), qPrintable(q.lastError().text()));
    return false;
}

// Rows and distinct GUIDs of the table.
inline std::pair<long, long> RowsIn(const QString& connectionName, const QString& table) {
    QSqlQuery q(QSqlDatabase::database(connectionName));
    if (!q.exec(QStringLiteral("SELECT count(*), count(DISTINCT guid) FROM %1").arg(table)) ||
        !q.next()) {
        std::fprintf(stderr, "count: %s\n", qPrintable(q.lastError().text()));
        return {-1, -1};
    }
    return {q.value(0).toLongLong(), q.value(1).toLongLong()};
}

}  // namespace bench
