#include "exchange/pathway/CommitTicket.h"

#include "core/SessionDatabase.h"

#include <cassert>
#include <utility>

struct CCommitTicket::Shared {
    State state = State::Pending;
    std::function<void(BOOL)> done;
};

CCommitTicket CCommitTicket::ForOpenGroup(CSessionDatabase& db) {
    CCommitTicket ticket;
    ticket.m_shared = std::make_shared<Shared>();
    // The database tells its waiters also when it is gone by then (a project
    // closed with a group open): the state lives as long as the ticket or the
    // waiter, whichever goes last.
    db.WhenGroupCommitted([shared = ticket.m_shared](BOOL ok, const QString&) {
        assert(shared->state == State::Pending);
        shared->state = ok ? State::Committed : State::Undone;
        if (std::function<void(BOOL)> done = std::move(shared->done)) done(ok);
    });
    return ticket;
}

CCommitTicket::State CCommitTicket::GetState() const noexcept {
    return m_shared ? m_shared->state : State::None;
}

void CCommitTicket::WhenCommitted(std::function<void(BOOL ok)> done) {
    if (!done) return;
    if (IsPending()) {
        m_shared->done = std::move(done);
        return;
    }
    done(IsKept());
}
