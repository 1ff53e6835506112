// The index entries in memory and what is kept beside them so that a change
// costs little: the index CRC per chunk under a tree of combinations, a
// lookup from GUID to entry numbers, and one bit per entry that waits to be
// written. Invariants, kept by every change through Index:
//   1. crc.Root() is the CRC-32 of e's count x 36 bytes (0 for none).
//   2. guids, once built, holds every entry number of e exactly once.
//   3. dirty holds only numbers below e.size(): the entries whose bytes in the
//      index file differ from memory.
#pragma once

#include "core/Crc32.h"
#include "core/FlatSet.h"
#include "core/SessionDatabase.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <optional>
#include <vector>

namespace sessiondb {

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
        m_crc[leaf] =
            Crc32(m_cnt[leaf] ? &e[first] : nullptr, m_cnt[leaf] * sizeof(SessionIndexEntry));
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

// GUID -> entry numbers, every entry (duplicates too), in a CProbeTable of
// 4-byte slots at most 80 % full; built when first asked. A slot holds only
// the entry number, so the table is given the entries to hash by.
class GuidTable {
public:
    bool Built() const { return m_built; }
    void Reset() {
        m_built = false;
        m_table.Clear();
    }
    void Build(const Entries& e) {
        m_table.Clear();
        m_table.Reserve(e.size() + 1, By{e});
        for (size_t i = 0; i < e.size(); ++i) Place(e, uint32_t(i));
        m_built = true;
    }
    // Entry i (already in e) joins.
    void Insert(const Entries& e, uint32_t i) {
        if (m_built) Place(e, i);
    }
    // The first entry with that GUID, -1 when none.
    int First(const Entries& e, const GUID& g) const {
        if (m_table.Capacity() == 0) return -1;
        size_t best = SIZE_MAX;
        for (size_t k = m_table.Home(HashOf(g)); !m_table.IsFree(k); k = m_table.Next(k)) {
            const uint32_t v = m_table.At(k);
            if (v < best && e[v].guid == g) best = v;
        }
        return best == SIZE_MAX ? -1 : int(best);
    }
    // Entry i (still in e) leaves; the entries behind it move up by one.
    void Remove(const Entries& e, uint32_t i) {
        if (!m_built) return;
        size_t j = m_table.Home(HashOf(e[i].guid));
        while (m_table.At(j) != i) j = m_table.Next(j);
        m_table.RemoveAt(j, By{e});
        // Each number keeps naming the same entry, so every hash stays.
        // kEmpty is above every entry number: one branch-free pass.
        m_table.ForEachSlot([i](uint32_t& v) { v -= uint32_t(v > i) & uint32_t(v != kEmpty); });
    }
    size_t Bytes() const { return m_table.Capacity() * sizeof(uint32_t); }

private:
    static constexpr uint32_t kEmpty = 0xFFFFFFFFu;
    struct Traits {
        static bool Free(uint32_t v) noexcept { return v == kEmpty; }
        static uint32_t FreeSlot() noexcept { return kEmpty; }
    };
    static uint64_t HashOf(const GUID& g) noexcept {
        uint64_t a, b;
        std::memcpy(&a, &g, 8);
        std::memcpy(&b, reinterpret_cast<const BYTE*>(&g) + 8, 8);
        return (a ^ (b * 0x9E3779B97F4A7C15ull)) * 0xBF58476D1CE4E5B9ull;
    }
    // The hash of a slot: that of the GUID of the entry it names.
    struct By {
        const Entries& e;
        uint64_t operator()(uint32_t v) const noexcept { return HashOf(e[v].guid); }
    };
    // Duplicates are kept: no slot matches.
    void Place(const Entries& e, uint32_t i) {
        m_table.Insert(
            HashOf(e[i].guid), [](uint32_t) { return false; }, i, By{e});
    }
    bool m_built = false;
    CProbeTable<uint32_t, Traits, 80> m_table;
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
    // Some entry from n on is marked (a check of the marks: none should be).
    bool AnyFrom(size_t n) const {
        for (size_t w = n / 64; w < m_words.size(); ++w) {
            const uint64_t below = w == n / 64 ? (uint64_t(1) << (n % 64)) - 1 : 0;
            if (m_words[w] & ~below) return true;
        }
        return false;
    }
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

// ---- the entries and what is kept beside them ----

struct Index {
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

}  // namespace sessiondb
