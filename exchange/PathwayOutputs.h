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

#include "exchange/PathwayOutput.h"

#include <QString>

#include <utility>
#include <vector>

class CXmlOutput : public CPathwayOutput {
public:
    explicit CXmlOutput(CQuartoProject* project);
    void Serialize(CArchive& ar, int version) override;
    // The schemas beside a document (written by the XML output).
    virtual BOOL WriteXsdSchema(const QString& path);
    virtual BOOL WriteBizTalkSchema(const QString& path);

    QString m_rootName = QStringLiteral("ORDL");
    int32_t m_pagesAsElements = 1;
};

class CHtmlOutput : public CPathwayOutput {
public:
    explicit CHtmlOutput(CQuartoProject* project);
    void Serialize(CArchive& ar, int version) override;

    int32_t m_orientation = 0;
    int32_t m_useTemplate = 0;
    QString m_templateFile;
};

class CDatabaseOutput : public CPathwayOutput {
public:
    explicit CDatabaseOutput(CQuartoProject* project);
    void Serialize(CArchive& ar, int version) override;

    QString m_connection;
    QString m_table;
    int32_t m_errorsTo = 0;
    // Project field -> table field, in the order stored.
    std::vector<std::pair<QString, QString>> m_fieldMap;
};

class CExcelOutput : public CPathwayOutput {
public:
    explicit CExcelOutput(CQuartoProject* project);
    void Serialize(CArchive& ar, int version) override;

    int32_t m_orientation = 0;
};
