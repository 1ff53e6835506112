// CSessionDatabase: a project's session store over its data file (".ord") and
// index file (".ori"), the automation object behind IDatabase.
//
// Both files are little-endian fixed layouts (core/sessiondb/StoreFormat.h
// opens with the tables). The entries stay in memory; a save finds its block best-fit
// from a picture of the data file's blocks and free runs kept in memory
// (built from the file when first needed), so that it costs O(log n) plus its
// own writes while writing exactly the bytes that a walk over every block
// header would choose.
//
// The states of the commit (CommitState), each with what holds in it and the
// functions that move it on. Every query, load, save and delete answers FALSE,
// NULL, -1 or 0 while closed.
//
//                OpenDatabase              BeginGroup
//     CLOSED  ---------------->  OPEN  ---------------->  GROUP
//             <----------------        <----------------   |  ^
//                   Close        ^     StartCommit,        |  |
//                                |     CloseGroup  EndGroup|  | BeginGroup
//                                |                (a commit|  |
//                                |   StartCommit,  runs)   v  |
//                                +------------------------ ENDED
//                                    CloseGroup
//
//   CLOSED  No files, no entries, no group, no commit running, no committer
//           thread. OpenDatabase (CreateDatabase) opens the pair: OPEN.
//   OPEN    The files and the entries; nothing waits to be committed. A save
//           writes its block, the index and syncs both before it returns
//           (CommitPartNow), a delete and a mark write likewise. A commit of
//           the last group may still run (see COMMITTING). Close: CLOSED.
//   GROUP   A group is open for saves (BeginGroup): SaveSession writes the
//           block, keeps the entry in memory (the part, m_group) and counts
//           it; DeleteSession commits the part first (TellWrittenPart).
//           EndGroup starts the commit (StartCommit: the part goes to the
//           committer thread as a Flight, the group closes: OPEN) or, while
//           the commit before it runs, asks for it (ENDED). A save that fails
//           puts the part back and marks the group FAILED (it stays GROUP);
//           CommitGroup and Close commit it at once (FinishGroupNow,
//           CloseGroup: OPEN).
//   ENDED   The group is over for its caller and its commit asked for; it
//           waits for the running commit. AfterFlight, or the posted ask,
//           starts it (StartCommit: OPEN). A save from outside commits the
//           group with it at once (FinishGroupNow: OPEN). BeginGroup opens it
//           for saves again (GROUP).
//
//   Beside these, two marks:
//   COMMITTING  A Flight's file work runs on the committer thread (m_flight);
//           in OPEN, GROUP or ENDED. EndFlight joins it and applies the
//           result; a failure puts back the group that follows it first, then
//           its own (RestoreGroup), and marks the open group FAILED (GROUP)
//           or closes it (ENDED: CloseGroup, OPEN).
//   FAILED  A part of the open group was undone (m_lostGroupPart): the group
//           takes no more sessions and its end reports the failure.
//
// Invariants, checked at every transition in debug builds (CheckCommitState):
//   1. CLOSED holds no group, no part, no running commit, no committer thread
//      and no one waiting.
//   2. Only an open group takes saves or is FAILED: joinable or FAILED means
//      a group is open.
//   3. Without an open group nothing is counted: no saves, none written, no
//      one waiting.
//   4. The saves a delete wrote are some of the group's: 0 <= written <= saves.
//   5. A running commit has its committer thread, its group's part, and the
//      database's own two files.
//   6. A part waits only inside an open group: outside one, a save, a delete
//      or a mark write commits its part before it returns.
//   7. An open group that did not fail holds in its part exactly the saves
//      made since its last delete (or its commit began).
//   8. The entries' CRC tree and dirty marks describe the entries: its root is
//      the CRC-32 of the entries (checked for small indexes), and no mark lies
//      beyond the last entry.
//   9. The state moves only along the arrows above.
//
// User-interface thread only, but for the commits' file work (see BeginGroup),
// which one thread of the database's own does while the database is open: it
// reaches the two files and what a commit made for it, nothing else.

#pragma once

#include "core/ComObject.h"
#include "core/EnumPart.h"
#include "core/interfaces/IDatabase.h"

#include <QString>

#include <functional>
#include <memory>
#include <vector>

class CFile;
class CMemFile;
class CQuartoProject;
class CSession;

// One index entry: 36 bytes, the same in memory and in the index file.
struct SessionIndexEntry {
    GUID guid;      // 0
    FILETIME date;  // 16: the session's Date (local time, no zone change)
    DWORD offset;   // 24: the block header's offset in the data file
    DWORD length;   // 28: payload length
    DWORD mark;     // 32
};
static_assert(sizeof(SessionIndexEntry) == 36);

class CSessionDatabase;

// The pieces under core/sessiondb/ that the database is made of.
namespace sessiondb {
struct Layout;
struct Index;
struct SaveUndo;
struct Group;
struct IndexWrites;
struct Flight;
struct Committer;
class FileJournal;
}  // namespace sessiondb

// Told of every change to a database's entries, so that a picture of them kept
// elsewhere (the wireless server's sessions queued per Unit ID) follows them
// without rescanning the database.
class CSessionDatabaseWatch {
public:
    virtual void OnSessionSaved(CSessionDatabase* db, CSession& session) = 0;
    virtual void OnSessionMarked(CSessionDatabase* db, const GUID& guid, DWORD mark) = 0;
    virtual void OnSessionDeleted(CSessionDatabase* db, const GUID& guid) = 0;
    // Opened, closed, destroyed, or a write failed half-way: any picture of
    // the entries is stale.
    virtual void OnDatabaseReset(CSessionDatabase* db) = 0;

protected:
    ~CSessionDatabaseWatch() = default;
};
// Installs the one watch (not owned); nullptr removes it.
void SetSessionDatabaseWatch(CSessionDatabaseWatch* watch) noexcept;

class CSessionDatabase : public CComObject {
public:
    explicit CSessionDatabase(CQuartoProject* project);
    ~CSessionDatabase() override;

    // Opens (converting or repairing) the pair at path, or at the project's own
    // path when path is empty. TRUE at once when already open.
    BOOL OpenDatabase(const QString& path = QString());
    // Creates a new empty pair at the project's path, then opens it; FALSE when
    // a data file exists already or a file cannot be created.
    BOOL CreateDatabase();
    void Close();
    BOOL IsOpen() const;

    DWORD GetChangeCounter() const noexcept { return m_changes; }
    int GetCount() const noexcept;
    const SessionIndexEntry* GetEntry(int i) const noexcept;
    int FindSession(const GUID& guid) const;

    // A new session owned by the caller, or NULL.
    CSession* LoadSession(int i);
    CSession* LoadSessionByGuid(const GUID& guid);
    // Stores the session. Both files stay exactly as they were when it fails,
    // and GetSaveFailure / GetSaveError tell why.
    BOOL SaveSession(CSession* session);
    enum class SaveFailure {
        None,
        Refused,    // its record cannot be written: trying again will not help
        FileError,  // a write, a sync or the memory failed
    };
    SaveFailure GetSaveFailure() const noexcept { return m_saveFailure; }
    // The last failed save as a sentence naming the session and the cause;
    // empty after a save that worked.
    const QString& GetSaveError() const noexcept { return m_saveError; }
    // The cause alone, as a phrase ("the value of "photo" is ...").
    const QString& GetSaveCause() const noexcept { return m_saveCause; }
    BOOL DeleteSession(int i, const GUID& guid);
    BOOL DeleteSessionByGuid(const GUID& guid);
    DWORD GetSessionMark(int i) const noexcept;
    DWORD GetSessionMarkByGuid(const GUID& guid) const;
    // Memory only without either flag; writeEntry writes that entry (and the
    // header), writeAll every entry. Always TRUE.
    BOOL SetSessionMark(int i, DWORD mark, BOOL writeEntry, BOOL writeAll);
    BOOL SetSessionMarkByGuid(const GUID& guid, DWORD mark, BOOL writeEntry, BOOL writeAll);

    // Many sessions, one commit. While a group is open for saves (from
    // BeginGroup to EndGroup), SaveSession writes the session's block to the
    // data file and keeps its entry in memory; the group's commit then syncs
    // the data file once, writes the index once (every entry the group changed,
    // then the header) and syncs it once, then gives the old blocks of the
    // sessions it replaced back as free space (until the index no longer names
    // them no save writes over any of their bytes, so that a power failure
    // before then finds them whole) and cuts a free run at the end of the data
    // file last, as a single save does. A delete is written at once,
    // and the group's saves before it with it: those are on the disk from then
    // on. A commit that fails puts both files and the entries back as they
    // were when the group began, or since its last delete: every save after
    // that is undone. Loads and queries see the group's sessions at once. A
    // save outside the open group (another caller between EndGroup and the
    // commit) commits the group with it at once, so that it is on the disk
    // when SaveSession returns.
    //
    // EndGroup asks for the commit from the event loop: its file work (the
    // data synced, the index written and synced) runs on a thread of its own
    // while the user-interface thread goes on. The next group's saves go on
    // meanwhile, on top of it, and its commit starts when this one ends; a
    // commit that fails undoes the group that follows it too. Any other save,
    // a delete, a mark write or a close first waits for it. Without an
    // application object the commit is made at once.
    void BeginGroup();
    void EndGroup();
    BOOL IsGroupOpen() const noexcept;
    // Sessions saved in the open group (0 when none is open).
    int GetGroupSize() const noexcept;
    // Told once the saves of the open group made since the previous waiter
    // asked are on the disk (TRUE) or undone (FALSE, with the cause), always
    // from the event loop, never from inside the call that ends the group.
    // Asked before EndGroup, which may start the commit at once; told at once
    // (posted) when no group is open or when a delete wrote those saves
    // already. A waiter whose saves a delete wrote only in part is told what
    // became of the rest.
    void WhenGroupCommitted(std::function<void(BOOL ok, const QString& cause)> done);
    // Commits the open group now; FALSE when it was undone (GetSaveError tells why).
    BOOL CommitGroup();
    // TRUE while a commit's file work runs.
    BOOL IsCommitting() const noexcept;
    // Waits for the running commit's file work and applies its result.
    void WaitForCommit();

    // The IDatabase part, AddRef'd.
    IDatabase* GetIDatabase();

#ifdef ORDL_TEST_HOOKS
    // Test-only: FALSE skips pushing the files to the disk after a save (the
    // writes still happen), so that a benchmark measures the work, not the disk.
    static void SetFlushToDiskForTest(bool on) noexcept;
    // Test-only: every database's files come from the factory (a layer that
    // fails or slows chosen operations); an empty one restores CFile.
    static void SetFileFactoryForTest(std::function<std::unique_ptr<CFile>()> factory);
#endif

protected:
    // Every file object the database opens comes from here (a test layer can
    // fail chosen operations). Default: a CFile.
    virtual std::unique_ptr<CFile> NewFile();

private:
    using Layout = sessiondb::Layout;
    using Index = sessiondb::Index;
    using SaveUndo = sessiondb::SaveUndo;
    using Group = sessiondb::Group;
    using IndexWrites = sessiondb::IndexWrites;
    using Flight = sessiondb::Flight;
    using Committer = sessiondb::Committer;
    using FileJournal = sessiondb::FileJournal;
    class XDatabase;
    // The sessions, each loaded as it is handed out.
    using XEnum = CEnumPart<CSessionDatabase, EnumCountRule::OnlyOneWithoutCount>;
    friend class XDatabase;
    friend XEnum;
    friend struct sessiondb::Committer;

    enum class CommitState { Closed, Open, Group, Ended };
    CommitState GetCommitState() const noexcept;
    // Debug builds: the invariants above hold and the state moved along an
    // arrow since the last check; a violation names itself and aborts.
    void CheckCommitState(const char* where) noexcept;

    int EnumCount() const noexcept { return GetCount(); }
    HRESULT EnumItem(int pos, VARIANT* out);

    QString ProjectPath() const;
    DWORD ProjectId() const;
    BOOL OpenFiles(const QString& base);
    void CloseFiles() noexcept;
    void Message(const char* text);
    BOOL ReadIndexEntries(DWORD count, int* failure);
    void TidyAfterOpen() noexcept;
    void SetEntries(std::vector<SessionIndexEntry> entries);
    BOOL RebuildIndex();
    BOOL RebuildLegacyIndex();
    BOOL ConvertLegacyIndex();
    BOOL ConvertDatabaseToV3(const QString& dataPath);
    void WriteIndexHeader();
    void WriteEntry(size_t i);
    void WriteDirtyEntries();
    void SetIndexLength();
    void FlushIfAsked(CFile& f);
    void EnsureLayout();
    bool MakeRecord(CSession* session, CMemFile& record);
    void WriteSessionBlock(CSession* session, const CMemFile& record, Group& group);
    Group& OpenPart();
    IndexWrites PrepareIndexWrites();
    BOOL CommitPartNow(QString* why);
    BOOL FinishGroupNow(QString* why);
    void CloseGroup(BOOL ok, const QString& cause);
    // A delete wrote the group's saves so far: those who wait for them alone are told.
    void TellWrittenPart();
    void StartCommit(unsigned seq);
    void EndFlight();
    void AfterFlight(const std::shared_ptr<Flight>& flight);
    // A commit whose file work is done is applied, and the next one started.
    void TakeUpFinishedCommit();
    void StopCommitter() noexcept;
    void Post(std::function<void()> f);
    static void Tell(std::function<void()> f);
    void RestoreGroup(Group& group) noexcept;
    // The held old blocks of a group whose index is on the disk (offset,
    // payload length) become free space to the saves.
    void GiveBackHeld(const std::vector<std::pair<uint64_t, DWORD>>& held) noexcept;
    void RestoreAfterFailedSave(SaveUndo& undo) noexcept;
    // A write to the index file, kept in the running save's journal.
    void IndexWrite(uint64_t pos, const void* buf, UINT n);

    CQuartoProject* m_project;
    std::unique_ptr<CFile> m_index;
    BOOL m_open = FALSE;
    std::unique_ptr<CFile> m_data;
    std::unique_ptr<Index> m_entries;
    DWORD m_changes;
    QString m_dataPath;
    QString m_indexPath;
    DWORD m_dataVersion = 0;
    std::unique_ptr<Layout> m_layout;
    FileJournal* m_indexJournal = nullptr;  // set while a save writes the index
    SaveFailure m_saveFailure = SaveFailure::None;
    QString m_saveError;
    QString m_saveCause;
    // The open group: the saves not yet committed (a part: a delete commits
    // what came before it), whether saves join it, whether an earlier part
    // was undone, and who waits for it.
    std::unique_ptr<Group> m_group;
    bool m_groupOpen = false;
    bool m_groupJoinable = false;
    bool m_lostGroupPart = false;
    bool m_commitPosted = false;
    unsigned m_groupSeq = 0;
    int m_groupSaves = 0;
    int m_groupWritten = 0;  // the first saves of the group, written with a delete
    struct Waiter {
        std::function<void(BOOL, const QString&)> done;
        int saves = 0;  // the group's saves when it asked
    };
    std::vector<Waiter> m_groupDone;
    std::shared_ptr<Flight> m_flight;  // the commit whose file work runs
    std::unique_ptr<Committer> m_committer;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
    CommitState m_checkedState = CommitState::Closed;  // as the last check saw it

    class XDatabase final : public CDualPart<IDatabase> {
    public:
        using CDualPart::CDualPart;
        HRESULT get_Application(IDispatch** out) noexcept override;
        HRESULT get_Project(IDispatch** out) noexcept override;
        HRESULT get__NewEnum(IUnknown** out) noexcept override;
        HRESULT get_Item(VARIANT index, ISession** out) noexcept override;
        HRESULT get_Count(LONG* out) noexcept override;
        HRESULT Add(ISession** out) noexcept override;
        HRESULT SaveToFile(VARIANT value, BSTR fileName) noexcept override;
        HRESULT LoadFromFile(BSTR fileName, VARIANT* out) noexcept override;

    private:
        CSessionDatabase* D() const noexcept { return static_cast<CSessionDatabase*>(Owner()); }
    } m_xDatabase{this};

    XEnum m_xEnum{this};
};
