// Free space in the data file: the picture of its blocks and free runs kept
// in memory, and the best-fit choice of a run for a new block.
//
// Best fit. A save looks for the run of consecutive free blocks ended by a
// used block that holds the new block exactly or with room for a free header
// after it, wasting the least, the earliest on equal waste, and never one
// that an index entry's block overlaps. A run ended by unreadable bytes is
// passed over (the walk only steps over them, it does not trust the run's
// end), and a run at the end of the file is cut off instead. The picture
// kept in memory (Layout) holds the file as segments in file order: used blocks, unreadable stretches
// (a rejected header and the bytes up to the next block magic) and free runs;
// candidate runs are kept ordered by (length, offset). It is built by walking
// the file exactly as that search walks it, and every change of ours is
// applied to it in place; whenever a change falls outside what the picture
// can follow (a write into bytes it does not describe), it is dropped and
#pragma once

#include "core/FlatSet.h"
#include "core/sessiondb/StoreFormat.h"
#include "core/sessiondb/StoreIndex.h"

#include <algorithm>
#include <cassert>
#include <cstdint>
#include <map>
#include <set>
#include <utility>
#include <vector>

namespace sessiondb {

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

// The used blocks of the walk by offset, in a CProbeTable of 12-byte slots at
// most 80 % full, each with the number of entries whose block it is exactly
// (same offset, same length).
class UsedBlocks {
public:
    struct Slot {
        uint32_t offset;   // 0: empty (no block starts before 12)
        uint32_t length;   // payload length from the header
        uint32_t indexed;  // entries whose block this is exactly
    };
    void Clear() {
        m_table.Clear();
        m_far.clear();
    }
    Slot* Find(uint64_t o) {
        if (o > 0xFFFFFFFFull) {
            auto it = m_far.find(o);
            return it == m_far.end() ? nullptr : &it->second;
        }
        return m_table.Lookup(Traits::HashOf(uint32_t(o)),
                              [o](const Slot& s) { return s.offset == o; });
    }
    void Insert(uint64_t o, uint32_t length) {
        if (o > 0xFFFFFFFFull) {
            m_far[o] = Slot{0, length, 0};
            return;
        }
        // No two blocks of the walk start at one offset: no slot matches.
        m_table.Insert(
            Traits::HashOf(uint32_t(o)), [](const Slot&) { return false; },
            Slot{uint32_t(o), length, 0});
    }
    template <class F>
    void ForEach(F f) const {
        for (size_t k = 0; k < m_table.Capacity(); ++k)
            if (!m_table.IsFree(k)) f(uint64_t(m_table.At(k).offset), m_table.At(k));
        for (const auto& [o, s] : m_far) f(o, s);
    }
    void Erase(uint64_t o) {
        if (o > 0xFFFFFFFFull) {
            m_far.erase(o);
            return;
        }
        size_t j = m_table.Home(Traits::HashOf(uint32_t(o)));
        while (m_table.At(j).offset != o) j = m_table.Next(j);
        m_table.RemoveAt(j);
    }

private:
    struct Traits {
        static bool Free(const Slot& s) noexcept { return s.offset == 0; }
        static Slot FreeSlot() noexcept { return Slot{0, 0, 0}; }
        static uint64_t HashOf(uint32_t o) noexcept { return FibonacciHash(o); }
        static uint64_t Hash(const Slot& s) noexcept { return HashOf(s.offset); }
    };
    // The slots are most of the picture's memory.
    CProbeTable<Slot, Traits, 80, 64> m_table;
    std::map<uint64_t, Slot> m_far;  // blocks beyond 4 GB (files we did not write)
};

// The picture of the data file. The used blocks of the walk are kept by
// offset (UsedBlocks); unreadable stretches and free runs in file order
// (segs); whatever lies between two of those, from 12 to where the walk
// stopped, is used blocks back to back. An entry is "aligned" when its block
// is exactly one of the walk's used blocks (every entry of a sound file): it
// is counted there and cannot overlap a run. The other entries ("odd") are
// kept as spans, and only they are asked whether a run is indexed.
struct Layout {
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

}  // namespace sessiondb
