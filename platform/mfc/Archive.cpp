#include "platform/mfc/Archive.h"

#include "platform/mfc/CodePage.h"

#include <algorithm>
#include <cstring>

CArchive::CArchive(CFile* file, UINT mode, int bufferSize)
    : m_file(file), m_loading((mode & load) != 0), m_flushOnDelete((mode & bNoFlushOnDelete) == 0) {
    if (bufferSize < 128) bufferSize = 128;
    m_buf.resize(size_t(bufferSize));
}

// Short strings read from a file do not get an allocation each: their
// characters are carved one after another from a block of text that they
// share, each string holding a reference to the block, which goes when the
// last of them does. A string that changes while others share its block makes
// a copy of its own first (as any shared string does); the last one left owns
// the block and may grow in it.
//
// The archive takes the references of all the strings a block can hold (each
// takes at least two characters: one and its terminator) when it makes the
// block, so that carving one needs no locked instruction, and gives back those
// it did not use when it leaves the block. The block is sized by the bytes
// read ahead: a string takes no more characters than its bytes in the file,
// so a small record does not get a large block.
void CArchive::NewTextBlock(size_t ahead) {
    DropTextBlock();
    const qsizetype capacity = qsizetype(std::clamp<size_t>(ahead, 64, 4096));
    auto [d, chars] = QTypedArrayData<char16_t>::allocate(capacity);
    if (!d) qBadAlloc();
    m_textRefs = d->alloc / 2;
    d->ref_.storeRelaxed(int(m_textRefs) + 1);  // and one for the archive
    m_textBlock = d;
    m_textNext = chars;
    m_textLeft = d->alloc;
}

void CArchive::DropTextBlock() noexcept {
    if (!m_textBlock) return;
    const int ours = int(m_textRefs) + 1;
    if (m_textBlock->ref_.fetchAndSubOrdered(ours) == ours)
        QTypedArrayData<char16_t>::deallocate(m_textBlock);
    m_textBlock = nullptr;
    m_textLeft = m_textRefs = 0;
}

CArchive::~CArchive() {
    DropTextBlock();
    if (!m_file) return;
    try {
        if (m_flushOnDelete) Flush();
    } catch (...) {
    }
    m_file = nullptr;
}

void CArchive::CheckLoading() const {
    if (!m_file) throw CArchiveException(CArchiveException::genericException);
    if (!m_loading) throw CArchiveException(CArchiveException::writeOnly, m_file->GetFilePath());
}

void CArchive::CheckStoring() const {
    if (!m_file) throw CArchiveException(CArchiveException::genericException);
    if (m_loading) throw CArchiveException(CArchiveException::readOnly, m_file->GetFilePath());
}

void CArchive::ThrowEnd() const {
    throw CArchiveException(CArchiveException::endOfFile,
                            m_file ? m_file->GetFilePath() : QString());
}

void CArchive::Flush() {
    if (!m_file) return;
    if (m_loading) {
        // Give back what was read ahead, so the file stands where reading stopped.
        if (m_max > m_cur) {
            const ULONGLONG at = m_file->Seek(-LONGLONG(m_max - m_cur), CFile::current);
            if (m_known) m_filePos = at;
        }
        m_cur = m_max = 0;
        return;
    }
    if (m_cur > 0) {
        size_t n = m_cur;
        m_cur = 0;  // a failed write does not write the same bytes twice
        m_file->Write(m_buf.data(), UINT(n));
    }
}

void CArchive::Close() {
    Flush();
    m_file = nullptr;
}

void CArchive::Abort() {
    m_file = nullptr;
    m_cur = m_max = 0;
}

ULONGLONG CArchive::BytesRemaining() const {
    if (!m_file || !m_loading) return 0;
    if (!m_known) {
        // Asked once: from here on the archive follows the position itself
        // (only it moves the file while it reads), so a reader that checks a
        // length before every string costs no call into the file.
        m_fileLen = m_file->GetLength();
        m_filePos = m_file->GetPosition();
        m_known = true;
    }
    return (m_max - m_cur) + (m_fileLen > m_filePos ? m_fileLen - m_filePos : 0);
}

UINT CArchive::FileRead(void* buffer, UINT count) {
    const UINT got = m_file->Read(buffer, count);
    if (m_known) m_filePos += got;
    return got;
}

UINT CArchive::Read(void* buffer, UINT count) {
    CheckLoading();
    if (count == 0) return 0;
    auto* out = static_cast<BYTE*>(buffer);
    UINT done = 0;
    while (done < count) {
        if (m_cur == m_max) {
            // Large reads go straight to the caller's buffer.
            if (count - done >= m_buf.size()) {
                UINT got = FileRead(out + done, count - done);
                done += got;
                break;
            }
            m_cur = 0;
            m_max = FileRead(m_buf.data(), UINT(m_buf.size()));
            if (m_max == 0) break;
        }
        size_t n = std::min<size_t>(count - done, m_max - m_cur);
        std::memcpy(out + done, m_buf.data() + m_cur, n);
        m_cur += n;
        done += UINT(n);
    }
    return done;
}

void CArchive::ReadExactFromFile(void* buffer, UINT count) {
    if (Read(buffer, count) != count) ThrowEnd();
}

void CArchive::Write(const void* buffer, UINT count) {
    CheckStoring();
    if (count == 0) return;
    auto* in = static_cast<const BYTE*>(buffer);
    if (count >= m_buf.size()) {
        Flush();
        m_file->Write(in, count);
        return;
    }
    if (m_cur + count > m_buf.size()) Flush();
    std::memcpy(m_buf.data() + m_cur, in, count);
    m_cur += count;
}

DWORD CArchive::ReadCount() {
    WORD w;
    *this >> w;
    if (w != 0xFFFF) return w;
    DWORD d;
    *this >> d;
    return d;
}

void CArchive::WriteCount(DWORD count) {
    if (count < 0xFFFF) {
        *this << WORD(count);
    } else {
        *this << WORD(0xFFFF) << DWORD(count);
    }
}

void CArchive::WriteLength(ULONGLONG n) {
    if (n < 0xFF) {
        *this << BYTE(n);
        return;
    }
    *this << BYTE(0xFF);
    if (n < 0xFFFE) {
        *this << WORD(n);
        return;
    }
    *this << WORD(0xFFFF);
    if (n < 0xFFFFFFFFu) {
        *this << DWORD(n);
        return;
    }
    *this << DWORD(0xFFFFFFFFu) << ULONGLONG(n);
}

void CArchive::WriteStringAnsi(const QString& s) {
    // Converted straight into the buffer when it has room: the bytes go after
    // the longest prefix and move down once their count is known.
    constexpr size_t kMaxPrefix = 1 + 2 + 4 + 8;
    const size_t n = size_t(s.size());
    if (m_file && !m_loading && n < 0xFFFFFFFFu && m_cur + kMaxPrefix + n <= m_buf.size()) {
        BYTE* at = m_buf.data() + m_cur;
        const size_t k = size_t(ToAnsiInto(s, reinterpret_cast<char*>(at + kMaxPrefix)));
        BYTE prefix[kMaxPrefix];
        size_t p = 0;
        if (k < 0xFF) {
            prefix[p++] = BYTE(k);
        } else {
            prefix[p++] = 0xFF;
            const WORD w = k < 0xFFFE ? WORD(k) : WORD(0xFFFF);
            prefix[p++] = BYTE(w);
            prefix[p++] = BYTE(w >> 8);
            if (w == 0xFFFF)
                for (int i = 0; i < 4; ++i) prefix[p++] = BYTE(k >> (8 * i));
        }
        std::memcpy(at, prefix, p);
        std::memmove(at + p, at + kMaxPrefix, k);
        m_cur += p + k;
        return;
    }
    QByteArray bytes = ToAnsi(s);
    WriteLength(ULONGLONG(bytes.size()));
    Write(bytes.constData(), UINT(bytes.size()));
}

void CArchive::WriteStringUnicode(const QString& s) {
    *this << BYTE(0xFF) << WORD(0xFFFE);
    WriteLength(ULONGLONG(s.size()));
    // UTF-16LE, whatever the host's byte order.
    std::vector<BYTE> bytes(size_t(s.size()) * 2);
    for (qsizetype i = 0; i < s.size(); ++i) {
        char16_t c = s[i].unicode();
        bytes[size_t(i) * 2] = BYTE(c);
        bytes[size_t(i) * 2 + 1] = BYTE(c >> 8);
    }
    Write(bytes.data(), UINT(bytes.size()));
}

// string := prefix chars
// prefix := len8 (< FF) | FF len16 (< FFFF, not FFFE) | FF FFFF len32 (< FFFFFFFF)
//         | FF FFFF FFFFFFFF len64 | FF FFFE prefix'   (the Unicode marker, once)
// ReadString takes the short 1-byte strings that lie in the buffer; this reads
// every form.
QString CArchive::ReadStringFromFile() {
    CheckLoading();
    bool unicode = false;
    auto readLength = [this, &unicode]() -> ULONGLONG {
        BYTE b;
        *this >> b;
        if (b < 0xFF) return b;
        WORD w;
        *this >> w;
        if (w == 0xFFFE) {
            unicode = true;
            *this >> b;
            if (b < 0xFF) return b;
            *this >> w;
        }
        if (w < 0xFFFF) return w;
        DWORD d;
        *this >> d;
        if (d < 0xFFFFFFFFu) return d;
        ULONGLONG q;
        *this >> q;
        return q;
    };
    ULONGLONG n = readLength();
    ULONGLONG bytes = unicode ? n * 2 : n;
    if ((unicode && n > (~0ULL) / 2) || bytes > BytesRemaining() || bytes > 0x7FFFFFFFu) ThrowEnd();
    if (n == 0) return QString();
    // Converted straight from the buffer when the characters lie there.
    std::vector<BYTE> raw;
    const BYTE* src;
    if (bytes <= m_max - m_cur) {
        src = m_buf.data() + m_cur;
        m_cur += size_t(bytes);
    } else {
        raw.resize(static_cast<size_t>(bytes));
        ReadExact(raw.data(), UINT(bytes));
        src = raw.data();
    }
    if (!unicode) return FromAnsi(reinterpret_cast<const char*>(src), qsizetype(n));
    QString s(qsizetype(n), Qt::Uninitialized);
    char16_t* d = reinterpret_cast<char16_t*>(s.data());
    for (size_t i = 0; i < n; ++i) d[i] = char16_t(src[2 * i] | (src[2 * i + 1] << 8));
    return s;
}

CArchive& CArchive::operator<<(float v) {
    uint32_t u;
    std::memcpy(&u, &v, 4);
    return PutLE(u);
}

CArchive& CArchive::operator<<(double v) {
    uint64_t u;
    std::memcpy(&u, &v, 8);
    return PutLE(u);
}

CArchive& CArchive::operator>>(float& v) {
    uint32_t u;
    GetLE(&u);
    std::memcpy(&v, &u, 4);
    return *this;
}

CArchive& CArchive::operator>>(double& v) {
    uint64_t u;
    GetLE(&u);
    std::memcpy(&v, &u, 8);
    return *this;
}
