/*
 * Keeps an index of queued sessions for each database, built by a full scan at the first lookup
 * and kept current by the watch callbacks. A session that is only marked enters as pending, with
 * an empty Unit ID, and is loaded at the next lookup; a save brings its Unit ID along and needs no
 * load. Sent sessions are recorded apart from this, by unit alone, and TakeAcknowledged consults
 * both.
 */
#include "exchange/wireless/WirelessQueue.h"

#include "core/Session.h"

namespace {
// The instance built last holds the watch; an older one destroyed after that must leave it in
// place.
CWirelessDeliveries* g_installed = nullptr;
}

QString FoldUnitId(const QString& unitId) { return unitId.toCaseFolded(); }

CWirelessDeliveries::CWirelessDeliveries() {
    g_installed = this;
    SetSessionDatabaseWatch(this);
}

CWirelessDeliveries::~CWirelessDeliveries() {
    if (g_installed == this) {
        g_installed = nullptr;
        SetSessionDatabaseWatch(nullptr);
    }
}

// Clears the session from all three containers and accepts a GUID that isn't there. A unit's set
// goes with its last session, so byUnit holds no empty sets.
void CWirelessDeliveries::Remove(Queue& q, const GUID& guid) {
    q.pending.erase(guid);
    auto it = q.units.find(guid);
    if (it == q.units.end()) return;
    if (!it->second.isEmpty()) {
        auto u = q.byUnit.find(it->second);
        if (u != q.byUnit.end()) {
            u->second.erase(guid);
            if (u->second.empty()) q.byUnit.erase(u);
        }
    }
    q.units.erase(it);
}

// Removing first matters when a saved session has changed its Unit ID: otherwise it would stay
// listed under the old one too.
void CWirelessDeliveries::Add(Queue& q, const GUID& guid, const QString& folded) {
    Remove(q, guid);
    q.units[guid] = folded;
    if (!folded.isEmpty()) q.byUnit[folded].insert(guid);
}

// The first look at a database finds its queued sessions; later changes
// arrive through the watch.
CWirelessDeliveries::Queue& CWirelessDeliveries::Built(CSessionDatabase* db) {
    auto it = m_queues.find(db);
    if (it != m_queues.end()) {
        Learn(db, it->second);
        return it->second;
    }
    Queue& q = m_queues[db];
    const int count = db->GetCount();
    for (int i = 0; i < count; ++i) {
        const SessionIndexEntry* e = db->GetEntry(i);
        if (e && (e->mark & kQueuedMark)) {
            q.units[e->guid] = QString();
            q.pending.insert(e->guid);
        }
    }
    Learn(db, q);
    return q;
}

// Loads the sessions marked since the last look, for their Unit IDs.
void CWirelessDeliveries::Learn(CSessionDatabase* db, Queue& q) {
    while (!q.pending.empty()) {
        const GUID guid = *q.pending.begin();
        // Taken out before the load, so a session that can't be loaded isn't tried again at every
        // lookup.
        q.pending.erase(q.pending.begin());
        CSession* s = db->LoadSessionByGuid(guid);
        const QString folded = s ? FoldUnitId(s->GetUnitId()) : QString();
        if (s) s->ExternalRelease();
        if (folded.isEmpty()) {
            // Gone, or queued for nobody: no handheld can ask for it.
            q.units.erase(guid);
            continue;
        }
        q.units[guid] = folded;
        q.byUnit[folded].insert(guid);
    }
}

BOOL CWirelessDeliveries::NextQueued(CSessionDatabase* db, const QString& unitId, GUID* guid) {
    if (!db || !db->IsOpen()) return FALSE;
    Queue& q = Built(db);
    auto u = q.byUnit.find(FoldUnitId(unitId));
    if (u == q.byUnit.end()) return FALSE;
    // Index order: the relative order of two entries never changes (a save
    // replaces in place or appends, a delete closes the gap).
    int best = -1;
    // The set is ordered by GUID, so every candidate's index is compared: 7, 3 and 5 give 3.
    // Sessions the database no longer finds are passed over, and guid stays untouched when none is
    // left.
    for (const GUID& g : u->second) {
        const int i = db->FindSession(g);
        if (i >= 0 && (best < 0 || i < best)) {
            best = i;
            *guid = g;
        }
    }
    return best >= 0;
}

BOOL CWirelessDeliveries::IsQueuedFor(CSessionDatabase* db, const QString& unitId,
                                      const GUID& guid) {
    if (!db || !db->IsOpen()) return FALSE;
    Queue& q = Built(db);
    auto it = q.units.find(guid);
    // Built has resolved or dropped every pending entry by now, so an empty Unit ID matches
    // nothing.
    return it != q.units.end() && it->second == FoldUnitId(unitId);
}

void CWirelessDeliveries::RecordSent(const QString& unitId, const GUID& guid) {
    m_sent[FoldUnitId(unitId)].insert(guid);
}

BOOL CWirelessDeliveries::TakeAcknowledged(CSessionDatabase* db, const QString& unitId,
                                           const GUID& guid) {
    const QString folded = FoldUnitId(unitId);
    auto it = m_sent.find(folded);
    // A sent record is used up by its first acknowledgement, without touching db; a repeated one
    // passes only if the session is still queued for the unit.
    if (it != m_sent.end() && it->second.erase(guid)) {
        if (it->second.empty()) m_sent.erase(it);
        return TRUE;
    }
    return IsQueuedFor(db, unitId, guid);
}

void CWirelessDeliveries::OnSessionSaved(CSessionDatabase* db, CSession& session) {
    auto it = m_queues.find(db);
    // A database not looked up yet needs no upkeep, since its first scan will find the session.
    if (it == m_queues.end()) return;
    const QString folded = FoldUnitId(session.GetUnitId());
    if ((session.GetMark() & kQueuedMark) && !folded.isEmpty())
        Add(it->second, session.GetGuid(), folded);
    else
        Remove(it->second, session.GetGuid());
}

void CWirelessDeliveries::OnSessionMarked(CSessionDatabase* db, const GUID& guid, DWORD mark) {
    auto it = m_queues.find(db);
    if (it == m_queues.end()) return;
    Queue& q = it->second;
    if (!(mark & kQueuedMark)) {
        Remove(q, guid);
    } else if (!q.units.count(guid)) {
        // Its Unit ID is learnt at the next look.
        q.units[guid] = QString();
        q.pending.insert(guid);
    }
}

void CWirelessDeliveries::OnSessionDeleted(CSessionDatabase* db, const GUID& guid) {
    auto it = m_queues.find(db);
    if (it != m_queues.end()) Remove(it->second, guid);
}

// The next lookup scans the database afresh; the sent records stay.
void CWirelessDeliveries::OnDatabaseReset(CSessionDatabase* db) { m_queues.erase(db); }
