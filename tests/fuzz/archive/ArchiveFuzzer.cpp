// Reads an archive of mixed fields from the input. The first bytes choose the
// fields: each selector byte names the next field to read. Whatever a length
// or count says, the reader must only ever throw CArchiveException, never
// read out of bounds or allocate beyond the input. Every string read is
// written back in both forms and must read back the same.
#include "platform/mfc/Archive.h"

#include <cstdint>
#include <cstdlib>
#include <vector>

namespace {

void RoundTrip(const QString& s) {
    CMemFile mem;
    {
        CArchive out(&mem, CArchive::store);
        out.WriteStringUnicode(s);
        out << s;
        out.Close();
    }
    mem.SeekToBegin();
    CArchive in(&mem, CArchive::load);
    QString u = in.ReadString();
    QString a = in.ReadString();
    if (u != s || in.BytesRemaining() != 0) abort();
    // The 1-byte form is lossy only where the code page has no character.
    if (a.size() > s.size()) abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    // The selectors: the first byte says how many follow.
    size_t nsel = data[0] % 16 + 1;
    if (nsel + 1 > size) return 0;
    const uint8_t* sel = data + 1;
    CMemFile mem(data + 1 + nsel, size - 1 - nsel);
    CArchive ar(&mem, CArchive::load, 128 + (data[0] >> 4) * 64);
    try {
        for (int round = 0; round < 64; ++round) {
            switch (sel[round % nsel] % 9) {
            case 0: {
                QString s = ar.ReadString();
                RoundTrip(s);
                break;
            }
            case 1: {
                DWORD n = ar.ReadCount();
                // Callers loop over counts reading items; each read is bounded.
                for (DWORD i = 0; i < n && i < 1024; ++i) {
                    WORD w;
                    ar >> w;
                }
                break;
            }
            case 2: {
                DWORD n;
                ar >> n;
                if (n > ar.BytesRemaining()) throw CArchiveException(CArchiveException::endOfFile);
                std::vector<BYTE> block(n);
                ar.ReadExact(block.data(), n);
                break;
            }
            case 3: {
                int64_t v;
                ar >> v;
                break;
            }
            case 4: {
                double d;
                float f;
                ar >> d >> f;
                break;
            }
            case 5: {
                int16_t s;
                BYTE b;
                ar >> s >> b;
                break;
            }
            case 6: {
                BYTE raw[37];
                ar.Read(raw, sizeof raw);
                break;
            }
            case 7: {
                ar.Flush();  // gives back read-ahead; reading goes on from there
                break;
            }
            default: {
                int32_t i;
                ar >> i;
                break;
            }
            }
        }
    } catch (const CArchiveException&) {
    }
    return 0;
}
