// Sessions per second through CDataPathway::ProcessSession (store on, no
// output enabled) against CSessionDatabase::SaveSession alone, each into a
// fresh store in a temporary folder, rounds interleaved so that both see the
// same machine, the database flushed to disk as shipped. Prints both rates and
// their ratio (goal: at least 0.8).
//
// Run: build/<dir>/bench/pathway_bench [sessions per round, default 2000]
#include "core/QuartoProject.h"
#include "core/Session.h"
#include "core/SessionDatabase.h"
#include "exchange/pathway/DataPathway.h"
#include "platform/mfc/Services.h"

#include <QTemporaryDir>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

// Seconds to take n sessions of about 2 KB into a new store.
double Round(int n, bool throughPathway) {
    QTemporaryDir dir;
    auto* project = new CQuartoProject();
    project->SetPathName(dir.filePath("bench.orp"));
    project->SetProjectId(77);
    CSessionDatabase* db = project->GetDatabase();
    std::vector<CSession*> sessions;
    for (int i = 0; i < n; ++i) {
        auto* s = new CSession(project, TRUE);
        s->SetValueText("notes", QString(1000, QChar('a' + i % 26)));
        sessions.push_back(s);
    }
    double seconds = 0;
    {
        CDataPathway pathway(project);
        const auto start = std::chrono::steady_clock::now();
        for (CSession* s : sessions) {
            const BOOL ok = throughPathway ? pathway.ProcessSession(s) : db->SaveSession(s);
            if (!ok) std::abort();
        }
        seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
    for (CSession* s : sessions) s->ExternalRelease();
    project->Detach();
    project->ExternalRelease();
    return seconds;
}

}  // namespace

int main(int argc, char** argv) {
    const int n = argc > 1 ? std::atoi(argv[1]) : 2000;
    CScriptedPrompts prompts;
    double direct = 0, pathway = 0;
    for (int round = 0; round < 3; ++round) {
        direct += Round(n, false);
        pathway += Round(n, true);
    }
    const double directRate = 3 * n / direct, pathwayRate = 3 * n / pathway;
    std::printf("SaveSession:    %10.0f sessions/s\n", directRate);
    std::printf("ProcessSession: %10.0f sessions/s\n", pathwayRate);
    std::printf("ratio:          %10.2f (goal >= 0.80)\n", pathwayRate / directRate);
    return 0;
}
