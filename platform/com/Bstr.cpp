// BSTR: a DWORD byte count, the characters, then a NUL character. The pointer
// handed out is the first character, so a BSTR reads as a NUL-terminated
// char16_t string, and the count lets it hold NULs and odd byte lengths.
// A NULL BSTR is the empty string everywhere.
#include "platform/com/Variant.h"

#include <malloc.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace {

constexpr size_t kPrefix = sizeof(uint32_t);
// The prefix is 32 bits; keep room for the prefix and the terminator too.
constexpr uint64_t kMaxBytes = 0xFFFFFFFFull - kPrefix - sizeof(OLECHAR);

// Allocates a BSTR of `bytes` bytes, zero-filled, with its two NUL bytes after.
BSTR allocBytes(uint64_t bytes) noexcept {
    if (bytes > kMaxBytes) return nullptr;
    // One extra byte so that an odd length still ends in a whole NUL character.
    auto* block = static_cast<char*>(std::calloc(1, kPrefix + size_t(bytes) + 3));
    if (!block) return nullptr;
    uint32_t count = uint32_t(bytes);
    std::memcpy(block, &count, kPrefix);
    return reinterpret_cast<BSTR>(block + kPrefix);
}

char* blockOf(BSTR s) noexcept { return reinterpret_cast<char*>(s) - kPrefix; }

size_t lengthOf(LPCOLESTR s) noexcept {
    size_t n = 0;
    while (s[n]) ++n;
    return n;
}

}  // namespace

BSTR SysAllocString(LPCOLESTR s) noexcept {
    if (!s) return nullptr;
    return SysAllocStringLen(s, UINT(std::min<size_t>(lengthOf(s), 0xFFFFFFFFu)));
}

BSTR SysAllocStringLen(LPCOLESTR s, UINT len) noexcept {
    BSTR b = allocBytes(uint64_t(len) * sizeof(OLECHAR));
    if (b && s) std::memcpy(b, s, size_t(len) * sizeof(OLECHAR));
    return b;
}

BSTR SysAllocStringByteLen(const char* s, UINT bytes) noexcept {
    BSTR b = allocBytes(bytes);
    if (b && s) std::memcpy(b, s, bytes);
    return b;
}

BSTR SysAllocString(std::u16string_view s) noexcept {
    if (s.size() > kMaxBytes / sizeof(OLECHAR)) return nullptr;
    return SysAllocStringLen(s.data(), UINT(s.size()));
}

int SysReAllocString(BSTR* pbstr, LPCOLESTR s) noexcept {
    if (!pbstr) return FALSE;
    // s may point into *pbstr: copy before freeing.
    BSTR fresh = s ? SysAllocString(s) : SysAllocStringLen(nullptr, 0);
    if (!fresh) return FALSE;
    SysFreeString(*pbstr);
    *pbstr = fresh;
    return TRUE;
}

int SysReAllocStringLen(BSTR* pbstr, LPCOLESTR s, UINT len) noexcept {
    if (!pbstr) return FALSE;
    BSTR fresh = SysAllocStringLen(s, len);
    if (!fresh) return FALSE;
    SysFreeString(*pbstr);
    *pbstr = fresh;
    return TRUE;
}

UINT SysStringByteLen(BSTR s) noexcept {
    if (!s) return 0;
    uint32_t count;
    std::memcpy(&count, blockOf(s), kPrefix);
    return count;
}

UINT SysStringLen(BSTR s) noexcept { return SysStringByteLen(s) / sizeof(OLECHAR); }

void SysFreeString(BSTR s) noexcept {
    if (s) std::free(blockOf(s));
}

std::u16string BstrToU16(BSTR s) {
    if (!s) return {};
    return std::u16string(s, SysStringLen(s));
}

BOOL SysAppendStrings(BSTR* pbstr, const std::u16string_view* pieces, size_t count) noexcept {
    if (!pbstr || (count && !pieces)) return FALSE;
    BSTR b = *pbstr;
    const size_t len = SysStringLen(b);
    size_t total = len;
    for (size_t k = 0; k < count; ++k) total += pieces[k].size();
    constexpr size_t kMaxChars = kMaxBytes / sizeof(OLECHAR);
    if (total > kMaxChars) return FALSE;
    // Room in the block as allocated: every BSTR is one block from allocBytes.
    size_t room = 0;
    if (b) {
        const size_t usable = malloc_usable_size(blockOf(b));
        if (usable >= kPrefix + sizeof(OLECHAR))
            room = (usable - kPrefix - sizeof(OLECHAR)) / sizeof(OLECHAR);
    }
    if (total > room) {
        const size_t cap = std::min(kMaxChars, std::max({total, len * 2, size_t{32}}));
        BSTR grown = allocBytes(uint64_t(cap) * sizeof(OLECHAR));
        if (!grown) return FALSE;
        if (len) std::memcpy(grown, b, len * sizeof(OLECHAR));
        SysFreeString(b);
        b = grown;
    }
    OLECHAR* at = b + len;
    for (size_t k = 0; k < count; ++k) {
        std::copy(pieces[k].begin(), pieces[k].end(), at);
        at += pieces[k].size();
    }
    *at = 0;
    const uint32_t bytes = uint32_t(total * sizeof(OLECHAR));
    std::memcpy(blockOf(b), &bytes, kPrefix);
    *pbstr = b;
    return TRUE;
}
