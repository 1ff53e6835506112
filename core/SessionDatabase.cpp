// The session database: a data file of checksummed blocks and an index file
// of fixed-size entries. All integers little-endian.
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
// Legacy layouts, read only to convert them: data version 1 (the same 12-byte
// header, then bare session records found through the index); index version 1
// (16-byte header "HBIX", 1, id, count; 80-byte entries: u32 offset, u32
// length, FILETIME at 72) and version 2 (16-byte header; 128-byte entries:
// u32 offset, u32 length, GUID at 104, FILETIME at 120).
//
// Example: a data file holding one session of 100 payload bytes is 12 + 36 +
// 100 = 148 bytes: 48 42 44 42 02 00 00 00 <id> | AE 46 17 C7 64 00 00 00 <crc>
// <guid> <filetime> <100 bytes>; its index is 56 bytes, the entry's offset 12.
//
// Best fit. A save looks for the run of consecutive free blocks ended by a
// used block that holds the new block exactly or with room for a free header
// after it, wasting the least, the earliest on equal waste, and never one
// that an index entry's block overlaps. A run ended by unreadable bytes is
// passed over (the walk only steps over them, it does not trust the run's
// end), and a run at the end of the file is cut off instead. The picture kept in memory (Layout)
// holds the file as segments in file order: used blocks, unreadable stretches
// (a rejected header and the bytes up to the next block magic) and free runs;
// candidate runs are kept ordered by (length, offset). It is built by walking
// the file exactly as that search walks it, and every change of ours is
// applied to it in place; whenever a change falls outside what the picture
// can follow (a write into bytes it does not describe), it is dropped and
// built again from the file before the next use, so it always equals a walk.
#include "core/SessionDatabase.h"

#include "core/Crc32.h"
#include "platform/com/Dispatch.h"
#include "core/FileBlob.h"
#include "core/ItemCollection.h"
#include "core/QuartoProject.h"
#include "core/Session.h"
#include "platform/mfc/Archive.h"
#include "platform/mfc/Services.h"

#include <QCoreApplication>
#include <QDir>
#include <QEvent>
#include <QPointer>
#include <QFileInfo>
#include <QTemporaryDir>

#include <algorithm>
#include <bit>
#include <cassert>
#include <cstring>
#include <map>
#include <optional>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <set>
#include <thread>
#include <unordered_map>

static_assert(std::endian::native == std::endian::little,
              "index entries are stored as they lie in memory");

namespace {

constexpr DWORD kUsedMagic = 0xC71746AEu;
constexpr DWORD kFreeMagic = 0xF1DE099Bu;
constexpr uint64_t kDataHeader = 12;
constexpr uint64_t kBlockHeader = 36;
constexpr uint64_t kIndexHeader = 20;
constexpr uint64_t kLegacyIndexHeader = 16;
constexpr DWORD kMaxRebuildLength = 0x1FFFFFF;

bool g_flushToDisk = true;
CSessionDatabaseWatch* g_watch = nullptr;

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
    CCrc32 crc;
    crc.Update(h + 12, 16);
    crc.Update(h + 28, 8);
    crc.Update(payload, length);
    PutU32(h + 8, crc.GetValue());
}

// Reads up to n bytes at pos; fewer at the end of the file, 0 when the seek
// does not land there.
UINT ReadAt(CFile& f, uint64_t pos, void* buf, UINT n) {
    if (f.Seek(LONGLONG(pos), CFile::begin) != pos) return 0;
    return f.Read(buf, n);
}

void WriteAt(CFile& f, uint64_t pos, const void* buf, UINT n) {
    if (f.Seek(LONGLONG(pos), CFile::begin) != pos)
        throw CFileException(CFileException::badSeek);
    f.Write(buf, n);
}

// The first q >= p where a block magic starts; the file's length when none.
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
        p += got - 3;
    }
    return fileLen;
}

struct GuidHash {
    size_t operator()(const GUID& g) const noexcept {
        uint64_t a, b;
        std::memcpy(&a, &g, 8);
        std::memcpy(&b, reinterpret_cast<const BYTE*>(&g) + 8, 8);
        return size_t(a * 0x9E3779B97F4A7C15ull ^ b);
    }
};

using Entries = std::vector<SessionIndexEntry>;

// The index CRC over count x 36 bytes, kept per chunk of consecutive entries
// (64 when built, up to 128 by appends, fewer after deletes) under a tree
// that combines neighbouring chunks. A changed, appended or removed entry
// costs one chunk's CRC and a path of combinations; the entries behind a
// removed one keep their chunks, so a delete does not grow with the index.
class CrcChunks {
public:
    void Build(const Entries& e) {
        const size_t n = e.size();
        const size_t chunks = std::max<size_t>(1, (n + kFill - 1) / kFill);
        Alloc(chunks);
        m_used = chunks;
        for (size_t k = 0; k * kFill < n; ++k) {
            const size_t c = std::min<size_t>(kFill, n - k * kFill);
            m_cnt[m_cap + k] = uint32_t(c);
            m_crc[m_cap + k] = Crc32(&e[k * kFill], c * sizeof(SessionIndexEntry));
        }
        PullAll();
    }
    // Entry i's bytes changed.
    void Set(const Entries& e, size_t i) {
        size_t first;
        const size_t leaf = Locate(i, &first);
        m_crc[leaf] = Crc32(&e[first], m_cnt[leaf] * sizeof(SessionIndexEntry));
        PullUp(leaf);
    }
    // e.back() was appended.
    void Append(const Entries& e) {
        size_t leaf = m_cap + m_used - 1;
        if (m_cnt[leaf] >= kMax) {
            if (m_used == m_cap) Grow();
            leaf = m_cap + m_used++;
        }
        CCrc32 acc;  // the chunk's CRC extended by the new entry's bytes
        acc.SetValue(m_crc[leaf]);
        acc.Update(&e.back(), sizeof(SessionIndexEntry));
        m_crc[leaf] = acc.GetValue();
        ++m_cnt[leaf];
        PullUp(leaf);
    }
    // Entry i was taken out of e (e is already without it).
    void Remove(const Entries& e, size_t i) {
        size_t first;
        const size_t leaf = Locate(i, &first);
        --m_cnt[leaf];
        m_crc[leaf] = Crc32(m_cnt[leaf] ? &e[first] : nullptr,
                            m_cnt[leaf] * sizeof(SessionIndexEntry));
        PullUp(leaf);
    }
    DWORD Root() const { return m_cap ? m_crc[1] : 0; }

private:
    static constexpr size_t kFill = 64, kMax = 128;

    void Alloc(size_t chunks) {
        m_cap = 1;
        while (m_cap < chunks) m_cap *= 2;
        m_crc.assign(2 * m_cap, 0);
        m_cnt.assign(2 * m_cap, 0);
    }
    void Grow() {
        std::vector<DWORD> crc(m_crc.begin() + long(m_cap), m_crc.end());
        std::vector<uint32_t> cnt(m_cnt.begin() + long(m_cap), m_cnt.end());
        Alloc(m_cap * 2);
        std::copy(crc.begin(), crc.end(), m_crc.begin() + long(m_cap));
        std::copy(cnt.begin(), cnt.end(), m_cnt.begin() + long(m_cap));
        PullAll();
    }
    // The leaf (tree position) holding entry i, and its first entry.
    size_t Locate(size_t i, size_t* first) const {
        size_t node = 1, base = 0;
        while (node < m_cap) {
            const size_t l = 2 * node;
            if (i - base < m_cnt[l]) {
                node = l;
            } else {
                base += m_cnt[l];
                node = l + 1;
            }
        }
        *first = base;
        return node;
    }
    void Pull(size_t n, const CCrc32Combiner* sameLength) {
        const size_t l = 2 * n, r = l + 1;
        m_cnt[n] = m_cnt[l] + m_cnt[r];
        m_crc[n] = sameLength ? (*sameLength)(m_crc[l], m_crc[r])
                              : Crc32Combine(m_crc[l], m_crc[r],
                                             uint64_t(m_cnt[r]) * sizeof(SessionIndexEntry));
    }
    void PullUp(size_t leaf) {
        for (size_t n = leaf / 2; n >= 1; n /= 2) Pull(n, nullptr);
    }
    // Bottom-up; the right children of one level mostly hold the same number
    // of entries, whose combination is prepared once.
    void PullAll() {
        for (size_t lo = m_cap / 2; lo >= 1; lo /= 2) {
            uint32_t preparedFor = 0;
            std::optional<CCrc32Combiner> prepared;
            for (size_t n = lo; n < 2 * lo; ++n) {
                const uint32_t r = m_cnt[2 * n + 1];
                if (r && r != preparedFor) {
                    prepared.emplace(uint64_t(r) * sizeof(SessionIndexEntry));
                    preparedFor = r;
                }
                Pull(n, r ? &*prepared : nullptr);
            }
        }
    }

    size_t m_cap = 0;   // leaves in the tree
    size_t m_used = 0;  // leaves in use, from the left
    std::vector<DWORD> m_crc;
    std::vector<uint32_t> m_cnt;  // entries under each node
};

// GUID -> entry numbers, every entry (duplicates too), by open addressing
// with linear probing; built when first asked.
class GuidTable {
public:
    bool Built() const { return m_built; }
    void Reset() {
        m_built = false;
        m_slots.clear();
        m_slots.shrink_to_fit();
        m_used = 0;
    }
    void Build(const Entries& e) {
        size_t cap = 16;
        while (5 * (e.size() + 1) > 4 * cap) cap *= 2;  // at most 80 % full
        m_slots.assign(cap, kEmpty);
        m_mask = cap - 1;
        m_used = 0;
        for (size_t i = 0; i < e.size(); ++i) Place(e, uint32_t(i));
        m_built = true;
    }
    // Entry i (already in e) joins.
    void Insert(const Entries& e, uint32_t i) {
        if (!m_built) return;
        if (5 * (m_used + 1) > 4 * m_slots.size()) {
            Build(e);
            return;
        }
        Place(e, i);
    }
    // The first entry with that GUID, -1 when none.
    int First(const Entries& e, const GUID& g) const {
        size_t best = SIZE_MAX;
        for (size_t k = Home(g);; k = (k + 1) & m_mask) {
            const uint32_t v = m_slots[k];
            if (v == kEmpty) break;
            if (v < best && e[v].guid == g) best = v;
        }
        return best == SIZE_MAX ? -1 : int(best);
    }
    // Entry i (still in e) leaves; the entries behind it move up by one.
    void Remove(const Entries& e, uint32_t i) {
        if (!m_built) return;
        size_t j = Home(e[i].guid);
        while (m_slots[j] != i) j = (j + 1) & m_mask;
        // Backward shift: later members of the cluster fill the hole when
        // their home does not lie between the hole and them.
        for (size_t k = (j + 1) & m_mask; m_slots[k] != kEmpty; k = (k + 1) & m_mask) {
            const size_t home = Home(e[m_slots[k]].guid);
            if (((k - home) & m_mask) >= ((k - j) & m_mask)) {
                m_slots[j] = m_slots[k];
                j = k;
            }
        }
        m_slots[j] = kEmpty;
        --m_used;
        // kEmpty is above every entry number: one branch-free pass.
        for (uint32_t& v : m_slots) v -= uint32_t(v > i) & uint32_t(v != kEmpty);
    }
    size_t Bytes() const { return m_slots.capacity() * sizeof(uint32_t); }

private:
    static constexpr uint32_t kEmpty = 0xFFFFFFFFu;
    size_t Home(const GUID& g) const {
        uint64_t a, b;
        std::memcpy(&a, &g, 8);
        std::memcpy(&b, reinterpret_cast<const BYTE*>(&g) + 8, 8);
        uint64_t h = (a ^ (b * 0x9E3779B97F4A7C15ull)) * 0xBF58476D1CE4E5B9ull;
        h ^= h >> 31;
        return size_t(h) & m_mask;
    }
    void Place(const Entries& e, uint32_t i) {
        size_t k = Home(e[i].guid);
        while (m_slots[k] != kEmpty) k = (k + 1) & m_mask;
        m_slots[k] = i;
        ++m_used;
    }
    bool m_built = false;
    std::vector<uint32_t> m_slots;
    size_t m_mask = 0;
    size_t m_used = 0;
};

// Entries whose bytes in the file differ from memory, one bit each.
class DirtySet {
public:
    void Reset(size_t n) {
        m_words.assign((n + 63) / 64, 0);
        m_count = 0;
    }
    void Grow(size_t n) { m_words.resize((n + 63) / 64, 0); }
    void Insert(size_t i) {
        uint64_t& w = m_words[i / 64];
        const uint64_t bit = uint64_t(1) << (i % 64);
        if (!(w & bit)) ++m_count;
        w |= bit;
    }
    void Erase(size_t i) {
        if (i / 64 >= m_words.size()) return;
        uint64_t& w = m_words[i / 64];
        const uint64_t bit = uint64_t(1) << (i % 64);
        if (w & bit) --m_count;
        w &= ~bit;
    }
    // Forgets entries from i on (they are about to be written anyway) and
    // sizes the set for n entries.
    void KeepBelow(size_t i, size_t n) {
        for (size_t w = i / 64; w < m_words.size() && m_count; ++w) {
            const uint64_t keep = w == i / 64 ? (uint64_t(1) << (i % 64)) - 1 : 0;
            m_count -= size_t(std::popcount(m_words[w] & ~keep));
            m_words[w] &= keep;
        }
        Grow(n);
    }
    bool Empty() const { return m_count == 0; }
    bool Contains(size_t i) const {
        return i / 64 < m_words.size() && (m_words[i / 64] >> (i % 64) & 1);
    }
    size_t First() const {
        for (size_t w = 0; w < m_words.size(); ++w)
            if (m_words[w]) return w * 64 + size_t(std::countr_zero(m_words[w]));
        return SIZE_MAX;
    }
    void All(size_t n) {
        Reset(n);
        for (size_t i = 0; i < n; ++i) Insert(i);
    }

private:
    std::vector<uint64_t> m_words;
    size_t m_count = 0;
};

// The blocks [offset, offset + 36 + length) of the entries with a length,
// for the question "does any of them overlap these bytes". Sorted by offset;
// while no two neighbours overlap (every sound file) the one before the end
// of the question answers it; otherwise every span is asked.
class SpanSet {
public:
    using Map = std::multimap<uint64_t, uint64_t>;
    void Clear() {
        m_map.clear();
        m_overlapping = 0;
    }
    void Insert(uint64_t s, uint64_t e) {
        auto it = m_map.emplace(s, e);
        auto prev = it == m_map.begin() ? m_map.end() : std::prev(it);
        auto next = std::next(it);
        if (prev != m_map.end() && next != m_map.end() && Ov(prev, next)) --m_overlapping;
        if (prev != m_map.end() && Ov(prev, it)) ++m_overlapping;
        if (next != m_map.end() && Ov(it, next)) ++m_overlapping;
    }
    // mayMiss: FALSE instead of a failed assertion when the span is not there.
    bool Erase(uint64_t s, uint64_t e, bool mayMiss = false) {
        auto [lo, hi] = m_map.equal_range(s);
        for (auto it = lo; it != hi; ++it) {
            if (it->second != e) continue;
            auto prev = it == m_map.begin() ? m_map.end() : std::prev(it);
            auto next = std::next(it);
            if (prev != m_map.end() && Ov(prev, it)) --m_overlapping;
            if (next != m_map.end() && Ov(it, next)) --m_overlapping;
            if (prev != m_map.end() && next != m_map.end() && Ov(prev, next)) ++m_overlapping;
            m_map.erase(it);
            return true;
        }
        assert(mayMiss && "span not found");
        (void)mayMiss;
        return false;
    }
    bool Overlaps(uint64_t a, uint64_t b) const {
        if (a >= b) return false;
        if (m_overlapping == 0) {
            auto it = m_map.lower_bound(b);
            if (it == m_map.begin()) return false;
            --it;
            return it->second > a;
        }
        for (const auto& [s, e] : m_map)
            if (s < b && e > a) return true;
        return false;
    }

private:
    static bool Ov(Map::iterator a, Map::iterator b) { return a->second > b->first; }
    Map m_map;
    size_t m_overlapping = 0;
};

uint64_t SpanEnd(const SessionIndexEntry& e) {
    return uint64_t(e.offset) + kBlockHeader + e.length;
}

}  // namespace

// Every byte and length a save changes in one file, taken before the change,
// so that a failed save can put the file back exactly as it was.
class CSessionDatabase::FileJournal {
public:
    // Writes n bytes at pos, keeping the bytes of the file they replace.
    void Write(CFile& f, uint64_t pos, const void* buf, UINT n) {
        Step step;
        step.length = f.GetLength();
        step.at = pos;
        if (pos < step.length) {
            step.old.resize(size_t(std::min<uint64_t>(n, step.length - pos)));
            if (ReadAt(f, pos, step.old.data(), UINT(step.old.size())) != step.old.size())
                throw CFileException(CFileException::hardIO);
        }
        m_steps.push_back(std::move(step));
        WriteAt(f, pos, buf, n);
    }
    // Sets the length, keeping the bytes it cuts off.
    void SetLength(CFile& f, uint64_t n) {
        Step step;
        step.length = f.GetLength();
        if (step.length == n) return;
        step.at = n;
        if (n < step.length) {
            step.old.resize(size_t(step.length - n));
            if (ReadAt(f, n, step.old.data(), UINT(step.old.size())) != step.old.size())
                throw CFileException(CFileException::hardIO);
        }
        m_steps.push_back(std::move(step));
        f.SetLength(n);
    }
    bool Empty() const noexcept { return m_steps.empty(); }
    // Undoes the steps, the last first, and pushes the file to the disk.
    void Undo(CFile& f) const {
        if (m_steps.empty()) return;
        for (auto it = m_steps.rbegin(); it != m_steps.rend(); ++it) {
            if (!it->old.empty()) WriteAt(f, it->at, it->old.data(), UINT(it->old.size()));
            if (f.GetLength() != it->length) f.SetLength(it->length);
        }
        f.Flush();
    }

private:
    struct Step {
        uint64_t length = 0;  // the file's length before the step
        uint64_t at = 0;
        std::vector<BYTE> old;
    };
    std::vector<Step> m_steps;
};

// ---- the entries and what is kept beside them ----

struct CSessionDatabase::Index {
    Entries e;
    GuidTable guids;  // built at the first lookup
    CrcChunks crc;
    DirtySet dirty;

    // Entries whose CRC tree is already known (opening checked it).
    void Assign(Entries entries, CrcChunks chunks) {
        e = std::move(entries);
        crc = std::move(chunks);
        guids.Reset();
        dirty.Reset(e.size());
    }
    void Assign(Entries entries) {
        CrcChunks chunks;
        chunks.Build(entries);
        Assign(std::move(entries), std::move(chunks));
    }
    // Everything beside the entries again, the dirty marks kept.
    void Reindex() {
        guids.Reset();
        crc.Build(e);
        dirty.Grow(e.size());
    }
    void Clear() { Assign({}); }

    int Find(const GUID& g) {
        if (!guids.Built()) guids.Build(e);
        return guids.First(e, g);
    }
    // Entry i's bytes changed in memory.
    void Changed(size_t i) {
        crc.Set(e, i);
        dirty.Insert(i);
    }
    void Append(const SessionIndexEntry& x) {
        // Grown by an eighth, not doubled: the entries are most of the memory.
        if (e.size() == e.capacity()) e.reserve(e.size() + e.size() / 8 + 16);
        e.push_back(x);
        crc.Append(e);
        guids.Insert(e, uint32_t(e.size() - 1));
        dirty.Grow(e.size());
        dirty.Insert(e.size() - 1);
    }
    // Entry i leaves; the entries behind it move up and count as written.
    void Remove(size_t i) {
        guids.Remove(e, uint32_t(i));
        e.erase(e.begin() + long(i));
        crc.Remove(e, i);
        dirty.KeepBelow(i, e.size());
    }
};

// ---- the picture of the data file ----

// The used blocks of the walk by offset (open addressing), each with the
// number of entries whose block it is exactly (same offset, same length).
class UsedBlocks {
public:
    struct Slot {
        uint32_t offset;  // 0: empty (no block starts before 12)
        uint32_t length;  // payload length from the header
        uint32_t indexed; // entries whose block this is exactly
    };
    void Clear() {
        m_slots.clear();
        m_slots.shrink_to_fit();
        m_used = 0;
        m_far.clear();
    }
    Slot* Find(uint64_t o) {
        if (o > 0xFFFFFFFFull) {
            auto it = m_far.find(o);
            return it == m_far.end() ? nullptr : &it->second;
        }
        if (m_slots.empty()) return nullptr;
        for (size_t k = Home(uint32_t(o));; k = (k + 1) & m_mask) {
            if (m_slots[k].offset == o) return &m_slots[k];
            if (m_slots[k].offset == 0) return nullptr;
        }
    }
    void Insert(uint64_t o, uint32_t length) {
        if (o > 0xFFFFFFFFull) {
            m_far[o] = Slot{0, length, 0};
            return;
        }
        // At most 80 % full: the slots are most of the picture's memory.
        if (5 * (m_used + 1) > 4 * m_slots.size()) Rehash(std::max<size_t>(64, 2 * m_slots.size()));
        Place(Slot{uint32_t(o), length, 0});
    }
    template <class F>
    void ForEach(F f) const {
        for (const Slot& s : m_slots)
            if (s.offset) f(uint64_t(s.offset), s);
        for (const auto& [o, s] : m_far) f(o, s);
    }
    void Erase(uint64_t o) {
        if (o > 0xFFFFFFFFull) {
            m_far.erase(o);
            return;
        }
        size_t j = Home(uint32_t(o));
        while (m_slots[j].offset != o) j = (j + 1) & m_mask;
        for (size_t k = (j + 1) & m_mask; m_slots[k].offset != 0; k = (k + 1) & m_mask) {
            const size_t home = Home(m_slots[k].offset);
            if (((k - home) & m_mask) >= ((k - j) & m_mask)) {
                m_slots[j] = m_slots[k];
                j = k;
            }
        }
        m_slots[j] = Slot{0, 0, 0};
        --m_used;
    }

private:
    size_t Home(uint32_t o) const {
        return size_t((uint64_t(o) * 0x9E3779B97F4A7C15ull) >> 20) & m_mask;
    }
    void Place(const Slot& s) {
        size_t k = Home(s.offset);
        while (m_slots[k].offset != 0) k = (k + 1) & m_mask;
        m_slots[k] = s;
        ++m_used;
    }
    void Rehash(size_t cap) {
        std::vector<Slot> old;
        old.swap(m_slots);
        m_slots.assign(cap, Slot{0, 0, 0});
        m_mask = cap - 1;
        m_used = 0;
        for (const Slot& s : old)
            if (s.offset) Place(s);
    }
    std::vector<Slot> m_slots;
    size_t m_mask = 0;
    size_t m_used = 0;
    std::map<uint64_t, Slot> m_far;  // blocks beyond 4 GB (files we did not write)
};

// The picture of the data file. The used blocks of the walk are kept by
// offset (UsedBlocks); unreadable stretches and free runs in file order
// (segs); whatever lies between two of those, from 12 to where the walk
// stopped, is used blocks back to back. An entry is "aligned" when its block
// is exactly one of the walk's used blocks (every entry of a sound file): it
// is counted there and cannot overlap a run. The other entries ("odd") are
// kept as spans, and only they are asked whether a run is indexed.
struct CSessionDatabase::Layout {
    enum Kind : uint8_t { Bad, Run };
    struct Seg {
        Kind kind;
        bool indexed = false;  // Run: an entry's block overlaps it
        uint64_t ext;          // bytes from the segment's start to its end
    };
    using It = std::map<uint64_t, Seg>::iterator;
    bool valid = false;
    std::map<uint64_t, Seg> segs;  // Bad and Run only, in file order
    UsedBlocks used;
    SpanSet odd;
    uint64_t walkEnd = kDataHeader;  // where the walk stopped
    uint64_t fileLen = kDataHeader;
    std::set<std::pair<uint64_t, uint64_t>> cands;  // (length, offset) of usable runs

    void Invalidate() {
        valid = false;
        segs.clear();
        cands.clear();
        used.Clear();
        odd.Clear();
    }
    // An empty data file (its 12-byte header only), no entries.
    void SetEmpty() {
        Invalidate();
        walkEnd = fileLen = kDataHeader;
        valid = true;
    }

    bool IsAligned(const SessionIndexEntry& x) {
        if (!x.length) return false;
        const UsedBlocks::Slot* u = used.Find(x.offset);
        return u && u->length == x.length;
    }
    // The entry's block joins the picture (its bytes are already written).
    void AddEntry(const SessionIndexEntry& x) {
        if (!valid || !x.length) return;
        if (UsedBlocks::Slot* u = used.Find(x.offset); u && u->length == x.length) {
            ++u->indexed;
            return;
        }
        odd.Insert(x.offset, SpanEnd(x));
        Recheck(x.offset, SpanEnd(x));
    }
    void RemoveEntry(const SessionIndexEntry& x) {
        if (!valid || !x.length) return;
        if (UsedBlocks::Slot* u = used.Find(x.offset); u && u->length == x.length) {
            --u->indexed;
            return;
        }
        odd.Erase(x.offset, SpanEnd(x));
        Recheck(x.offset, SpanEnd(x));
    }

    // A used block of the walk appears at o: odd entries that are exactly it
    // become aligned.
    void AddUsed(uint64_t o, uint32_t length) {
        used.Insert(o, length);
        UsedBlocks::Slot* u = used.Find(o);
        const SessionIndexEntry probe{GUID{}, FILETIME{}, DWORD(o), length, 0};
        while (o <= 0xFFFFFFFFull && odd.Erase(o, SpanEnd(probe), true)) ++u->indexed;
    }
    // The used block at o leaves the walk: entries still exactly it (other
    // than entry `skip`, which is leaving) become odd.
    void DropUsed(uint64_t o, const Entries& e, size_t skip) {
        UsedBlocks::Slot* u = used.Find(o);
        const uint32_t length = u->length;
        const bool others = u->indexed != 0;
        used.Erase(o);
        if (!others) return;
        for (size_t k = 0; k < e.size(); ++k)
            if (k != skip && e[k].offset == o && e[k].length == length && length)
                odd.Insert(o, SpanEnd(e[k]));
    }

    // Only a run that a used block ends is weighed by the search.
    bool EndsAtUsed(It it) { return used.Find(it->first + it->second.ext) != nullptr; }

    // Puts the run at it into the candidates or takes it out.
    void Refresh(It it) {
        if (it->second.kind != Run) return;
        cands.erase({it->second.ext, it->first});
        it->second.indexed = odd.Overlaps(it->first, it->first + it->second.ext);
        if (!it->second.indexed && EndsAtUsed(it)) cands.insert({it->second.ext, it->first});
    }

    void EraseSeg(It it) {
        if (it->second.kind == Run) cands.erase({it->second.ext, it->first});
        segs.erase(it);
    }

    // The runs that [a, b) touches are asked again (an entry's block changed).
    void Recheck(uint64_t a, uint64_t b) {
        if (!valid || a >= b) return;
        auto it = segs.upper_bound(a);
        if (it != segs.begin()) --it;
        for (; it != segs.end() && it->first < b; ++it) Refresh(it);
    }

    // The walk of the search, from 12 to the end.
    void Build(CFile& f, const Entries& entries) {
        Invalidate();
        fileLen = f.GetLength();
        uint64_t g = kDataHeader;
        bool runOpen = false;
        uint64_t runStart = 0;
        auto closeRun = [&] {
            if (runOpen) segs.emplace_hint(segs.end(), runStart, Seg{Run, false, g - runStart});
            runOpen = false;
        };
        // The headers come out of large sequential reads: the payloads that
        // lie between them are read over rather than seeked past, which
        // costs less than a seek and a small read per block.
        constexpr UINT kWindow = 1 << 20;
        std::vector<BYTE> win(kWindow);
        uint64_t winAt = 0, winLen = 0;
        while (g + kBlockHeader <= fileLen) {
            if (g < winAt || g + kBlockHeader > winAt + winLen) {
                winAt = g;
                winLen = ReadAt(f, g, win.data(), kWindow);
                if (winLen < kBlockHeader) break;
            }
            const BYTE* h = win.data() + (g - winAt);
            const DWORD magic = GetU32(h);
            if (magic == kUsedMagic) {
                closeRun();
                used.Insert(g, GetU32(h + 4));
                g += kBlockHeader + GetU32(h + 4);
            } else if (IsFreeHeader(h)) {
                if (!runOpen) {
                    runOpen = true;
                    runStart = g;
                }
                g += kBlockHeader + GetU32(h + 4);
            } else {
                closeRun();
                const uint64_t q = ResyncToBlock(f, g + kBlockHeader, fileLen);
                segs.emplace_hint(segs.end(), g, Seg{Bad, false, q - g});
                g = q;
            }
        }
        closeRun();
        walkEnd = g;
        valid = true;
        for (const SessionIndexEntry& x : entries) {
            if (!x.length) continue;
            if (UsedBlocks::Slot* u = used.Find(x.offset); u && u->length == x.length)
                ++u->indexed;
            else
                odd.Insert(x.offset, SpanEnd(x));
        }
        for (auto it = segs.begin(); it != segs.end(); ++it) Refresh(it);
    }

    // The used block at o became free: it joins the runs beside it. FALSE
    // when the picture has no used block there. Entries still exactly that
    // block, other than `skip`, now overlap a run.
    bool FreeUsed(uint64_t o, const Entries& e, size_t skip) {
        UsedBlocks::Slot* u = used.Find(o);
        if (!u) return false;
        uint64_t start = o, ext = kBlockHeader + u->length;
        const uint64_t end = o + ext;
        DropUsed(o, e, skip);
        auto next = segs.lower_bound(o);
        if (next != segs.begin()) {
            auto prev = std::prev(next);
            if (prev->second.kind == Run && prev->first + prev->second.ext == o) {
                start = prev->first;
                ext += prev->second.ext;
                EraseSeg(prev);
            }
        }
        next = segs.find(end);
        if (next != segs.end() && next->second.kind == Run) {
            ext += next->second.ext;
            EraseSeg(next);
        }
        auto run = segs.emplace(start, Seg{Run, false, ext}).first;
        Refresh(run);
        return true;
    }

    // The used blocks of the walk that no entry holds nor overlaps, in file
    // order (offset, payload length).
    std::vector<std::pair<uint64_t, uint32_t>> Unindexed() const {
        std::vector<std::pair<uint64_t, uint32_t>> out;
        used.ForEach([&](uint64_t o, const UsedBlocks::Slot& u) {
            if (!u.indexed && !odd.Overlaps(o, o + kBlockHeader + u.length))
                out.emplace_back(o, u.length);
        });
        std::sort(out.begin(), out.end());
        return out;
    }

    // The run the search cuts off: a run that reaches where the walk stopped.
    It TrailingRun() {
        if (segs.empty()) return segs.end();
        auto last = std::prev(segs.end());
        return last->second.kind == Run && last->first + last->second.ext == walkEnd ? last
                                                                                     : segs.end();
    }

    // The used block at o ends the walk and the file.
    bool IsLastUsed(uint64_t o) {
        const UsedBlocks::Slot* u = used.Find(o);
        return u && o + kBlockHeader + u->length == walkEnd && walkEnd == fileLen;
    }

    // The file ends at s: s is a trailing run's start (nothing used after
    // it), or a last used block's (dropped here).
    void TruncateAt(uint64_t s, const Entries& e, size_t skip) {
        while (!segs.empty() && std::prev(segs.end())->first >= s) EraseSeg(std::prev(segs.end()));
        if (used.Find(s)) DropUsed(s, e, skip);
        walkEnd = fileLen = s;
        // A run before that now reaches the end: no candidate any more.
        if (auto last = TrailingRun(); last != segs.end())
            cands.erase({last->second.ext, last->first});
    }

    // Best fit for a block of payload L: exact, else the least waste with room
    // for a free header, the earliest on equal length.
    bool Best(uint64_t L, uint64_t* s, uint64_t* R) const {
        auto it = cands.lower_bound({L + kBlockHeader, 0});
        if (it == cands.end() || it->first != L + kBlockHeader)
            it = cands.lower_bound({L + 2 * kBlockHeader, 0});
        if (it == cands.end()) return false;
        // Waste is compared as 32 bits: a run wasting 2^32 - 1 or more is never taken.
        if (it->first - kBlockHeader - L >= 0xFFFFFFFFull) return false;
        *R = it->first;
        *s = it->second;
        return true;
    }

    // A used block of payload L went into the run at s (the rest stays a run).
    void FillRun(uint64_t s, uint32_t L) {
        auto it = segs.find(s);
        assert(it != segs.end() && it->second.kind == Run && EndsAtUsed(it));
        const uint64_t R = it->second.ext, ext = kBlockHeader + L;
        EraseSeg(it);
        AddUsed(s, L);
        if (R > ext) Refresh(segs.emplace(s + ext, Seg{Run, false, R - ext}).first);
    }

    // A used block was appended at the end; FALSE when the end of the file
    // held bytes the walk had not taken apart (then the picture is dropped).
    bool Append(uint32_t L) {
        if (walkEnd != fileLen) return false;
        AddUsed(fileLen, L);
        walkEnd = fileLen = fileLen + kBlockHeader + L;
        return true;
    }
};

// ---- construction ----

CSessionDatabase::CSessionDatabase(CQuartoProject* project)
    : m_project(project),
      m_entries(std::make_unique<Index>()),
      m_changes(DWORD(CrtRand())),
      m_layout(std::make_unique<Layout>()) {
    AddInterfacePart(IID_IDatabase, &m_xDatabase);
    AddInterfacePart(IID_IEnumVARIANT, &m_xEnum);
    RegisterDualInterface(IID_IDatabase);
}

CSessionDatabase::~CSessionDatabase() {
    Close();
    WaitForCommit();
    StopCommitter();
    if (g_watch) g_watch->OnDatabaseReset(this);
}

void SetSessionDatabaseWatch(CSessionDatabaseWatch* watch) noexcept { g_watch = watch; }

void CSessionDatabase::SetFlushToDiskForTest(bool on) noexcept { g_flushToDisk = on; }

namespace {
std::function<std::unique_ptr<CFile>()>& FileFactory() {
    static std::function<std::unique_ptr<CFile>()> factory;
    return factory;
}
}  // namespace

void CSessionDatabase::SetFileFactoryForTest(std::function<std::unique_ptr<CFile>()> factory) {
    FileFactory() = std::move(factory);
}

std::unique_ptr<CFile> CSessionDatabase::NewFile() {
    if (FileFactory()) return FileFactory()();
    return std::make_unique<CFile>();
}

IDatabase* CSessionDatabase::GetIDatabase() {
    m_xDatabase.AddRef();
    return &m_xDatabase;
}

QString CSessionDatabase::ProjectPath() const {
    return m_project ? m_project->GetPathName() : QString();
}

DWORD CSessionDatabase::ProjectId() const { return m_project ? m_project->GetProjectId() : 0; }

void CSessionDatabase::Message(const char* text) {
    AfxMessageBox(QString::fromLatin1(text), MB_OK);
}

void CSessionDatabase::FlushIfAsked(CFile& f) {
    if (g_flushToDisk) f.Flush();
}

BOOL CSessionDatabase::IsOpen() const { return m_open; }

int CSessionDatabase::GetCount() const noexcept { return m_open ? int(m_entries->e.size()) : 0; }

const SessionIndexEntry* CSessionDatabase::GetEntry(int i) const noexcept {
    if (!m_open || i < 0 || size_t(i) >= m_entries->e.size()) return nullptr;
    return &m_entries->e[size_t(i)];
}

int CSessionDatabase::FindSession(const GUID& guid) const {
    if (!m_open) return -1;
    return m_entries->Find(guid);
}

void CSessionDatabase::CloseFiles() noexcept {
    if (m_data) m_data->Abort();
    if (m_index) m_index->Abort();
    m_data.reset();
    m_index.reset();
    m_layout->Invalidate();
}

void CSessionDatabase::Close() {
    if (!m_open) return;
    // What a group holds is committed first.
    WaitForCommit();
    if (m_groupOpen)
        FinishGroupNow(nullptr);
    else if (m_group)
        CommitPartNow(nullptr);
    StopCommitter();
    m_open = FALSE;
    ++m_changes;
    if (g_watch) g_watch->OnDatabaseReset(this);
    try {
        if (m_index) m_index->Close();
        if (m_data) m_data->Close();
    } catch (const CException&) {
    }
    CloseFiles();
    m_entries->Clear();
}

void CSessionDatabase::SetEntries(std::vector<SessionIndexEntry> entries) {
    m_entries->Assign(std::move(entries));
    m_layout->Invalidate();
}

// ---- index writing ----

void CSessionDatabase::WriteIndexHeader() {
    BYTE h[20];
    std::memcpy(h, "HBIX", 4);
    PutU32(h + 4, 3);
    PutU32(h + 8, ProjectId());
    PutU32(h + 12, DWORD(m_entries->e.size()));
    PutU32(h + 16, m_entries->crc.Root());
    IndexWrite(0, h, 20);
}

void CSessionDatabase::WriteEntry(size_t i) {
    IndexWrite(kIndexHeader + 36 * uint64_t(i), &m_entries->e[i], 36);
    m_entries->dirty.Erase(i);
}

// The index file's length after a write; it is only set when it differs, so
// that a save that rewrites an entry in place does not change the file's size
// information and its flush has only data to push.
void CSessionDatabase::SetIndexLength() {
    const uint64_t want = kIndexHeader + 36 * uint64_t(m_entries->e.size());
    if (m_index->GetLength() == want) return;
    if (m_indexJournal)
        m_indexJournal->SetLength(*m_index, want);
    else
        m_index->SetLength(want);
}

// Entries changed in memory only go out with every header write, so the
// header's CRC always describes the entries in the file.
void CSessionDatabase::WriteDirtyEntries() {
    while (!m_entries->dirty.Empty()) WriteEntry(m_entries->dirty.First());
}

// ---- opening ----

BOOL CSessionDatabase::OpenFiles(const QString& base) {
    m_dataPath = base + QStringLiteral(".ord");
    m_indexPath = base + QStringLiteral(".ori");
    m_data = NewFile();
    if (!m_data->Open(m_dataPath, CFile::modeReadWrite | CFile::shareExclusive)) {
        m_data.reset();
        return FALSE;
    }
    return TRUE;
}

BOOL CSessionDatabase::ReadIndexEntries(DWORD count, int* failure) {
    // failure: 1 truncated, 2 CRC mismatch
    const uint64_t bytes = uint64_t(count) * 36;
    const uint64_t len = m_index->GetLength();
    if (len < kIndexHeader || len - kIndexHeader < bytes || bytes > 0xFFFFFFFFull) {
        *failure = 1;
        return FALSE;
    }
    std::vector<SessionIndexEntry> e(count);
    if (count && ReadAt(*m_index, kIndexHeader, e.data(), UINT(bytes)) != bytes) {
        *failure = 1;
        return FALSE;
    }
    // The header's CRC sits just before the entries; read again by the caller.
    BYTE h[20] = {};
    ReadAt(*m_index, 0, h, 20);
    // The check builds the CRC tree that later changes keep up to date.
    CrcChunks chunks;
    chunks.Build(e);
    if (chunks.Root() != GetU32(h + 16)) {
        *failure = 2;
        return FALSE;
    }
    m_entries->Assign(std::move(e), std::move(chunks));
    m_layout->Invalidate();
    return TRUE;
}

BOOL CSessionDatabase::OpenDatabase(const QString& path) {
    if (m_open) return TRUE;
    ++m_changes;
    if (g_watch) g_watch->OnDatabaseReset(this);
    QString base = path.isEmpty() ? ProjectPath() : path;
    const qsizetype dot = base.lastIndexOf(u'.');
    const qsizetype slash = base.lastIndexOf(u'/');
    if (dot > 0 && dot > slash + 1) base.truncate(dot);
    try {
        if (!OpenFiles(base)) return FALSE;
        BYTE dh[12] = {};
        ReadAt(*m_data, 0, dh, 12);
        m_dataVersion = GetU32(dh + 4);
        if (std::memcmp(dh, "HBDB", 4) != 0 || m_dataVersion > 2 || GetU32(dh + 8) != ProjectId()) {
            CloseFiles();
            Message("OpenDatabase: Unrecognized ORD file.  The ORD file is not a Orrindale "
                    "database, or does not belong to this project.");
            return FALSE;
        }
        m_index = NewFile();
        if (!m_index->Open(m_indexPath, CFile::modeReadWrite | CFile::shareExclusive)) {
            if (!m_index->Open(m_indexPath,
                               CFile::modeCreate | CFile::modeReadWrite | CFile::shareExclusive)) {
                CloseFiles();
                Message("OpenDatabase: Unable to create ORI file.");
                return FALSE;
            }
            BYTE ih[20] = {};
            std::memcpy(ih, "HBIX", 4);
            PutU32(ih + 8, ProjectId());
            if (m_dataVersion == 2) {
                Message("OpenDatabase: ORI file missing, will now rebuild index.");
                PutU32(ih + 4, 3);
                WriteAt(*m_index, 0, ih, 20);
                RebuildIndex();
            } else {
                Message("OpenDatabase: ORI file missing, will now rebuild legacy index (this "
                        "will take a long time).");
                PutU32(ih + 4, 2);
                WriteAt(*m_index, 0, ih, 16);
                RebuildLegacyIndex();
            }
        }
        BYTE ih[20] = {};
        ReadAt(*m_index, 0, ih, 20);
        // An index cut short inside the first 12 bytes of its header (a rebuild
        // whose write failed leaves it empty) whose bytes agree with this
        // project's current header as far as they go is a truncated index, as
        // one cut after them is: it is rebuilt, not refused, so that the
        // project keeps its sessions.
        if (const uint64_t length = m_index->GetLength(); length < 12) {
            BYTE sound[12];
            std::memcpy(sound, "HBIX", 4);
            PutU32(sound + 4, 3);
            PutU32(sound + 8, ProjectId());
            if (std::memcmp(ih, sound, size_t(length)) == 0) std::memcpy(ih, sound, 12);
        }
        DWORD indexVersion = GetU32(ih + 4);
        if (std::memcmp(ih, "HBIX", 4) != 0 || indexVersion > 3 || GetU32(ih + 8) != ProjectId()) {
            CloseFiles();
            Message("OpenDatabase: Unrecognized ORI file.");
            return FALSE;
        }
        if (indexVersion == 1) {
            if (!ConvertLegacyIndex()) {
                CloseFiles();
                return FALSE;
            }
            indexVersion = 2;
        }
        if (m_dataVersion == 1) {
            if (indexVersion != 2) {
                CloseFiles();
                Message("OpenDatabase: The ORD and ORI files do not match.");
                return FALSE;
            }
            if (!ConvertDatabaseToV3(m_dataPath)) {
                CloseFiles();
                Message("OpenDatabase: Error converting database to v3.");
                return FALSE;
            }
            m_dataVersion = 2;
            std::memset(ih, 0, sizeof ih);
            ReadAt(*m_index, 0, ih, 20);
            indexVersion = GetU32(ih + 4);
        } else if (m_dataVersion != 2 || indexVersion != 3) {
            CloseFiles();
            Message("OpenDatabase: The ORD and ORI files do not match.");
            return FALSE;
        }
        int failure = 0;
        if (ReadIndexEntries(GetU32(ih + 12), &failure)) {
            m_open = TRUE;
            TidyAfterOpen();
            return TRUE;
        }
        Message(failure == 1
                    ? "OpenDatabase: The ORI file is truncated.  Will now rebuild the index."
                    : "OpenDatabase: The ORI file is corrupt.  Will now rebuild the index.");
        m_entries->Clear();
        RebuildIndex();
        std::memset(ih, 0, sizeof ih);
        ReadAt(*m_index, 0, ih, 20);
        const bool headerOk = std::memcmp(ih, "HBIX", 4) == 0 && GetU32(ih + 4) == 3 &&
                              GetU32(ih + 8) == ProjectId();
        if (headerOk && ReadIndexEntries(GetU32(ih + 12), &failure)) {
            m_open = TRUE;
            TidyAfterOpen();
            return TRUE;
        }
        CloseFiles();
        m_entries->Clear();
        if (headerOk) {
            Message("OpenDatabase: Unable to rebuild the index.");
            try {
                CFile::Remove(m_indexPath);
            } catch (const CException&) {
            }
        } else {
            Message("OpenDatabase: Unrecognized ORI file.");
        }
        return FALSE;
    } catch (const CException&) {
        CloseFiles();
        m_entries->Clear();
        return FALSE;
    }
}

// What a save or a delete cut short (the program ended between writing the
// data and the index) leaves behind: used blocks that no entry holds, and an
// index file longer than its count. The blocks become free space for the next
// saves: each gets a free header, which also takes in the unreadable bytes
// right after it (a block written at the start of a free run whose free
// header for the rest never came); a block cut off by the end of the file is
// cut away. The index is cut to its entries. Nothing an entry holds or
// overlaps is touched; a write that fails leaves the rest for the next open.
void CSessionDatabase::TidyAfterOpen() noexcept {
    Index& ix = *m_entries;
    Layout& lay = *m_layout;
    try {
        EnsureLayout();
        std::vector<std::pair<uint64_t, uint64_t>> frees;  // (offset, length after the header)
        std::optional<uint64_t> cut;
        for (const auto& [o, length] : lay.Unindexed()) {
            const uint64_t end = o + kBlockHeader + length;
            if (end > lay.fileLen) {
                // Its end is missing: the last thing in the file.
                if (!lay.odd.Overlaps(o, lay.fileLen)) cut = o;
                continue;
            }
            uint64_t body = length;
            const auto bad = lay.segs.find(end);
            if (bad != lay.segs.end() && bad->second.kind == Layout::Bad &&
                !lay.odd.Overlaps(end, end + bad->second.ext) &&
                body + bad->second.ext <= 0xFFFFFFFFull)
                body += bad->second.ext;
            frees.emplace_back(o, body);
        }
        if (!frees.empty() || cut) lay.Invalidate();  // built again by the next save
        for (const auto& [o, body] : frees) {
            BYTE fh[36];
            MakeFreeHeader(fh, DWORD(body));
            WriteAt(*m_data, o, fh, 36);
        }
        if (cut) m_data->SetLength(*cut);
        if (!frees.empty() || cut) FlushIfAsked(*m_data);
        if (m_index->GetLength() > kIndexHeader + 36 * uint64_t(ix.e.size())) {
            SetIndexLength();
            FlushIfAsked(*m_index);
        }
    } catch (const CException&) {
        lay.Invalidate();
    } catch (const std::bad_alloc&) {
        lay.Invalidate();
    }
}

BOOL CSessionDatabase::CreateDatabase() {
    if (m_open) return FALSE;
    QString base = ProjectPath();
    const qsizetype dot = base.lastIndexOf(u'.');
    const qsizetype slash = base.lastIndexOf(u'/');
    if (dot > 0 && dot > slash + 1) base.truncate(dot);
    const QString data = base + QStringLiteral(".ord");
    if (QFileInfo::exists(data)) return FALSE;
    try {
        const UINT flags = CFile::modeCreate | CFile::modeReadWrite | CFile::shareExclusive;
        std::unique_ptr<CFile> f = NewFile();
        if (!f->Open(base + QStringLiteral(".ori"), flags)) return FALSE;
        BYTE ih[20] = {};
        std::memcpy(ih, "HBIX", 4);
        PutU32(ih + 4, 3);
        PutU32(ih + 8, ProjectId());
        f->Write(ih, 20);
        f->Close();
        f = NewFile();
        if (!f->Open(data, flags)) return FALSE;
        BYTE dh[12];
        std::memcpy(dh, "HBDB", 4);
        PutU32(dh + 4, 2);
        PutU32(dh + 8, ProjectId());
        f->Write(dh, 12);
        f->Close();
    } catch (const CException&) {
        return FALSE;
    }
    return OpenDatabase();
}

// ---- rebuilding ----

BOOL CSessionDatabase::RebuildIndex() {
    std::vector<SessionIndexEntry> found;
    const uint64_t fileLen = m_data->GetLength();
    uint64_t p = kDataHeader;
    std::vector<BYTE> payload;
    BYTE h[36];
    for (;;) {
        p = ResyncToBlock(*m_data, p, fileLen);
        if (p + kBlockHeader > fileLen || ReadAt(*m_data, p, h, 36) < 36) break;
        const uint64_t at = p;
        p += kBlockHeader;
        const DWORD L = GetU32(h + 4);
        if (GetU32(h) == kUsedMagic) {
            if (L > kMaxRebuildLength) continue;
            // A payload the file cannot hold is short: nothing is allocated for it.
            if (L > fileLen - p) {
                p = fileLen;
                continue;
            }
            payload.resize(L);
            const UINT got = L ? ReadAt(*m_data, p, payload.data(), L) : 0;
            p += got;
            if (got < L) continue;
            CCrc32 crc;
            crc.Update(h + 12, 24);
            crc.Update(payload.data(), L);
            if (crc.GetValue() != GetU32(h + 8)) continue;
            SessionIndexEntry e{};
            e.guid = GuidFromBytes(h + 12);
            e.date.dwLowDateTime = GetU32(h + 28);
            e.date.dwHighDateTime = GetU32(h + 32);
            e.offset = DWORD(at);
            e.length = L;
            found.push_back(e);
        } else if (IsFreeHeader(h)) {
            p += L;
        }
    }
    SetEntries(std::move(found));
    try {
        WriteIndexHeader();
        if (!m_entries->e.empty())
            WriteAt(*m_index, kIndexHeader, m_entries->e.data(), UINT(36 * m_entries->e.size()));
        m_index->SetLength(kIndexHeader + 36 * uint64_t(m_entries->e.size()));
        m_index->Flush();
    } catch (const CException&) {
        try {
            m_index->SetLength(0);
        } catch (const CException&) {
        }
        return FALSE;
    }
    return TRUE;
}

bool CSessionDatabase::IsLegacyRecordStart(const BYTE* w) const noexcept {
    if (!(w[0] == 4 && w[1] == 0 && w[2] == 0 && w[3] == 0)) return false;
    if (w[20] | w[21] | w[22] | w[23]) return false;
    if (!(w[24] == 0xFF && w[25] == 0xFE && w[26] == 0xFF)) {
        const unsigned n = w[24];
        return n < 101 && w[n + 26] == 7;
    }
    const unsigned n = w[27];
    return n < 49 && w[2 * n + 29] == 7;
}

BOOL CSessionDatabase::RebuildLegacyIndex() {
    const uint64_t fileLen = m_data->GetLength();
    std::vector<BYTE> entries;  // 128-byte version-2 entries
    DWORD count = 0;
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

BOOL CSessionDatabase::ConvertLegacyIndex() {
    try {
        BYTE h[16] = {};
        if (ReadAt(*m_index, 0, h, 16) < 16) return FALSE;
        const DWORD count = GetU32(h + 12);
        const uint64_t bytes = uint64_t(count) * 80;
        if (m_index->GetLength() - 16 < bytes) return FALSE;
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
                ar.Close();
            }
            const DWORD L = DWORD(mem.GetLength());
            SessionIndexEntry e{};
            e.guid = s.GetGuid();
            e.date = DateFileTime(s.GetDate());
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
        m_index->SetLength(kIndexHeader + 36 * uint64_t(entries.size()));
        m_index->Flush();
        out->Close();
    } catch (const CException&) {
        ok = false;
    }
    out->Abort();
    m_data->Abort();
    m_data.reset();
    if (ok) {
        const QString oldPath = dataPath + QStringLiteral(".old");
        bool renamedOld = false;
        try {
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
    try {
        m_index->SetLength(0);
    } catch (const CException&) {
    }
    return FALSE;
}

// ---- loading ----

CSession* CSessionDatabase::LoadSession(int i) {
    const SessionIndexEntry* e = GetEntry(i);
    if (!e) return nullptr;
    try {
        const uint64_t fileLen = m_data->GetLength();
        // The entry's length is checked against the file before anything is read.
        if (uint64_t(e->offset) + kBlockHeader + e->length > fileLen) return nullptr;
        std::vector<BYTE> block(size_t(kBlockHeader + e->length));
        if (ReadAt(*m_data, e->offset, block.data(), UINT(block.size())) != block.size())
            return nullptr;
        const BYTE* h = block.data();
        if (GetU32(h) != kUsedMagic || GuidFromBytes(h + 12) != e->guid ||
            GetU32(h + 4) != e->length)
            return nullptr;
        CCrc32 crc;
        crc.Update(h + 12, 24);
        crc.Update(h + 36, e->length);
        if (crc.GetValue() != GetU32(h + 8)) return nullptr;
        auto* s = new CSession(m_project, FALSE);
        try {
            CMemFile mem(h + 36, e->length);
            CArchive ar(&mem, CArchive::load);
            s->Serialize(ar);
        } catch (...) {
            s->ExternalRelease();
            return nullptr;
        }
        if (s->GetGuid() != e->guid) {
            s->ExternalRelease();
            return nullptr;
        }
        s->SetStored();
        s->SetMarkInMemory(e->mark);
        return s;
    } catch (const CException&) {
        return nullptr;
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

CSession* CSessionDatabase::LoadSessionByGuid(const GUID& guid) {
    const int i = FindSession(guid);
    return i < 0 ? nullptr : LoadSession(i);
}

// ---- saving ----

// What a failed save (or delete) puts back: both files through their
// journals, and the entries in memory as they were.
struct CSessionDatabase::SaveUndo {
    FileJournal data, index;
    // Each entry a save changed, as it was before, in the order of the saves:
    // an existing one at its place, or (existed false) the new one appended.
    struct EntryStep {
        size_t index = 0;
        SessionIndexEntry old{};
        bool existed = false;
    };
    std::vector<EntryStep> saved;
    // A delete: oldEntry was taken out at entryIndex.
    bool removed = false;
    size_t entryIndex = 0;
    SessionIndexEntry oldEntry{};
    // A delete moved the index entries behind entryIndex up without keeping
    // their old bytes: the file held them as memory does (none was waiting to
    // be written), so they are written again from memory once it is restored.
    bool movedUp = false;
    bool layoutTouched = false;
    std::optional<DirtySet> dirtyBefore;  // only when some entry waited to be written
};

// The saves not yet committed: their blocks are in the data file (not synced)
// and their entries in memory; the commit syncs the data, writes the index
// once and syncs it.
struct CSessionDatabase::Group {
    SaveUndo undo;
    // The data file's length as the saves see it: a free run at its end that
    // a save gave back is cut off by the commit, after the index.
    std::optional<uint64_t> end;
    bool cut = false;
    int sessions = 0;
    // Entries whose mark changed while the group was open: they wait to be
    // written whatever becomes of the group.
    std::vector<size_t> marked;
};

// The index as the commit writes it, made on the user-interface thread.
struct CSessionDatabase::IndexWrites {
    struct Run {
        uint64_t at;
        std::vector<BYTE> bytes;
    };
    std::vector<Run> runs;  // the entries waiting to be written, then the header
    uint64_t length = 0;
};

// A commit whose file work runs on a thread of its own.
struct CSessionDatabase::Flight {
    std::unique_ptr<Group> group;
    IndexWrites writes;
    bool flush = true;
    bool lostEarlier = false;  // an earlier part of the group had been undone
    // The data file's length as the group left it, and whether a free run
    // after it is to be cut off (by this commit, or by the next group's when
    // one follows it).
    std::optional<uint64_t> end;
    bool cut = false;
    CFile* data = nullptr;
    CFile* index = nullptr;
    QObject* answerTo = nullptr;  // where the result goes back to the user-interface thread
    // Filled by the committer's thread.
    bool ok = false;
    QString cause;
    // Set once the result is applied to the database.
    bool applied = false;
    BOOL result = FALSE;
    QString resultCause;
    std::vector<std::function<void(BOOL, const QString&)>> done;
    std::atomic<bool> finished{false};  // the worker is done with the files

    Flight() = default;
    Flight(const Flight&) = delete;
    Flight& operator=(const Flight&) = delete;
};


namespace {

QString SessionName(const CSession& session) {
    return QString::fromStdString(GuidToStringA(session.GetGuid()));
}

QString CauseOf(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const CException& e) {
        const QString text = e.GetErrorMessage();
        return text.isEmpty() ? QStringLiteral("a write failed") : text;
    } catch (const std::bad_alloc&) {
        return QStringLiteral("there is not enough memory");
    } catch (...) {
        return QStringLiteral("a write failed");
    }
}

QString Sentence(QString text) {
    if (!text.endsWith(u'.')) text += u'.';
    return text;
}

// Runs a function on the user-interface thread ahead of the events already
// waiting there: a commit that ended is answered (and the next one started)
// before the next handheld's upload is read, so that the groups stay as small
// as one commit's time allows.
class CUrgentCalls : public QObject {
public:
    class Call : public QEvent {
    public:
        explicit Call(std::function<void()> f) : QEvent(Type()), fn(std::move(f)) {}
        static QEvent::Type Type() {
            static const auto type = QEvent::Type(QEvent::registerEventType());
            return type;
        }
        std::function<void()> fn;
    };
    // The receiver on the user-interface thread (made there, owned by the application).
    static CUrgentCalls* Get() {
        static QPointer<CUrgentCalls> calls;
        if (!calls) calls = new CUrgentCalls(QCoreApplication::instance());
        return calls;
    }
    static void Post(QObject* to, std::function<void()> f) {
        QCoreApplication::postEvent(to, new Call(std::move(f)), Qt::HighEventPriority);
    }

protected:
    bool event(QEvent* e) override {
        if (e->type() != Call::Type()) return QObject::event(e);
        static_cast<Call*>(e)->fn();
        return true;
    }

private:
    using QObject::QObject;
};

}  // namespace

// The thread that runs the commits' file work, one flight at a time, for as
// long as the database is open.
struct CSessionDatabase::Committer {
    std::mutex lock;
    std::condition_variable changed;
    std::shared_ptr<Flight> job;
    bool stop = false;
    std::thread thread;

    void Run(std::weak_ptr<bool> alive, CSessionDatabase* db) {
        for (;;) {
            std::shared_ptr<Flight> f;
            {
                std::unique_lock<std::mutex> hold(lock);
                changed.wait(hold, [&] { return stop || job; });
                if (!job) return;
                f = std::move(job);
            }
            try {
                RunCommit(*f->data, *f->index, *f->group, f->writes, f->flush, false);
                f->ok = true;
            } catch (...) {
                f->cause = CauseOf(std::current_exception());
            }
            {
                const std::lock_guard<std::mutex> hold(lock);
                f->finished = true;
            }
            changed.notify_all();
            // Back on the user-interface thread, ahead of the events waiting there.
            CUrgentCalls::Post(f->answerTo, [db, alive, f] {
                if (alive.lock()) db->AfterFlight(f);
                auto done = std::move(f->done);
                f->done.clear();
                for (auto& d : done) {
                    d(f->result, f->resultCause);
                    // Answering takes a while: the next commit, done meanwhile,
                    // lets the one after it start.
                    if (alive.lock()) db->TakeUpFinishedCommit();
                }
            });
        }
    }
    void Stop() {
        {
            const std::lock_guard<std::mutex> hold(lock);
            stop = true;
        }
        changed.notify_all();
        if (thread.joinable()) thread.join();
    }
};

void CSessionDatabase::EnsureLayout() {
    if (!m_layout->valid) m_layout->Build(*m_data, m_entries->e);
}

void CSessionDatabase::IndexWrite(uint64_t pos, const void* buf, UINT n) {
    if (m_indexJournal)
        m_indexJournal->Write(*m_index, pos, buf, n);
    else
        WriteAt(*m_index, pos, buf, n);
}

// The record, made before anything of the files or the entries changes: a
// value the record cannot hold refuses the session as it is. FALSE (with the
// failure set) when it is refused.
bool CSessionDatabase::MakeRecord(CSession* session, CMemFile& mem) {
    QString refused;
    try {
        CArchive ar(&mem, CArchive::store, 1024);
        session->Serialize(ar);
        ar.Close();
        if (mem.GetLength() > 0xFFFFFFFFull - 2 * kBlockHeader)
            refused = QStringLiteral("its record is larger than a session database can hold");
    } catch (const CArchiveException&) {
        refused = session->Values().DescribeUnwritableValue();
        if (refused.isEmpty()) refused = QStringLiteral("its record cannot be written");
    } catch (const std::bad_alloc&) {
        refused = QStringLiteral("there is not enough memory to write its record");
    } catch (const CException&) {
        refused = QStringLiteral("its record cannot be written");
    }
    if (refused.isEmpty()) return true;
    m_saveFailure = SaveFailure::Refused;
    m_saveCause = refused;
    m_saveError =
        QStringLiteral("The session %1 cannot be stored: %2.").arg(SessionName(*session), refused);
    return false;
}

BOOL CSessionDatabase::SaveSession(CSession* session) {
    m_saveFailure = SaveFailure::None;
    m_saveError.clear();
    m_saveCause.clear();
    if (!m_open || !session) {
        m_saveFailure = SaveFailure::FileError;
        m_saveCause = QStringLiteral("the session database is not open");
        m_saveError = QStringLiteral("The session %1 could not be stored: %2.")
                          .arg(session ? SessionName(*session) : QString(), m_saveCause);
        return FALSE;
    }
    const SYSTEMTIME lastSaved = session->GetLastSaved();
    SYSTEMTIME now;
    GetLocalTime(&now);
    session->SetLastSaved(now);
    CMemFile mem(1024);
    if (!MakeRecord(session, mem)) {
        session->SetLastSaved(lastSaved);
        return FALSE;
    }
    // Outside an open group the save is committed at once, together with a
    // group whose commit is still to come.
    const bool joining = m_groupOpen && m_groupJoinable;
    // A group's saves go on while the commit before it writes; any other
    // save waits for that commit.
    if (!joining) WaitForCommit();
    QString why;
    bool ok = false;
    if (joining && m_lostGroupPart) {
        // The group failed already: it keeps nothing more, so that the
        // database stays as it was before it.
        why = QStringLiteral("an earlier write of the sessions saved with it failed");
    } else try {
        WriteSessionBlock(session, mem, OpenPart());
        ok = true;
    } catch (...) {
        why = CauseOf(std::current_exception());
        // Nothing of the part is kept: both files go back to where it began.
        std::unique_ptr<Group> part = std::move(m_group);
        if (part) RestoreGroup(*part);
        if (m_groupOpen) m_lostGroupPart = true;
        if (!joining && m_groupOpen) CloseGroup(FALSE, why);
    }
    if (ok) {
        if (m_groupOpen) ++m_groupSaves;
        if (joining) return TRUE;
        ok = m_groupOpen ? FinishGroupNow(&why) : CommitPartNow(&why);
    }
    if (ok) return TRUE;
    session->SetLastSaved(lastSaved);
    m_saveFailure = SaveFailure::FileError;
    m_saveCause = why.isEmpty() ? QStringLiteral("a write failed") : why;
    m_saveError =
        Sentence(QStringLiteral("The session %1 could not be written to the session database: %2")
                     .arg(SessionName(*session), m_saveCause));
    return FALSE;
}

// Steps 2 to 8 of a save: the block in the data file, not synced, and the
// entry in memory, waiting to be written with the group's index.
void CSessionDatabase::WriteSessionBlock(CSession* session, const CMemFile& mem, Group& group) {
    Index& ix = *m_entries;
    Layout& lay = *m_layout;
    SaveUndo& undo = group.undo;
    const DWORD L = DWORD(mem.GetLength());
    // 2. The used header.
    const GUID guid = session->GetGuid();
    const FILETIME ft = DateFileTime(session->GetDate());
    BYTE header[36];
    MakeUsedHeader(header, guid, ft, mem.GetData(), L);
    if (!group.end) group.end = m_data->GetLength();
    undo.layoutTouched = true;

    // 3. The old version's block becomes free space.
    const int found = FindSession(guid);
    SessionIndexEntry oldEntry{};
    if (found >= 0) {
        oldEntry = ix.e[size_t(found)];
        undo.saved.push_back({size_t(found), oldEntry, true});
        const SessionIndexEntry& e = oldEntry;
        // Its old block counts as unindexed for the search.
        lay.RemoveEntry(e);
        ix.e[size_t(found)].offset = 0;
        ix.e[size_t(found)].length = 0;
        BYTE h[36];
        if (e.offset >= kDataHeader && ReadAt(*m_data, e.offset, h, 36) == 36 &&
            GetU32(h) == kUsedMagic && GuidFromBytes(h + 12) == e.guid &&
            GetU32(h + 4) == e.length) {
            BYTE fh[36];
            MakeFreeHeader(fh, e.length);
            undo.data.Write(*m_data, e.offset, fh, 36);
            if (!lay.valid || !lay.FreeUsed(e.offset, ix.e, SIZE_MAX)) lay.Invalidate();
        }
    }

    // 4, 5. The search; a run at the end of the file is given back. The cut
    // itself is made by the commit, once the index is written: until then
    // those bytes stay, so that a failure has nothing of them to put back.
    EnsureLayout();
    uint64_t end = *group.end;
    auto trailing = lay.TrailingRun();
    if (trailing != lay.segs.end() && trailing->first >= kDataHeader) {
        end = trailing->first;
        group.cut = true;
        lay.TruncateAt(end, ix.e, SIZE_MAX);
    }
    uint64_t bestAt = 0, bestLen = 0;
    const bool haveBest = lay.Best(L, &bestAt, &bestLen);

    // 6, 7. Write the block.
    const uint64_t at = haveBest ? bestAt : end;
    if (at + kBlockHeader + L > 0xFFFFFFFFull) throw CFileException(CFileException::diskFull);
    const uint64_t waste = haveBest ? bestLen - kBlockHeader - L : 0;
    {
        std::vector<BYTE> block(size_t(kBlockHeader + L));
        std::memcpy(block.data(), header, 36);
        if (L) std::memcpy(block.data() + 36, mem.GetData(), L);
        undo.data.Write(*m_data, at, block.data(), UINT(block.size()));
    }
    if (waste) {
        BYTE fh[36];
        MakeFreeHeader(fh, DWORD(waste - kBlockHeader));
        undo.data.Write(*m_data, at + kBlockHeader + L, fh, 36);
    }
    if (!haveBest) end = at + kBlockHeader + L;
    group.end = end;
    if (haveBest) {
        lay.FillRun(at, L);
    } else if (!lay.Append(L)) {
        lay.Invalidate();
    }

    // 8. The entry, in memory.
    SessionIndexEntry entry{};
    entry.guid = guid;
    // Only a new entry takes the Date; a replaced one keeps the date it had.
    entry.date = found >= 0 ? oldEntry.date : ft;
    entry.offset = DWORD(at);
    entry.length = L;
    entry.mark = session->GetMark();
    if (found >= 0) {
        ix.e[size_t(found)] = entry;
        ix.Changed(size_t(found));
    } else {
        undo.saved.push_back({ix.e.size(), SessionIndexEntry{}, false});
        ix.Append(entry);
    }
    lay.AddEntry(entry);

    // 9.
    ++group.sessions;
    session->SetStored();
    ++m_changes;
    if (g_watch) g_watch->OnSessionSaved(this, *session);
}

// ---- group commit ----

void CSessionDatabase::BeginGroup() {
    if (!m_open) return;
    // The uploads keep the user-interface thread busy: a commit that is done
    // meanwhile is taken up here, so that the next one starts at once.
    TakeUpFinishedCommit();
    if (!m_groupOpen) {
        m_groupOpen = true;
        m_lostGroupPart = false;
        m_commitPosted = false;
        m_groupSaves = 0;
        m_groupWritten = 0;
        ++m_groupSeq;
    }
    m_groupJoinable = true;
}

void CSessionDatabase::EndGroup() {
    m_groupJoinable = false;
    if (!m_groupOpen) return;
    if (!QCoreApplication::instance()) {
        FinishGroupNow(nullptr);
        return;
    }
    // The commit starts at once when none is writing; otherwise once that one
    // ends (AfterFlight), with every session saved meanwhile.
    TakeUpFinishedCommit();
    if (!m_groupOpen) return;
    if (!m_flight) {
        m_commitPosted = true;
        StartCommit(m_groupSeq);
        return;
    }
    if (m_commitPosted) return;
    m_commitPosted = true;
    // Should the end of the running commit not take this group up, the event
    // loop does.
    const unsigned seq = m_groupSeq;
    Post([this, seq] { StartCommit(seq); });
}

BOOL CSessionDatabase::IsGroupOpen() const noexcept { return m_groupOpen; }

int CSessionDatabase::GetGroupSize() const noexcept { return m_groupOpen ? m_groupSaves : 0; }

BOOL CSessionDatabase::IsCommitting() const noexcept { return m_flight != nullptr; }

void CSessionDatabase::WhenGroupCommitted(std::function<void(BOOL, const QString&)> done) {
    if (!done) return;
    if (m_groupOpen && (m_groupWritten == 0 || m_groupSaves > m_groupWritten)) {
        m_groupDone.push_back({std::move(done), m_groupSaves});
        return;
    }
    Tell([done = std::move(done)] { done(TRUE, QString()); });
}

// Runs f from the event loop while the database lives; at once when there is no loop.
void CSessionDatabase::Post(std::function<void()> f) {
    std::weak_ptr<bool> alive = m_alive;
    Tell([alive, f = std::move(f)] {
        if (alive.lock()) f();
    });
}

// Runs one who waits for a group from the event loop (at once when there is
// none), also when the database is gone by then: a project closed with a group
// open still has its waiters told.
void CSessionDatabase::Tell(std::function<void()> f) {
    QCoreApplication* app = QCoreApplication::instance();
    if (!app) {
        f();
        return;
    }
    QMetaObject::invokeMethod(app, std::move(f), Qt::QueuedConnection);
}

// The saves not yet committed, begun when the first of them comes.
CSessionDatabase::Group& CSessionDatabase::OpenPart() {
    if (!m_group) {
        m_group = std::make_unique<Group>();
        if (!m_entries->dirty.Empty()) m_group->undo.dirtyBefore = m_entries->dirty;
        if (m_flight) {
            // It follows the group being committed: from that group's end
            // on, and its cut becomes this one's.
            m_group->end = m_flight->end;
            m_group->cut = m_flight->cut;
        }
    }
    return *m_group;
}

// The entries waiting to be written, a run of neighbours at a time, then the
// header with the count and the CRC of every entry; the dirty marks are
// taken (a failure gives them back).
CSessionDatabase::IndexWrites CSessionDatabase::PrepareIndexWrites() {
    Index& ix = *m_entries;
    IndexWrites w;
    while (!ix.dirty.Empty()) {
        const size_t first = ix.dirty.First();
        size_t last = first;
        ix.dirty.Erase(first);
        while (last + 1 < ix.e.size() && ix.dirty.Contains(last + 1)) ix.dirty.Erase(++last);
        const auto* b = reinterpret_cast<const BYTE*>(&ix.e[first]);
        w.runs.push_back({kIndexHeader + 36 * uint64_t(first),
                          std::vector<BYTE>(b, b + 36 * (last - first + 1))});
    }
    BYTE h[20];
    std::memcpy(h, "HBIX", 4);
    PutU32(h + 4, 3);
    PutU32(h + 8, ProjectId());
    PutU32(h + 12, DWORD(ix.e.size()));
    PutU32(h + 16, ix.crc.Root());
    w.runs.push_back({0, std::vector<BYTE>(h, h + 20)});
    w.length = kIndexHeader + 36 * uint64_t(ix.e.size());
    return w;
}

// The commit's file work, in the order that keeps the index true to the data
// on the disk: the data synced, the index written and synced, then the free
// run at the end of the data file cut off. Reaches the files and the group
// only, so that it may run on a thread of its own; throws when a step fails.
void CSessionDatabase::RunCommit(CFile& data, CFile& index, Group& group,
                                 const IndexWrites& writes, bool flush, bool cut) {
    if (flush) data.Flush();
    for (const IndexWrites::Run& r : writes.runs)
        group.undo.index.Write(index, r.at, r.bytes.data(), UINT(r.bytes.size()));
    if (index.GetLength() != writes.length) group.undo.index.SetLength(index, writes.length);
    if (flush) index.Flush();
    // A cut that fails leaves the file as it was, and the failure then puts
    // everything else back too. It is not synced on its own: nothing stored
    // depends on it, and the bytes after the last block are free either way.
    if (cut && group.cut && group.end && data.GetLength() > *group.end)
        data.SetLength(*group.end);
}

// Commits the saves made so far, at once. FALSE (every one of them undone)
// when a step failed.
BOOL CSessionDatabase::CommitPartNow(QString* why) {
    std::unique_ptr<Group> part = std::move(m_group);
    if (!part || (part->sessions == 0 && part->marked.empty())) return TRUE;
    const IndexWrites writes = PrepareIndexWrites();
    try {
        RunCommit(*m_data, *m_index, *part, writes, g_flushToDisk, true);
    } catch (...) {
        if (why) *why = CauseOf(std::current_exception());
        RestoreGroup(*part);
        if (m_groupOpen) m_lostGroupPart = true;
        return FALSE;
    }
    return TRUE;
}

// Commits the open group at once and tells those who wait for it.
BOOL CSessionDatabase::FinishGroupNow(QString* why) {
    QString cause;
    BOOL ok = CommitPartNow(&cause);
    if (ok && m_lostGroupPart) {
        ok = FALSE;
        cause = QStringLiteral("a write failed");
    }
    if (why) *why = cause;
    if (m_groupOpen) CloseGroup(ok, cause);
    return ok;
}

// The open group is over: those who wait for it are told (from the event loop).
void CSessionDatabase::CloseGroup(BOOL ok, const QString& cause) {
    m_groupOpen = false;
    m_groupJoinable = false;
    m_lostGroupPart = false;
    m_groupSaves = 0;
    m_groupWritten = 0;
    for (Waiter& w : m_groupDone)
        Tell([done = std::move(w.done), ok, cause] { done(ok, cause); });
    m_groupDone.clear();
}

void CSessionDatabase::TellWrittenPart() {
    if (!m_groupOpen || m_lostGroupPart) return;
    m_groupWritten = m_groupSaves;
    std::vector<Waiter> waiting;
    for (Waiter& w : m_groupDone) {
        if (w.saves <= m_groupWritten)
            Tell([done = std::move(w.done)] { done(TRUE, QString()); });
        else
            waiting.push_back(std::move(w));
    }
    m_groupDone = std::move(waiting);
}

// The open group's commit, asked for by EndGroup: its file work on a thread
// of its own. A group that is open for saves again (a modal loop inside a
// save let the event loop run) asks once more when it ends.
void CSessionDatabase::StartCommit(unsigned seq) {
    if (!m_groupOpen || seq != m_groupSeq) return;
    // The commit before it still writes: this one starts when it ends.
    if (m_flight) return;
    m_commitPosted = false;
    if (m_groupJoinable) return;
    if (!m_group || (m_group->sessions == 0 && m_group->marked.empty())) {
        FinishGroupNow(nullptr);
        return;
    }
    auto flight = std::make_shared<Flight>();
    flight->group = std::move(m_group);
    flight->lostEarlier = m_lostGroupPart;
    flight->writes = PrepareIndexWrites();
    flight->flush = g_flushToDisk;
    flight->end = flight->group->end;
    flight->cut = flight->group->cut;
    for (Waiter& w : m_groupDone) flight->done.push_back(std::move(w.done));
    m_groupDone.clear();
    m_groupWritten = 0;
    m_groupOpen = false;
    m_groupJoinable = false;
    m_lostGroupPart = false;
    m_groupSaves = 0;
    m_flight = flight;
    flight->data = m_data.get();
    flight->index = m_index.get();
    flight->answerTo = CUrgentCalls::Get();
    if (!m_committer) {
        m_committer = std::make_unique<Committer>();
        m_committer->thread = std::thread(&Committer::Run, m_committer.get(),
                                          std::weak_ptr<bool>(m_alive), this);
    }
    {
        const std::lock_guard<std::mutex> hold(m_committer->lock);
        m_committer->job = flight;
    }
    m_committer->changed.notify_all();
}

// Joins the running commit and applies its result: a failure puts both files
// and the entries back as they were when its group began.
void CSessionDatabase::EndFlight() {
    std::shared_ptr<Flight> fl = m_flight;
    if (!fl) return;
    {
        std::unique_lock<std::mutex> hold(m_committer->lock);
        m_committer->changed.wait(hold, [&] { return fl->finished.load(); });
    }
    m_flight.reset();
    if (!fl->applied) {
        fl->applied = true;
        QString cause = fl->cause;
        bool ok = fl->ok;
        if (ok && fl->cut && fl->end && !m_group) {
            // No group follows: the free run after this one's end goes now.
            try {
                if (m_data->GetLength() > *fl->end) m_data->SetLength(*fl->end);
            } catch (...) {
                ok = false;
                cause = CauseOf(std::current_exception());
            }
        }
        if (!ok) {
            // The saves made since lie on top of this group's: they go first.
            if (std::unique_ptr<Group> next = std::move(m_group)) RestoreGroup(*next);
            if (m_groupOpen) {
                if (m_groupJoinable)
                    m_lostGroupPart = true;
                else
                    CloseGroup(FALSE, cause);
            }
            RestoreGroup(*fl->group);
        }
        fl->result = ok && !fl->lostEarlier;
        fl->resultCause = ok ? (fl->lostEarlier ? QStringLiteral("a write failed") : QString())
                             : cause;
    }
    fl->group.reset();
}

void CSessionDatabase::WaitForCommit() { EndFlight(); }

void CSessionDatabase::TakeUpFinishedCommit() {
    if (m_flight && m_flight->finished) AfterFlight(std::shared_ptr<Flight>(m_flight));
}

void CSessionDatabase::StopCommitter() noexcept {
    if (!m_committer) return;
    m_committer->Stop();
    m_committer.reset();
}

// A commit's file work is done: its result is applied (unless a caller that
// could not wait applied it already) and the commit the open group asked for
// meanwhile starts at once, without waiting for its ask to come round in the
// event loop. Those waiting for the commit are told from the event loop.
void CSessionDatabase::AfterFlight(const std::shared_ptr<Flight>& f) {
    if (m_flight == f) EndFlight();
    if (m_groupOpen && m_commitPosted && !m_groupJoinable && !m_flight) StartCommit(m_groupSeq);
}

BOOL CSessionDatabase::CommitGroup() {
    WaitForCommit();
    if (!m_groupOpen && !m_group) return TRUE;
    const int n = m_groupSaves - m_groupWritten;
    QString why;
    if (m_groupOpen ? FinishGroupNow(&why) : CommitPartNow(&why)) return TRUE;
    m_saveFailure = SaveFailure::FileError;
    m_saveCause = why;
    m_saveError = Sentence(QStringLiteral("%1 sessions saved together could not be written to "
                                          "the session database: %2")
                               .arg(n)
                               .arg(why));
    return FALSE;
}

// Puts both files back byte for byte as they were when the group began, and
// the entries in memory with them.
void CSessionDatabase::RestoreGroup(Group& group) noexcept {
    const std::vector<size_t> marked = std::move(group.marked);
    RestoreAfterFailedSave(group.undo);
    // A mark changed meanwhile stays changed in memory: it waits to be written.
    for (size_t i : marked) {
        if (i == SIZE_MAX)
            m_entries->dirty.All(m_entries->e.size());
        else if (i < m_entries->e.size())
            m_entries->dirty.Insert(i);
    }
    ++m_changes;
    if (g_watch && group.undo.layoutTouched) g_watch->OnDatabaseReset(this);
}

// Puts both files back byte for byte as they were before the save, and the
// entries in memory with them.
void CSessionDatabase::RestoreAfterFailedSave(SaveUndo& undo) noexcept {
    Index& ix = *m_entries;
    try {
        undo.index.Undo(*m_index);
    } catch (...) {
    }
    try {
        undo.data.Undo(*m_data);
    } catch (...) {
    }
    if (!undo.layoutTouched) return;
    m_layout->Invalidate();
    for (auto it = undo.saved.rbegin(); it != undo.saved.rend(); ++it) {
        if (it->existed)
            ix.e[it->index] = it->old;
        else
            ix.e.pop_back();
    }
    if (undo.removed) ix.e.insert(ix.e.begin() + long(undo.entryIndex), undo.oldEntry);
    if (undo.movedUp && undo.entryIndex + 1 < ix.e.size()) {
        try {
            WriteAt(*m_index, kIndexHeader + 36 * uint64_t(undo.entryIndex), &ix.e[undo.entryIndex],
                    UINT(36 * (ix.e.size() - 1 - undo.entryIndex)));
            m_index->Flush();
        } catch (...) {
        }
    }
    ix.Reindex();
    // What was waiting to be written is waiting again, no more and no less.
    if (undo.dirtyBefore)
        ix.dirty = std::move(*undo.dirtyBefore);
    else
        ix.dirty.Reset(ix.e.size());
    ix.dirty.Grow(ix.e.size());
}

// ---- deleting ----

BOOL CSessionDatabase::DeleteSession(int i, const GUID& guid) {
    if (!GetEntry(i)) return FALSE;
    // A delete is written at once: the saves of an open group before it are
    // committed first.
    WaitForCommit();
    if (m_group && CommitPartNow(nullptr)) TellWrittenPart();
    const SessionIndexEntry* pe = GetEntry(i);
    if (!pe || pe->guid != guid) return FALSE;
    Index& ix = *m_entries;
    Layout& lay = *m_layout;
    const SessionIndexEntry e = *pe;
    // As a save: every change goes through the journals, so that a failure
    // leaves both files and the entries as they were.
    SaveUndo undo;
    undo.layoutTouched = true;
    if (!ix.dirty.Empty()) undo.dirtyBefore = ix.dirty;
    bool removed = false;
    bool freed = false;
    try {
        lay.RemoveEntry(e);
        BYTE h[36];
        if (e.offset >= kDataHeader && ReadAt(*m_data, e.offset, h, 36) == 36 &&
            GetU32(h) == kUsedMagic && GuidFromBytes(h + 12) == e.guid &&
            GetU32(h + 4) == e.length) {
            const uint64_t fileLen = m_data->GetLength();
            if (fileLen == SpanEnd(e)) {
                undo.data.SetLength(*m_data, e.offset);
                if (lay.valid) {
                    if (lay.IsLastUsed(e.offset))
                        lay.TruncateAt(e.offset, ix.e, size_t(i));
                    else
                        lay.Invalidate();
                }
            } else {
                BYTE fh[36];
                MakeFreeHeader(fh, e.length);
                undo.data.Write(*m_data, e.offset, fh, 36);
                if (lay.valid && !lay.FreeUsed(e.offset, ix.e, size_t(i))) lay.Invalidate();
            }
            freed = true;
        }
        // Entries from i on move up and are written anyway; earlier dirty ones stay.
        ix.Remove(size_t(i));
        removed = true;
        m_indexJournal = &undo.index;
        WriteDirtyEntries();
        WriteIndexHeader();
        if (size_t(i) < ix.e.size()) {
            const uint64_t at = kIndexHeader + 36 * uint64_t(i);
            const UINT bytes = UINT(36 * (ix.e.size() - size_t(i)));
            if (undo.dirtyBefore) {
                IndexWrite(at, &ix.e[size_t(i)], bytes);
            } else {
                // Their old bytes are the entries in memory: nothing to read back.
                undo.movedUp = true;
                WriteAt(*m_index, at, &ix.e[size_t(i)], bytes);
            }
        }
        SetIndexLength();
        FlushIfAsked(*m_index);
        m_indexJournal = nullptr;
        // The last session gone, the data file keeps only its header: cut
        // last, so that a cut that fails leaves it as it was and undoes the rest.
        if (freed && ix.e.empty()) {
            m_data->SetLength(kDataHeader);
            lay.SetEmpty();
        }
    } catch (const CException&) {
        m_indexJournal = nullptr;
        if (removed) {
            undo.removed = true;
            undo.entryIndex = size_t(i);
            undo.oldEntry = e;
        }
        RestoreAfterFailedSave(undo);
        if (g_watch) g_watch->OnDatabaseReset(this);
        return FALSE;
    }
    ++m_changes;
    if (g_watch) g_watch->OnSessionDeleted(this, e.guid);
    return TRUE;
}

BOOL CSessionDatabase::DeleteSessionByGuid(const GUID& guid) {
    const int i = FindSession(guid);
    return i < 0 ? FALSE : DeleteSession(i, guid);
}

// ---- marks ----

DWORD CSessionDatabase::GetSessionMark(int i) const noexcept {
    const SessionIndexEntry* e = GetEntry(i);
    return e ? e->mark : 0;
}

DWORD CSessionDatabase::GetSessionMarkByGuid(const GUID& guid) const {
    return GetSessionMark(FindSession(guid));
}

BOOL CSessionDatabase::SetSessionMark(int i, DWORD mark, BOOL writeEntry, BOOL writeAll) {
    if (!m_open) return TRUE;
    WaitForCommit();
    Index& ix = *m_entries;
    const bool exists = i >= 0 && size_t(i) < ix.e.size();
    if (exists) {
        SessionIndexEntry& e = ix.e[size_t(i)];
        if (e.mark != mark) ++m_changes;
        else if (!writeAll) return TRUE;
        if (e.mark != mark) {
            e.mark = mark;
            ix.Changed(size_t(i));
            if (m_groupOpen) OpenPart().marked.push_back(size_t(i));
            if (g_watch) g_watch->OnSessionMarked(this, e.guid, mark);
        }
    }
    if (!writeEntry && !writeAll) return TRUE;
    if (!writeAll && !exists) return TRUE;  // nothing to write but the write-all form
    if (m_groupOpen) {
        // Written with the group's index.
        if (writeAll) {
            ix.dirty.All(ix.e.size());
            OpenPart().marked.push_back(SIZE_MAX);
        } else {
            ix.dirty.Insert(size_t(i));
            OpenPart().marked.push_back(size_t(i));
        }
        return TRUE;
    }
    try {
        if (writeAll) {
            ix.dirty.All(ix.e.size());
        } else if (exists) {
            ix.dirty.Insert(size_t(i));
        }
        WriteIndexHeader();
        if (writeAll && !ix.e.empty()) {
            WriteAt(*m_index, kIndexHeader, ix.e.data(), UINT(36 * ix.e.size()));
            ix.dirty.Reset(ix.e.size());
        }
        WriteDirtyEntries();
    } catch (const CException&) {
    }
    return TRUE;
}

BOOL CSessionDatabase::SetSessionMarkByGuid(const GUID& guid, DWORD mark, BOOL writeEntry,
                                            BOOL writeAll) {
    return SetSessionMark(FindSession(guid), mark, writeEntry, writeAll);
}

// ---- IDatabase ----

HRESULT CSessionDatabase::XDatabase::get_Application(IDispatch** out) noexcept {
    return Guard([&] {
        if (!out) return E_POINTER;
        *out = SessionHost().GetApplication();
        return *out ? S_OK : E_FAIL;
    });
}

HRESULT CSessionDatabase::XDatabase::get_Project(IDispatch** out) noexcept {
    return Guard([&] {
        if (!out) return E_POINTER;
        *out = nullptr;
        CQuartoProject* p = D()->m_project;
        if (!p) return E_FAIL;
        *out = static_cast<IDispatch*>(p->GetInterfacePtr(IID_IProject, TRUE));
        return *out ? S_OK : E_FAIL;
    });
}

HRESULT CSessionDatabase::XDatabase::get__NewEnum(IUnknown** out) noexcept {
    return Guard([&] {
        if (!out) return E_POINTER;
        D()->m_xEnum.Restart();
        D()->m_xEnum.AddRef();
        *out = &D()->m_xEnum;
        return S_OK;
    });
}

HRESULT CSessionDatabase::XDatabase::get_Item(VARIANT index, ISession** out) noexcept {
    return Guard([&] {
        if (!out) return E_POINTER;
        *out = nullptr;
        int32_t n = 0;
        if (!AutomationIndexToInt(index, &n)) return E_INVALIDARG;
        CSession* s = D()->LoadSession(ZeroBased(n));
        if (!s) return E_INVALIDARG;
        *out = s->GetISession();
        s->ExternalRelease();  // the caller's reference is the only one
        return S_OK;
    });
}

HRESULT CSessionDatabase::XDatabase::get_Count(LONG* out) noexcept {
    return Guard([&] {
        if (!out) return E_POINTER;
        *out = D()->GetCount();
        return S_OK;
    });
}

HRESULT CSessionDatabase::XDatabase::Add(ISession** out) noexcept {
    return Guard([&] {
        if (!out) return E_POINTER;
        auto* s = new CSession(D()->m_project, TRUE);
        *out = s->GetISession();
        s->ExternalRelease();
        return S_OK;
    });
}

HRESULT CSessionDatabase::XDatabase::SaveToFile(VARIANT value, BSTR fileName) noexcept {
    return Guard([&] {
        const QString path = QString::fromUtf16(fileName, SysStringLen(fileName));
        return SaveFileBlob(value, path) ? S_OK : E_FAIL;
    });
}

HRESULT CSessionDatabase::XDatabase::LoadFromFile(BSTR fileName, VARIANT* out) noexcept {
    return Guard([&] {
        if (!out) return E_POINTER;
        VariantClear(out);
        VariantInit(out);
        const QString path = QString::fromUtf16(fileName, SysStringLen(fileName));
        FileBlobRefusal why;
        if (LoadFileBlob(out, path, &why)) return S_OK;
        SetDispatchErrorText(why.text.toStdU16String());
        // A file too large for a session is the caller's argument at fault.
        return why.tooLarge ? E_INVALIDARG : E_FAIL;
    });
}

// ---- the database's IEnumVARIANT ----

HRESULT CSessionDatabase::EnumItem(int pos, VARIANT* out) {
    CSession* s = LoadSession(pos);
    if (!s) return S_FALSE;
    out->vt = VT_DISPATCH;
    out->pdispVal = s->GetISession();
    s->ExternalRelease();
    return S_OK;
}
