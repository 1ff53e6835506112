// The input is split into a data file and an index file (the first two bytes
// say where); the pair is opened (repairing or converting as it must), every
// entry is loaded, one session saved and one deleted. Nothing may crash or
// read out of bounds, and after a successful open every save must leave a
// pair that opens again without repair.
#include "core/QuartoProject.h"
#include "core/Session.h"
#include "core/SessionDatabase.h"
#include "platform/mfc/Services.h"

#include <QFile>
#include <QTemporaryDir>

#include <cstdlib>

namespace {
void WriteAll(const QString& path, const uint8_t* p, size_t n) {
    QFile f(path);
    f.open(QIODevice::WriteOnly | QIODevice::Truncate);
    f.write(reinterpret_cast<const char*>(p), qint64(n));
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    static CScriptedPrompts* prompts = new CScriptedPrompts();
    prompts->Clear();
    const size_t split = std::min<size_t>(size - 2, size_t(data[0] | data[1] << 8));
    QTemporaryDir dir;
    auto* project = new CQuartoProject();
    project->SetPathName(dir.filePath("f.ordl"));
    project->SetProjectId(0x5EED1234);
    WriteAll(dir.filePath("f.ord"), data + 2, split);
    if (data[0] & 1 || size - 2 - split > 0)
        WriteAll(dir.filePath("f.ori"), data + 2 + split, size - 2 - split);
    auto* db = new CSessionDatabase(project);
    if (db->OpenDatabase()) {
        for (int i = 0; i < db->GetCount() && i < 64; ++i) {
            CSession* s = db->LoadSession(i);
            if (s) s->ExternalRelease();
        }
        CSession* s = new CSession(project, TRUE);
        s->SetValueText("k", "value");
        db->SaveSession(s);
        if (db->GetCount() > 1) db->DeleteSession(0, db->GetEntry(0)->guid);
        s->ExternalRelease();
        db->Close();
        prompts->Clear();
        if (!db->OpenDatabase()) abort();
        for (const auto& p : prompts->Asked())
            if (p.text.contains("rebuild")) abort();
    }
    db->ExternalRelease();
    project->ExternalRelease();
    return 0;
}
