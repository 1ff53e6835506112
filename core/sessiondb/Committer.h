// Groups and the committer thread. The saves of a group write their blocks
// at once and keep their entries in memory (a Group); its commit (a Flight)
// syncs the data file, writes the index once and syncs it, on a thread of the
// database's own (Committer) while the user-interface thread goes on. The
// states of a commit and their transitions are drawn in SessionDatabase.h.
#pragma once

#include "core/sessiondb/Journal.h"

#include <QString>

#include <atomic>
#include <condition_variable>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <unordered_set>
#include <vector>

class QObject;

// Debug builds check the commit's states (CSessionDatabase::CheckCommitState)
// when the function that declares this leaves, by whatever return or throw.
#ifndef NDEBUG
#define ORDL_CHECK_COMMIT_STATE_ON_EXIT()                    \
    struct CommitStateCheck {                                \
        CSessionDatabase* db;                                \
        const char* where;                                   \
        ~CommitStateCheck() { db->CheckCommitState(where); } \
    } m_commitStateCheck {                                   \
        this, __func__                                       \
    }
#else
#define ORDL_CHECK_COMMIT_STATE_ON_EXIT() static_cast<void>(0)
#endif

namespace sessiondb {

// The saves not yet committed: their blocks are in the data file (not synced)
// and their entries in memory; the commit syncs the data, writes the index
// once and syncs it.
struct Group {
    SaveUndo undo;
    // The data file's length as the saves see it: a free run at its end that
    // a save gave back is cut off by the commit, after the index.
    std::optional<uint64_t> end;
    bool cut = false;
    int sessions = 0;
    // Entries whose mark changed while the group was open: they wait to be
    // written whatever becomes of the group.
    std::vector<size_t> marked;
    // The old blocks of the sessions it replaced: their free headers are
    // written only once the index that no longer names them is on the disk,
    // so that a failure of the power before then still finds every stored
    // session's block. A block the index on the disk names (held) stays a
    // used block to the saves until then: no save writes over any of its
    // bytes. One that only this part wrote is free space to its saves at
    // once; a later write into it writes the header first
    // (WriteFreesUnder), so that the files end as if it had been written at once.
    struct OldBlock {
        uint64_t at;
        DWORD length;  // payload length
        bool held;
    };
    std::vector<OldBlock> freeLater;
    // The blocks this part wrote, by offset: the index on the disk names none of them.
    std::unordered_set<uint64_t> placed;
};

// Writes the free headers that waited (Group::freeLater) over [a, b), or all
// of them without a range, through the journal given. Without heldToo, the
// held blocks are left as they are.
void WriteFreesUnder(CFile& data, FileJournal& journal, Group& waiting, uint64_t a = 0,
                     uint64_t b = UINT64_MAX, bool heldToo = true);

// The index as the commit writes it, made on the user-interface thread.
struct IndexWrites {
    struct Run {
        uint64_t at;
        std::vector<BYTE> bytes;
    };
    std::vector<Run> runs;  // the entries waiting to be written, then the header
    uint64_t length = 0;
};

// A commit whose file work runs on a thread of its own.
struct Flight {
    std::unique_ptr<Group> group;
    IndexWrites writes;
    bool flush = true;
    bool lostEarlier = false;  // an earlier part of the group had been undone
    // The data file's length as the group left it, and whether a free run
    // after it is to be cut off (by this commit, or by the next group's when
    // one follows it).
    std::optional<uint64_t> end;
    bool cut = false;
    CFile* data = nullptr;
    CFile* index = nullptr;
    QObject* answerTo = nullptr;  // where the result goes back to the user-interface thread
    // Filled by the committer's thread.
    bool ok = false;
    QString cause;
    // Set once the result is applied to the database.
    bool applied = false;
    BOOL result = FALSE;
    QString resultCause;
    std::vector<std::function<void(BOOL, const QString&)>> done;
    std::atomic<bool> finished{false};  // the worker is done with the files

    Flight() = default;
    Flight(const Flight&) = delete;
    Flight& operator=(const Flight&) = delete;
};

// The commit's file work, in the order that keeps the index true to the data
// on the disk: the data synced, the index written and synced, then (with cut,
// which only the user-interface thread asks for) the old blocks' free headers
// written and the free run at the end of the data file cut off. Reaches the files and the group
// only, so that it may run on a thread of its own; throws when a step fails.
void RunCommit(CFile& data, CFile& index, Group& group, const IndexWrites& writes, bool flush,
               bool cut);

// A failure as the phrase that names its cause.
QString CauseOf(const std::exception_ptr& error);
// The session as its GUID in text.
QString SessionName(const CSession& session);
// The text ending with a full stop.
QString Sentence(QString text);

// The thread that runs the commits' file work, one flight at a time, for as
// long as the database is open.
struct Committer {
    std::mutex lock;
    std::condition_variable changed;
    std::shared_ptr<Flight> job;
    bool stop = false;
    std::thread thread;

    void Run(std::weak_ptr<bool> alive, CSessionDatabase* db);
    void Stop();
};

}  // namespace sessiondb
