// The ANSI code page of files and the wire: Windows-1252. One converter for the
// whole program, so that every reader and writer agrees on the same bytes.
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringView>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

// Text to Windows-1252. A character the code page cannot show becomes '?'
// (one per character, so a surrogate pair gives one '?'). The five bytes the
// code page leaves undefined (0x81, 0x8D, 0x8F, 0x90, 0x9D) stand for U+0081,
// U+008D, ... both ways, so every byte string survives a round trip.
QByteArray ToAnsi(QStringView text);
// The same into d, which holds at least text.size() bytes; the bytes written.
qsizetype ToAnsiInto(QStringView text, char* d) noexcept;
// Windows-1252 bytes to text; every byte maps to one character.
QString FromAnsi(const char* bytes, qsizetype size);
// The same into d, which holds at least size characters.
void WidenAnsi(const char* bytes, qsizetype size, char16_t* d) noexcept;
#if defined(__SSE2__)
// The bytes of v that lie in 0x80..0x9F, a bit each: the only bytes that are
// not the character of the same number, so a block without them only widens.
inline int AnsiHighBytes(__m128i v) noexcept {
    return _mm_movemask_epi8(
        _mm_cmpeq_epi8(_mm_and_si128(v, _mm_set1_epi8(char(0xE0))), _mm_set1_epi8(char(0x80))));
}
// The first n (at most 16) of the 16 bytes at bytes widened into the 16
// characters at d, when none of the n lies in 0x80..0x9F; false, and nothing
// written, otherwise. It reads 16 bytes and writes 16 characters whatever n is.
inline bool WidenAnsiBlock(const char* bytes, int n, char16_t* d) noexcept {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes));
    if (AnsiHighBytes(v) & int((1u << n) - 1)) return false;
    const __m128i zero = _mm_setzero_si128();
    _mm_storeu_si128(reinterpret_cast<__m128i*>(d), _mm_unpacklo_epi8(v, zero));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(d + 8), _mm_unpackhi_epi8(v, zero));
    return true;
}
#endif
inline QString FromAnsi(const QByteArray& bytes) {
    return FromAnsi(bytes.constData(), bytes.size());
}
// The text as the code page holds it: every character it cannot show becomes '?'.
inline QString AnsiForm(QStringView text) { return FromAnsi(ToAnsi(text)); }
// Whether the code page holds every character of the text (AnsiForm changes nothing).
bool FitsAnsi(QStringView text) noexcept;
// One character each way; AnsiFromChar answers '?' for an unmappable character.
char16_t CharFromAnsi(unsigned char byte) noexcept;
unsigned char AnsiFromChar(char16_t ch) noexcept;
