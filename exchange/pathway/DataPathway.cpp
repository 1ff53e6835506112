// The pathway file (".orr" beside the project file): one archive, integers
// little-endian, CStrings with the archive's length prefix (Archive.h).
//
//   field               type     versions   meaning
//   version             uint32   all        written as 8; a larger one is refused
//   project id          int32    all        must be the project's id
//   store sessions      int32    all
//   store incoming      int32    2..        (default 1)
//   mark queued         int32    6..        (default 1)
//   dispatch incoming   int32    2..        (default 0)
//   dispatch method     int32    2..        0 random, 1 all, 2 by Unit ID
//   XML output          record   all        (records: PathwayOutputs.h)
//   HTML output         record   all        the per-session page
//   Database output     record   all
//   Excel output        record   all
//   HTML results output record   all        the page of all sessions
//   XML source          record   2..        (PathwayParts.h)
//   data script         record   4..        int32 enabled, CString text
//
// Note the file order of the last two outputs (Excel, then HTML results)
// differs from the order in which RunDataWindowOutputs runs them.
//
// Example: version 8, project id 0x5EED1234, store sessions, store incoming,
// mark queued on, dispatch off, method 0 begins
//   08 00 00 00 | 34 12 ED 5E | 01 00 00 00 | 01 00 00 00 | 01 00 00 00
//   | 00 00 00 00 | 00 00 00 00 | then the XML output: 00 00 00 00 (disabled),
//   the folder as a CString, 0B "%.guid%.xml", 04 "ORDL", 01 00 00 00 ...
//
// Writing goes to a temporary file of its own beside the file, which is then
// renamed over it, so that a failed write never loses the settings or the data
// script. A file whose database connection string holds a password is made
// readable by its owner only (0600).
#include "exchange/pathway/DataPathway.h"

#include "core/Session.h"
#include "core/SessionDatabase.h"
#include "exchange/pathway/DatabaseOutput.h"
#include "exchange/pathway/FileJobs.h"
#include "exchange/pathway/PathwayOutputs.h"
#include "platform/mfc/Archive.h"
#include "platform/mfc/File.h"
#include "platform/mfc/Notices.h"
#include "platform/mfc/Services.h"
#include "platform/mfc/StringTable.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QTimer>

#include <malloc.h>

#include <algorithm>
#include <chrono>
#include <deque>
#include <functional>
#include <future>
#include <optional>

namespace {
BOOL (*g_sheet)(CDataPathway*) = nullptr;

using SliceClock = std::chrono::steady_clock;

// The most sessions one slice writes; 0: as many as its time allows.
int g_sliceSessions = 0;
// The bounds of the per-session files on their way (test-only otherwise).
size_t g_maxPendingFiles = CDataPathway::kMaxPendingSessionFiles;
size_t g_maxPendingBytes = CDataPathway::kMaxPendingSessionBytes;

// The kinds of the data-window outputs, in the order of the pathway's list.
constexpr PathwayOutputKind kWindowKinds[] = {PathwayOutputKind::HtmlResults,
                                              PathwayOutputKind::Excel};

// A new output of kind holding original's settings (through its record);
// NULL when none can be made.
std::unique_ptr<CPathwayOutput> CopyOutput(PathwayOutputKind kind, CPathwayOutput* original,
                                           CQuartoProject* project) {
    std::unique_ptr<CPathwayOutput> copy = PathwayServices().CreateOutput(kind, project);
    if (!copy) return nullptr;
    try {
        CMemFile record;
        {
            CArchive ar(&record, CArchive::store);
            original->Serialize(ar, int(kPathwayFileVersion));
            ar.Close();
        }
        record.Seek(0, CFile::begin);
        CArchive ar(&record, CArchive::load);
        copy->Serialize(ar, int(kPathwayFileVersion));
        ar.Close();
    } catch (const CException&) {
        return nullptr;
    }
    return copy;
}

// A rebuild loads every stored session and the outputs build their files in memory: once
// they are written, what that took goes back to the system, so that a program collecting
// for days does not keep the peak of its last rebuild (the allocator keeps freed memory).
void GiveBackFreedMemory() { malloc_trim(0); }

}  // namespace

// One rebuild of the data-window outputs: the outputs that began (the
// pathway's own for a synchronous run, copies of them for a sliced one), the
// stored sessions to write, and those kept alive until the outputs' End.
struct CDataPathway::WindowRun {
    struct Begun {
        CPathwayOutput* original;              // the pathway's output (failure reports)
        std::unique_ptr<CPathwayOutput> copy;  // a sliced run's own, else null
        CPathwayOutput* output;                // the one that writes
    };
    std::vector<Begun> begun;
    bool keep = false;        // an output looks at the sessions again in End
    std::vector<GUID> guids;  // the sessions stored when the run began, in order
    size_t next = 0;
    int unreadable = 0;
    CSessionDatabase* db = nullptr;
    uint32_t projectChanges = 0;
    bool abandoned = false;  // asked to stop while a slice was inside an output
    std::vector<CSession*> kept;
    // The outputs' files being written away from the user-interface thread:
    // each output's answer, in the order of begun (empty: no job).
    std::vector<std::future<bool>> writing;
    // How each output ended, in the order of begun (filled once they have).
    std::vector<bool> ended;
    unsigned reportsAtStart = 0;  // ReportsShown() when the run began

    WindowRun() = default;
    WindowRun(const WindowRun&) = delete;
    WindowRun& operator=(const WindowRun&) = delete;
    ~WindowRun() {
        for (std::future<bool>& w : writing)
            if (w.valid()) w.wait();
        // The outputs go before the sessions they may still point at.
        begun.clear();
        for (CSession* s : kept) s->ExternalRelease();
    }

    // Session i of the snapshot as it is stored now: at its place when that
    // still holds it, else wherever it went; NULL when it is gone or unreadable.
    CSession* Load(size_t i, bool* gone) {
        *gone = false;
        const int n = int(i);
        if (const SessionIndexEntry* e = db->GetEntry(n); e && e->guid == guids[i])
            return db->LoadSession(n);
        const int at = db->FindSession(guids[i]);
        if (at < 0) {
            *gone = true;
            return nullptr;
        }
        return db->LoadSession(at);
    }

    // Writes sessions until the deadline (none: all); true when all are written.
    bool Export(std::optional<SliceClock::time_point> deadline) {
        int written = 0;
        while (next < guids.size() && !abandoned) {
            bool gone = false;
            CSession* s = Load(next++, &gone);
            if (!s) {
                if (!gone) ++unreadable;
            } else {
                for (Begun& b : begun) b.output->ExportSession(s);
                if (keep)
                    kept.push_back(s);
                else
                    s->ExternalRelease();
            }
            if (deadline && (SliceClock::now() >= *deadline || ++written == g_sliceSessions)) break;
        }
        return next == guids.size();
    }

    void End() {
        for (Begun& b : begun) ended.push_back(b.output->End(FALSE) != FALSE);
    }

    // The outputs finish in memory; their files are written by the
    // pathway's file writer (the jobs reach nothing of the program), after
    // the files posted before them. False when there is nothing to write,
    // and the run has ended.
    bool StartWriting(CFileJobs& writer) {
        std::vector<std::function<bool()>> jobs;
        bool any = false;
        for (Begun& b : begun) {
            jobs.push_back(b.output->EndInMemory());
            any = any || bool(jobs.back());
        }
        if (!any) {
            for (Begun& b : begun) ended.push_back(b.output->EndWritten(true, FALSE) != FALSE);
            return false;
        }
        for (std::function<bool()>& job : jobs)
            writing.push_back(job ? writer.Post(std::move(job)) : std::future<bool>());
        return true;
    }

    bool Writing() const { return !writing.empty(); }

    // True once the files are written and the outputs have ended.
    bool Written() {
        for (const std::future<bool>& w : writing)
            if (w.valid() && w.wait_for(std::chrono::seconds(0)) != std::future_status::ready)
                return false;
        for (size_t i = 0; i < begun.size(); ++i)
            ended.push_back(begun[i].output->EndWritten(!writing[i].valid() || writing[i].get(),
                                                        FALSE) != FALSE);
        writing.clear();
        return true;
    }
};

// The per-session outputs' files not yet known to be written, oldest first,
// and the one writer of all the pathway's files.
struct CDataPathway::SessionFiles {
    struct Pending {
        CPathwayOutput* output;
        uint64_t number;  // counts every file posted
        size_t bytes;     // what its job holds
        std::future<bool> written;
        // Told the answer before it is counted (empty: nothing to tell);
        // true when it showed a box.
        std::function<bool(bool written)> told;
        bool userCommand;  // posted by a command of the user's: a failure is said in a box
    };
    std::deque<Pending> pending;
    uint64_t posted = 0;
    size_t bytes = 0;  // in all pending
    // One more than the number of the last file known to be written (0: none yet). The
    // answers come in in order, so a session's files, numbered from f on, had one written
    // once all of them are in and this is more than f.
    uint64_t writtenTo = 0;
    CFileJobs writer;  // last: its thread goes before the futures it answers
};

CDataPathway::CDataPathway(CQuartoProject* project)
    : m_files(std::make_unique<SessionFiles>()), m_project(project) {
    CPathwayServices& parts = PathwayServices();
    for (PathwayOutputKind kind :
         {PathwayOutputKind::Xml, PathwayOutputKind::Html, PathwayOutputKind::Database,
          PathwayOutputKind::HtmlResults, PathwayOutputKind::Excel}) {
        m_outputs.push_back(parts.CreateOutput(kind, project));
        (kind == PathwayOutputKind::HtmlResults || kind == PathwayOutputKind::Excel
             ? m_windowOutputs
             : m_sessionOutputs)
            .push_back(m_outputs.back().get());
    }
    m_sources.push_back(parts.CreateXmlSource(this));
    m_xmlSource = m_sources.back().get();
    m_script = parts.CreateScript(this);
}

CDataPathway::~CDataPathway() {
    // Per-session files still on their way are waited for; a failure of one
    // goes to the log (no box while the project closes).
    m_closing = true;
    // A rebuild asked for or under way is written before the project closes,
    // so that the files hold every stored session.
    if ((m_rebuildAsked || m_run) && !m_inSlice) {
        try {
            RunDataWindowOutputs();
        } catch (...) {
        }
    }
    CollectSessionFiles(Wait::All);
    m_sliceTimer.reset();
    m_run.reset();
    m_files.reset();
    m_script.reset();
    m_sessionOutputs.clear();
    m_windowOutputs.clear();
    m_outputs.clear();
    m_sources.clear();
}

CDataPathway* CDataPathway::Of(CQuartoProject* project) {
    return project ? dynamic_cast<CDataPathway*>(project->GetDataPathway()) : nullptr;
}

CXmlOutput* CDataPathway::GetXmlOutput() const {
    return static_cast<CXmlOutput*>(m_outputs[0].get());
}
CHtmlOutput* CDataPathway::GetHtmlOutput() const {
    return static_cast<CHtmlOutput*>(m_outputs[1].get());
}
CDatabaseOutput* CDataPathway::GetDatabaseOutput() const {
    return static_cast<CDatabaseOutput*>(m_outputs[2].get());
}
CHtmlOutput* CDataPathway::GetHtmlResultsOutput() const {
    return static_cast<CHtmlOutput*>(m_outputs[3].get());
}
CExcelOutput* CDataPathway::GetExcelOutput() const {
    return static_cast<CExcelOutput*>(m_outputs[4].get());
}

BOOL CDataPathway::IsScriptModified() { return m_script && m_script->IsModified(); }

// ---- sessions ----

BOOL CDataPathway::ProcessSession(CSession* session, SessionOutcome* outcome) {
    const SessionOutcome o = ProcessSession(session, SessionCommit::AtOnce).outcome;
    if (outcome) *outcome = o;
    return o == SessionOutcome::Taken ? TRUE : FALSE;
}

SessionReceipt CDataPathway::ProcessSession(CSession* session, SessionCommit commit) {
    SessionReceipt receipt;
    // Grouped: the saves made while the session is handled (its own, or the
    // script's) join the database's group, and the ticket waits for its commit.
    CSessionDatabase* db =
        commit == SessionCommit::Grouped && m_project ? m_project->GetDatabase() : nullptr;
    int before = 0;
    if (db) {
        db->BeginGroup();
        before = db->GetGroupSize();
    }
    receipt.outcome = Process(session);
    if (db) {
        const int joined = db->IsGroupOpen() ? db->GetGroupSize() - before : 0;
        if (joined > 0 && receipt.outcome != SessionOutcome::Refused &&
            receipt.outcome != SessionOutcome::Failed)
            receipt.ticket = CCommitTicket::ForOpenGroup(*db);
        db->EndGroup();
    }
    if (receipt.outcome == SessionOutcome::Taken) {
        if (m_batches > 0)
            m_batchTaken = true;
        else
            AskDataWindowOutputs();
    }
    return receipt;
}

SessionOutcome CDataPathway::Process(CSession* session) {
    if (m_script && m_script->FireOnIncomingSession(session)) return SessionOutcome::Taken;
    // With the store on, the session is kept whatever the outputs do, so the
    // files they write for it may follow it from the file writer. With the
    // store off they decide what becomes of it: they are written here, after
    // those still on their way (a file of the same name keeps its order).
    const bool behind = m_storeSessions != FALSE;
    CollectSessionFiles(behind ? Wait::Ready : Wait::All);
    const uint64_t firstFile = m_files->posted;
    BOOL anyRan = FALSE;   // an output wrote it, or has it on its way
    BOOL ranHere = FALSE;  // an output wrote it before this returns
    CDatabaseOutput* database =
        GetDatabaseOutput()->TakesQueuedRows() ? GetDatabaseOutput() : nullptr;
    for (CPathwayOutput* output : m_sessionOutputs) {
        if (!output->IsEnabled()) continue;
        if (output == database) {
            // Its row follows in the output's next batch, or (store off) is
            // waited for here.
            CDatabaseOutput::QueuedRow row = database->QueueRow(session);
            if (behind) {
                m_files->pending.push_back({output, m_files->posted++, 0, std::move(row.written),
                                            std::move(row.told), IsUserCommandRunning()});
                anyRan = TRUE;
                continue;
            }
            database->EndBatch();
            const bool written = row.written.get();
            OutputRan(output, written, row.told(written));
            if (written) anyRan = ranHere = TRUE;
            continue;
        }
        const unsigned reports = ReportsShown();
        std::function<bool()> later;
        size_t bytes = 0;
        const BOOL ran = output->ExportOne(session, behind ? &later : nullptr, &bytes);
        if (ran && later) {
            m_files->pending.push_back({output,
                                        m_files->posted++,
                                        bytes,
                                        m_files->writer.Post(std::move(later)),
                                        {},
                                        IsUserCommandRunning()});
            m_files->bytes += bytes;
            anyRan = TRUE;
            continue;
        }
        OutputRan(output, ran != FALSE, ReportsShown() != reports);
        if (ran) anyRan = ranHere = TRUE;
    }
    if (m_files->posted != firstFile) CollectSessionFiles(Wait::Bounds);
    if (!m_storeSessions && anyRan) return SessionOutcome::OutputOnly;
    // Store on, or nothing took the session: it is stored.
    CSessionDatabase* db = m_project ? m_project->GetDatabase() : nullptr;
    if (db && db->SaveSession(session)) return SessionOutcome::Taken;
    // Not stored: an output took it only if its file was written.
    if (!ranHere && m_files->posted != firstFile) {
        CollectSessionFiles(Wait::All);
        anyRan = m_files->writtenTo > firstFile ? TRUE : FALSE;
    }
    if (anyRan) return SessionOutcome::OutputOnly;
    return db && db->GetSaveFailure() == CSessionDatabase::SaveFailure::Refused
               ? SessionOutcome::Refused
               : SessionOutcome::Failed;
}

unsigned CDataPathway::ReportsShown() { return MessageBoxCount() + NoticeCount(); }

// A failing output is reported once per run of failures (PathwayReport: a box in
// a command of the user's, else the activity log and a notice), never by a box
// inside another box nor beside the report the output made itself, and only in
// the activity log when the output sends its errors there or the project closes.
void CDataPathway::ReportOutputFailed(CPathwayOutput* output, bool outputShowedBox) {
    if (!m_failing.insert(output).second) return;
    const QString text = FormatString(IDS_OUTPUT_FAILED, {output->GetDisplayName()});
    const bool toLog = output == GetDatabaseOutput() && GetDatabaseOutput()->m_errorsTo == 1;
    if (toLog || outputShowedBox || ModalDepth() > 0) {
        PathwayLog(text);
        return;
    }
    PathwayReport(QStringLiteral("output ") + output->GetDisplayName(), text, MB_ICONWARNING);
}

void CDataPathway::OutputRan(CPathwayOutput* output, bool ran, bool outputShowedBox) {
    if (ran) {
        if (m_failing.erase(output))
            EndReportRun(QStringLiteral("output ") + output->GetDisplayName());
    } else {
        ReportOutputFailed(output, outputShowedBox || m_closing);
    }
}

void CDataPathway::CollectSessionFiles(Wait wait) {
    SessionFiles& files = *m_files;
    while (!files.pending.empty()) {
        SessionFiles::Pending& front = files.pending.front();
        const bool over =
            files.pending.size() > g_maxPendingFiles || files.bytes > g_maxPendingBytes;
        if (front.written.wait_for(std::chrono::seconds(0)) != std::future_status::ready) {
            if (!(wait == Wait::All || (wait == Wait::Bounds && over))) break;
            // A database row waited for goes with the batch it is in now.
            GetDatabaseOutput()->EndBatch();
        }
        const bool ok = front.written.get();
        CPathwayOutput* output = front.output;
        const std::function<bool(bool)> told = std::move(front.told);
        if (ok) files.writtenTo = front.number + 1;
        files.bytes -= front.bytes;
        std::optional<CUserCommandScope> user;
        if (front.userCommand) user.emplace();
        files.pending.pop_front();
        // Reported as the output itself would have been, after the files before it.
        OutputRan(output, ok, told && told(ok));
    }
}

#ifdef ORDL_TEST_HOOKS
void CDataPathway::SetSessionFileBoundsForTest(size_t files, size_t bytes) noexcept {
    g_maxPendingFiles = files ? files : kMaxPendingSessionFiles;
    g_maxPendingBytes = bytes ? bytes : kMaxPendingSessionBytes;
}
#endif

void CDataPathway::WaitSessionFiles() { CollectSessionFiles(Wait::All); }

// Begins the enabled data-window outputs over the stored sessions: the
// pathway's own (copies false) or copies of them. NULL when none began.
std::unique_ptr<CDataPathway::WindowRun> CDataPathway::BeginWindowRun(bool copies) {
    if (!m_storeSessions) return nullptr;
    CSessionDatabase* db = m_project ? m_project->GetDatabase() : nullptr;
    if (!db) return nullptr;
    auto run = std::make_unique<WindowRun>();
    run->reportsAtStart = ReportsShown();
    for (size_t i = 0; i < m_windowOutputs.size(); ++i) {
        CPathwayOutput* original = m_windowOutputs[i];
        if (!original->IsEnabled()) continue;
        std::unique_ptr<CPathwayOutput> copy;
        if (copies) copy = CopyOutput(kWindowKinds[i], original, m_project);
        CPathwayOutput* output = copies ? copy.get() : original;
        const unsigned reports = ReportsShown();
        if (output && output->Begin(nullptr))
            run->begun.push_back({original, std::move(copy), output});
        else
            ReportOutputFailed(original, ReportsShown() != reports);
    }
    if (run->begun.empty()) return nullptr;
    // The sessions stay alive until every End has returned: an output may
    // keep the pointers it was given and write them only in End. When none
    // does, each session goes as soon as every output has written it.
    run->keep = std::any_of(run->begun.begin(), run->begun.end(),
                            [](const WindowRun::Begun& b) { return b.output->KeepsSessions(); });
    run->db = db;
    run->projectChanges = m_project->GetChangeCounter();
    const int count = db->GetCount();
    run->guids.reserve(size_t(std::max(count, 0)));
    for (int i = 0; i < count; ++i)
        if (const SessionIndexEntry* e = db->GetEntry(i)) run->guids.push_back(e->guid);
    return run;
}

BOOL CDataPathway::RunDataWindowOutputs(int* unreadable) {
    if (unreadable) *unreadable = 0;
    // The user's own run (after a batch of sessions) ends once the batch's
    // files are written too, with their failures said.
    WaitSessionFiles();
    // This run writes every stored session: an asked-for one is served by it.
    m_rebuildAsked = false;
    AbandonWindowRun();
    std::unique_ptr<WindowRun> run = BeginWindowRun(false);
    if (!run) return FALSE;
    run->Export(std::nullopt);
    run->End();
    WindowRunEnded(*run);
    if (unreadable) *unreadable = run->unreadable;
    run.reset();
    GiveBackFreedMemory();
    return TRUE;
}

// Each data-window output succeeds or fails on its own: a failure is said
// (once per run of failures) beside whatever the output said itself.
void CDataPathway::WindowRunEnded(WindowRun& run) {
    const bool shown = ReportsShown() != run.reportsAtStart;
    for (size_t i = 0; i < run.ended.size() && i < run.begun.size(); ++i)
        OutputRan(run.begun[i].original, run.ended[i], shown);
    run.ended.clear();
}

#ifdef ORDL_TEST_HOOKS
void CDataPathway::SetRebuildSliceSessionsForTest(int sessions) noexcept {
    g_sliceSessions = sessions;
}
#endif

CPathwayBatch::CPathwayBatch(CDataPathway* pathway) : m_pathway(pathway) {
    if (m_pathway && m_pathway->m_batches++ == 0) m_pathway->m_batchTaken = false;
}

CPathwayBatch::~CPathwayBatch() {
    try {
        End();
    } catch (...) {
    }
}

BOOL CPathwayBatch::End(int* unreadable) {
    if (unreadable) *unreadable = 0;
    if (m_ended || !m_pathway) return FALSE;
    m_ended = true;
    if (--m_pathway->m_batches > 0) return FALSE;
    if (!m_pathway->m_batchTaken) {
        // The user's batch still ends once its per-session files are written,
        // their failures said.
        m_pathway->WaitSessionFiles();
        return FALSE;
    }
    m_pathway->m_batchTaken = false;
    m_pathway->RunDataWindowOutputs(unreadable);
    return TRUE;
}

void CDataPathway::AskDataWindowOutputs() {
    const DWORD now = GetTickCount();
    if (!m_rebuildAsked) m_firstAsk = now;
    m_rebuildAsked = true;
    m_lastAsk = now;
}

bool CDataPathway::RebuildDue() const {
    if (!m_rebuildAsked || m_run || m_inSlice) return false;
    const DWORD now = GetTickCount();
    return now - m_lastAsk >= kRebuildPauseMs || now - m_firstAsk >= kRebuildMaxWaitMs;
}

void CDataPathway::StartWindowRun() {
    m_rebuildAsked = false;
    m_inSlice = true;
    std::unique_ptr<WindowRun> run = BeginWindowRun(true);
    m_inSlice = false;
    if (!run) return;
    m_run = std::move(run);
    RunDataWindowSlice();
}

void CDataPathway::AbandonWindowRun() {
    if (!m_run) return;
    if (m_inSlice) {
        // An output of the slice is showing a box: the slice ends the run.
        m_run->abandoned = true;
        return;
    }
    m_run.reset();
    if (m_sliceTimer) m_sliceTimer->stop();
}

BOOL CDataPathway::RunDataWindowSlice() {
    if (!m_run) return FALSE;
    if (m_inSlice) return TRUE;
    WindowRun& run = *m_run;
    if (run.Writing()) {
        m_inSlice = true;
        const bool written = run.Written();
        m_inSlice = false;
        if (written) {
            WindowRunEnded(run);
            m_run.reset();
            GiveBackFreedMemory();
            return TRUE;
        }
        ContinueWindowRun(5);
        return TRUE;
    }
    CSessionDatabase* db = m_project ? m_project->GetDatabase() : nullptr;
    // An edited project may have lost the points the outputs hold; a store
    // closed or replaced no longer has the sessions. Begin again later.
    if (run.abandoned || !m_storeSessions || db != run.db || !db->IsOpen() ||
        m_project->GetChangeCounter() != run.projectChanges) {
        m_run.reset();
        if (!m_rebuildAsked) AskDataWindowOutputs();
        return TRUE;
    }
    m_inSlice = true;
    const bool all = run.Export(SliceClock::now() + std::chrono::milliseconds(kRebuildSliceMs));
    const bool writing = all && !run.abandoned && run.StartWriting(m_files->writer);
    m_inSlice = false;
    if (writing) {
        ContinueWindowRun(5);
        return TRUE;
    }
    if (all || run.abandoned) {
        if (run.abandoned && !m_rebuildAsked) AskDataWindowOutputs();
        WindowRunEnded(run);
        m_run.reset();
        GiveBackFreedMemory();
        return TRUE;
    }
    // The next slice comes from the event loop, after what waits there.
    ContinueWindowRun(0);
    return TRUE;
}

void CDataPathway::ContinueWindowRun(int afterMs) {
    if (!m_sliceTimer && QCoreApplication::instance()) {
        m_sliceTimer = std::make_unique<QTimer>();
        m_sliceTimer->setSingleShot(true);
        QObject::connect(m_sliceTimer.get(), &QTimer::timeout, [this] { RunDataWindowSlice(); });
    }
    if (m_sliceTimer) m_sliceTimer->start(afterMs);
}

BOOL CDataPathway::OnIdle() {
    BOOL imported = FALSE;
    for (auto& source : m_sources)
        if (source->IsEnabled() && source->Poll()) imported = TRUE;
    if (m_script) m_script->FireOnIdle();
    CollectSessionFiles(Wait::Ready);
    GetDatabaseOutput()->OnIdle();
    if (m_run)
        RunDataWindowSlice();
    else if (RebuildDue())
        StartWindowRun();
    return imported;
}

BOOL CDataPathway::OnSessionAccepted(const GUID& guid) {
    if (m_script) m_script->FireOnAcceptSession(guid);
    for (auto& source : m_sources)
        if (source->RemoveByGuid(guid)) return TRUE;
    return FALSE;
}

BOOL CDataPathway::Dispatch(CSession* session) {
    CPathwayDispatch* wireless = PathwayServices().Wireless();
    if (!wireless) return TRUE;
    switch (m_dispatchMethod) {
    case kDispatchRandom: return wireless->SendToRandomClient(m_project, session);
    case kDispatchAll: return wireless->SendToAllClients(session) > 0;
    case kDispatchByUnitId: return wireless->SendToUnit(session->GetUnitId(), session);
    default: return TRUE;
    }
}

BOOL CDataPathway::AcceptSourceSession(CSession* session, bool* refused) {
    if (refused) *refused = false;
    if (m_script && m_script->FireOnSourceSession(session)) return TRUE;
    if (m_dispatchIncoming && !Dispatch(session)) return FALSE;
    if (m_storeIncoming) {
        CSessionDatabase* db = m_project ? m_project->GetDatabase() : nullptr;
        if (m_markQueued) session->SetMark(2);
        if (!db) return FALSE;
        if (!db->SaveSession(session)) {
            if (refused) *refused = db->GetSaveFailure() == CSessionDatabase::SaveFailure::Refused;
            return FALSE;
        }
        AskDataWindowOutputs();
        if (m_dispatchIncoming) return TRUE;
        OnSessionAccepted(session->GetGuid());
    }
    return m_dispatchIncoming || m_storeIncoming;
}

// ---- the pathway file ----

void CDataPathway::Serialize(CArchive& ar) {
    uint32_t version = kPathwayFileVersion;
    if (ar.IsStoring()) {
        ar << version << int32_t(m_project ? m_project->GetProjectId() : 0);
    } else {
        ar >> version;
        if (version > kPathwayFileVersion) throw CArchiveException(CArchiveException::badSchema);
        int32_t id = 0;
        ar >> id;
        if (!m_project || uint32_t(id) != m_project->GetProjectId())
            throw CArchiveException(CArchiveException::badSchema);
    }
    SerializeFlag(ar, m_storeSessions);
    if (ar.IsStoring() || version >= 2) SerializeFlag(ar, m_storeIncoming);
    if (ar.IsStoring() || version >= 6) SerializeFlag(ar, m_markQueued);
    if (ar.IsStoring() || version >= 2) {
        SerializeFlag(ar, m_dispatchIncoming);
        if (ar.IsStoring())
            ar << m_dispatchMethod;
        else
            ar >> m_dispatchMethod;
    }
    for (int i : {0, 1, 2, 4, 3}) m_outputs[i]->Serialize(ar, int(version));
    if (ar.IsStoring() || version >= 2) m_xmlSource->Serialize(ar);
    if ((ar.IsStoring() || version >= 4) && m_script) m_script->Serialize(ar);
}

QString CDataPathway::PathwayFileName(const QString& projectPath) {
    const QFileInfo info(projectPath);
    QString name = info.fileName();
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    if (dot >= 0) name.truncate(dot);
    const QString folder = projectPath.left(projectPath.size() - info.fileName().size());
    return folder + name + QStringLiteral(".orr");
}

BOOL CDataPathway::LoadOrSave(BOOL save) {
    if (!m_project || m_project->GetPathName().isEmpty()) return FALSE;
    const QString path = PathwayFileName(m_project->GetPathName());
    CReplacingFile saving;
    CFile reading;
    CFile& file = save ? saving : reading;
    // A connection string may hold a password: such a file is for its owner only.
    if (save ? !saving.Create(path, HoldsSecret() ? 0600 : 0666)
             : !reading.Open(path, CFile::modeRead | CFile::shareDenyWrite))
        return FALSE;
    try {
        CArchive ar(&file, save ? CArchive::store : CArchive::load, 4096);
        Serialize(ar);
        ar.Close();
        if (save)
            saving.Commit(TRUE);
        else
            reading.Close();
    } catch (const CException&) {
        file.Abort();
        AfxMessageBox(IDS_PATHWAY_FILE_FAILED, MB_ICONWARNING);
        return FALSE;
    }
    return TRUE;
}

BOOL CDataPathway::HoldsSecret() const {
    const CDatabaseOutput* db = GetDatabaseOutput();
    return db && ConnectionStringHoldsPassword(db->m_connection) ? TRUE : FALSE;
}

// ---- the sheet ----

void SetPathwaySheet(BOOL (*sheet)(CDataPathway*)) noexcept { g_sheet = sheet; }

BOOL EditDataPathway(CDataPathway* pathway) {
    return g_sheet && pathway ? g_sheet(pathway) : FALSE;
}

BOOL CDataPathway::Edit() { return EditDataPathway(this); }
