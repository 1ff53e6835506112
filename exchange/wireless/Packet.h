// A wireless packet: its type and its fields in a memory file. A packet is
// built by writing its fields in order; a received packet holds the payload,
// positioned at its start. An archive may be opened over it (store mode to
// append a record, load mode to read one) and must be closed before the
// packet is sent.
//
// Field encodings, all little-endian:
//
//   field        bytes       form
//   u8/u16/u32   1 / 2 / 4
//   wide string  prefix + 2n UTF-16LE code units, no terminator
//     prefix:    n < 255:     BYTE n
//                n < 0xFFFF:  FF, WORD n
//                otherwise:   FF, FFFF, DWORD n
//
// Example: "Hi" is 02 48 00 69 00; a 255-character text begins FF FF 00; a
// 70,000-character one begins FF FF FF 70 11 01 00.
//
// Readers throw CUserException when fewer bytes remain than the field needs;
// a wide string longer than 4,194,304 code units is refused the same way
// before anything is allocated.
#pragma once

#include "platform/com/Base.h"
#include "platform/mfc/File.h"

#include <QString>

class CPacket : public CMemFile {
public:
    static constexpr UINT kGrowBytes = 1024;
    static constexpr uint32_t kMaxWideStringLength = 4194304;

    explicit CPacket(uint32_t type) : CMemFile(kGrowBytes), m_nType(type) {}
    // A received packet: a copy of the payload, positioned at its start.
    CPacket(uint32_t type, const BYTE* payload, size_t size)
        : CMemFile(payload, size, kGrowBytes), m_nType(type) {}

    void WriteUInt8(uint8_t v);
    void WriteUInt16(uint16_t v);
    void WriteUInt32(uint32_t v);
    // The text's UTF-16 code units behind their length prefix; a null or
    // empty text is the one byte 0.
    void WriteWideString(const QString& text);
    void WriteBytes(const void* bytes, UINT n) { Write(bytes, n); }

    uint8_t ReadUInt8();
    uint16_t ReadUInt16();
    uint32_t ReadUInt32();
    // The text's UTF-16 code units as they came.
    QString ReadWideString();
    // Exactly n bytes or CUserException.
    void ReadBytes(void* out, UINT n);

    // Bytes between the position and the end.
    ULONGLONG Remaining() const { return GetLength() - GetPosition(); }

    uint32_t m_nType;
};
