/*
 * Builds what the pathway tests run on: recording outputs, a project with a path and ID, message
 * texts and a check of XML files. A recording output wraps the real class of its kind, takes its
 * answers from that kind's script and notes its calls in one log, which keeps their order across
 * outputs. The fixture registers strings and script engine before a test can create a pathway.
 */
#include "tests/pathway/PathwayTestUtil.h"

#include "platform/mfc/StringTable.h"
#include "platform/vbscript/ActiveScript.h"

#include <QProcess>

std::unique_ptr<CPathwayOutput> CRecordingServices::CreateOutput(PathwayOutputKind kind,
                                                                 CQuartoProject* p) {
    // The output keeps this pointer, so the services object must outlive the outputs it made. The
    // kind's number is the index into five scripts.
    OutputScript* s = &m_scripts[int(kind)];
    s->log = &log;
    switch (kind) {
    case PathwayOutputKind::Xml: return std::make_unique<CRecordingOutput<CXmlOutput>>(p, s);
    case PathwayOutputKind::Html: return std::make_unique<CRecordingOutput<CHtmlOutput>>(p, s);
    case PathwayOutputKind::Database:
        return std::make_unique<CRecordingOutput<CDatabaseOutput>>(p, s);
    case PathwayOutputKind::Excel: return std::make_unique<CRecordingOutput<CExcelOutput>>(p, s);
    case PathwayOutputKind::HtmlResults: {
        auto out = std::make_unique<CRecordingOutput<CHtmlOutput>>(p, s);
        // Both HTML kinds share one class, so the results file gets its template here.
        out->SetTemplate(QStringLiteral("Results.htm"));
        return out;
    }
    }
    return nullptr;
}

PathwayFixture::PathwayFixture() {
    RegisterPathwayTestStrings();
    // The data script runs on the real engine.
    RegisterVBScriptEngine();
    project->SetPathName(ProjectPath());
    // Hand-made files carry this ID by default; one with another ID is refused.
    project->SetProjectId(kPathwayProjectId);
}

CSession* PathwayFixture::NewSession(const QString& unit) const {
    auto* s = new CSession(project.get(), TRUE);
    s->SetUnitId(unit);
    return s;
}

void RegisterPathwayTestStrings() {
    RegisterStringTable(
        kHostStringModule,
        {{IDS_OUTPUT_FAILED, "Orrindale was unable to output results to \"%s\"."},
         {IDS_PATHWAY_FILE_FAILED,
          "Orrindale was unable to open the results pathway storage file."},
         {IDS_ATTACHMENT_NOT_WRITTEN, "Unable to extract and save the file \"%s\"."}});
}

std::pair<int, QString> XmlLint(const QStringList& args) {
    QProcess lint;
    // xmllint reports on standard error, so both channels are read as one.
    lint.setProcessChannelMode(QProcess::MergedChannels);
    lint.start(QStringLiteral("xmllint"), QStringList{QStringLiteral("--noout")} + args);
    EXPECT_TRUE(lint.waitForFinished(30000));
    return {lint.exitCode(), QString::fromUtf8(lint.readAll())};
}
