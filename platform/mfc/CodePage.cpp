#include "platform/mfc/CodePage.h"

#include <cstdint>
#include <cstring>

namespace {

// 0x80..0x9F; the undefined bytes map to the C1 control of the same number.
constexpr char16_t kHigh[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,
};

// Every byte's character, for converting whole strings with one lookup each.
struct AnsiTable {
    char16_t c[256];
    constexpr AnsiTable() : c{} {
        for (int b = 0; b < 256; ++b) c[b] = b >= 0x80 && b < 0xA0 ? kHigh[b - 0x80] : char16_t(b);
    }
};
constexpr AnsiTable kAnsi;

// The bytes of the characters outside 0x00..0x7F and 0xA0..0xFF (the rare path).
unsigned char AnsiFromHighChar(char16_t ch) noexcept {
    for (int i = 0; i < 32; ++i)
        if (kHigh[i] == ch) return static_cast<unsigned char>(0x80 + i);
    return '?';
}

}  // namespace

char16_t CharFromAnsi(unsigned char byte) noexcept {
    return byte >= 0x80 && byte < 0xA0 ? kHigh[byte - 0x80] : char16_t(byte);
}

unsigned char AnsiFromChar(char16_t ch) noexcept {
    if (ch < 0x80 || (ch >= 0xA0 && ch <= 0xFF)) return static_cast<unsigned char>(ch);
    return AnsiFromHighChar(ch);
}

qsizetype ToAnsiInto(QStringView text, char* d) noexcept {
    const qsizetype n = text.size();
    const char16_t* in = text.utf16();
    qsizetype k = 0;
    for (qsizetype i = 0; i < n; ++i) {
        const char16_t c = in[i];
        if (c < 0x80 || (c >= 0xA0 && c <= 0xFF)) {
            d[k++] = static_cast<char>(c);
        } else if (QChar::isHighSurrogate(c) && i + 1 < n && QChar::isLowSurrogate(in[i + 1])) {
            ++i;  // one character outside the code page: one '?'
            d[k++] = '?';
        } else {
            d[k++] = static_cast<char>(AnsiFromHighChar(c));
        }
    }
    return k;
}

bool FitsAnsi(QStringView text) noexcept {
    for (QChar c : text)
        if (c != u'?' && AnsiFromChar(c.unicode()) == '?') return false;
    return true;
}

QByteArray ToAnsi(QStringView text) {
    QByteArray out(text.size(), Qt::Uninitialized);
    out.truncate(ToAnsiInto(text, out.data()));
    return out;
}

QString FromAnsi(const char* bytes, qsizetype size) {
    QString out(size, Qt::Uninitialized);
    WidenAnsi(bytes, size, reinterpret_cast<char16_t*>(out.data()));
    return out;
}

void WidenAnsi(const char* bytes, qsizetype size, char16_t* d) noexcept {
    const auto* in = reinterpret_cast<const unsigned char*>(bytes);
    qsizetype i = 0;
#if defined(__SSE2__)
    // Blocks of 16 or 8 bytes while none lies in 0x80..0x9F: every other byte
    // is the character of the same number, so a block only widens. The last
    // 8 bytes of a string of 8 or more are one block too, overlapping the
    // characters already written with the same ones.
    const __m128i zero = _mm_setzero_si128();
    auto plain = [](__m128i v) { return AnsiHighBytes(v) == 0; };
    for (; i + 16 <= size; i += 16)
        if (!WidenAnsiBlock(bytes + i, 16, d + i)) break;
    if (size >= 8 && i < size && i + 16 > size) {
        for (;;) {
            const qsizetype at = i + 8 <= size ? i : size - 8;
            const __m128i v = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(in + at));
            if (!plain(v)) break;
            _mm_storeu_si128(reinterpret_cast<__m128i*>(d + at), _mm_unpacklo_epi8(v, zero));
            i = at + 8;
            if (i == size) break;
        }
    }
    // Strings of 4 to 7 bytes: their first and last 4 bytes.
    if (size >= 4 && size < 8 && i == 0) {
        uint32_t first, last;
        std::memcpy(&first, in, 4);
        std::memcpy(&last, in + size - 4, 4);
        const __m128i v =
            _mm_unpacklo_epi32(_mm_cvtsi32_si128(int(first)), _mm_cvtsi32_si128(int(last)));
        if (plain(v)) {
            const __m128i wide = _mm_unpacklo_epi8(v, zero);
            _mm_storel_epi64(reinterpret_cast<__m128i*>(d), wide);
            _mm_storel_epi64(reinterpret_cast<__m128i*>(d + size - 4), _mm_srli_si128(wide, 8));
            i = size;
        }
    }
#endif
    for (; i < size; ++i) d[i] = kAnsi.c[in[i]];
}
