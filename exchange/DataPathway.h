// CDataPathway: a project's route for the sessions it collects. A session
// that arrives (wireless upload, cable download, the desktop's own session
// window, the results window's "send to pathway") goes to ProcessSession:
// the data script has the first word, then every enabled per-session output
// (XML, HTML, Database) writes it, then it is stored in the project's session
// database. After a batch the caller calls RunDataWindowOutputs, which
// rebuilds the data-window outputs (HTML results page, then Excel) from all
// stored sessions. Sessions that the sources import (the XML folder source,
// polled on the main frame's one-second tick through OnIdle) take
// AcceptSourceSession instead, which may dispatch them to handhelds.
//
// The settings live in the pathway file beside the project file (layout in
// DataPathway.cpp). The other areas' parts (script host, source, wireless
// dispatch, outputs) come through PathwayParts.h.
//
// User-interface thread only; nothing here takes a lock.
#pragma once

#include "core/QuartoProject.h"
#include "exchange/PathwayParts.h"

#include <QString>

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
    // session.
    BOOL ProcessSession(CSession* session, SessionOutcome* outcome = nullptr);
    // TRUE when at least one data-window output ran; *unreadable counts the
    // stored sessions that could not be loaded.
    BOOL RunDataWindowOutputs(int* unreadable = nullptr);
    // The idle tick: polls the enabled sources, fires the script's OnIdle; TRUE
    // when a source imported a session.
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
    void ReportOutputFailed(CPathwayOutput* output, bool outputShowedBox);
    // Outputs whose last run failed and was reported.
    std::set<const CPathwayOutput*> m_failing;

    BOOL RunOne(CPathwayOutput* output, CSession* session);
    BOOL Dispatch(CSession* session);

    CQuartoProject* m_project;
    std::vector<std::unique_ptr<CPathwayOutput>> m_outputs;  // owns all five
    std::vector<CPathwayOutput*> m_sessionOutputs;
    std::vector<CPathwayOutput*> m_windowOutputs;
    std::vector<std::unique_ptr<CSessionSource>> m_sources;
    CSessionSource* m_xmlSource = nullptr;
    std::unique_ptr<CPathwayScript> m_script;
};

// The Data Pathway sheet over pathway; TRUE when it closed with OK. Built by
// the designer (SetPathwaySheet); without one nothing is shown and the answer
// is FALSE.
BOOL EditDataPathway(CDataPathway* pathway);
void SetPathwaySheet(BOOL (*sheet)(CDataPathway*)) noexcept;
