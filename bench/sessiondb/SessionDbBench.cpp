// Saves per second into a store of 1,000, 10,000 and 100,000 sessions of about
// 2 KB (the time per save must not grow with the store), the same with the
// flush to disk on, opening a 1,000,000-entry index, loading one session.
//
// Run: build/<dir>/bench/sessiondb_bench [--benchmark_filter=...]
// The store is filled once per size in a temporary folder; each iteration
// then replaces or adds sessions so that best fit, truncation and appends all
// take part.
#include "core/Crc32.h"
#include "core/QuartoProject.h"
#include "core/Session.h"
#include "core/SessionDatabase.h"
#include "platform/mfc/Services.h"

#include <QFile>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <random>
#include <vector>

namespace {

struct Store {
    QTemporaryDir dir;
    CQuartoProject* project = new CQuartoProject();
    CSessionDatabase* db = nullptr;
    std::vector<CSession*> sessions;
    CScriptedPrompts prompts;

    explicit Store(int n) {
        project->SetPathName(dir.filePath("bench.ordl"));
        project->SetProjectId(77);
        db = new CSessionDatabase(project);
        db->CreateDatabase();
        CSessionDatabase::SetFlushToDiskForTest(false);
        for (int i = 0; i < n; ++i) {
            CSession* s = new CSession(project, TRUE);
            s->SetValueText("notes", QString(1000, QChar('a' + i % 26)));  // ~2 KB record
            db->SaveSession(s);
            sessions.push_back(s);
        }
    }
    ~Store() {
        CSessionDatabase::SetFlushToDiskForTest(true);
        for (CSession* s : sessions) s->ExternalRelease();
        db->ExternalRelease();
        project->ExternalRelease();
    }
};

void SaveIntoStore(benchmark::State& state, bool flush) {
    Store store(int(state.range(0)));
    CSessionDatabase::SetFlushToDiskForTest(flush);
    std::mt19937 rng(1);
    for (auto _ : state) {
        // Replace a random stored session with one of a slightly different size.
        CSession* s = store.sessions[rng() % store.sessions.size()];
        s->SetValueText("notes", QString(980 + int(rng() % 40), QChar('q')));
        if (!store.db->SaveSession(s)) state.SkipWithError("save failed");
    }
    state.counters["saves/s"] =
        benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}

void BM_SaveNoFlush(benchmark::State& state) { SaveIntoStore(state, false); }
void BM_SaveWithFlush(benchmark::State& state) { SaveIntoStore(state, true); }

BENCHMARK(BM_SaveNoFlush)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SaveWithFlush)->Arg(1000)->Arg(100000)->Unit(benchmark::kMicrosecond)->Iterations(200);

// A pair whose index holds a million entries (written directly: the data
// file holds one real session that every entry names).
void BM_OpenMillionEntryIndex(benchmark::State& state) {
    Store store(1);
    const SessionIndexEntry first = *store.db->GetEntry(0);
    store.db->Close();
    std::vector<SessionIndexEntry> e(1000000, first);
    for (size_t i = 0; i < e.size(); ++i) e[i].guid.Data1 = DWORD(i);
    QFile f(store.dir.filePath("bench.ori"));
    f.open(QIODevice::ReadWrite);
    QByteArray h = f.read(12);
    const DWORD count = DWORD(e.size());
    const DWORD crc = Crc32(e.data(), e.size() * sizeof e[0]);
    h.append(reinterpret_cast<const char*>(&count), 4);
    h.append(reinterpret_cast<const char*>(&crc), 4);
    f.seek(0);
    f.write(h);
    f.write(reinterpret_cast<const char*>(e.data()), qint64(e.size() * sizeof e[0]));
    f.close();
    for (auto _ : state) {
        if (!store.db->OpenDatabase() || store.db->GetCount() != 1000000)
            state.SkipWithError("open failed");
        state.PauseTiming();
        store.db->Close();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_OpenMillionEntryIndex)->Unit(benchmark::kMillisecond);

void BM_LoadOneSession(benchmark::State& state) {
    Store store(10000);
    std::mt19937 rng(2);
    for (auto _ : state) {
        CSession* s = store.db->LoadSession(int(rng() % 10000));
        if (!s)
            state.SkipWithError("load failed");
        else
            s->ExternalRelease();
    }
}
BENCHMARK(BM_LoadOneSession)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
