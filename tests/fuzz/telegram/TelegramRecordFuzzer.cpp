// Reads a telegram record (Unit ID, then a value map) from the input. The
// reader may only throw the class library's exceptions; whatever it accepts
// must write back and read again without throwing, and from there on writing
// and reading change nothing, byte for byte. (The first write may change the
// record: the Unit ID and the keys go out in the 1-byte form, so Unicode text
// outside the code page comes back with '?', and keys that then fall together
// become one.)
#include "core/Telegram.h"
#include "platform/mfc/Archive.h"

#include <cstdlib>
#include <cstring>

namespace {

CMemFile* Written(CTelegram* t) {
    auto* out = new CMemFile;
    CArchive ar(out, CArchive::store);
    t->Serialize(ar);
    ar.Close();
    return out;
}

}  // namespace

// The telegram a written record reads back as; it must read without throwing
// and leave nothing behind.
CTelegram* ReadBack(CMemFile* record) {
    CTelegram* t = new CTelegram(nullptr);
    CMemFile in(record->GetData(), size_t(record->GetLength()));
    CArchive ar(&in, CArchive::load);
    t->Serialize(ar);
    if (ar.BytesRemaining() != 0) abort();
    return t;
}

bool Same(CMemFile* a, CMemFile* b) {
    return a->GetLength() == b->GetLength() &&
           std::memcmp(a->GetData(), b->GetData(), size_t(a->GetLength())) == 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    CTelegram* t = new CTelegram(nullptr);
    try {
        CMemFile mem(data, size);
        CArchive ar(&mem, CArchive::load);
        t->Serialize(ar);
    } catch (const CException&) {
        t->ExternalRelease();
        return 0;
    }
    CMemFile* once = Written(t);
    CTelegram* back = ReadBack(once);
    CMemFile* twice = Written(back);
    CTelegram* again = ReadBack(twice);
    CMemFile* thrice = Written(again);
    if (!Same(twice, thrice) || again->GetUnitId() != back->GetUnitId() ||
        again->GetValues().GetCount() != back->GetValues().GetCount())
        abort();
    delete thrice;
    delete twice;
    delete once;
    again->ExternalRelease();
    back->ExternalRelease();
    t->ExternalRelease();
    return 0;
}
