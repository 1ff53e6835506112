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
    size_t size() const noexcept { return used_; }
    size_t Capacity() const noexcept { return slots_.size(); }

    // Walking a probe run by hand: from Home(hash), Next until a free slot.
    // Only for a table with slots (Capacity() > 0).
    size_t Home(uint64_t hash) const noexcept { return size_t(hash >> shift_) & mask_; }
    size_t Next(size_t i) const noexcept { return (i + 1) & mask_; }
    bool IsFree(size_t i) const noexcept { return Traits::Free(slots_[i]); }
    const Slot& At(size_t i) const noexcept { return slots_[i]; }
    // A slot may be changed in place only in what its hash is not made of.
    Slot& At(size_t i) noexcept { return slots_[i]; }

    // Starts bringing hash's home slot into the caches, for a lookup or an
    // insert a little later. On x86 an instruction of its own: g++ takes code
    // that only prefetches for code without effects and drops it.
    void Prefetch(uint64_t hash) const noexcept {
        if (slots_.empty()) return;
        const Slot* home = slots_.data() + Home(hash);
#if defined(__x86_64__) || defined(__i386__)
        asm volatile("prefetcht0 %0" : : "m"(*reinterpret_cast<const char*>(home)));
#else
        __builtin_prefetch(home);
#endif
    }

    // The slot of hash's run for which match holds; nullptr when none.
    template <class Match>
    const Slot* Lookup(uint64_t hash, Match&& match) const {
        if (slots_.empty()) return nullptr;
        for (size_t i = Home(hash); !IsFree(i); i = Next(i))
            if (match(slots_[i])) return &slots_[i];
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
        Reserve(used_ + 1, hashOf);
        size_t i = Home(hash);
        for (; !IsFree(i); i = Next(i))
            if (match(slots_[i])) return false;
        slots_[i] = std::move(slot);
        ++used_;
        return true;
    }

    // Empties slot i, moving later members of its run back into the gap, so
    // that no lookup meets a free slot before its entry.
    void RemoveAt(size_t i) noexcept { RemoveAt(i, TraitsHash{}); }
    template <class HashOf>
    void RemoveAt(size_t i, HashOf&& hashOf) noexcept {
        for (size_t j = Next(i); !IsFree(j); j = Next(j)) {
            const size_t home = Home(hashOf(slots_[j]));
            // slots_[j] may fill the gap at i when its home is not in (i, j].
            if (((j - home) & mask_) >= ((j - i) & mask_)) {
                slots_[i] = std::move(slots_[j]);
                i = j;
            }
        }
        slots_[i] = Traits::FreeSlot();
        --used_;
    }

    // Room for count entries without growing.
    void Reserve(size_t count) { Reserve(count, TraitsHash{}); }
    template <class HashOf>
    void Reserve(size_t count, HashOf&& hashOf) {
        if (count * 100 <= Capacity() * MaxFillPercent) return;
        size_t capacity = slots_.empty() ? MinCapacity : Capacity();
        while (count * 100 > capacity * MaxFillPercent) capacity *= 2;
        std::vector<Slot> old(capacity, Traits::FreeSlot());
        old.swap(slots_);
        mask_ = capacity - 1;
        shift_ = 64;
        for (size_t c = capacity; c > 1; c >>= 1) --shift_;
        for (Slot& slot : old) {
            if (Traits::Free(slot)) continue;
            size_t i = Home(hashOf(slot));
            while (!IsFree(i)) i = Next(i);
            slots_[i] = std::move(slot);
        }
    }

    // Every slot, free ones too, for a pass that changes none of their hashes.
    template <class F>
    void ForEachSlot(F&& f) noexcept {
        for (Slot& slot : slots_) f(slot);
    }

    void Clear() noexcept {
        slots_ = std::vector<Slot>();
        mask_ = 0;
        shift_ = 64;
        used_ = 0;
    }

private:
    // The hash of a slot from the Traits (a type, so that it is inlined).
    struct TraitsHash {
        uint64_t operator()(const Slot& slot) const noexcept { return Traits::Hash(slot); }
    };

    std::vector<Slot> slots_;
    size_t mask_ = 0;
    int shift_ = 64;
    size_t used_ = 0;
};

// A set of pointers or integers. One key value (the Empty argument) marks a
// free slot; the set holds that value too, in a flag of its own.
template <class T, T Empty = T{}>
class CFlatSet {
public:
    bool contains(T key) const noexcept {
        if (key == Empty) return hasEmpty_;
        return table_.Lookup(Traits::HashOf(key), [key](T s) { return s == key; }) != nullptr;
    }

    // True when the key was not there before.
    bool insert(T key) {
        if (key == Empty) return !std::exchange(hasEmpty_, true);
        return table_.Insert(Traits::HashOf(key), [key](T s) { return s == key; }, key);
    }

    // True when the key was there.
    bool erase(T key) noexcept {
        if (key == Empty) return std::exchange(hasEmpty_, false);
        if (table_.Capacity() == 0) return false;
        for (size_t i = table_.Home(Traits::HashOf(key)); !table_.IsFree(i); i = table_.Next(i))
            if (table_.At(i) == key) {
                table_.RemoveAt(i);
                return true;
            }
        return false;
    }

    size_t size() const noexcept { return table_.size() + (hasEmpty_ ? 1 : 0); }
    bool empty() const noexcept { return size() == 0; }
    void prefetch(T key) const noexcept {
        if (key != Empty) table_.Prefetch(Traits::HashOf(key));
    }
    // Room for count keys without growing.
    void reserve(size_t count) { table_.Reserve(count); }
    void clear() noexcept {
        table_.Clear();
        hasEmpty_ = false;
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

    CProbeTable<T, Traits> table_;
    bool hasEmpty_ = false;
};
