// The ANSI code page of files and the wire: Windows-1252. One converter for the
// whole program, so that every reader and writer agrees on the same bytes.
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringView>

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
inline QString FromAnsi(const QByteArray& bytes) { return FromAnsi(bytes.constData(), bytes.size()); }
// The text as the code page holds it: every character it cannot show becomes '?'.
inline QString AnsiForm(QStringView text) { return FromAnsi(ToAnsi(text)); }
// Whether the code page holds every character of the text (AnsiForm changes nothing).
bool FitsAnsi(QStringView text) noexcept;
// One character each way; AnsiFromChar answers '?' for an unmappable character.
char16_t CharFromAnsi(unsigned char byte) noexcept;
unsigned char AnsiFromChar(char16_t ch) noexcept;
