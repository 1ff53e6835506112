// CCommitTicket: what a caller of the data pathway waits on before it may say
// that a session it handed over is kept: the commit of the session database
// that holds the session.
//
// A ticket is in one of these states:
//
//   none      nothing to wait for: the session is on the disk already (its save
//             synced before the pathway returned), or it was not stored at all
//   pending   its save joined the database's open group, whose commit has not
//             ended; WhenCommitted is told from the event loop once it has
//   committed the commit holding the session wrote it to the disk
//   undone    that commit failed and was undone: the session is not kept
//
//   none                                  (the state a ticket is made in)
//   pending --commit ends--> committed | undone
//
// A ticket made pending is told exactly once. A ticket the pathway hands back
// ended already (a database without an event loop commits inside EndGroup)
// tells a waiter at once, inside WhenCommitted; a pending one never does.
//
// User-interface thread only. Copies share one state.
#pragma once

#include "platform/com/Base.h"

#include <functional>
#include <memory>

class CSessionDatabase;

class CCommitTicket {
public:
    enum class State { None, Pending, Committed, Undone };

    // Nothing to wait for.
    CCommitTicket() = default;
    // A ticket for the saves of the database's open group made since the group's
    // previous waiter asked: pending until its commit ends. Must be asked before
    // the group is ended (EndGroup may commit at once).
    static CCommitTicket ForOpenGroup(CSessionDatabase& db);

    State GetState() const noexcept;
    bool IsPending() const noexcept { return GetState() == State::Pending; }
    // FALSE only when the commit holding the session was undone.
    BOOL IsKept() const noexcept { return GetState() != State::Undone; }
    // Told once the commit ends: TRUE when the session is on the disk, FALSE
    // when it was undone. A ticket that is not pending tells at once. Only one
    // waiter: a later one replaces an earlier one not yet told.
    void WhenCommitted(std::function<void(BOOL ok)> done);

private:
    struct Shared;
    std::shared_ptr<Shared> m_shared;
};
