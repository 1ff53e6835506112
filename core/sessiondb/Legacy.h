// The two older layouts of the pair, read only to convert them to the current
// ones when a database is opened (CSessionDatabase::ConvertLegacyIndex,
// ConvertDatabaseToV3, RebuildLegacyIndex in Legacy.cpp). All integers
// little-endian.
//
// Data file version 1: the 12-byte header of version 2 with version 1, then
// bare session records (record version 4) without block headers, found
// through the index.
//
// Index file version 1: a 16-byte header, then 80-byte entries:
//   offset  width  field
//   0       4      "HBIX"
//   4       u32    version 1
//   8       u32    project id
//   12      u32    count
//   16      80 x count entries: u32 record offset, u32 record length, 64 bytes
//           not used, FILETIME at entry offset 72
//
// Index file version 2: the same 16-byte header with version 2, then 128-byte
// entries: u32 record offset, u32 record length, 32 and 64 bytes written as
// zero and never read (entry offsets 8 and 40), GUID at 104, FILETIME at 120.
//
// Example: a version-1 index of one record of 300 bytes at offset 12 is 96
// bytes: 48 42 49 58 01 00 00 00 <id> 01 00 00 00 | 0C 00 00 00 2C 01 00 00
// <64 bytes> <filetime>. Converting it in place gives a 144-byte version-2
// index; converting the pair then writes a version-2 data file of one block
// and a version-3 index of one entry.
//
// A version-1 data file whose index is lost is walked for record starts
// (IsLegacyRecordStart): each record runs to the next start.
#pragma once

#include "platform/com/Base.h"

namespace sessiondb {

// The 128 bytes at w look like the start of a version-4 session record: its
// version, a zero DWORD, and a string whose length and following byte fit.
bool IsLegacyRecordStart(const BYTE* w) noexcept;

}  // namespace sessiondb
