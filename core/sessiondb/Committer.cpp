// The group commit: opening and ending groups, the commit of a group's saves
// at once or on the committer thread, telling those who wait, and putting a
// failed group back (the states are drawn in SessionDatabase.h).
#include "core/SessionDatabase.h"

#include "core/Crc32.h"
#include "core/Session.h"
#include "core/sessiondb/Committer.h"
#include "core/sessiondb/FreeSpace.h"
#include "core/sessiondb/Settings.h"

#include <QCoreApplication>
#include <QEvent>
#include <QPointer>

#include <cstdio>
#include <cstdlib>
#include <utility>

using namespace sessiondb;

namespace sessiondb {

QString SessionName(const CSession& session) {
    return QString::fromStdString(GuidToStringA(session.GetGuid()));
}

QString CauseOf(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const CException& e) {
        const QString text = e.GetErrorMessage();
        return text.isEmpty() ? QStringLiteral("a write failed") : text;
    } catch (const std::bad_alloc&) {
        return QStringLiteral("there is not enough memory");
    } catch (...) {
        return QStringLiteral("a write failed");
    }
}

QString Sentence(QString text) {
    if (!text.endsWith(u'.')) text += u'.';
    return text;
}

}  // namespace sessiondb

namespace {

// Runs a function on the user-interface thread ahead of the events already
// waiting there: a commit that ended is answered (and the next one started)
// before the next handheld's upload is read, so that the groups stay as small
// as one commit's time allows.
class CUrgentCalls : public QObject {
public:
    class Call : public QEvent {
    public:
        explicit Call(std::function<void()> f) : QEvent(Type()), fn(std::move(f)) {}
        static QEvent::Type Type() {
            static const auto type = QEvent::Type(QEvent::registerEventType());
            return type;
        }
        std::function<void()> fn;
    };
    // The receiver on the user-interface thread (made there, owned by the application).
    static CUrgentCalls* Get() {
        static QPointer<CUrgentCalls> calls;
        if (!calls) calls = new CUrgentCalls(QCoreApplication::instance());
        return calls;
    }
    static void Post(QObject* to, std::function<void()> f) {
        QCoreApplication::postEvent(to, new Call(std::move(f)), Qt::HighEventPriority);
    }

protected:
    bool event(QEvent* e) override {
        if (e->type() != Call::Type()) return QObject::event(e);
        static_cast<Call*>(e)->fn();
        return true;
    }

private:
    using QObject::QObject;
};

}  // namespace

void Committer::Run(std::weak_ptr<bool> alive, CSessionDatabase* db) {
    for (;;) {
        std::shared_ptr<Flight> f;
        {
            std::unique_lock<std::mutex> hold(lock);
            changed.wait(hold, [&] { return stop || job; });
            if (!job) return;
            f = std::move(job);
        }
        try {
            RunCommit(*f->data, *f->index, *f->group, f->writes, f->flush, false);
            f->ok = true;
        } catch (...) {
            f->cause = CauseOf(std::current_exception());
        }
        {
            const std::lock_guard<std::mutex> hold(lock);
            f->finished = true;
        }
        changed.notify_all();
        // Back on the user-interface thread, ahead of the events waiting there.
        CUrgentCalls::Post(f->answerTo, [db, alive, f] {
            if (alive.lock()) db->AfterFlight(f);
            auto done = std::move(f->done);
            f->done.clear();
            for (auto& d : done) {
                d(f->result, f->resultCause);
                // Answering takes a while: the next commit, done meanwhile,
                // lets the one after it start.
                if (alive.lock()) db->TakeUpFinishedCommit();
            }
        });
    }
}

void Committer::Stop() {
    {
        const std::lock_guard<std::mutex> hold(lock);
        stop = true;
    }
    changed.notify_all();
    if (thread.joinable()) thread.join();
}

// ---- the states ----

CSessionDatabase::CommitState CSessionDatabase::GetCommitState() const noexcept {
    if (!m_open) return CommitState::Closed;
    if (!m_groupOpen) return CommitState::Open;
    return m_groupJoinable ? CommitState::Group : CommitState::Ended;
}

#ifndef NDEBUG
namespace {

const char* StateName(int s) {
    static const char* const names[] = {"CLOSED", "OPEN", "GROUP", "ENDED"};
    return s >= 0 && s < 4 ? names[s] : "?";
}

}  // namespace
#endif

void CSessionDatabase::CheckCommitState(const char* where) noexcept {
#ifndef NDEBUG
    const CommitState now = GetCommitState();
    const CommitState was = std::exchange(m_checkedState, now);
    const Index& ix = *m_entries;
    int broken = 0;
    const auto holds = [&broken](int invariant, bool ok) {
        if (!ok && !broken) broken = invariant;
    };
    const bool open = now != CommitState::Closed;
    holds(1,
          open || (!m_groupOpen && !m_group && !m_flight && !m_committer && m_groupDone.empty()));
    holds(2, m_groupOpen || (!m_groupJoinable && !m_lostGroupPart));
    holds(3, m_groupOpen || (m_groupSaves == 0 && m_groupWritten == 0 && m_groupDone.empty()));
    holds(4, 0 <= m_groupWritten && m_groupWritten <= m_groupSaves);
    holds(5, !m_flight || (m_committer && m_flight->group && m_flight->data == m_data.get() &&
                           m_flight->index == m_index.get()));
    holds(6, !m_group || m_groupOpen);
    holds(7, !m_groupOpen || m_lostGroupPart ||
                 (m_group ? m_group->sessions : 0) == m_groupSaves - m_groupWritten);
    holds(8, !ix.dirty.AnyFrom(ix.e.size()) &&
                 (ix.e.size() > 64 ||
                  ix.crc.Root() == Crc32(ix.e.data(), ix.e.size() * sizeof(SessionIndexEntry))));
    // The arrows of the drawing in SessionDatabase.h; staying is always allowed.
    using S = CommitState;
    const bool arrow = was == now || (was == S::Closed && now == S::Open) ||
                       (was == S::Open && (now == S::Closed || now == S::Group)) ||
                       (was == S::Group && (now == S::Open || now == S::Ended)) ||
                       (was == S::Ended && (now == S::Open || now == S::Group));
    holds(9, arrow);
    if (!broken) return;
    std::fprintf(stderr,
                 "session database: invariant %d broken in %s (%s -> %s; group %d, joinable %d, "
                 "failed %d, saves %d, written %d, part %d, committing %d)\n",
                 broken, where, StateName(int(was)), StateName(int(now)), int(m_groupOpen),
                 int(m_groupJoinable), int(m_lostGroupPart), m_groupSaves, m_groupWritten,
                 m_group ? m_group->sessions : -1, int(m_flight != nullptr));
    std::abort();
#else
    (void)where;
#endif
}

// ---- group commit ----

void CSessionDatabase::BeginGroup() {
    ORDL_CHECK_COMMIT_STATE_ON_EXIT();
    if (!m_open) return;
    // The uploads keep the user-interface thread busy: a commit that is done
    // meanwhile is taken up here, so that the next one starts at once.
    TakeUpFinishedCommit();
    if (!m_groupOpen) {
        m_groupOpen = true;
        m_lostGroupPart = false;
        m_commitPosted = false;
        m_groupSaves = 0;
        m_groupWritten = 0;
        ++m_groupSeq;
    }
    m_groupJoinable = true;
}

void CSessionDatabase::EndGroup() {
    ORDL_CHECK_COMMIT_STATE_ON_EXIT();
    m_groupJoinable = false;
    if (!m_groupOpen) return;
    if (!QCoreApplication::instance()) {
        FinishGroupNow(nullptr);
        return;
    }
    // The commit starts at once when none is writing; otherwise once that one
    // ends (AfterFlight), with every session saved meanwhile.
    TakeUpFinishedCommit();
    if (!m_groupOpen) return;
    if (!m_flight) {
        m_commitPosted = true;
        StartCommit(m_groupSeq);
        return;
    }
    if (m_commitPosted) return;
    m_commitPosted = true;
    // Should the end of the running commit not take this group up, the event
    // loop does.
    const unsigned seq = m_groupSeq;
    Post([this, seq] { StartCommit(seq); });
}

BOOL CSessionDatabase::IsGroupOpen() const noexcept { return m_groupOpen; }

int CSessionDatabase::GetGroupSize() const noexcept { return m_groupOpen ? m_groupSaves : 0; }

BOOL CSessionDatabase::IsCommitting() const noexcept { return m_flight != nullptr; }

void CSessionDatabase::WhenGroupCommitted(std::function<void(BOOL, const QString&)> done) {
    ORDL_CHECK_COMMIT_STATE_ON_EXIT();
    if (!done) return;
    if (m_groupOpen && (m_groupWritten == 0 || m_groupSaves > m_groupWritten)) {
        m_groupDone.push_back({std::move(done), m_groupSaves});
        return;
    }
    Tell([done = std::move(done)] { done(TRUE, QString()); });
}

// Runs f from the event loop while the database lives; at once when there is no loop.
void CSessionDatabase::Post(std::function<void()> f) {
    std::weak_ptr<bool> alive = m_alive;
    Tell([alive, f = std::move(f)] {
        if (alive.lock()) f();
    });
}

// Runs one who waits for a group from the event loop (at once when there is
// none), also when the database is gone by then: a project closed with a group
// open still has its waiters told.
void CSessionDatabase::Tell(std::function<void()> f) {
    QCoreApplication* app = QCoreApplication::instance();
    if (!app) {
        f();
        return;
    }
    QMetaObject::invokeMethod(app, std::move(f), Qt::QueuedConnection);
}

// The saves not yet committed, begun when the first of them comes.
CSessionDatabase::Group& CSessionDatabase::OpenPart() {
    if (!m_group) {
        m_group = std::make_unique<Group>();
        if (!m_entries->dirty.Empty()) m_group->undo.dirtyBefore = m_entries->dirty;
        if (m_flight) {
            // It follows the group being committed: from that group's end
            // on, and its cut becomes this one's.
            m_group->end = m_flight->end;
            m_group->cut = m_flight->cut;
        }
    }
    return *m_group;
}

// The entries waiting to be written, a run of neighbours at a time, then the
// header with the count and the CRC of every entry; the dirty marks are
// taken (a failure gives them back).
CSessionDatabase::IndexWrites CSessionDatabase::PrepareIndexWrites() {
    Index& ix = *m_entries;
    IndexWrites w;
    while (!ix.dirty.Empty()) {
        const size_t first = ix.dirty.First();
        size_t last = first;
        ix.dirty.Erase(first);
        while (last + 1 < ix.e.size() && ix.dirty.Contains(last + 1)) ix.dirty.Erase(++last);
        const auto* b = reinterpret_cast<const BYTE*>(&ix.e[first]);
        w.runs.push_back({kIndexHeader + 36 * uint64_t(first),
                          std::vector<BYTE>(b, b + 36 * (last - first + 1))});
    }
    BYTE h[20];
    std::memcpy(h, "HBIX", 4);
    PutU32(h + 4, 3);
    PutU32(h + 8, ProjectId());
    PutU32(h + 12, DWORD(ix.e.size()));
    PutU32(h + 16, ix.crc.Root());
    w.runs.push_back({0, std::vector<BYTE>(h, h + 20)});
    w.length = kIndexHeader + 36 * uint64_t(ix.e.size());
    return w;
}

void sessiondb::WriteFreesUnder(CFile& data, FileJournal& journal, Group& waiting, uint64_t a,
                                uint64_t b, bool heldToo) {
    auto& frees = waiting.freeLater;
    for (size_t k = 0; k < frees.size();) {
        const auto [at, length, held] = frees[k];
        if (at >= b || at + kBlockHeader <= a || (held && !heldToo)) {
            ++k;
            continue;
        }
        BYTE fh[36];
        MakeFreeHeader(fh, length);
        journal.Write(data, at, fh, 36);
        frees.erase(frees.begin() + long(k));
    }
}

void sessiondb::RunCommit(CFile& data, CFile& index, Group& group, const IndexWrites& writes,
                          bool flush, bool cut) {
    if (flush) data.Flush();
    for (const IndexWrites::Run& r : writes.runs)
        group.undo.index.Write(index, r.at, r.bytes.data(), UINT(r.bytes.size()));
    if (index.GetLength() != writes.length) group.undo.index.SetLength(index, writes.length);
    if (flush) index.Flush();
    if (cut) WriteFreesUnder(data, group.undo.data, group);
    // A cut that fails leaves the file as it was, and the failure then puts
    // everything else back too. It is not synced on its own: nothing stored
    // depends on it, and the bytes after the last block are free either way.
    if (cut && group.cut && group.end && data.GetLength() > *group.end) data.SetLength(*group.end);
}

namespace {

std::vector<std::pair<uint64_t, DWORD>> HeldBlocks(const Group& group) {
    std::vector<std::pair<uint64_t, DWORD>> held;
    for (const Group::OldBlock& b : group.freeLater)
        if (b.held) held.emplace_back(b.at, b.length);
    return held;
}

}  // namespace

// A free run that they leave at the end of the data file is cut off by the
// next save's commit, as one a delete leaves.
void CSessionDatabase::GiveBackHeld(const std::vector<std::pair<uint64_t, DWORD>>& held) noexcept {
    Layout& lay = *m_layout;
    // A picture built again reads their free headers from the file.
    if (!lay.valid || held.empty()) return;
    try {
        for (const auto& [at, length] : held) {
            const UsedBlocks::Slot* u = lay.used.Find(at);
            if (!u || u->length != length || !lay.FreeUsed(at, m_entries->e, SIZE_MAX)) {
                lay.Invalidate();
                return;
            }
        }
    } catch (...) {
        lay.Invalidate();
    }
}

// Commits the saves made so far, at once. FALSE (every one of them undone)
// when a step failed.
BOOL CSessionDatabase::CommitPartNow(QString* why) {
    std::unique_ptr<Group> part = std::move(m_group);
    if (!part || (part->sessions == 0 && part->marked.empty())) return TRUE;
    const IndexWrites writes = PrepareIndexWrites();
    const auto held = HeldBlocks(*part);
    try {
        RunCommit(*m_data, *m_index, *part, writes, g_flushToDisk, true);
    } catch (...) {
        if (why) *why = CauseOf(std::current_exception());
        RestoreGroup(*part);
        if (m_groupOpen) m_lostGroupPart = true;
        return FALSE;
    }
    GiveBackHeld(held);
    return TRUE;
}

// Commits the open group at once and tells those who wait for it.
BOOL CSessionDatabase::FinishGroupNow(QString* why) {
    QString cause;
    BOOL ok = CommitPartNow(&cause);
    if (ok && m_lostGroupPart) {
        ok = FALSE;
        cause = QStringLiteral("a write failed");
    }
    if (why) *why = cause;
    if (m_groupOpen) CloseGroup(ok, cause);
    return ok;
}

// The open group is over: those who wait for it are told (from the event loop).
void CSessionDatabase::CloseGroup(BOOL ok, const QString& cause) {
    ORDL_CHECK_COMMIT_STATE_ON_EXIT();
    m_groupOpen = false;
    m_groupJoinable = false;
    m_lostGroupPart = false;
    m_groupSaves = 0;
    m_groupWritten = 0;
    for (Waiter& w : m_groupDone) Tell([done = std::move(w.done), ok, cause] { done(ok, cause); });
    m_groupDone.clear();
}

void CSessionDatabase::TellWrittenPart() {
    if (!m_groupOpen || m_lostGroupPart) return;
    m_groupWritten = m_groupSaves;
    std::vector<Waiter> waiting;
    for (Waiter& w : m_groupDone) {
        if (w.saves <= m_groupWritten)
            Tell([done = std::move(w.done)] { done(TRUE, QString()); });
        else
            waiting.push_back(std::move(w));
    }
    m_groupDone = std::move(waiting);
}

// The open group's commit, asked for by EndGroup: its file work on a thread
// of its own. A group that is open for saves again (a modal loop inside a
// save let the event loop run) asks once more when it ends.
void CSessionDatabase::StartCommit(unsigned seq) {
    ORDL_CHECK_COMMIT_STATE_ON_EXIT();
    if (!m_groupOpen || seq != m_groupSeq) return;
    // The commit before it still writes: this one starts when it ends.
    if (m_flight) return;
    m_commitPosted = false;
    if (m_groupJoinable) return;
    if (!m_group || (m_group->sessions == 0 && m_group->marked.empty())) {
        FinishGroupNow(nullptr);
        return;
    }
    auto flight = std::make_shared<Flight>();
    flight->group = std::move(m_group);
    flight->lostEarlier = m_lostGroupPart;
    flight->writes = PrepareIndexWrites();
    flight->flush = g_flushToDisk;
    flight->end = flight->group->end;
    flight->cut = flight->group->cut;
    for (Waiter& w : m_groupDone) flight->done.push_back(std::move(w.done));
    m_groupDone.clear();
    m_groupWritten = 0;
    m_groupOpen = false;
    m_groupJoinable = false;
    m_lostGroupPart = false;
    m_groupSaves = 0;
    m_flight = flight;
    flight->data = m_data.get();
    flight->index = m_index.get();
    flight->answerTo = CUrgentCalls::Get();
    if (!m_committer) {
        m_committer = std::make_unique<Committer>();
        m_committer->thread =
            std::thread(&Committer::Run, m_committer.get(), std::weak_ptr<bool>(m_alive), this);
    }
    {
        const std::lock_guard<std::mutex> hold(m_committer->lock);
        m_committer->job = flight;
    }
    m_committer->changed.notify_all();
}

// Joins the running commit and applies its result: a failure puts both files
// and the entries back as they were when its group began.
void CSessionDatabase::EndFlight() {
    ORDL_CHECK_COMMIT_STATE_ON_EXIT();
    std::shared_ptr<Flight> fl = m_flight;
    if (!fl) return;
    {
        std::unique_lock<std::mutex> hold(m_committer->lock);
        m_committer->changed.wait(hold, [&] { return fl->finished.load(); });
    }
    m_flight.reset();
    if (!fl->applied) {
        fl->applied = true;
        QString cause = fl->cause;
        bool ok = fl->ok;
        const auto held = HeldBlocks(*fl->group);
        if (ok && !fl->group->freeLater.empty()) {
            // The index is on the disk: the old blocks become free space in the file too.
            try {
                WriteFreesUnder(*m_data, fl->group->undo.data, *fl->group);
            } catch (...) {
                ok = false;
                cause = CauseOf(std::current_exception());
            }
        }
        if (ok && fl->cut && fl->end && !m_group) {
            // No group follows: the free run after this one's end goes now.
            try {
                if (m_data->GetLength() > *fl->end) m_data->SetLength(*fl->end);
            } catch (...) {
                ok = false;
                cause = CauseOf(std::current_exception());
            }
        }
        if (ok) GiveBackHeld(held);
        if (!ok) {
            // The saves made since lie on top of this group's: they go first.
            if (std::unique_ptr<Group> next = std::move(m_group)) RestoreGroup(*next);
            if (m_groupOpen) {
                if (m_groupJoinable)
                    m_lostGroupPart = true;
                else
                    CloseGroup(FALSE, cause);
            }
            RestoreGroup(*fl->group);
        }
        fl->result = ok && !fl->lostEarlier;
        fl->resultCause =
            ok ? (fl->lostEarlier ? QStringLiteral("a write failed") : QString()) : cause;
    }
    fl->group.reset();
}

void CSessionDatabase::WaitForCommit() { EndFlight(); }

void CSessionDatabase::TakeUpFinishedCommit() {
    if (m_flight && m_flight->finished) AfterFlight(std::shared_ptr<Flight>(m_flight));
}

void CSessionDatabase::StopCommitter() noexcept {
    if (!m_committer) return;
    m_committer->Stop();
    m_committer.reset();
}

// A commit's file work is done: its result is applied (unless a caller that
// could not wait applied it already) and the commit the open group asked for
// meanwhile starts at once, without waiting for its ask to come round in the
// event loop. Those waiting for the commit are told from the event loop.
void CSessionDatabase::AfterFlight(const std::shared_ptr<Flight>& f) {
    ORDL_CHECK_COMMIT_STATE_ON_EXIT();
    if (m_flight == f) EndFlight();
    if (m_groupOpen && m_commitPosted && !m_groupJoinable && !m_flight) StartCommit(m_groupSeq);
}

BOOL CSessionDatabase::CommitGroup() {
    ORDL_CHECK_COMMIT_STATE_ON_EXIT();
    WaitForCommit();
    if (!m_groupOpen && !m_group) return TRUE;
    const int n = m_groupSaves - m_groupWritten;
    QString why;
    if (m_groupOpen ? FinishGroupNow(&why) : CommitPartNow(&why)) return TRUE;
    m_saveFailure = SaveFailure::FileError;
    m_saveCause = why;
    m_saveError = Sentence(QStringLiteral("%1 sessions saved together could not be written to "
                                          "the session database: %2")
                               .arg(n)
                               .arg(why));
    return FALSE;
}

// Puts both files back byte for byte as they were when the group began, and
// the entries in memory with them.
void CSessionDatabase::RestoreGroup(Group& group) noexcept {
    const std::vector<size_t> marked = std::move(group.marked);
    RestoreAfterFailedSave(group.undo);
    // A mark changed meanwhile stays changed in memory: it waits to be written.
    for (size_t i : marked) {
        if (i == SIZE_MAX)
            m_entries->dirty.All(m_entries->e.size());
        else if (i < m_entries->e.size())
            m_entries->dirty.Insert(i);
    }
    ++m_changes;
    if (g_watch && group.undo.layoutTouched) g_watch->OnDatabaseReset(this);
}
