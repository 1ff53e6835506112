// CDataPathway: a project's route for the sessions it collects. A session
// that arrives (wireless upload, cable download, the desktop's own session
// window, the results window's "send to pathway") goes to ProcessSession:
// the data script has the first word, then every enabled per-session output
// (XML, HTML, Database) writes it, then it is stored in the project's session
// database. The pathway then has the data-window outputs (HTML results page,
// then Excel) rebuilt from all stored sessions: at the end of a batch of the
// user's (CPathwayBatch, through RunDataWindowOutputs), else asked for (below). Sessions that the sources import (the XML folder source,
// polled on the main frame's one-second tick through OnIdle) take
// AcceptSourceSession instead, which may dispatch them to handhelds.
//
// A handheld's upload is stored grouped (SessionCommit::Grouped): the pathway
// opens the session database's group around the save and ends it, so that the
// uploads that arrive before the event loop turns share one commit, and hands
// back a ticket (CommitTicket.h) that tells when that commit wrote the session
// or undid it; the wireless link answers the handheld then.
//
// Sessions that arrive unattended (a handheld's upload, an imported file, the
// session window's send) do not rebuild the data-window outputs each: the
// pathway asks for it (AskDataWindowOutputs), and the idle tick starts the rebuild once no
// session was asked for during kRebuildPauseMs, or kRebuildMaxWaitMs after the
// first ask of a stream that does not pause. Such a rebuild runs in slices of
// at most kRebuildSliceMs, one after another from the event loop, so that the
// program keeps answering meanwhile:
//
//   idle --ask--> asked --pause or max wait (idle tick)--> running --last slice--> idle
//                   ^                                        |
//                   +---- project edited, store closed ------+  (abandoned, asked again)
//
// Once every session is written, the outputs' files themselves (the page
// joined and saved, the workbook compressed and saved) are written by the
// pathway's file writer, a worker thread that reaches nothing but what the
// outputs made for it; the outputs end on the user-interface thread when it
// is done.
//
// The same writer takes the per-session outputs' files (the XML output's
// document) when the store is on: the session is kept whatever the file's
// fate, so ProcessSession does not wait on the file system. The answers are
// taken in, in order, at the next ProcessSession and at the idle tick, and a
// failure is reported then as it would have been at once. With the store off
// the outputs decide the session's outcome, and ProcessSession writes their
// files itself, after those still on their way. The database output's rows
// take the same road through the output's own writer, a batch a transaction
// over a connection kept while sessions arrive (PathwayOutputs.h).
//
// Failures are said through PathwayReport (PathwayParts.h): a message box in a
// command the user runs, else the activity log and a notice that holds nothing,
// so that no upload, import or rebuild waits for a person. Each data-window
// output succeeds or fails on its own; once a rebuild's files are written, the
// memory it took goes back to the system.
//
// A running rebuild works on copies of the outputs made when it starts, so
// that an export, a synchronous run or a change of the outputs' settings
// meanwhile never meets it half-way; it writes the sessions stored when it
// started (by GUID, as they are when their turn comes). Asks that arrive while
// it runs are served by the next one.
//
// The settings live in the pathway file beside the project file (layout in
// DataPathway.cpp). The other areas' parts (script host, source, wireless
// dispatch, outputs) come through PathwayParts.h.
//
// User-interface thread only (but for the file writer above);
// nothing here takes a lock.
#pragma once

#include "core/QuartoProject.h"
#include "exchange/pathway/CommitTicket.h"
#include "exchange/pathway/PathwayParts.h"

#include <QString>

#include <cstdint>
#include <memory>
#include <set>
#include <vector>

class CArchive;
class CHtmlOutput;
class CDatabaseOutput;
class CExcelOutput;
class CPathwayOutput;
class CSession;
class CXmlOutput;
class QTimer;

// The pathway file's current version; readers take 1 to this.
inline constexpr uint32_t kPathwayFileVersion = 8;

// Strings the pathway shows.
inline constexpr UINT IDS_OUTPUT_FAILED = 288;
inline constexpr UINT IDS_PATHWAY_FILE_FAILED = 289;

// What became of a session that ProcessSession was given.
enum class SessionOutcome {
    Taken,       // the script took it, or it was stored (ProcessSession: TRUE)
    OutputOnly,  // outputs wrote it and, the store being off, it was not stored (FALSE)
    Failed,      // neither stored nor exported: the caller must keep it (FALSE)
    Refused,     // nothing took it and the store refused its record: storing it
                 // again cannot work (FALSE; the session database tells why)
};

// When a stored session reaches the disk.
enum class SessionCommit {
    AtOnce,   // before ProcessSession returns (the user's commands, a cable download)
    Grouped,  // with the sessions that arrive before the event loop turns, in one
              // commit of the session database (a handheld's uploads)
};

// What became of a session, and the commit its caller waits for before it may
// say that the session is kept (a failed commit undoes a Taken session).
struct SessionReceipt {
    SessionOutcome outcome = SessionOutcome::Failed;
    CCommitTicket ticket;
};

// Wireless dispatch of source sessions.
enum DispatchMethod : int32_t {
    kDispatchRandom = 0,
    kDispatchAll = 1,
    kDispatchByUnitId = 2,
};

class CDataPathway : public CPathwayLink {
public:
    explicit CDataPathway(CQuartoProject* project);
    ~CDataPathway() override;
    CDataPathway(const CDataPathway&) = delete;
    CDataPathway& operator=(const CDataPathway&) = delete;

    // The project's pathway (built and loaded on first use); NULL when the
    // program builds none.
    static CDataPathway* Of(CQuartoProject* project);

    // TRUE when the script took the session or it was handed to the session
    // database; FALSE when it was only output (store off) or when it could
    // not be kept. *outcome tells the last two apart. The caller keeps the
    // session. A stored session is on the disk when this returns.
    BOOL ProcessSession(CSession* session, SessionOutcome* outcome = nullptr);
    // The same, the session's save made as commit says; the receipt's ticket
    // tells when the commit holding it ends (pending only for a grouped save
    // that joined the database's group).
    //
    // Either way the pathway decides when the data-window outputs follow a
    // session that was taken: at the end of the batch it is part of (see
    // CPathwayBatch), else they are asked for (AskDataWindowOutputs).
    SessionReceipt ProcessSession(CSession* session, SessionCommit commit);
    // Waits until the per-session files on their way are written (see the
    // top of this file), reporting those that failed.
    void WaitSessionFiles();
    // The most per-session files, and bytes in them, on their way at once:
    // beyond either, ProcessSession waits for the oldest.
    static constexpr size_t kMaxPendingSessionFiles = 4096;
    static constexpr size_t kMaxPendingSessionBytes = size_t(32) << 20;
#ifdef ORDL_TEST_HOOKS
    // Test-only: other bounds (0, 0: the ones above).
    static void SetSessionFileBoundsForTest(size_t files, size_t bytes) noexcept;
#endif
    // TRUE when at least one data-window output ran; *unreadable counts the
    // stored sessions that could not be loaded. The per-session files on
    // their way are written first.
    BOOL RunDataWindowOutputs(int* unreadable = nullptr);
    // A session was stored or taken: the data-window outputs are to be rebuilt
    // once the sessions pause (see the top of this file).
    void AskDataWindowOutputs();
    // TRUE while a rebuild is asked for and not yet started.
    BOOL IsDataWindowRebuildAsked() const { return m_rebuildAsked; }
    // TRUE while a rebuild runs its slices.
    BOOL IsDataWindowRebuildRunning() const { return m_run != nullptr; }
    // Runs the next slice of a running rebuild at once; FALSE when none runs.
    BOOL RunDataWindowSlice();
    static constexpr DWORD kRebuildPauseMs = 2000;
    static constexpr DWORD kRebuildMaxWaitMs = 60000;
    static constexpr int kRebuildSliceMs = 25;
#ifdef ORDL_TEST_HOOKS
    // Test-only: a slice writes at most this many sessions (0: no such limit).
    static void SetRebuildSliceSessionsForTest(int sessions) noexcept;
#endif
    // The idle tick: polls the enabled sources, fires the script's OnIdle,
    // then starts (or goes on with) an asked-for rebuild that is due; TRUE when
    // a source imported a session.
    BOOL OnIdle();
    // A handheld (or the pathway itself) accepted the session: TRUE when a
    // source took the GUID back.
    BOOL OnSessionAccepted(const GUID& guid);
    // A source's session: FALSE tells the source it was not taken.
    // *refused (when given) is set when the store refused the session's record,
    // which offering it again cannot mend.
    BOOL AcceptSourceSession(CSession* session, bool* refused = nullptr);

    // The pathway file body.
    void Serialize(CArchive& ar);
    // Reads or writes the pathway file; FALSE (with message 289 for a file
    // that could be opened but not used) when it failed.
    BOOL LoadOrSave(BOOL save);
    // TRUE when what the file holds includes a secret (a database output's
    // connection string with a password): the file is then its owner's only.
    BOOL HoldsSecret() const;
    // The pathway file of a project file: its name up to the last "." of the
    // file name (not of a folder), then ".orr".
    static QString PathwayFileName(const QString& projectPath);
    // The Data Pathway sheet; TRUE on OK.
    BOOL Edit();

    // CPathwayLink
    BOOL SaveFile() override { return LoadOrSave(TRUE); }
    BOOL IsScriptModified() override;

    CQuartoProject* GetProject() const { return m_project; }
    CXmlOutput* GetXmlOutput() const;
    CHtmlOutput* GetHtmlOutput() const;
    CDatabaseOutput* GetDatabaseOutput() const;
    CExcelOutput* GetExcelOutput() const;
    CHtmlOutput* GetHtmlResultsOutput() const;
    // In the order ProcessSession runs them: XML, HTML, Database.
    const std::vector<CPathwayOutput*>& SessionOutputs() const { return m_sessionOutputs; }
    // In the order RunDataWindowOutputs runs them: HTML results, Excel.
    const std::vector<CPathwayOutput*>& WindowOutputs() const { return m_windowOutputs; }
    CSessionSource* GetXmlSource() const { return m_xmlSource; }
    CPathwayScript* GetScript() const { return m_script.get(); }

    BOOL m_storeSessions = TRUE;
    BOOL m_storeIncoming = TRUE;
    BOOL m_markQueued = TRUE;
    BOOL m_dispatchIncoming = FALSE;
    int32_t m_dispatchMethod = kDispatchRandom;

private:
    // Boxes and notices shown so far: an output that made one has said its failure.
    static unsigned ReportsShown();
    void ReportOutputFailed(CPathwayOutput* output, bool outputShowedBox);
    // Outputs whose last run failed and was reported.
    std::set<const CPathwayOutput*> m_failing;

    // An output's run for a session ended: a failure is reported (once per
    // run of failures), a success ends the run of failures.
    void OutputRan(CPathwayOutput* output, bool ran, bool outputShowedBox);
    // Takes in the answers of the per-session files, oldest first: those
    // written by now, then (Bounds) waiting for the oldest while more are on
    // their way than the bounds above allow, or (All) for every one.
    enum class Wait { Ready, Bounds, All };
    void CollectSessionFiles(Wait wait);
    struct SessionFiles;
    std::unique_ptr<SessionFiles> m_files;
    bool m_closing = false;  // the destructor runs: file failures go to the log
    // The rebuild asked for by AskDataWindowOutputs.
    struct WindowRun;
    std::unique_ptr<WindowRun> BeginWindowRun(bool copies);
    void WindowRunEnded(WindowRun& run);
    bool RebuildDue() const;
    void StartWindowRun();
    void AbandonWindowRun();
    // The next slice of the running rebuild from the event loop, afterMs later.
    void ContinueWindowRun(int afterMs);
    bool m_rebuildAsked = false;
    DWORD m_firstAsk = 0;  // tick of the first ask that no rebuild has started on
    DWORD m_lastAsk = 0;
    bool m_inSlice = false;
    std::unique_ptr<WindowRun> m_run;
    std::unique_ptr<QTimer> m_sliceTimer;
    BOOL Dispatch(CSession* session);
    // The script, the per-session outputs and the store, for one session.
    SessionOutcome Process(CSession* session);
    // Batches open (CPathwayBatch), and whether a session taken in them waits
    // for the data-window outputs.
    friend class CPathwayBatch;
    int m_batches = 0;
    bool m_batchTaken = false;

    CQuartoProject* m_project;
    std::vector<std::unique_ptr<CPathwayOutput>> m_outputs;  // owns all five
    std::vector<CPathwayOutput*> m_sessionOutputs;
    std::vector<CPathwayOutput*> m_windowOutputs;
    std::vector<std::unique_ptr<CSessionSource>> m_sources;
    CSessionSource* m_xmlSource = nullptr;
    std::unique_ptr<CPathwayScript> m_script;
};

// The sessions one command of the user's hands the pathway one after another (the
// results window's send to the pathway, a cable download): the data-window outputs
// follow once, synchronously, when the batch ends and a session of it was taken,
// instead of being asked for after each. Batches may nest: the outermost end runs
// them. The pathway must outlive the batch.
class CPathwayBatch {
public:
    explicit CPathwayBatch(CDataPathway* pathway);
    // Ends the batch when End was not called.
    ~CPathwayBatch();
    CPathwayBatch(const CPathwayBatch&) = delete;
    CPathwayBatch& operator=(const CPathwayBatch&) = delete;
    // Ends the batch: runs the data-window outputs (RunDataWindowOutputs, which
    // sets *unreadable) when a session of it was taken, else waits for the
    // per-session files on their way. TRUE when a session was taken.
    BOOL End(int* unreadable = nullptr);

private:
    CDataPathway* m_pathway;
    bool m_ended = false;
};

// The Data Pathway sheet over pathway; TRUE when it closed with OK. Built by
// the designer (SetPathwaySheet); without one nothing is shown and the answer
// is FALSE.
BOOL EditDataPathway(CDataPathway* pathway);
void SetPathwaySheet(BOOL (*sheet)(CDataPathway*)) noexcept;
