// The XML output and source.
//
// Output: sessions per second written by CXmlOutput::ExportSession (one
// document each) against writing the very same bytes to the same file names
// with plain file writes, in the same run. Prints both rates and the ratio
// (goal: at least 0.5).
//
// Source: the cost of one idle tick (CXmlSource::Poll) over a folder of
// 10,000 documents that were all taken already and wait for their handhelds
// (goal: under 20 ms a tick).
//
// Run: build/release/bench/xml_bench [sessions, default 100000]
#include "core/BasePoint.h"
#include "core/Page.h"
#include "core/QuartoProject.h"
#include "core/Session.h"
#include "exchange/pathway/DataPathway.h"
#include "exchange/pathway/PathwayOutputs.h"
#include "platform/mfc/Services.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

namespace {

double Now() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

CQuartoProject* MakeProject(const QString& folder) {
    auto* project = new CQuartoProject();
    project->SetPathName(folder + QStringLiteral("/bench.orp"));
    project->SetProjectId(77);
    for (int pg = 0; pg < 2; ++pg) {
        CPage* page = project->AddPage();
        page->m_caption = QStringLiteral("Page %1").arg(pg);
        for (int i = 0; i < 5; ++i)
            page->CreatePoint(POINT_EDIT)->m_name = QStringLiteral("p%1_%2").arg(pg).arg(i);
    }
    return project;
}

std::vector<std::unique_ptr<CSession>> MakeSessions(CQuartoProject* project, int n) {
    std::vector<std::unique_ptr<CSession>> sessions;
    for (int s = 0; s < n; ++s) {
        auto session = std::make_unique<CSession>(project, TRUE);
        session->SetUnitId(QStringLiteral("PPC %1").arg(s % 10));
        for (int pg = 0; pg < 2; ++pg)
            for (int i = 0; i < 5; ++i)
                session->SetValueText(QStringLiteral("p%1_%2").arg(pg).arg(i),
                                      QStringLiteral("value %1 & <%2>").arg(i).arg(s));
        sessions.push_back(std::move(session));
    }
    return sessions;
}

void OutputBench(int n) {
    QTemporaryDir dir;
    CQuartoProject* project = MakeProject(dir.path());
    auto sessions = MakeSessions(project, n);
    CXmlOutput output(project);
    output.SetFolder(dir.filePath(QStringLiteral("out")));
    QDir().mkpath(output.GetFolder());
    double ours = 0, plain = 0;
    for (int round = 0; round < 2; ++round) {
        // As an export runs it: one Begin, a document per session, one End.
        double start = Now();
        if (!output.Begin(nullptr)) std::abort();
        for (const auto& s : sessions)
            if (!output.ExportSession(s.get())) std::abort();
        output.End(FALSE);
        ours += Now() - start;
        // The same bytes under the same names, read back untimed.
        std::vector<std::pair<QString, QByteArray>> files;
        for (const auto& s : sessions) {
            QString path;
            output.MakeOutputFileName(path, s.get());
            QFile f(path);
            if (!f.open(QIODevice::ReadOnly)) std::abort();
            files.emplace_back(path, f.readAll());
            f.close();
            QFile::remove(path);
        }
        start = Now();
        for (const auto& [path, bytes] : files) {
            QFile f(path);
            if (!f.open(QIODevice::WriteOnly) || f.write(bytes) != bytes.size()) std::abort();
        }
        plain += Now() - start;
        for (const auto& file : files) QFile::remove(file.first);
    }
    std::printf("XML output:   %9.0f sessions/s\n", 2 * n / ours);
    std::printf("plain writes: %9.0f sessions/s\n", 2 * n / plain);
    std::printf("ratio:        %9.2f (goal >= 0.50)\n", plain / ours);
    sessions.clear();
    project->Detach();
    project->ExternalRelease();
}

// A wireless server that takes every session: documents stay taken until a
// handheld accepts them, which never happens here.
class CTakingDispatch : public CPathwayDispatch, public CPathwayServices {
public:
    BOOL SendToRandomClient(CQuartoProject*, CSession*) override { return TRUE; }
    int SendToAllClients(CSession*) override { return 1; }
    BOOL SendToUnit(const QString&, CSession*) override { return TRUE; }
    CPathwayDispatch* Wireless() override { return this; }
};

void SourceBench(int documents) {
    QTemporaryDir dir;
    CTakingDispatch services;
    SetPathwayServices(&services);
    CQuartoProject* project = MakeProject(dir.path());
    {
        auto sessions = MakeSessions(project, documents);
        CXmlOutput output(project);
        output.SetFolder(dir.filePath(QStringLiteral("in")));
        QDir().mkpath(output.GetFolder());
        for (const auto& s : sessions) output.ExportSession(s.get());
    }
    {
        CDataPathway pathway(project);
        pathway.m_storeIncoming = FALSE;
        pathway.m_dispatchIncoming = TRUE;
        auto* source = static_cast<CXmlSource*>(pathway.GetXmlSource());
        source->m_enabled = TRUE;
        source->m_folder = dir.filePath(QStringLiteral("in"));
        const double first = Now();
        source->Poll();
        const double taken = Now() - first;
        if (int(source->m_imported.size()) != documents) std::abort();
        const int ticks = 50;
        const double start = Now();
        for (int i = 0; i < ticks; ++i)
            if (source->Poll()) std::abort();
        const double tick = (Now() - start) / ticks;
        std::printf("XML source: %d documents taken in %.2f s; idle tick %.2f ms (goal < 20 ms)\n",
                    documents, taken, tick * 1000);
    }
    SetPathwayServices(nullptr);
    project->Detach();
    project->ExternalRelease();
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const int n = argc > 1 ? std::atoi(argv[1]) : 100000;
    CScriptedPrompts prompts;
    OutputBench(n);
    SourceBench(10000);
    return 0;
}
