// CVisualStyle and its record.
//
// Visual style record (inside the project file), little-endian:
//
//   offset  width  meaning
//   0       4      background colour (COLORREF)
//   4       4      text colour
//   8       4      caption colour
//   12      text   text font face (archive string)
//   ..      4      text font size (character height in pixels)
//   ..      text   caption font face
//   ..      4      caption font size
//   ..      4      title image length n
//   ..      n      title image bytes (an encoded picture file; absent when n is 0)
//   ..      4      background image length m
//   ..      m      background image bytes
//
// Example: the defaults are FF FF FF 00  00 00 00 00  00 00 00 00  06 "Tahoma"
// 0C 00 00 00  06 "Tahoma"  13 00 00 00  00 00 00 00  00 00 00 00.
#include "core/VisualStyle.h"

#include "core/QuartoProject.h"
#include "platform/mfc/Archive.h"
#include "platform/mfc/File.h"

#include <QFileInfo>
#include <QImage>

#include <algorithm>

namespace {

HFONT MakeFont(const QString& face, int32_t size, LONG weight, BYTE underline) {
    LOGFONT lf{};
    // The size comes from the project file: keep its negation defined (the
    // drawing layer caps the height anyway).
    lf.lfHeight = -std::clamp<int32_t>(size, 0, 4096);
    lf.lfWeight = weight;
    lf.lfUnderline = underline;
    lf.lfCharSet = DEFAULT_CHARSET;
    qsizetype n = std::min<qsizetype>(face.size(), LF_FACESIZE - 1);
    for (qsizetype i = 0; i < n; ++i) lf.lfFaceName[i] = face.at(i).unicode();
    return CreateFontIndirect(&lf);
}

std::vector<BYTE> ReadImageBytes(CArchive& ar) {
    uint32_t n = 0;
    ar >> n;
    std::vector<BYTE> bytes;
    if (n == 0) return bytes;
    // A length that the file cannot hold is damage, not a reason to allocate.
    if (n > ar.BytesRemaining()) throw CArchiveException(CArchiveException::endOfFile);
    bytes.resize(n);
    ar.ReadExact(bytes.data(), n);
    return bytes;
}

QImage DecodeResource(const char* path) {
    QImage image(QString::fromLatin1(path));
    return image.isNull() ? image : image.convertToFormat(QImage::Format_RGB32);
}

void WriteImageBytes(CArchive& ar, const std::vector<BYTE>& bytes) {
    ar << uint32_t(bytes.size());
    if (!bytes.empty()) ar.Write(bytes.data(), UINT(bytes.size()));
}

}  // namespace

HBITMAP LoadResourceBitmap(int id) {
    // Every style of every project opened makes its own bitmaps from the same
    // two pictures: each is decoded once and shared (a bitmap drawn into
    // copies its pixels first).
    static const QImage title = DecodeResource(":/ordl/bitmaps/title.png");
    static const QImage glyphs = DecodeResource(":/ordl/bitmaps/glyphs.png");
    const QImage* image = id == IDB_TITLE ? &title : id == IDB_GLYPHS ? &glyphs : nullptr;
    if (!image || image->isNull()) return nullptr;
    return CreateBitmapFromImage(*image);
}

BOOL ReadPictureFile(const QString& path, std::vector<BYTE>* bytes) {
    bytes->clear();
    QByteArray all;
    const FileRefusal why = ReadRegularFile(path, kMaxPictureFileBytes, &all);
    if (why != FileRefusal::none) {
        qWarning("picture not imported: %s",
                 qPrintable(FileRefusalText(why, path, kMaxPictureFileBytes,
                                            uint64_t(QFileInfo(path).size()))));
        return FALSE;
    }
    bytes->assign(all.begin(), all.end());
    return TRUE;
}

BOOL DecodeImageBytes(const BYTE* bytes, LONG length, SIZE* size, HDC* memDC, HBITMAP* bitmap) {
    if (!bitmap) return FALSE;
    *bitmap = nullptr;
    if (!bytes || length <= 0) return FALSE;
    HBITMAP decoded = ProjectHost().DecodeImage(bytes, DWORD(length), 0, 0, 0);
    if (!decoded) return FALSE;
    if (memDC) *memDC = CreateCompatibleDC(nullptr);
    *bitmap = decoded;
    if (size) {
        BITMAP bm{};
        if (GetObject(decoded, sizeof bm, &bm)) {
            size->cx = bm.bmWidth;
            size->cy = bm.bmHeight;
        } else {
            size->cx = size->cy = 0;
        }
    }
    return TRUE;
}

CVisualStyle::CVisualStyle() = default;

CVisualStyle::~CVisualStyle() { ReleaseGdiObjects(); }

void CVisualStyle::Serialize(CArchive& ar) {
    if (ar.IsStoring()) {
        ar << uint32_t(m_backgroundColour) << uint32_t(m_textColour) << uint32_t(m_captionColour);
        ar << m_textFace << m_textSize << m_captionFace << m_captionSize;
        WriteImageBytes(ar, m_titleBytes);
        WriteImageBytes(ar, m_backgroundBytes);
        return;
    }
    m_titleBytes.clear();
    m_backgroundBytes.clear();
    uint32_t bg = 0, text = 0, caption = 0;
    ar >> bg >> text >> caption;
    m_backgroundColour = bg;
    m_textColour = text;
    m_captionColour = caption;
    ar >> m_textFace >> m_textSize >> m_captionFace >> m_captionSize;
    m_titleBytes = ReadImageBytes(ar);
    m_backgroundBytes = ReadImageBytes(ar);
}

void CVisualStyle::Build() {
    ReleaseGdiObjects();
    m_normalFont = MakeFont(m_textFace, m_textSize, FW_NORMAL, 0);
    m_boldFont = MakeFont(m_textFace, m_textSize, FW_BOLD, 0);
    m_underlineFont = MakeFont(m_textFace, m_textSize, FW_NORMAL, 1);
    m_boldUnderlineFont = MakeFont(m_textFace, m_textSize, FW_BOLD, 1);
    m_captionFont = MakeFont(m_captionFace, m_captionSize, FW_BOLD, 0);
    m_glyphs = LoadResourceBitmap(IDB_GLYPHS);
    if (!DecodeImageBytes(m_titleBytes.data(), LONG(m_titleBytes.size()), &m_titleSize, nullptr,
                          &m_titleImage)) {
        m_titleImage = LoadResourceBitmap(IDB_TITLE);
        m_titleSize = SIZE{480, 43};
    }
    if (!DecodeImageBytes(m_backgroundBytes.data(), LONG(m_backgroundBytes.size()),
                          &m_backgroundSize, nullptr, &m_backgroundImage)) {
        m_backgroundImage = nullptr;
        m_backgroundSize = SIZE{0, 0};
    }
    m_backgroundBrush = CreateSolidBrush(m_backgroundColour);
}

void CVisualStyle::ReleaseGdiObjects() {
    auto drop = [](auto& object) {
        if (object) DeleteObject(object);
        object = nullptr;
    };
    drop(m_normalFont);
    drop(m_boldFont);
    drop(m_underlineFont);
    drop(m_boldUnderlineFont);
    drop(m_captionFont);
    drop(m_glyphs);
    drop(m_titleImage);
    drop(m_backgroundImage);
    drop(m_backgroundBrush);
}
