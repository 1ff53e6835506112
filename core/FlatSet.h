// A set of pointers or integers in one flat array: open addressing with
// linear probing and backward-shift deletion (no tombstones), kept at most
// 70 % full. No node per entry, so sets of a point per live point stay small
// and in the caches, and insert, erase and lookup are a few probes.
//
// One key value (the Empty argument) marks a free slot; the set holds that
// value too, in a flag of its own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <type_traits>
#include <utility>

template <class T, T Empty = T{}>
class CFlatSet {
public:
    bool contains(T key) const noexcept {
        if (key == Empty) return hasEmpty_;
        if (!slots_) return false;
        for (size_t i = Home(key);; i = (i + 1) & mask_) {
            if (slots_[i] == key) return true;
            if (slots_[i] == Empty) return false;
        }
    }

    // True when the key was not there before.
    bool insert(T key) {
        if (key == Empty) return !std::exchange(hasEmpty_, true);
        if ((used_ + 1) * 10 > Capacity() * 7) Grow();
        size_t i = Home(key);
        for (; slots_[i] != Empty; i = (i + 1) & mask_)
            if (slots_[i] == key) return false;
        slots_[i] = key;
        ++used_;
        return true;
    }

    // True when the key was there.
    bool erase(T key) noexcept {
        if (key == Empty) return std::exchange(hasEmpty_, false);
        if (!slots_) return false;
        size_t i = Home(key);
        for (; slots_[i] != key; i = (i + 1) & mask_)
            if (slots_[i] == Empty) return false;
        // Move later members of the probe run back into the gap, so that no
        // lookup meets a free slot before its key.
        for (size_t j = (i + 1) & mask_; slots_[j] != Empty; j = (j + 1) & mask_) {
            const size_t home = Home(slots_[j]);
            // slots_[j] may fill the gap at i when its home is not in (i, j].
            if (((j - home) & mask_) >= ((j - i) & mask_)) {
                slots_[i] = slots_[j];
                i = j;
            }
        }
        slots_[i] = Empty;
        --used_;
        return true;
    }

    size_t size() const noexcept { return used_ + (hasEmpty_ ? 1 : 0); }
    bool empty() const noexcept { return size() == 0; }
    void clear() noexcept {
        slots_.reset();
        mask_ = 0;
        used_ = 0;
        hasEmpty_ = false;
    }

private:
    size_t Capacity() const noexcept { return slots_ ? mask_ + 1 : 0; }

    size_t Home(T key) const noexcept {
        uint64_t bits;
        if constexpr (std::is_pointer_v<T>)
            bits = uint64_t(reinterpret_cast<uintptr_t>(key));
        else
            bits = uint64_t(key);
        // Fibonacci hashing: the multiply spreads aligned pointers and
        // sequential numbers over the high bits, which pick the slot.
        return size_t((bits * 0x9E3779B97F4A7C15ull) >> shift_) & mask_;
    }

    void Grow() {
        const size_t old = Capacity();
        const size_t cap = old ? old * 2 : 16;
        std::unique_ptr<T[]> previous = std::move(slots_);
        slots_ = std::make_unique<T[]>(cap);
        for (size_t i = 0; i < cap; ++i) slots_[i] = Empty;
        mask_ = cap - 1;
        shift_ = 64;
        for (size_t c = cap; c > 1; c >>= 1) --shift_;
        used_ = 0;
        for (size_t i = 0; i < old; ++i)
            if (previous[i] != Empty) {
                size_t j = Home(previous[i]);
                while (slots_[j] != Empty) j = (j + 1) & mask_;
                slots_[j] = previous[i];
                ++used_;
            }
    }

    std::unique_ptr<T[]> slots_;
    size_t mask_ = 0;
    int shift_ = 64;
    size_t used_ = 0;
    bool hasEmpty_ = false;
};
