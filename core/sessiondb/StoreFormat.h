// The layouts of the session database's two files, and the small pieces that
// read and write them: the block headers, little-endian integers, positioned
// reads and writes, the walk back to the next block magic.
//
// A data file of checksummed blocks and an index file of fixed-size entries.
// All integers little-endian.
//
// Data file ".ord", version 2:
//   offset  width  field
//   0       4      "HBDB"
//   4       u32    version 2
//   8       u32    project id
//   12      ...    blocks back to back to the end of the file
// Used block:  u32 0xC71746AE | u32 payload length L | u32 CRC-32 of header bytes
//              12..35 and the payload | 16 GUID | 8 FILETIME of Date | L payload
//              (the session record)
// Free block:  u32 0xF1DE099B | u32 length L of the area after the header |
//              u32 ~L | 24 zero bytes | L bytes of old content
//
// Index file ".ori", version 3:
//   0       4      "HBIX"
//   4       u32    version 3
//   8       u32    project id
//   12      u32    count
//   16      u32    CRC-32 of the count x 36 entry bytes (0 for none)
//   20      36 x count entries: 16 GUID, 8 FILETIME, u32 offset, u32 length, u32 mark
// The index file is 20 + 36 x count bytes after every write.
//
// The older layouts, read only to convert them: Legacy.h.
//
// Example: a data file holding one session of 100 payload bytes is 12 + 36 +
// 100 = 148 bytes: 48 42 44 42 02 00 00 00 <id> | AE 46 17 C7 64 00 00 00 <crc>
// <guid> <filetime> <100 bytes>; its index is 56 bytes, the entry's offset 12.
#pragma once

#include "core/SessionDatabase.h"
#include "platform/mfc/File.h"

#include <bit>
#include <cstdint>

static_assert(std::endian::native == std::endian::little,
              "index entries are stored as they lie in memory");

namespace sessiondb {

constexpr DWORD kUsedMagic = 0xC71746AEu;
constexpr DWORD kFreeMagic = 0xF1DE099Bu;
constexpr uint64_t kDataHeader = 12;
constexpr uint64_t kBlockHeader = 36;
constexpr uint64_t kIndexHeader = 20;
constexpr uint64_t kLegacyIndexHeader = 16;
constexpr DWORD kMaxRebuildLength = 0x1FFFFFF;

void PutU32(BYTE* p, DWORD v);
DWORD GetU32(const BYTE* p);

void MakeFreeHeader(BYTE h[36], DWORD length);
// A free header whose length's complement is right.
bool IsFreeHeader(const BYTE h[36]);
// The FILETIME of a session's Date, zero when it does not convert.
FILETIME DateFileTime(const SYSTEMTIME& st);
void MakeUsedHeader(BYTE h[36], const GUID& guid, const FILETIME& ft, const BYTE* payload,
                    DWORD length);

// Reads up to n bytes at pos; fewer at the end of the file, 0 when the seek
// does not land there.
UINT ReadAt(CFile& f, uint64_t pos, void* buf, UINT n);
// Writes n bytes at pos; throws when the seek does not land there.
void WriteAt(CFile& f, uint64_t pos, const void* buf, UINT n);

// The first q >= p where a block magic starts; the file's length when none.
uint64_t ResyncToBlock(CFile& f, uint64_t p, uint64_t fileLen);

// The end of an entry's block: its header and its payload.
inline uint64_t SpanEnd(const SessionIndexEntry& e) {
    return uint64_t(e.offset) + kBlockHeader + e.length;
}

}  // namespace sessiondb
