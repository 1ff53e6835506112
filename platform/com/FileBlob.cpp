// Building and taking apart file attachment values.
#include "platform/com/FileBlob.h"

#include "platform/mfc/CodePage.h"
#include "platform/mfc/File.h"

#include <QFile>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include <cstdint>
#include <cstring>
#include <vector>

namespace {

// An attachment value is one byte array: these eight marker bytes, the name's length in UTF-16
// units as four bytes at offset 8, the name from offset 12 with two bytes a unit, then the file's
// bytes up to the end. Numbers are stored low byte first. A five-unit name with a three-byte file
// takes 12 + 10 + 3 = 25 bytes, and the file starts at offset 22.
constexpr char kMagic[8] = {'O', 'R', 'D', 'L', 'F', 'I', 'L', 'E'};

// The bytes of a one-dimensional byte array value, or nullptr.
const BYTE* ArrayBytes(const VARIANT& v, size_t* size) {
    const VARIANT* p = &v;
    // Only one level of VARIANT reference is followed; the array itself may then be held directly
    // or by reference.
    if (p->vt == (VT_BYREF | VT_VARIANT) && p->pvarVal) p = p->pvarVal;
    SAFEARRAY* psa = nullptr;
    if (p->vt == (VT_ARRAY | VT_UI1))
        psa = p->parray;
    else if (p->vt == (VT_BYREF | VT_ARRAY | VT_UI1) && p->pparray)
        psa = *p->pparray;
    // One-byte elements in a single dimension make cElements the byte count that the offset checks
    // rely on.
    if (!psa || psa->cDims != 1 || psa->cbElements != 1) return nullptr;
    *size = psa->rgsabound[0].cElements;
    // The pointer is borrowed from the array, so it is good only while the value keeps that array.
    return static_cast<const BYTE*>(psa->pvData);
}

// A large attachment lands in fresh memory: asking for huge pages there saves
// the kernel one fault per 4 KB page, which costs more than the copy itself on
// some machines. Advice only; nothing depends on it being taken.
void AdviseLargeBuffer(void* data, uint64_t size) {
    constexpr uintptr_t kHuge = uintptr_t(2) << 20;
    if (size < 4 * kHuge) return;
    // The start is rounded up and the end down to 2 MB, so the advice covers only whole huge pages
    // inside the buffer. For 8 MB at address 3 MB, that is 4 MB to 10 MB.
    const uintptr_t begin = (reinterpret_cast<uintptr_t>(data) + kHuge - 1) & ~(kHuge - 1);
    const uintptr_t end = (reinterpret_cast<uintptr_t>(data) + size) & ~(kHuge - 1);
    if (end > begin) madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
}

// Reads offsets 8 to 11 unchecked, so callers must have passed IsFileBlob first. Bytes 5, 1, 0, 0
// give 5 + 256 = 261.
DWORD NameLength(const BYTE* b) {
    return DWORD(b[8]) | DWORD(b[9]) << 8 | DWORD(b[10]) << 16 | DWORD(b[11]) << 24;
}

}  // namespace

BOOL IsFileBlob(const VARIANT& value) {
    size_t size = 0;
    const BYTE* b = ArrayBytes(value, &size);
    // The size test comes first so that neither the compare nor a later NameLength reads past the
    // array. A value that passes may still have a bad name length, which GetFileBlobInfo checks.
    return b && size >= 13 && std::memcmp(b, kMagic, 8) == 0;
}

BOOL GetFileBlobInfo(const VARIANT& value, QString* name, DWORD* size) {
    if (name) name->clear();
    if (size) *size = 0;
    if (!IsFileBlob(value)) return FALSE;
    size_t total = 0;
    const BYTE* b = ArrayBytes(value, &total);
    // Held in 64 bits so that 2 * n cannot wrap: in 32 bits a length of 0x80000000 would double to
    // 0 and pass the check below. A total equal to 12 + 2 * n is accepted as an empty file.
    const uint64_t n = NameLength(b);
    if (n < 1 || 12 + 2 * n > total) return FALSE;
    if (name) {
        QString wide(qsizetype(n), Qt::Uninitialized);
        for (uint64_t i = 0; i < n; ++i)
            wide[qsizetype(i)] = QChar(char16_t(b[12 + 2 * i] | b[13 + 2 * i] << 8));
        *name = AnsiForm(wide);
    }
    if (size) *size = DWORD(total - 12 - 2 * n);
    return TRUE;
}

const BYTE* GetFileBlobData(const VARIANT& value, DWORD* size) {
    if (size) *size = 0;
    DWORD fileSize = 0;
    if (!GetFileBlobInfo(value, nullptr, &fileSize)) return nullptr;
    size_t total = 0;
    const BYTE* b = ArrayBytes(value, &total);
    if (size) *size = fileSize;
    // For an empty file this is a non-null pointer just past the array's end, so nullptr means no
    // valid attachment and the size says how much may be read.
    return b + 12 + 2 * size_t(NameLength(b));
}

// Each limit is the last byte count before the next unit: 1536 gives "1.50 KB", and 1048575 still
// counts as KB and rounds to "1024.00 KB". From 1073741824 up the result is empty.
QString FormatFileBlobSize(uint64_t size) {
    if (size <= 1023) return QString::asprintf("%lu bytes", static_cast<unsigned long>(size));
    if (size <= 1048575) return QString::asprintf("%.2f KB", double(size) / 1024.0);
    if (size <= 1073741823) return QString::asprintf("%.2f MB", double(size) / 1048576.0);
    return QString();
}

QString FormatFileBlobText(const VARIANT& value) {
    QString name;
    DWORD size = 0;
    if (!GetFileBlobInfo(value, &name, &size)) return QStringLiteral("No File Attached");
    return name + QStringLiteral(" (") + FormatFileBlobSize(size) + u')';
}

uint64_t MaxFileBlobFileSize(const QString& name) {
    // Measured on the AnsiForm name because LoadFileBlob stores that form, and its length may
    // differ from the name passed in.
    const uint64_t named = 12 + 2 * uint64_t(AnsiForm(name).size());
    return named < kMaxRecordArrayElements ? kMaxRecordArrayElements - named : 0;
}

namespace {

// "41,943,040": a byte count as the messages give it.
QString GroupedCount(uint64_t n) {
    QString digits = QString::number(n);
    // Works from the right, so inserted commas don't shift the places still to come: 1234567
    // becomes 1234,567 and then 1,234,567.
    for (qsizetype at = digits.size() - 3; at > 0; at -= 3) digits.insert(at, u',');
    return digits;
}

// Leaves the value empty and returns FALSE, so that LoadFileBlob can return its result directly.
BOOL RefuseLoad(VARIANT* value, FileBlobRefusal* why, const QString& text, bool tooLarge = false,
                bool notRegular = false, bool link = false) {
    VariantClear(value);
    VariantInit(value);
    if (why) *why = FileBlobRefusal{text, tooLarge, notRegular, link};
    return FALSE;
}

}  // namespace

BOOL LoadFileBlob(VARIANT* value, const QString& path, FileBlobRefusal* why, bool followLink) {
    if (why) *why = FileBlobRefusal{};
    if (!value) return FALSE;
    // The old contents go before the file is looked at, so the value must be an initialised
    // VARIANT and loses what it held even when the load fails.
    VariantClear(value);
    VariantInit(value);
    const auto cannotRead = [&] {
        return RefuseLoad(value, why, QStringLiteral("The file \"%1\" cannot be read.").arg(path));
    };
    // Either kind of slash ends the folder part. With neither, cut is -1 and the whole path is the
    // name.
    const qsizetype cut = std::max(path.lastIndexOf(u'\\'), path.lastIndexOf(u'/'));
    // The name goes through the ANSI code page, as the handheld reads it.
    const QString name = AnsiForm(path.mid(cut + 1));
    const uint64_t limit = MaxFileBlobFileSize(name);
    // Opened without waiting, so that a FIFO or a device named here cannot
    // hold the program up; only a regular file is read.
    FileRefusal refusal = FileRefusal::none;
    uint64_t len = 0;
    const int fd = OpenRegularFile(path, limit, &refusal, &len, followLink);
    switch (refusal) {
    case FileRefusal::none: break;
    case FileRefusal::notRegular:
        return RefuseLoad(
            value, why,
            QStringLiteral("\"%1\" is not a regular file and cannot be attached.").arg(path), false,
            true);
    case FileRefusal::link:
        return RefuseLoad(value, why,
                          QStringLiteral("\"%1\" is a link and cannot be attached.").arg(path),
                          false, false, true);
    case FileRefusal::tooLarge:
        // The multi-argument arg fills all places in one pass, so a "%2" inside the file name is
        // not taken for a placeholder.
        return RefuseLoad(value, why,
                          QStringLiteral("The file \"%1\" is too large to attach: it holds %2 "
                                         "bytes (%3), and a session can hold a file of at most "
                                         "%4 bytes (%5) under this name.")
                              .arg(path, GroupedCount(len), FormatFileBlobSize(len),
                                   GroupedCount(limit), FormatFileBlobSize(limit)),
                          true);
    case FileRefusal::cannotOpen: return cannotRead();
    }
    // Declared once the open has succeeded, so every return below closes the descriptor.
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    const uint64_t total = 12 + 2 * uint64_t(name.size()) + len;
    SAFEARRAY* psa = SafeArrayCreateVector(VT_UI1, 0, ULONG(total));
    if (!psa)
        return RefuseLoad(
            value, why,
            QStringLiteral("There is not enough memory to attach the file \"%1\".").arg(path));
    BYTE* b = static_cast<BYTE*>(psa->pvData);
    AdviseLargeBuffer(b, total);
    std::memcpy(b, kMagic, 8);
    const DWORD n = DWORD(name.size());
    for (int i = 0; i < 4; ++i) b[8 + i] = BYTE(n >> (8 * i));
    for (DWORD i = 0; i < n; ++i) {
        const char16_t c = name[qsizetype(i)].unicode();
        b[12 + 2 * i] = BYTE(c);
        b[13 + 2 * i] = BYTE(c >> 8);
    }
    BYTE* data = b + 12 + 2 * uint64_t(n);
    // read may deliver less than asked, so the loop goes on until len bytes are in. Bytes added to
    // the file after it was opened are left out, and an empty file skips the loop.
    for (uint64_t done = 0; done < len;) {
        const ssize_t got =
            ::read(fd, data + done, size_t(std::min<uint64_t>(len - done, 1u << 30)));
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) {
            // The value does not own the array until the end of the function, so it has to be
            // freed here.
            SafeArrayDestroy(psa);
            return cannotRead();  // a read error, or the file shrank while it was read
        }
        done += uint64_t(got);
    }
    value->vt = VT_ARRAY | VT_UI1;
    value->parray = psa;
    return TRUE;
}

BOOL SaveFileBlob(const VARIANT& value, const QString& path) {
    // Also proves that the name fits in the array, which keeps total - skip below from wrapping.
    if (!GetFileBlobInfo(value, nullptr, nullptr)) return FALSE;
    size_t total = 0;
    const BYTE* b = ArrayBytes(value, &total);
    const size_t skip = 12 + 2 * size_t(NameLength(b));
    // Beside outputs the name comes partly from a handheld: a link planted
    // under it must be replaced, not written through.
    return CReplacingFile::WriteWhole(path, b + skip, total - skip);
}
