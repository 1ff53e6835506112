// Reads a pathway file from the input (the project id is taken from the input, so that
// the reader goes past that check). The reader may only throw the class library's
// exceptions; whatever it accepts must write back and read again to the same bytes.
#include "core/QuartoProject.h"
#include "exchange/pathway/DataPathway.h"
#include "platform/mfc/Archive.h"

#include <cstdlib>
#include <cstring>

namespace {
QByteArray Write(CDataPathway& p) {
    CMemFile out;
    CArchive ar(&out, CArchive::store);
    p.Serialize(ar);
    ar.Close();
    return QByteArray(reinterpret_cast<const char*>(out.GetData()), qsizetype(out.GetLength()));
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    auto* project = new CQuartoProject();
    uint32_t id = 0;
    if (size >= 8) std::memcpy(&id, data + 4, 4);
    project->SetProjectId(id);
    {
        CDataPathway pathway(project);
        bool read = true;
        try {
            CMemFile mem(data, size);
            CArchive ar(&mem, CArchive::load);
            pathway.Serialize(ar);
        } catch (const CException&) {
            read = false;
        }
        if (read) {
            const QByteArray first = Write(pathway);
            CDataPathway again(project);
            {
                CMemFile in(reinterpret_cast<const BYTE*>(first.constData()), size_t(first.size()));
                CArchive ar(&in, CArchive::load);
                again.Serialize(ar);  // must not throw
            }
            if (Write(again) != first) abort();
        }
    }
    project->Detach();
    project->ExternalRelease();
    return 0;
}
