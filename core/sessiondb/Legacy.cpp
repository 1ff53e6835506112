// Converting the older layouts (Legacy.h) to the current ones, and the index
// of a version-1 data file rebuilt from its records.
#include "core/SessionDatabase.h"

#include "core/QuartoProject.h"
#include "core/Session.h"
#include "core/sessiondb/Legacy.h"
#include "core/sessiondb/StoreFormat.h"
#include "core/sessiondb/StoreIndex.h"
#include "platform/mfc/Archive.h"

#include <QFileInfo>
#include <QTemporaryDir>

#include <algorithm>
#include <cstring>
#include <unordered_map>
#include <vector>

using namespace sessiondb;

namespace {

// Copies the halves out with memcpy because a GUID is only sure of 4-byte alignment; all 16 bytes
// enter the hash.
struct GuidHash {
    size_t operator()(const GUID& g) const noexcept {
        uint64_t a, b;
        std::memcpy(&a, &g, 8);
        std::memcpy(&b, reinterpret_cast<const BYTE*>(&g) + 8, 8);
        return size_t(a * 0x9E3779B97F4A7C15ull ^ b);
    }
};

}  // namespace

bool sessiondb::IsLegacyRecordStart(const BYTE* w) noexcept {
    if (!(w[0] == 4 && w[1] == 0 && w[2] == 0 && w[3] == 0)) return false;
    if (w[20] | w[21] | w[22] | w[23]) return false;
    // The string length has two forms: one byte at 24, or the mark FF FE FF with the count at 27
    // and two bytes per character. The limits keep the byte tested for 7 inside the 128-byte
    // window: at most 100 + 26 = 126 for the first form, 2 x 48 + 29 = 125 for the second.
    if (!(w[24] == 0xFF && w[25] == 0xFE && w[26] == 0xFF)) {
        const unsigned n = w[24];
        return n < 101 && w[n + 26] == 7;
    }
    const unsigned n = w[27];
    return n < 49 && w[2 * n + 29] == 7;
}

// Writes version-2 entries for the records found by scanning. A record's end is known only when
// the next start turns up, so each candidate is held back until then, and the last one ends with
// the file. The index's first 12 bytes stay as they are.
BOOL CSessionDatabase::RebuildLegacyIndex() {
    const uint64_t fileLen = m_data->GetLength();
    std::vector<BYTE> entries;  // 128-byte version-2 entries
    DWORD count = 0;
    // A candidate whose loading throws gets no entry. The length stored is the distance to the
    // next start, not what Serialize consumed.
    auto finish = [&](uint64_t c, uint64_t end) {
        try {
            if (m_data->Seek(LONGLONG(c), CFile::begin) != c) return;
            CSession s(m_project, FALSE);
            {
                CArchive ar(m_data.get(), CArchive::load);
                s.Serialize(ar);
            }
            BYTE e[128] = {};
            PutU32(e, DWORD(c));
            PutU32(e + 4, DWORD(end - c));
            GuidToBytes(s.GetGuid(), e + 104);
            const FILETIME ft = DateFileTime(s.GetDate());
            PutU32(e + 120, ft.dwLowDateTime);
            PutU32(e + 124, ft.dwHighDateTime);
            entries.insert(entries.end(), e, e + 128);
            ++count;
        } catch (const CException&) {
        }
    };
    // Window starts t with 128 bytes after them, read in chunks.
    constexpr uint64_t kChunk = 1 << 20;
    std::vector<BYTE> buf;
    bool haveCandidate = false;
    uint64_t candidate = 0;
    for (uint64_t base = kDataHeader; base + 128 <= fileLen; base += kChunk) {
        // The 127 extra bytes give a window starting on the chunk's last byte its full 128; later
        // starts belong to the next round, so none is tested twice.
        const uint64_t want = std::min<uint64_t>(kChunk + 127, fileLen - base);
        buf.resize(size_t(want));
        const UINT got = ReadAt(*m_data, base, buf.data(), UINT(want));
        for (uint64_t i = 0; i + 128 <= got && i < kChunk; ++i) {
            if (!IsLegacyRecordStart(&buf[size_t(i)])) continue;
            if (haveCandidate) finish(candidate, base + i);
            haveCandidate = true;
            candidate = base + i;
        }
    }
    if (haveCandidate) finish(candidate, fileLen);
    try {
        if (!entries.empty())
            WriteAt(*m_index, kLegacyIndexHeader, entries.data(), UINT(entries.size()));
        BYTE n[4];
        PutU32(n, count);
        WriteAt(*m_index, 12, n, 4);
        m_index->Flush();
    } catch (const CException&) {
        return FALSE;
    }
    return TRUE;
}

// Widens the 80-byte entries to 128 bytes in place: three entries grow the file from 16 + 240 =
// 256 to 16 + 384 = 400 bytes. The GUID field stays zero, which ConvertDatabaseToV3 can bear
// because it takes the GUID from the record itself.
BOOL CSessionDatabase::ConvertLegacyIndex() {
    try {
        BYTE h[16] = {};
        if (ReadAt(*m_index, 0, h, 16) < 16) return FALSE;
        const DWORD count = GetU32(h + 12);
        const uint64_t bytes = uint64_t(count) * 80;
        // Bounds the count by the file's real size before memory is allocated for it. The 16 bytes
        // just read keep the subtraction from wrapping.
        if (m_index->GetLength() - 16 < bytes) return FALSE;
        // The old entries must all be in memory before the first write: new entry 0 covers bytes
        // 16 to 143, while old entry 1 starts at 96.
        std::vector<BYTE> old(static_cast<size_t>(bytes));
        if (bytes && ReadAt(*m_index, 16, old.data(), UINT(bytes)) != bytes) return FALSE;
        std::vector<BYTE> now(size_t(count) * 128, 0);
        for (size_t i = 0; i < count; ++i) {
            std::memcpy(&now[i * 128], &old[i * 80], 8);
            std::memcpy(&now[i * 128 + 120], &old[i * 80 + 72], 8);
        }
        PutU32(h + 4, 2);
        WriteAt(*m_index, 0, h, 16);
        if (!now.empty()) WriteAt(*m_index, 16, now.data(), UINT(now.size()));
        m_index->SetLength(16 + uint64_t(count) * 128);
        m_index->Flush();
    } catch (const CException&) {
        return FALSE;
    }
    return TRUE;
}

// Copies each loadable record into a checksummed block of a new file, rewrites the index in place,
// then swaps the files. Records that fail to load are left out; after success the former data file
// remains under ".old". On FALSE the data file is closed, and m_data is null if the copying had
// begun.
BOOL CSessionDatabase::ConvertDatabaseToV3(const QString& dataPath) {
    // A folder of our own beside the data file: nobody else can put a file
    // under the temporary name, and the rename stays on one file system.
    QTemporaryDir dir(QFileInfo(dataPath).absolutePath() + QStringLiteral("/.ordl-upgrade-XXXXXX"));
    if (!dir.isValid()) {
        m_data->Abort();
        return FALSE;
    }
    const QString newPath = dir.filePath(QStringLiteral("Upgrade.ord"));
    std::unique_ptr<CFile> out = NewFile();
    if (!out->Open(newPath, CFile::modeCreate | CFile::modeReadWrite | CFile::shareExclusive)) {
        m_data->Abort();
        return FALSE;
    }
    bool ok = true;
    std::vector<SessionIndexEntry> entries;
    try {
        BYTE dh[12];
        std::memcpy(dh, "HBDB", 4);
        PutU32(dh + 4, 2);
        PutU32(dh + 8, ProjectId());
        out->Write(dh, 12);
        uint64_t pos = 12;
        BYTE ih[16] = {};
        ReadAt(*m_index, 0, ih, 16);
        const DWORD count = GetU32(ih + 12);
        const uint64_t bytes = uint64_t(count) * 128;
        if (m_index->GetLength() < 16 || m_index->GetLength() - 16 < bytes)
            throw CArchiveException(CArchiveException::endOfFile);
        std::vector<BYTE> old(static_cast<size_t>(bytes));
        if (bytes && ReadAt(*m_index, 16, old.data(), UINT(bytes)) != bytes)
            throw CArchiveException(CArchiveException::endOfFile);
        std::unordered_map<GUID, bool, GuidHash> given;
        for (DWORD i = 0; i < count; ++i) {
            // Only the offset is used from the old entry; GUID, date and length come from the
            // loaded record.
            const DWORD offset = GetU32(&old[size_t(i) * 128]);
            CSession s(m_project, FALSE);
            try {
                if (offset > m_data->GetLength()) continue;
                if (m_data->Seek(offset, CFile::begin) != offset) continue;
                CArchive ar(m_data.get(), CArchive::load);
                s.Serialize(ar);
            } catch (const CException&) {
                continue;
            }
            // The first record keeps a repeated GUID and later ones get a fresh one, set before
            // storing so that payload, block header and index entry agree.
            if (given.count(s.GetGuid())) {
                GUID fresh;
                CoCreateGuid(&fresh);
                s.SetGuid(fresh);
            }
            given[s.GetGuid()] = true;
            CMemFile mem;
            {
                CArchive ar(&mem, CArchive::store, 1024);
                s.Serialize(ar);
                // Closing flushes the archive's buffer, so the length and data taken from mem
                // below are complete.
                ar.Close();
            }
            const DWORD L = DWORD(mem.GetLength());
            SessionIndexEntry e{};
            e.guid = s.GetGuid();
            e.date = DateFileTime(s.GetDate());
            // The offset names the block header, not the payload: with payloads of 100 and 50
            // bytes the blocks start at 12 and 12 + 36 + 100 = 148.
            e.offset = DWORD(pos);
            e.length = L;
            BYTE h[36];
            MakeUsedHeader(h, e.guid, e.date, mem.GetData(), L);
            out->Write(h, 36);
            if (L) out->Write(mem.GetData(), L);
            pos += 36 + L;
            entries.push_back(e);
        }
        out->Flush();
        BYTE nh[20];
        std::memcpy(nh, "HBIX", 4);
        PutU32(nh + 4, 3);
        PutU32(nh + 8, ProjectId());
        PutU32(nh + 12, DWORD(entries.size()));
        PutU32(nh + 16, entries.empty() ? 0 : Crc32(entries.data(), 36 * entries.size()));
        WriteAt(*m_index, 0, nh, 20);
        if (!entries.empty())
            WriteAt(*m_index, kIndexHeader, entries.data(), UINT(36 * entries.size()));
        // Cuts off the rest of the longer old entries: two of them shrink the file from 272 to 20
        // + 72 = 92 bytes.
        m_index->SetLength(kIndexHeader + 36 * uint64_t(entries.size()));
        m_index->Flush();
        out->Close();
    } catch (const CException&) {
        ok = false;
    }
    // Both files have to be closed before they can be renamed.
    out->Abort();
    m_data->Abort();
    m_data.reset();
    if (ok) {
        const QString oldPath = dataPath + QStringLiteral(".old");
        bool renamedOld = false;
        try {
            // The old file moves aside first and is put back if a later step fails, including the
            // reopening of the new one.
            CFile::Rename(dataPath, oldPath);
            renamedOld = true;
            CFile::Rename(newPath, dataPath);
            m_data = NewFile();
            if (m_data->Open(dataPath, CFile::modeReadWrite | CFile::shareExclusive)) return TRUE;
            m_data.reset();
            try {
                CFile::Remove(dataPath);
            } catch (const CException&) {
            }
        } catch (const CException&) {
        }
        if (renamedOld) {
            try {
                CFile::Rename(oldPath, dataPath);
            } catch (const CException&) {
            }
        }
    }
    try {
        CFile::Remove(newPath);
    } catch (const CException&) {
    }
    // The index may already hold offsets into the discarded new file, so it is emptied rather than
    // left beside the old data.
    try {
        m_index->SetLength(0);
    } catch (const CException&) {
    }
    return FALSE;
}
