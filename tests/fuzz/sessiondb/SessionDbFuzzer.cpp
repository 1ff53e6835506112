// The input is split into a data file and an index file (the first two bytes
// say where); the pair is opened (repairing or converting as it must), every
// entry is loaded, one session saved and one deleted. Nothing may crash or
// read out of bounds, and after a successful open every save must leave a
// pair that opens again without repair. Before that, a save whose n-th write,
// length change or sync fails (n from the input's last byte) and a save of a
// session whose record cannot be written must each leave both files byte for
// byte as they were.
#include "core/QuartoProject.h"
#include "core/Session.h"
#include "core/SessionDatabase.h"
#include "platform/mfc/File.h"
#include "tests/sessiondb/FaultFile.h"
#include "platform/mfc/Services.h"

#include <QFile>
#include <QTemporaryDir>

#include <cstdlib>
#include <memory>

namespace {
void WriteAll(const QString& path, const uint8_t* p, size_t n) {
    QFile f(path);
    f.open(QIODevice::WriteOnly | QIODevice::Truncate);
    f.write(reinterpret_cast<const char*>(p), qint64(n));
}

QByteArray ReadAll(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// A save that fails must not change a byte of either file.
void SaveMustLeaveFiles(CSessionDatabase* db, CSession* s, const QString& data,
                        const QString& index, bool mustFail) {
    const QByteArray d = ReadAll(data), i = ReadAll(index);
    const BOOL ok = db->SaveSession(s);
    if (mustFail && ok) abort();
    if (!ok && (ReadAll(data) != d || ReadAll(index) != i)) abort();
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
    FaultCounter faults;
    auto* db = new FaultDatabase(project, &faults);
    if (db->OpenDatabase()) {
        for (int i = 0; i < db->GetCount() && i < 64; ++i) {
            CSession* s = db->LoadSession(i);
            if (s) s->ExternalRelease();
        }
        {
            // A refused record, then a save that fails at a chosen step, of a
            // stored session when one loads, else of a new one.
            CSession* s = db->GetCount() > 0 ? db->LoadSession(int(data[size - 1]) % db->GetCount())
                                             : nullptr;
            if (!s) s = new CSession(project, TRUE);
            VARIANT v;
            VariantInit(&v);
            SAFEARRAYBOUND b[5] = {{1, 0}, {1, 0}, {1, 0}, {1, 0}, {1, 0}};
            v.vt = VT_ARRAY | VT_I4;
            v.parray = SafeArrayCreate(VT_I4, 5, b);
            s->SetValue("refused", v);
            VariantClear(&v);
            SaveMustLeaveFiles(db, s, dir.filePath("f.ord"), dir.filePath("f.ori"), true);
            s->Values().SetValueText("refused", QString(int(data[size - 1] & 0x3F) * 7, 'r'));
            faults.armAt = 1 + (data[size - 1] >> 6) + int(data[0] >> 5);
            faults.seen = 0;
            SaveMustLeaveFiles(db, s, dir.filePath("f.ord"), dir.filePath("f.ori"), false);
            faults.armAt = 0;
            s->ExternalRelease();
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
