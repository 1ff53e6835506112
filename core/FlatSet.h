// Flat hash tables: open addressing with linear probing over one array of
// slots, kept at most 70 % full, removal by backward shift (no tombstones). No
// node per entry, so tables of a point per live point stay small and in the
// caches, and insert, erase and lookup are a few probes.
//
// CProbeTable is the mechanism; its Traits say which slot is free and give a
// slot's 64-bit hash, whose high bits pick its home (see FibonacciHash). A
// table whose slots do not hold what their hash is made of (entry numbers
// hashed by the entry they name) passes that hash to the calls that move
// slots instead. How full it may get and its first size are parameters: a
// table of many small slots trades a few probes for memory.
// CFlatSet is a set of pointers or integers on it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>
#include <utility>
#include <vector>

// Spreads aligned pointers and sequential numbers over the high bits.
constexpr uint64_t FibonacciHash(uint64_t bits) noexcept { return bits * 0x9E3779B97F4A7C15ull; }

template <class Slot, class Traits, unsigned MaxFillPercent = 70, size_t MinCapacity = 16>
class CProbeTable {
    static_assert(MaxFillPercent > 0 && MaxFillPercent < 100);
    static_assert(MinCapacity > 0 && (MinCapacity & (MinCapacity - 1)) == 0);

public:
    size_t size() const noexcept { return m_used; }
    size_t Capacity() const noexcept { return m_slots.size(); }

    // Walking a probe run by hand: from Home(hash), Next until a free slot.
    // Only for a table with slots (Capacity() > 0).
    size_t Home(uint64_t hash) const noexcept { return size_t(hash >> m_shift) & m_mask; }
    size_t Next(size_t i) const noexcept { return (i + 1) & m_mask; }
    bool IsFree(size_t i) const noexcept { return Traits::Free(m_slots[i]); }
    const Slot& At(size_t i) const noexcept { return m_slots[i]; }
    // A slot may be changed in place only in what its hash is not made of.
    Slot& At(size_t i) noexcept { return m_slots[i]; }

    // Starts bringing hash's home slot into the caches, for a lookup or an
    // insert a little later. On x86 an instruction of its own: g++ takes code
    // that only prefetches for code without effects and drops it.
    void Prefetch(uint64_t hash) const noexcept {
        if (m_slots.empty()) return;
        const Slot* home = m_slots.data() + Home(hash);
#if defined(__x86_64__) || defined(__i386__)
        asm volatile("prefetcht0 %0" : : "m"(*reinterpret_cast<const char*>(home)));
#else
        __builtin_prefetch(home);
#endif
    }

    // The slot of hash's run for which match holds; nullptr when none.
    template <class Match>
    const Slot* Lookup(uint64_t hash, Match&& match) const {
        if (m_slots.empty()) return nullptr;
        for (size_t i = Home(hash); !IsFree(i); i = Next(i))
            if (match(m_slots[i])) return &m_slots[i];
        return nullptr;
    }

    template <class Match>
    Slot* Lookup(uint64_t hash, Match&& match) {
        return const_cast<Slot*>(std::as_const(*this).Lookup(hash, match));
    }

    // Adds slot unless its run holds one for which match holds; true when added.
    template <class Match>
    bool Insert(uint64_t hash, Match&& match, Slot slot) {
        return Insert(hash, match, std::move(slot), TraitsHash{});
    }
    // The same, hashOf (slot) giving the hash of a slot already in the table.
    template <class Match, class HashOf>
    bool Insert(uint64_t hash, Match&& match, Slot slot, HashOf&& hashOf) {
        Reserve(m_used + 1, hashOf);
        size_t i = Home(hash);
        for (; !IsFree(i); i = Next(i))
            if (match(m_slots[i])) return false;
        m_slots[i] = std::move(slot);
        ++m_used;
        return true;
    }

    // Empties slot i, moving later members of its run back into the gap, so
    // that no lookup meets a free slot before its entry.
    void RemoveAt(size_t i) noexcept { RemoveAt(i, TraitsHash{}); }
    template <class HashOf>
    void RemoveAt(size_t i, HashOf&& hashOf) noexcept {
        for (size_t j = Next(i); !IsFree(j); j = Next(j)) {
            const size_t home = Home(hashOf(m_slots[j]));
            // m_slots[j] may fill the gap at i when its home is not in (i, j].
            if (((j - home) & m_mask) >= ((j - i) & m_mask)) {
                m_slots[i] = std::move(m_slots[j]);
                i = j;
            }
        }
        m_slots[i] = Traits::FreeSlot();
        --m_used;
    }

    // Room for count entries without growing.
    void Reserve(size_t count) { Reserve(count, TraitsHash{}); }
    template <class HashOf>
    void Reserve(size_t count, HashOf&& hashOf) {
        if (count * 100 <= Capacity() * MaxFillPercent) return;
        size_t capacity = m_slots.empty() ? MinCapacity : Capacity();
        while (count * 100 > capacity * MaxFillPercent) capacity *= 2;
        std::vector<Slot> old(capacity, Traits::FreeSlot());
        old.swap(m_slots);
        m_mask = capacity - 1;
        m_shift = 64;
        for (size_t c = capacity; c > 1; c >>= 1) --m_shift;
        for (Slot& slot : old) {
            if (Traits::Free(slot)) continue;
            size_t i = Home(hashOf(slot));
            while (!IsFree(i)) i = Next(i);
            m_slots[i] = std::move(slot);
        }
    }

    // Every slot, free ones too, for a pass that changes none of their hashes.
    template <class F>
    void ForEachSlot(F&& f) noexcept {
        for (Slot& slot : m_slots) f(slot);
    }

    void Clear() noexcept {
        m_slots = std::vector<Slot>();
        m_mask = 0;
        m_shift = 64;
        m_used = 0;
    }

private:
    // The hash of a slot from the Traits (a type, so that it is inlined).
    struct TraitsHash {
        uint64_t operator()(const Slot& slot) const noexcept { return Traits::Hash(slot); }
    };

    std::vector<Slot> m_slots;
    size_t m_mask = 0;
    int m_shift = 64;
    size_t m_used = 0;
};

// A set of pointers or integers. One key value (the Empty argument) marks a
// free slot; the set holds that value too, in a flag of its own.
template <class T, T Empty = T{}>
class CFlatSet {
public:
    bool contains(T key) const noexcept {
        if (key == Empty) return m_hasEmpty;
        return m_table.Lookup(Traits::HashOf(key), [key](T s) { return s == key; }) != nullptr;
    }

    // True when the key was not there before.
    bool insert(T key) {
        if (key == Empty) return !std::exchange(m_hasEmpty, true);
        return m_table.Insert(
            Traits::HashOf(key), [key](T s) { return s == key; }, key);
    }

    // True when the key was there.
    bool erase(T key) noexcept {
        if (key == Empty) return std::exchange(m_hasEmpty, false);
        if (m_table.Capacity() == 0) return false;
        for (size_t i = m_table.Home(Traits::HashOf(key)); !m_table.IsFree(i); i = m_table.Next(i))
            if (m_table.At(i) == key) {
                m_table.RemoveAt(i);
                return true;
            }
        return false;
    }

    size_t size() const noexcept { return m_table.size() + (m_hasEmpty ? 1 : 0); }
    bool empty() const noexcept { return size() == 0; }
    void prefetch(T key) const noexcept {
        if (key != Empty) m_table.Prefetch(Traits::HashOf(key));
    }
    // Room for count keys without growing.
    void reserve(size_t count) { m_table.Reserve(count); }
    void clear() noexcept {
        m_table.Clear();
        m_hasEmpty = false;
    }

private:
    struct Traits {
        static bool Free(T slot) noexcept { return slot == Empty; }
        static T FreeSlot() noexcept { return Empty; }
        static uint64_t HashOf(T key) noexcept {
            if constexpr (std::is_pointer_v<T>)
                return FibonacciHash(uint64_t(reinterpret_cast<uintptr_t>(key)));
            else
                return FibonacciHash(uint64_t(key));
        }
        static uint64_t Hash(T slot) noexcept { return HashOf(slot); }
    };

    CProbeTable<T, Traits> m_table;
    bool m_hasEmpty = false;
};
