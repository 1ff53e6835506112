#include "platform/mfc/Archive.h"

#include "platform/mfc/CodePage.h"

#include <algorithm>
#include <cstring>

CArchive::CArchive(CFile* file, UINT mode, int bufferSize)
    : file_(file),
      loading_((mode & load) != 0),
      flushOnDelete_((mode & bNoFlushOnDelete) == 0) {
    if (bufferSize < 128)
        bufferSize = 128;
    buf_.resize(size_t(bufferSize));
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
    textRefs_ = d->alloc / 2;
    d->ref_.storeRelaxed(int(textRefs_) + 1);  // and one for the archive
    textBlock_ = d;
    textNext_ = chars;
    textLeft_ = d->alloc;
}

void CArchive::DropTextBlock() noexcept {
    if (!textBlock_) return;
    const int ours = int(textRefs_) + 1;
    if (textBlock_->ref_.fetchAndSubOrdered(ours) == ours)
        QTypedArrayData<char16_t>::deallocate(textBlock_);
    textBlock_ = nullptr;
    textLeft_ = textRefs_ = 0;
}

CArchive::~CArchive() {
    DropTextBlock();
    if (!file_)
        return;
    try {
        if (flushOnDelete_)
            Flush();
    } catch (...) {
    }
    file_ = nullptr;
}

void CArchive::CheckLoading() const {
    if (!file_)
        throw CArchiveException(CArchiveException::genericException);
    if (!loading_)
        throw CArchiveException(CArchiveException::writeOnly, file_->GetFilePath());
}

void CArchive::CheckStoring() const {
    if (!file_)
        throw CArchiveException(CArchiveException::genericException);
    if (loading_)
        throw CArchiveException(CArchiveException::readOnly, file_->GetFilePath());
}

void CArchive::ThrowEnd() const {
    throw CArchiveException(CArchiveException::endOfFile, file_ ? file_->GetFilePath() : QString());
}

void CArchive::Flush() {
    if (!file_)
        return;
    if (loading_) {
        // Give back what was read ahead, so the file stands where reading stopped.
        if (max_ > cur_) {
            const ULONGLONG at = file_->Seek(-LONGLONG(max_ - cur_), CFile::current);
            if (known_) filePos_ = at;
        }
        cur_ = max_ = 0;
        return;
    }
    if (cur_ > 0) {
        size_t n = cur_;
        cur_ = 0;  // a failed write does not write the same bytes twice
        file_->Write(buf_.data(), UINT(n));
    }
}

void CArchive::Close() {
    Flush();
    file_ = nullptr;
}

void CArchive::Abort() {
    file_ = nullptr;
    cur_ = max_ = 0;
}

ULONGLONG CArchive::BytesRemaining() const {
    if (!file_ || !loading_)
        return 0;
    if (!known_) {
        // Asked once: from here on the archive follows the position itself
        // (only it moves the file while it reads), so a reader that checks a
        // length before every string costs no call into the file.
        fileLen_ = file_->GetLength();
        filePos_ = file_->GetPosition();
        known_ = true;
    }
    return (max_ - cur_) + (fileLen_ > filePos_ ? fileLen_ - filePos_ : 0);
}

UINT CArchive::FileRead(void* buffer, UINT count) {
    const UINT got = file_->Read(buffer, count);
    if (known_) filePos_ += got;
    return got;
}

UINT CArchive::Read(void* buffer, UINT count) {
    CheckLoading();
    if (count == 0)
        return 0;
    auto* out = static_cast<BYTE*>(buffer);
    UINT done = 0;
    while (done < count) {
        if (cur_ == max_) {
            // Large reads go straight to the caller's buffer.
            if (count - done >= buf_.size()) {
                UINT got = FileRead(out + done, count - done);
                done += got;
                break;
            }
            cur_ = 0;
            max_ = FileRead(buf_.data(), UINT(buf_.size()));
            if (max_ == 0)
                break;
        }
        size_t n = std::min<size_t>(count - done, max_ - cur_);
        std::memcpy(out + done, buf_.data() + cur_, n);
        cur_ += n;
        done += UINT(n);
    }
    return done;
}

void CArchive::ReadExactFromFile(void* buffer, UINT count) {
    if (Read(buffer, count) != count)
        ThrowEnd();
}

void CArchive::Write(const void* buffer, UINT count) {
    CheckStoring();
    if (count == 0)
        return;
    auto* in = static_cast<const BYTE*>(buffer);
    if (count >= buf_.size()) {
        Flush();
        file_->Write(in, count);
        return;
    }
    if (cur_ + count > buf_.size())
        Flush();
    std::memcpy(buf_.data() + cur_, in, count);
    cur_ += count;
}

DWORD CArchive::ReadCount() {
    WORD w;
    *this >> w;
    if (w != 0xFFFF)
        return w;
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
    if (file_ && !loading_ && n < 0xFFFFFFFFu && cur_ + kMaxPrefix + n <= buf_.size()) {
        BYTE* at = buf_.data() + cur_;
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
        cur_ += p + k;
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
        if (b < 0xFF)
            return b;
        WORD w;
        *this >> w;
        if (w == 0xFFFE) {
            unicode = true;
            *this >> b;
            if (b < 0xFF)
                return b;
            *this >> w;
        }
        if (w < 0xFFFF)
            return w;
        DWORD d;
        *this >> d;
        if (d < 0xFFFFFFFFu)
            return d;
        ULONGLONG q;
        *this >> q;
        return q;
    };
    ULONGLONG n = readLength();
    ULONGLONG bytes = unicode ? n * 2 : n;
    if ((unicode && n > (~0ULL) / 2) || bytes > BytesRemaining() || bytes > 0x7FFFFFFFu)
        ThrowEnd();
    if (n == 0)
        return QString();
    // Converted straight from the buffer when the characters lie there.
    std::vector<BYTE> raw;
    const BYTE* src;
    if (bytes <= max_ - cur_) {
        src = buf_.data() + cur_;
        cur_ += size_t(bytes);
    } else {
        raw.resize(static_cast<size_t>(bytes));
        ReadExact(raw.data(), UINT(bytes));
        src = raw.data();
    }
    if (!unicode)
        return FromAnsi(reinterpret_cast<const char*>(src), qsizetype(n));
    QString s(qsizetype(n), Qt::Uninitialized);
    char16_t* d = reinterpret_cast<char16_t*>(s.data());
    for (size_t i = 0; i < n; ++i)
        d[i] = char16_t(src[2 * i] | (src[2 * i + 1] << 8));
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
