// Reads a session record from the input. The reader may only throw the class
// library's exceptions; whatever it accepts must write back and read again to
// the same record.
#include "core/Session.h"
#include "platform/mfc/Archive.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    CSession* s = new CSession(nullptr, FALSE);
    try {
        CMemFile mem(data, size);
        CArchive ar(&mem, CArchive::load);
        s->Serialize(ar);
    } catch (const CException&) {
        s->ExternalRelease();
        return 0;
    }
    CMemFile out;
    {
        CArchive ar(&out, CArchive::store);
        s->Serialize(ar);
        ar.Close();
    }
    CSession* back = new CSession(nullptr, FALSE);
    {
        CMemFile in(out.GetData(), out.GetLength());
        CArchive ar(&in, CArchive::load);
        back->Serialize(ar);  // must not throw
    }
    if (back->GetGuid() != s->GetGuid() || back->Values().GetCount() != s->Values().GetCount())
        abort();
    back->ExternalRelease();
    s->ExternalRelease();
    return 0;
}
