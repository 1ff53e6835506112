/*
 * Encodes and checks the block headers and does the positioned file access the database code
 * builds on. Integers go through PutU32 and GetU32 byte by byte, lowest first. ReadAt reports a
 * failed seek as 0 bytes while WriteAt throws, so callers of ReadAt must compare the count
 * returned.
 */
#include "core/sessiondb/StoreFormat.h"

#include "core/Crc32.h"
#include "core/Session.h"
#include "platform/mfc/Services.h"

#include <cstring>
#include <vector>

namespace sessiondb {

void PutU32(BYTE* p, DWORD v) {
    for (int i = 0; i < 4; ++i) p[i] = BYTE(v >> (8 * i));
}
DWORD GetU32(const BYTE* p) {
    return DWORD(p[0]) | DWORD(p[1]) << 8 | DWORD(p[2]) << 16 | DWORD(p[3]) << 24;
}

void MakeFreeHeader(BYTE h[36], DWORD length) {
    std::memset(h, 0, 36);
    PutU32(h, kFreeMagic);
    PutU32(h + 4, length);
    PutU32(h + 8, ~length);
}

bool IsFreeHeader(const BYTE h[36]) {
    return GetU32(h) == kFreeMagic && GetU32(h + 8) == ~GetU32(h + 4);
}

FILETIME DateFileTime(const SYSTEMTIME& st) {
    FILETIME ft{};
    if (!SystemTimeToFileTime(&st, &ft)) ft = FILETIME{};
    return ft;
}

void MakeUsedHeader(BYTE h[36], const GUID& guid, const FILETIME& ft, const BYTE* payload,
                    DWORD length) {
    PutU32(h, kUsedMagic);
    PutU32(h + 4, length);
    GuidToBytes(guid, h + 12);
    PutU32(h + 28, ft.dwLowDateTime);
    PutU32(h + 32, ft.dwHighDateTime);
    // The GUID and date must already be in h, since the CRC runs over those 24 bytes and then the
    // payload. The magic, the length and the CRC field itself stay outside it.
    CCrc32 crc;
    crc.Update(h + 12, 16);
    crc.Update(h + 28, 8);
    crc.Update(payload, length);
    PutU32(h + 8, crc.GetValue());
}

UINT ReadAt(CFile& f, uint64_t pos, void* buf, UINT n) {
    if (f.Seek(LONGLONG(pos), CFile::begin) != pos) return 0;
    return f.Read(buf, n);
}

void WriteAt(CFile& f, uint64_t pos, const void* buf, UINT n) {
    if (f.Seek(LONGLONG(pos), CFile::begin) != pos) throw CFileException(CFileException::badSeek);
    f.Write(buf, n);
}

uint64_t ResyncToBlock(CFile& f, uint64_t p, uint64_t fileLen) {
    constexpr UINT kChunk = 64 * 1024;
    std::vector<BYTE> buf(kChunk);
    while (p + 4 <= fileLen) {
        const UINT got = ReadAt(f, p, buf.data(), kChunk);
        if (got < 4) break;
        for (UINT i = 0; i + 4 <= got; ++i) {
            const DWORD m = GetU32(&buf[i]);
            if (m == kUsedMagic || m == kFreeMagic) return p + i;
        }
        // Steps back three bytes so that a magic split between two reads is found: a full read of
        // 65536 advances by 65533. As got is at least 4, the loop always moves on.
        p += got - 3;
    }
    return fileLen;
}

}  // namespace sessiondb
