// The parts of the data pathway that other areas build, each behind a small
// interface the pathway calls, with a default that does nothing harmful:
//
//   CPathwayScript     the data script host (its record is part of the pathway
//                      file; its events get the first word on every session)
//   CSessionSource     a source of incoming sessions polled on the idle tick
//                      (the XML folder source)
//   CPathwayDispatch   the wireless server as the pathway dispatches to it
//   CPathwayServices   makes the above and the five outputs for each new
//                      pathway; the program installs its own, tests theirs
//
// The defaults: the data script host (DataScript.h), an
// XML source that keeps its settings and imports nothing, no wireless server,
// and the output classes of PathwayOutputs.h.
#pragma once

#include "core/VariantMap.h"
#include "platform/com/Base.h"

#include <QString>

#include <map>
#include <set>
#include <memory>

class CArchive;
class CDataPathway;
class CPathwayOutput;
class CQuartoProject;
class CSession;

class CPathwayScript {
public:
    virtual ~CPathwayScript() = default;
    // The record: int32 enabled, CString script text. Loading clears the
    // modified flag and calls Compile().
    virtual void Serialize(CArchive& ar);
    virtual void Compile() {}
    // TRUE when the script handled the event (its function returned False):
    // the pathway then leaves the session alone.
    virtual BOOL FireOnIncomingSession(CSession*) { return FALSE; }
    virtual BOOL FireOnSourceSession(CSession*) { return FALSE; }
    virtual void FireOnIdle() {}
    virtual void FireOnAcceptSession(const GUID&) {}

    BOOL IsEnabled() const { return m_enabled; }
    void SetEnabled(BOOL on) { m_enabled = on ? TRUE : FALSE; }
    const QString& GetText() const { return m_text; }
    void SetText(const QString& text) { m_text = text; }
    BOOL IsModified() const { return m_modified; }
    void SetModified(BOOL on) { m_modified = on ? TRUE : FALSE; }

protected:
    BOOL m_enabled = FALSE;
    BOOL m_modified = FALSE;
    QString m_text;
};

// A source of sessions; it hands each session it imports to
// CDataPathway::AcceptSourceSession and keeps it when that answers FALSE.
class CSessionSource {
public:
    virtual ~CSessionSource() = default;
    // The source's record of the pathway file.
    virtual void Serialize(CArchive& ar) = 0;
    virtual BOOL IsEnabled() const = 0;
    // Looks for new sessions; TRUE when one was imported.
    virtual BOOL Poll() = 0;
    // A session the source imported was accepted: the source lets it go
    // (deletes its file). TRUE when this source had it.
    virtual BOOL RemoveByGuid(const GUID& guid) = 0;
};

// The XML folder source's settings; its record is int32 enabled (0),
// CString folder, CString file mask ("*.xml").
class CXmlSource : public CSessionSource {
public:
    explicit CXmlSource(CDataPathway* pathway);
    ~CXmlSource() override;
    void Serialize(CArchive& ar) override;
    BOOL IsEnabled() const override { return m_enabled; }
    // Imports the documents in the folder not yet taken (XmlSource.cpp).
    BOOL Poll() override;
    // Deletes the accepted session and its document.
    BOOL RemoveByGuid(const GUID& guid) override;

    // One document into m_docGuid and m_values; FALSE when it cannot be
    // opened or parsed.
    BOOL LoadDocument(const QString& path);
    // The last document loaded as a session handed to the pathway.
    BOOL AddSession(const QString& path);
    // A document refused for good is renamed with the suffix ".refused" (or,
    // when it cannot be renamed, remembered) so that it is not read again, and
    // one line tells why.
    void SetAside(const QString& path, const QString& why);

    CDataPathway* m_pathway;
    BOOL m_enabled = FALSE;
    QString m_folder;
    QString m_mask = QStringLiteral("*.xml");
    GUID m_docGuid{};
    CVariantMap m_values;
    // Document path -> its session, imported and not yet accepted (the source
    // holds one reference to each).
    std::map<QString, CSession*> m_imported;
    // Why the last document was refused for good; empty when it was not.
    QString m_refusal;
    // Refused documents that could not be renamed.
    std::set<QString> m_setAside;
    // Documents that did not parse, as they were then: size, modification
    // time (ns) and the tick count when first seen so.
    struct CMalformed {
        qint64 size = -1;
        qint64 mtime = -1;
        DWORD since = 0;
    };
    static CMalformed MalformedStamp(const QString& path);
    std::map<QString, CMalformed> m_malformed;
    // The last LoadDocument failed because the document is malformed.
    bool m_malformedLast = false;
};

// The wireless server as the pathway dispatches sessions to it (packet 23).
class CPathwayDispatch {
public:
    virtual ~CPathwayDispatch() = default;
    // One randomly picked authenticated client of the project; FALSE when none
    // or when the send failed.
    virtual BOOL SendToRandomClient(CQuartoProject* project, CSession* session) = 0;
    // Every authenticated client; answers the number of sends that worked.
    virtual int SendToAllClients(CSession* session) = 0;
    // The client of that Unit ID; FALSE when none or when the send failed.
    virtual BOOL SendToUnit(const QString& unitId, CSession* session) = 0;
    // One line of the activity log (outputs that report there).
    virtual void Log(const QString& /*text*/) {}
};

enum class PathwayOutputKind { Xml, Html, Database, Excel, HtmlResults };

class CPathwayServices {
public:
    virtual ~CPathwayServices() = default;
    virtual std::unique_ptr<CPathwayOutput> CreateOutput(PathwayOutputKind kind,
                                                         CQuartoProject* project);
    virtual std::unique_ptr<CSessionSource> CreateXmlSource(CDataPathway* pathway);
    virtual std::unique_ptr<CPathwayScript> CreateScript(CDataPathway* pathway);
    // NULL: there is no wireless server object.
    virtual CPathwayDispatch* Wireless() { return nullptr; }
};
// The services in use (not owned); nullptr restores the defaults.
void SetPathwayServices(CPathwayServices* services) noexcept;
CPathwayServices& PathwayServices() noexcept;

// A report of the pathway or of an output. Inside a command the user runs
// (IsUserCommandRunning) it is a message box, as always, or only a line of the
// activity log while another box is up. Otherwise nobody may be there to
// answer: the line goes to the activity log at once, then to a notice of the
// kind (AfxNotice), which holds nothing, so that uploads go on being stored
// and answered; the same text of a kind is said once in a run of failures of
// that kind, which EndReportRun (a success of the kind, Services.h) ends. kind
// names what went wrong ("output XML", "attachment", "Excel").
// key (when given) stands for the text in the run: the same thing said in other words.
void PathwayReport(const QString& kind, const QString& text, UINT type,
                   const QString& key = QString());
// One line of the activity log (no wireless server: nowhere), new lines and
// runs of blanks made one blank.
void PathwayLog(const QString& text);
