/*
 * Reads and writes the stored options of the XML, HTML and database outputs, one function per
 * class for both directions. The base record goes first, and the fields after it carry no tags, so
 * the order of the calls is the file format.
 */
#include "exchange/pathway/PathwayOutputs.h"

#include "exchange/pathway/DatabaseOutput.h"
#include "exchange/pathway/OutputDialogs.h"

#include "platform/mfc/Archive.h"


namespace {
void Int(CArchive& ar, int32_t& v) {
    if (ar.IsStoring())
        ar << v;
    else
        ar >> v;
}
void Text(CArchive& ar, QString& s) {
    if (ar.IsStoring())
        ar << s;
    else
        ar >> s;
}
}  // namespace

CXmlOutput::CXmlOutput(CQuartoProject* project) : CPathwayOutput(project, "XML") {
    m_template = QStringLiteral("%.guid%.xml");
}

void CXmlOutput::Serialize(CArchive& ar, int version) {
    CPathwayOutput::Serialize(ar, version);
    Text(ar, m_rootName);
    Int(ar, m_pagesAsElements);
}

CHtmlOutput::CHtmlOutput(CQuartoProject* project) : CPathwayOutput(project, "HTML") {
    m_template = QStringLiteral("%.guid%.htm");
}

BOOL CHtmlOutput::Configure() { return OutputDialogs().ConfigureHtml(this); }

void CHtmlOutput::Serialize(CArchive& ar, int version) {
    CPathwayOutput::Serialize(ar, version);
    Int(ar, m_orientation);
    Int(ar, m_useTemplate);
    Text(ar, m_templateFile);
}


void CDatabaseOutput::Serialize(CArchive& ar, int version) {
    CPathwayOutput::Serialize(ar, version);
    Text(ar, m_connection);
    Text(ar, m_table);
    // A file older than version 7 lacks this field, so m_errorsTo keeps the value it had before
    // loading.
    if (ar.IsStoring() || version >= 7) Int(ar, m_errorsTo);
    // These values are read only to move the archive on to the field map. Without this, a version
    // 4 file would have its first dropped string taken for the pair count.
    if (ar.IsLoading() && (version == 3 || version == 4)) {
        QString dropped;
        for (int i = 0; i < 6; ++i) ar >> dropped;
        uint32_t droppedNumber = 0;
        ar >> droppedNumber;
    }
    if (ar.IsStoring()) {
        ar.WriteCount(DWORD(m_fieldMap.size()));
        for (const auto& [field, column] : m_fieldMap) ar << field << column;
    } else {
        // Loading replaces the map; otherwise a second load would append to the first.
        m_fieldMap.clear();
        const DWORD count = ar.ReadCount();
        // Each pair takes at least two bytes: a damaged count cannot reserve.
        for (DWORD i = 0; i < count; ++i) {
            QString field, column;
            ar >> field >> column;
            m_fieldMap.emplace_back(std::move(field), std::move(column));
        }
    }
}
