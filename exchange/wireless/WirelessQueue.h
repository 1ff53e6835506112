// The sessions waiting for handhelds: those stored with the mark bit 2
// (queued for dispatch) for a Unit ID, and those sent to a Unit ID and not
// yet acknowledged. A handheld's acknowledgement counts only for a session
// one of the two says is its own.
//
// The queued sessions of a database are found once (loading each marked
// session for its Unit ID) and then follow every save, mark change and delete
// through the database's watch, so that the next session of a unit is found
// without loading the others. Unit IDs are compared without regard to case.
#pragma once

#include "core/SessionDatabase.h"
#include "platform/com/Base.h"

#include <QString>

#include <map>
#include <set>
#include <unordered_map>

class CWirelessDeliveries : public CSessionDatabaseWatch {
public:
    static constexpr DWORD kQueuedMark = 2;

    // Installs itself as the databases' watch while it lives.
    CWirelessDeliveries();
    ~CWirelessDeliveries();
    CWirelessDeliveries(const CWirelessDeliveries&) = delete;
    CWirelessDeliveries& operator=(const CWirelessDeliveries&) = delete;

    // The first session of db, in index order, queued for the unit; FALSE
    // when there is none.
    BOOL NextQueued(CSessionDatabase* db, const QString& unitId, GUID* guid);
    // The session of that GUID is queued in db for the unit.
    BOOL IsQueuedFor(CSessionDatabase* db, const QString& unitId, const GUID& guid);

    // A session went out to the unit (packet 23).
    void RecordSent(const QString& unitId, const GUID& guid);
    // The unit acknowledges the session: TRUE when it was sent to that unit
    // (the record is then dropped) or is queued for it in db.
    BOOL TakeAcknowledged(CSessionDatabase* db, const QString& unitId, const GUID& guid);

    // CSessionDatabaseWatch
    void OnSessionSaved(CSessionDatabase* db, CSession& session) override;
    void OnSessionMarked(CSessionDatabase* db, const GUID& guid, DWORD mark) override;
    void OnSessionDeleted(CSessionDatabase* db, const GUID& guid) override;
    void OnDatabaseReset(CSessionDatabase* db) override;

private:
    struct Queue {
        // GUID -> folded Unit ID of every queued session; empty while the
        // session's Unit ID is not known yet (marked, not loaded).
        std::map<GUID, QString> units;
        // Folded Unit ID -> its queued sessions.
        std::map<QString, std::set<GUID>> byUnit;
        // The sessions whose Unit ID is not known yet.
        std::set<GUID> pending;
    };
    Queue& Built(CSessionDatabase* db);
    void Learn(CSessionDatabase* db, Queue& q);
    static void Remove(Queue& q, const GUID& guid);
    static void Add(Queue& q, const GUID& guid, const QString& folded);

    std::unordered_map<CSessionDatabase*, Queue> m_queues;
    std::map<QString, std::set<GUID>> m_sent;
};

// The Unit ID as the lookups compare it.
QString FoldUnitId(const QString& unitId);
