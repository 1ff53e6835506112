// The XML output and source.
//
// Output: sessions per second written by the XML output as the pathway runs
// it for each arriving session (ExportOne on this thread, the document then
// assembled and written by the pathway's file writer thread, every document
// waited for) against writing the very same bytes under the same names the
// plain way (a file beside the name, written, closed and renamed over it),
// in the same run, over several rounds after one that warms up. Prints both rates, the time the
// user-interface thread spends on a session, and the ratio (goal: at least
// 0.5).
//
// Source: the cost of one idle tick (CXmlSource::Poll) over a folder of
// 10,000 documents that were all taken already and wait for their handhelds
// (goal: under 20 ms a tick).
//
// Run: build/release/bench/xml_bench [sessions, default 100000] [rounds, default 5]
#include "core/BasePoint.h"
#include "core/Page.h"
#include "core/QuartoProject.h"
#include "core/Session.h"
#include "exchange/pathway/DataPathway.h"
#include "exchange/pathway/FileJobs.h"
#include "exchange/pathway/PathwayOutputs.h"
#include "platform/mfc/Services.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <future>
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

// The bytes written to a file beside path, which is then renamed over it.
void PlainWrite(const QString& path, const QByteArray& bytes, int n) {
    const QByteArray target = QFile::encodeName(path);
    const QByteArray temp =
        QFile::encodeName(QFileInfo(path).path()) + "/.plain" + QByteArray::number(n) + ".part";
    const int fd = ::open(temp.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0 || ::write(fd, bytes.constData(), size_t(bytes.size())) != bytes.size() ||
        ::close(fd) != 0 || ::rename(temp.constData(), target.constData()) != 0)
        std::abort();
}

void OutputBench(int n, int rounds) {
    QTemporaryDir dir;
    CQuartoProject* project = MakeProject(dir.path());
    auto sessions = MakeSessions(project, n);
    CXmlOutput output(project);
    output.SetFolder(dir.filePath(QStringLiteral("out")));
    QDir().mkpath(output.GetFolder());
    std::vector<double> ratios;
    // Round 0 warms the folder and the caches up for both and is not counted.
    for (int round = 0; round <= rounds; ++round) {
        // As the pathway runs it for each session that arrives.
        double ui = 0;
        double start = Now();
        {
            CFileJobs writer;
            std::vector<std::future<bool>> written;
            written.reserve(sessions.size());
            for (const auto& s : sessions) {
                const double at = Now();
                std::function<bool()> later;
                size_t bytes = 0;
                if (!output.ExportOne(s.get(), &later, &bytes) || !later) std::abort();
                written.push_back(writer.Post(std::move(later)));
                ui += Now() - at;
            }
            // Jobs run in order: once the last is done every one is, and the
            // answers are read without waiting on each (as the pathway reads
            // them at its idle tick).
            if (!written.empty()) written.back().wait();
            for (auto& w : written)
                if (!w.get()) std::abort();
        }
        const double ours = Now() - start;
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
        int i = 0;
        for (const auto& [path, bytes] : files) PlainWrite(path, bytes, i++);
        const double plain = Now() - start;
        for (const auto& file : files) QFile::remove(file.first);
        if (round == 0) continue;
        ratios.push_back(plain / ours);
        std::printf(
            "round %d: XML output %8.0f sessions/s (user-interface thread %.1f us a "
            "session), plain write and rename %8.0f sessions/s, ratio %.2f\n",
            round, n / ours, ui / n * 1e6, n / plain, plain / ours);
    }
    std::sort(ratios.begin(), ratios.end());
    std::printf(
        "XML output / plain write and rename: min %.2f, median %.2f, max %.2f "
        "(goal >= 0.50)\n",
        ratios.front(), ratios[ratios.size() / 2], ratios.back());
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
    const int rounds = argc > 2 ? std::atoi(argv[2]) : 5;
    CScriptedPrompts prompts;
    OutputBench(n, rounds);
    SourceBench(10000);
    return 0;
}
