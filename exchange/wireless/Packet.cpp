#include "exchange/wireless/Packet.h"

#include <vector>

void CPacket::WriteUInt8(uint8_t v) { Write(&v, 1); }

void CPacket::WriteUInt16(uint16_t v) {
    BYTE b[2] = {BYTE(v), BYTE(v >> 8)};
    Write(b, 2);
}

void CPacket::WriteUInt32(uint32_t v) {
    BYTE b[4] = {BYTE(v), BYTE(v >> 8), BYTE(v >> 16), BYTE(v >> 24)};
    Write(b, 4);
}

void CPacket::WriteWideString(const QString& text) {
    const uint32_t n = uint32_t(text.size());
    if (n < 0xFF) {
        WriteUInt8(uint8_t(n));
    } else if (n < 0xFFFF) {
        WriteUInt8(0xFF);
        WriteUInt16(uint16_t(n));
    } else {
        WriteUInt8(0xFF);
        WriteUInt16(0xFFFF);
        WriteUInt32(n);
    }
    std::vector<BYTE> units(size_t(n) * 2);
    for (uint32_t i = 0; i < n; ++i) {
        const char16_t c = text[qsizetype(i)].unicode();
        units[2 * i] = BYTE(c);
        units[2 * i + 1] = BYTE(c >> 8);
    }
    if (n) Write(units.data(), UINT(units.size()));
}

void CPacket::ReadBytes(void* out, UINT n) {
    if (Remaining() < n) throw CUserException();
    if (n && Read(out, n) != n) throw CUserException();
}

uint8_t CPacket::ReadUInt8() {
    BYTE b;
    ReadBytes(&b, 1);
    return b;
}

uint16_t CPacket::ReadUInt16() {
    BYTE b[2];
    ReadBytes(b, 2);
    return uint16_t(b[0] | b[1] << 8);
}

uint32_t CPacket::ReadUInt32() {
    BYTE b[4];
    ReadBytes(b, 4);
    return uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24;
}

// wide-string = BYTE n (n < 255)
//             | FF WORD n (n < 0xFFFF) | FF FFFF DWORD n ; then 2n bytes
QString CPacket::ReadWideString() {
    uint32_t n = ReadUInt8();
    if (n == 0xFF) {
        n = ReadUInt16();
        if (n == 0xFFFF) n = ReadUInt32();
    }
    if (n > kMaxWideStringLength || Remaining() < ULONGLONG(n) * 2) throw CUserException();
    std::vector<BYTE> units(size_t(n) * 2);
    ReadBytes(units.data(), UINT(units.size()));
    QString text(qsizetype(n), Qt::Uninitialized);
    for (uint32_t i = 0; i < n; ++i)
        text[qsizetype(i)] = QChar(char16_t(units[2 * i] | units[2 * i + 1] << 8));
    // As it came: the names and Unit IDs a handheld sends go back to it, to the window and
    // to the log with every character they have.
    return text;
}
