/*
 * Supplies the pathway's default services, the route its reports take, and the stored records of
 * the script and the XML source. One global pointer leads to the services and falls back to a
 * built-in object when unset. Logging asks for the wireless server on each call, so a line goes to
 * whichever services are installed at that moment.
 */
#include "exchange/pathway/PathwayParts.h"

#include "exchange/pathway/DataPathway.h"
#include "exchange/pathway/DataScript.h"
#include "exchange/pathway/PathwayOutputs.h"
#include "platform/mfc/Archive.h"
#include "platform/mfc/Notices.h"
#include "platform/mfc/Services.h"

#include <map>
#include <set>

namespace {
CPathwayServices* g_services = nullptr;
}

void SetPathwayServices(CPathwayServices* services) noexcept { g_services = services; }

CPathwayServices& PathwayServices() noexcept {
    static CPathwayServices defaults;
    return g_services ? *g_services : defaults;
}

void PathwayLog(const QString& text) {
    if (CPathwayDispatch* log = PathwayServices().Wireless())
        log->Log(QString(text).replace(QLatin1Char('\n'), QLatin1Char(' ')).simplified());
}

void PathwayReport(const QString& kind, const QString& text, UINT type, const QString& key) {
    if (IsUserCommandRunning()) {
        if (ModalDepth() > 0)
            PathwayLog(text);
        else
            AfxMessageBox(text, type);
        return;
    }
    // A repeat within the run stops here, before the log line as well as the notice. Two texts
    // given the same key count as one report.
    if (!BeginReportInRun(kind, key.isEmpty() ? text : key)) return;
    PathwayLog(text);
    AfxNotice(kind, text, type);
}


void CPathwayScript::Serialize(CArchive& ar) {
    SerializeFlag(ar, m_enabled);
    if (ar.IsStoring()) {
        ar << m_text;
        return;
    }
    ar >> m_text;
    // Compile is virtual and comes last, so an override finds the loaded text and the enabled flag
    // in place.
    m_modified = FALSE;
    Compile();
}

CXmlSource::CXmlSource(CDataPathway* pathway)
    : m_pathway(pathway), m_folder(CPathwayOutput::DefaultFolder()) {}

void CXmlSource::Serialize(CArchive& ar) {
    SerializeFlag(ar, m_enabled);
    if (ar.IsStoring())
        ar << m_folder << m_mask;
    else
        ar >> m_folder >> m_mask;
}

std::unique_ptr<CPathwayOutput> CPathwayServices::CreateOutput(PathwayOutputKind kind,
                                                               CQuartoProject* project) {
    switch (kind) {
    case PathwayOutputKind::Xml: return std::make_unique<CXmlOutput>(project);
    case PathwayOutputKind::Html: return std::make_unique<CHtmlOutput>(project);
    case PathwayOutputKind::Database: return std::make_unique<CDatabaseOutput>(project);
    case PathwayOutputKind::Excel: return std::make_unique<CExcelOutput>(project);
    // This kind has no class of its own: it is a CHtmlOutput given a fixed template name, so the
    // object's type does not tell it from Html.
    case PathwayOutputKind::HtmlResults: {
        auto out = std::make_unique<CHtmlOutput>(project);
        out->SetTemplate(QStringLiteral("Results.htm"));
        return out;
    }
    }
    // Reached only by a value outside the enumeration, such as a cast integer.
    return nullptr;
}

std::unique_ptr<CSessionSource> CPathwayServices::CreateXmlSource(CDataPathway* pathway) {
    return std::make_unique<CXmlSource>(pathway);
}

std::unique_ptr<CPathwayScript> CPathwayServices::CreateScript(CDataPathway* pathway) {
    return std::make_unique<CDataScript>(pathway ? pathway->GetProject() : nullptr);
}
