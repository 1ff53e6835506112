// The class library's archive: a buffered reader or writer over a CFile (or a
// CMemFile) in the class library's binary conventions.
//
// Encodings (all integers little-endian):
//
//   value          bytes   form
//   BYTE           1
//   WORD / SHORT   2
//   DWORD / LONG   4       BOOL and int32_t are 4 bytes as well
//   int64/uint64   8
//   float/double   4 / 8   IEEE 754
//   count          2       n < 0xFFFF: WORD n
//                  6       otherwise: WORD 0xFFFF, DWORD n
//   string         prefix, then the characters: 1 byte each (Windows-1252),
//                  or 2 bytes each (UTF-16LE) after the marker FF FE FF
//     length prefix: n < 255: BYTE n; n < 0xFFFE: FF, WORD n;
//                    n < 0xFFFFFFFF: FF, FFFF, DWORD n; else FF, FFFF, FFFFFFFF, QWORD n
//
// Example: "Hi" in the 1-byte form is 02 48 69; in the Unicode form it is
// FF FE FF 02 48 00 69 00. A 300-character 1-byte string begins FF 2C 01.
//
// Readers never trust a length: a string or block longer than the bytes that
// remain in the file throws CArchiveException(endOfFile) before anything is
// allocated. Reading past the end throws the same.
#pragma once

#include "platform/mfc/CodePage.h"
#include "platform/mfc/File.h"

#include <QString>

#include <bit>
#include <cstring>
#include <memory>
#include <vector>

class CArchive {
public:
    enum Mode : UINT { store = 0, load = 1, bNoFlushOnDelete = 2 };

    // The archive does not own the file. bufferSize is the size of its buffer.
    CArchive(CFile* file, UINT mode, int bufferSize = 4096);
    // A storing archive that was not closed flushes here; a failure is lost,
    // so callers that care call Close().
    ~CArchive();
    CArchive(const CArchive&) = delete;
    CArchive& operator=(const CArchive&) = delete;

    bool IsLoading() const { return m_loading; }
    bool IsStoring() const { return !m_loading; }
    CFile* GetFile() const { return m_file; }

    // Storing: writes the buffer to the file (the file itself is not fsynced;
    // call GetFile()->Flush() for that). Loading: gives back the bytes read
    // ahead, so that the file's position is where the reader stopped.
    void Flush();
    // Flush, then detach from the file.
    void Close();
    // Detach without writing anything further.
    void Abort();

    // Raw blocks. Read gives fewer bytes only at the end of the data;
    // ReadExact throws endOfFile instead.
    UINT Read(void* buffer, UINT count);
    void ReadExact(void* buffer, UINT count) {
        // Most values lie in the bytes already read ahead.
        if (m_loading && m_file && count <= m_max - m_cur) {
            // An empty read may come with no buffer at all (an empty vector's data()).
            if (count != 0) std::memcpy(buffer, m_buf.data() + m_cur, count);
            m_cur += count;
            return;
        }
        ReadExactFromFile(buffer, count);
    }
    void Write(const void* buffer, UINT count);

    // The bytes a reader can still get (buffered plus left in the file).
    ULONGLONG BytesRemaining() const;

    DWORD ReadCount();
    void WriteCount(DWORD count);

    // Strings. operator<< writes the 1-byte (Windows-1252) form that the
    // program's files use; WriteStringUnicode writes the FF FE FF form.
    // operator>> reads either form.
    void WriteStringAnsi(const QString& s);
    void WriteStringUnicode(const QString& s);
    QString ReadString() {
        // Most strings are short, in the 1-byte form, and lie whole in the
        // bytes already read ahead.
        if (m_loading && m_file && m_cur < m_max) {
            const size_t n = m_buf[m_cur];
            const size_t ahead = m_max - m_cur;
            if (n < 0xFF && n < ahead) {
                const char* chars = reinterpret_cast<const char*>(m_buf.data() + m_cur + 1);
                m_cur += 1 + n;
                return n ? ShortString(chars, qsizetype(n), ahead) : QString();
            }
        }
        return ReadStringFromFile();
    }

    CArchive& operator<<(uint8_t v) { return Put(&v, 1); }
    CArchive& operator<<(int8_t v) { return Put(&v, 1); }
    CArchive& operator<<(uint16_t v) { return PutLE(v); }
    CArchive& operator<<(int16_t v) { return PutLE(uint16_t(v)); }
    CArchive& operator<<(uint32_t v) { return PutLE(v); }
    CArchive& operator<<(int32_t v) { return PutLE(uint32_t(v)); }
    CArchive& operator<<(uint64_t v) { return PutLE(v); }
    CArchive& operator<<(int64_t v) { return PutLE(uint64_t(v)); }
    CArchive& operator<<(float v);
    CArchive& operator<<(double v);
    CArchive& operator<<(const QString& s) {
        WriteStringAnsi(s);
        return *this;
    }
    // Widths must be explicit: no bool, char or long long (int64_t is long here).
    CArchive& operator<<(bool) = delete;
    CArchive& operator<<(char) = delete;
    CArchive& operator<<(long long) = delete;
    CArchive& operator<<(unsigned long long) = delete;

    CArchive& operator>>(uint8_t& v) { return Get(&v, 1); }
    CArchive& operator>>(int8_t& v) { return Get(&v, 1); }
    CArchive& operator>>(uint16_t& v) { return GetLE(&v); }
    CArchive& operator>>(int16_t& v) { return GetSigned<uint16_t>(&v); }
    CArchive& operator>>(uint32_t& v) { return GetLE(&v); }
    CArchive& operator>>(int32_t& v) { return GetSigned<uint32_t>(&v); }
    CArchive& operator>>(uint64_t& v) { return GetLE(&v); }
    CArchive& operator>>(int64_t& v) { return GetSigned<uint64_t>(&v); }
    CArchive& operator>>(float& v);
    CArchive& operator>>(double& v);
    CArchive& operator>>(QString& s) {
        s = ReadString();
        return *this;
    }
    CArchive& operator>>(bool&) = delete;
    CArchive& operator>>(char&) = delete;
    CArchive& operator>>(long long&) = delete;
    CArchive& operator>>(unsigned long long&) = delete;

private:
    CArchive& Put(const void* p, UINT n) {
        Write(p, n);
        return *this;
    }
    CArchive& Get(void* p, UINT n) {
        ReadExact(p, n);
        return *this;
    }
    template <typename T>
    CArchive& PutLE(T v) {
        BYTE b[sizeof(T)];
        for (size_t i = 0; i < sizeof(T); ++i) b[i] = BYTE(v >> (8 * i));
        return Put(b, sizeof(T));
    }
    template <typename T>
    static T LoadLE(const BYTE* b) {
        T r = 0;
        if constexpr (std::endian::native == std::endian::little) {
            std::memcpy(&r, b, sizeof(T));
        } else {
            for (size_t i = 0; i < sizeof(T); ++i) r = T(r | (T(b[i]) << (8 * i)));
        }
        return r;
    }
    template <typename T>
    CArchive& GetLE(T* v) {
        // Straight from the bytes read ahead when the value lies there.
        if (m_loading && m_file && sizeof(T) <= m_max - m_cur) {
            *v = LoadLE<T>(m_buf.data() + m_cur);
            m_cur += sizeof(T);
            return *this;
        }
        BYTE b[sizeof(T)];
        ReadExactFromFile(b, sizeof(T));
        *v = LoadLE<T>(b);
        return *this;
    }
    template <typename U, typename S>
    CArchive& GetSigned(S* v) {
        U u;
        GetLE(&u);
        *v = S(u);
        return *this;
    }
    QString ReadStringFromFile();
    // A short string's characters, carved from the current text block; ahead
    // is how many bytes the buffer held from its prefix on.
    QString ShortString(const char* chars, qsizetype n, size_t ahead) {
        if (n + 1 > m_textLeft) NewTextBlock(ahead);
        char16_t* at = m_textNext;
        // Most are names and the like, widened in one block of 16 when the
        // buffer holds that many bytes and the text block room for that many
        // characters (what it writes past the string the next one overwrites).
#if defined(__SSE2__)
        if (!(n <= 16 && ahead > 16 && m_textLeft >= 16 && WidenAnsiBlock(chars, int(n), at)))
#endif
            WidenAnsi(chars, n, at);
        at[n] = u'\0';
        m_textNext += n + 1;
        m_textLeft -= n + 1;
        --m_textRefs;  // the string's reference, taken with the block
        return QString(QStringPrivate(m_textBlock, at, n));
    }
    void NewTextBlock(size_t ahead);
    void DropTextBlock() noexcept;
    void WriteLength(ULONGLONG n);
    UINT FileRead(void* buffer, UINT count);
    void CheckLoading() const;
    void CheckStoring() const;
    [[noreturn]] void ThrowEnd() const;

    void ReadExactFromFile(void* buffer, UINT count);

    CFile* m_file;
    bool m_loading;
    bool m_flushOnDelete;
    std::vector<BYTE> m_buf;
    size_t m_cur = 0;  // next byte to read or write
    size_t m_max = 0;  // loading: end of the bytes read ahead
    // Loading: the file's length and position, learnt at the first
    // BytesRemaining and followed from then on.
    mutable bool m_known = false;
    mutable ULONGLONG m_fileLen = 0;
    mutable ULONGLONG m_filePos = 0;
    // Loading: the block short strings share (see NewTextBlock).
    QTypedArrayData<char16_t>* m_textBlock = nullptr;
    char16_t* m_textNext = nullptr;  // where the next string's characters go
    qsizetype m_textLeft = 0;        // characters left in the block
    qsizetype m_textRefs = 0;        // references held for strings not carved yet
};
