// The four output classes of the data pathway as the pathway file stores
// them: each keeps its own options and reads and writes its record. Their
// work (Begin, ExportSession, End, Configure) is built on CPathwayOutput's
// steps by each output; until an output overrides them it answers FALSE, which
// the pathway reports and counts as an output that did not run.
//
// Records (after the base record of CPathwayOutput: int32 enabled, CString
// folder, CString template), by pathway file version:
//
//   output     fields, in order
//   XML        CString root element name ("ORDL"); int32 pages as discrete
//              elements (1)
//   HTML       int32 orientation (0 sessions across, 1 down); int32 use a
//              template file (0/1); CString template file
//   Database   CString connection string; CString table name; int32 errors to
//              (0 message box, 1 activity window; version 7 and later);
//              versions 3 and 4 only: six CStrings and one uint32, read and
//              dropped; field map: count, then pairs of CStrings (project
//              field, table field)
//   Excel      int32 orientation (0 sessions across, 1 down)
#pragma once

#include "exchange/pathway/ExcelOutput.h"
#include "exchange/pathway/PathwayOutput.h"

#include <QByteArray>
#include <QString>

#include <functional>
#include <future>
#include <memory>
#include <utility>
#include <vector>

class CBasePoint;
class CPage;

class CXmlOutput : public CPathwayOutput {
public:
    explicit CXmlOutput(CQuartoProject* project);
    void Serialize(CArchive& ar, int version) override;
    // One document per session (XmlOutput.cpp), written through WriteFile, so that
    // ExportOne may hand its writing over; Begin and End have nothing to do.
    BOOL Begin(CSession* session) override;
    BOOL ExportSession(CSession* session) override;
    BOOL End(BOOL display) override;
    // The XML Output Options dialog; TRUE on OK.
    BOOL Configure() override;
    // The schemas beside a document (written by the XML output).
    virtual BOOL WriteXsdSchema(const QString& path);
    virtual BOOL WriteBizTalkSchema(const QString& path);

    QString m_rootName = QStringLiteral("ORDL");
    int32_t m_pagesAsElements = 1;

private:
    // The pages and element names of one run (Begin to End), and the last
    // ones worked out, kept while the project's points stay as they were.
    struct RunLayout;
    std::shared_ptr<const RunLayout> CurrentLayout();
    std::shared_ptr<const RunLayout> m_run;
    std::shared_ptr<const RunLayout> m_layout;
};

// The XML output's text rules (XmlOutput.cpp).
// text escaped for element content: line feed -> "<br/>", carriage return
// dropped, the five markup characters as entities; with value TRUE every
// character above 127 becomes a character reference. Characters XML cannot
// carry at all (other control characters) are dropped.
QString EscapeXml(const QString& text, BOOL value);
// A page's element name: its caption reduced to A-Z, a-z and 0-9, with "_"
// before a leading digit; empty when nothing is left.
QString MakeXmlElementName(const QString& caption);
// name as a valid XML element name: characters a name cannot hold become
// "_", and a name that cannot start with its first character gets "_" first.
QString MakeXmlName(const QString& name);

// A stored point (Include in Data Store set, a Name) and the element the XML
// output writes its value under: MakeXmlName of its Name, with "_2", "_3"...
// after a name an earlier point (in page and point order) or "UnitID" already
// has, compared without regard to case.
struct XmlPointElement {
    CPage* page;
    CBasePoint* point;
    QString name;
};
std::vector<XmlPointElement> XmlPointElements(CQuartoProject* project);

// The HTML output (HtmlOutput.cpp): a table of the collected sessions written
// at End, or one page per session from a template whose "<% name %>" tags are
// replaced by the session's values.
class CHtmlOutput : public CPathwayOutput {
public:
    explicit CHtmlOutput(CQuartoProject* project);
    ~CHtmlOutput() override;
    void Serialize(CArchive& ar, int version) override;
    // The HTML Output Options dialog; TRUE on OK.
    BOOL Configure() override;
    BOOL Begin(CSession* session) override;
    BOOL ExportSession(CSession* session) override;
    BOOL End(BOOL display) override;
    // Table mode: the page is made in memory, and saved by the job.
    std::function<bool()> EndInMemory() override;
    BOOL EndWritten(bool written, BOOL display) override;
    // Each session is written as it comes (its cells, or its template page).
    BOOL KeepsSessions() const override { return FALSE; }

    // The pieces of a table page (EndInMemory): the header appended to page;
    // the table appended to the last of pieces, its rows' cells taken whole.
    void WriteHeader(QByteArray& page) const;
    void WriteHorizontalTable(std::vector<QByteArray>& pieces);
    void WriteVerticalTable(std::vector<QByteArray>& pieces);
    // One session's page from the template; FALSE when its file could not be
    // made or saved.
    BOOL WriteTemplatePage(CSession* session);
    // Copies the template from the cursor up to the next tag into out; FALSE
    // at the end (an unclosed "<%" and what follows it are dropped).
    BOOL NextTemplateTag(QString& tag, QByteArray& out);

    int32_t m_orientation = 0;
    int32_t m_useTemplate = 0;
    QString m_templateFile;

private:
    // Table mode, between Begin and End: the sessions written so far, the
    // stored points, and the table's rows as written lines (horizontal: the
    // four system rows, then one per point, each its cells only; vertical:
    // one body of whole session rows).
    int m_count = 0;
    bool m_pageMade = false;  // EndInMemory handed the page to its job
    std::vector<CBasePoint*> m_points;
    std::vector<std::vector<QByteArray>> m_rows;  // each row in chunks
    QString m_outputFile;
    std::unique_ptr<COutputFile> m_file;  // table mode, between Begin and End
    QByteArray m_templateText;            // the template's bytes as stored
    qsizetype m_cursor = 0;
};

// Text for an HTML page: line feed -> "<br>" CR LF, carriage return dropped,
// "&", "<", ">", '"' and "'" as references, every character above 127 as a
// numeric reference of its code point; the result is plain ASCII.
QString EscapeHtml(const QString& text);
// A picture file name as the SRC of an IMG tag: only the part behind the last
// '/' or '\\', percent-encoded, so it names a file beside the page and cannot
// end the attribute.
QString HtmlPictureSource(const QString& fileName);

class CDatabaseConnection;

// The database output (DatabaseOutput.cpp): one record per session in a table
// of an SQLite or PostgreSQL database, named by a connection string:
//   "Provider=SQLite;Data Source=<file>"
//   "Provider=PostgreSQL;Host=<host or socket folder>;Port=<n>;Database=<name>;
//    User ID=<user>;Password=<password>"
// Keys are compared without regard to case; a value may be quoted with '"'
// or "'" (the quote doubled inside) to hold ";".
class CDatabaseOutput : public CPathwayOutput {
public:
    explicit CDatabaseOutput(CQuartoProject* project);
    ~CDatabaseOutput() override;
    void Serialize(CArchive& ar, int version) override;
    // The Database Output Options dialog; TRUE on OK.
    BOOL Configure() override;
    BOOL Begin(CSession* session) override;
    BOOL ExportSession(CSession* session) override;
    BOOL End(BOOL display) override;

    // ---- rows written as sessions arrive ----
    // The pathway's per-session writing keeps one connection, the table's
    // fields and the prepared insert while sessions arrive. Each session's
    // row (its values taken now, so the session may go at once) joins the
    // open batch; a batch goes in as one transaction, written by the output's
    // own writer thread (the one thread that touches that connection). A
    // batch ends when the event loop turns (the sessions that the session
    // database stores together), at kMaxBatchRows, and before anyone waits on
    // one of its rows. A connection that dropped is made again and the batch
    // tried once more. The rows, their values and their order are those that
    // Begin, ExportSession and End write one by one.
    struct QueuedRow {
        // True once the row is committed.
        std::future<bool> written;
        // Called once the answer is in (user-interface thread): reports a
        // failed row's errors as ExportSession would have; true when a box
        // was shown.
        std::function<bool(bool written)> told;
    };
    QueuedRow QueueRow(CSession* session);
    // TRUE when the pathway may hand it rows this way: a class derived from
    // it, which may change the steps, is driven through them.
    BOOL TakesQueuedRows() const;
    // Hands the open batch to the writer; nothing when none is open.
    void EndBatch();
    // The pathway's idle tick: the connection closes once no row came for
    // kConnectionPauseMs.
    void OnIdle();
    // Closes the kept connection after the rows on their way (the pathway
    // changes or closes).
    void CloseConnection();
    // TRUE while a connection is kept for arriving sessions.
    BOOL IsConnectionKept() const;
    static constexpr DWORD kConnectionPauseMs = 5000;
    static constexpr size_t kMaxBatchRows = 1000;

    QString m_connection;
    QString m_table;
    int32_t m_errorsTo = 0;
    // Its errors were shown in boxes since the last export that worked.
    bool m_errorsShown = false;
    // Project field -> table field, in the order stored.
    std::vector<std::pair<QString, QString>> m_fieldMap;

    // One field map entry as Begin resolved it against the project and the
    // table, so that no session looks a name up again.
    struct MapStep {
        enum Kind { kGuid, kUnitId, kDate, kFinished, kPoint } kind;
        CBasePoint* point;  // kPoint
        int field;          // the table field's index; -1 when the table has none
        int type;           // its QMetaType id
        bool notNull;       // declared NOT NULL
        bool untyped;       // declared without a type (SQLite): takes any value as it is
        QString projectField, tableField;
        QString key;  // kPoint: the point's Name as the session's value map keys it
    };

    // One session's values for the steps, in step order (see DatabaseOutput.cpp).
    struct RowValues;

private:
    // Resolves the field map against the project (m_steps, m_byKey).
    void ResolveSteps();
    // The session's values for m_steps; copies when the session may go first.
    void TakeValues(CSession* session, RowValues* row, bool copy);
    struct Stream;
    std::unique_ptr<Stream> m_stream;
    std::unique_ptr<CDatabaseConnection> m_db;
    std::vector<MapStep> m_steps;
    std::vector<size_t> m_byKey;          // point steps in the value map's key order
    std::vector<const VARIANT*> m_found;  // per session: each step's value, or null
};

// The options dialog the designer installs for CDatabaseOutput::Configure;
// without one Configure answers FALSE.
void SetDatabaseOptionsDialog(BOOL (*dialog)(CDatabaseOutput*)) noexcept;
