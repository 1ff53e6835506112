// CVisualStyle: the fonts, colours and images a project's pages and points
// draw with; DecodeImageBytes, which turns stored image bytes into a bitmap.
#pragma once

#include "platform/win/Gdi.h"

#include <QString>

#include <cstdint>
#include <vector>

class CArchive;

// Resource bitmaps the style draws (our own pictures, kept in resources/).
inline constexpr int IDB_TITLE = 144;   // the default title image, 480 x 43
inline constexpr int IDB_GLYPHS = 146;  // the Boolean point's glyphs, 46 x 64
// A new bitmap of a resource picture, NULL when the id is unknown.
HBITMAP LoadResourceBitmap(int id);

// Decodes bytes (an encoded picture file) into *bitmap through the
// application's image service. FALSE when there are no bytes or nothing could
// be decoded. size, when given, receives the bitmap's size; memDC, when given,
// receives a new memory device context compatible with the screen (the caller
// deletes both).
BOOL DecodeImageBytes(const BYTE* bytes, LONG length, SIZE* size, HDC* memDC, HBITMAP* bitmap);

// The largest picture file the designer takes in: a handheld screen needs
// a small fraction of this.
inline constexpr uint64_t kMaxPictureFileBytes = uint64_t(64) << 20;
// The whole picture file at path, as the Image and Visual Style pages import
// it: opened without waiting and read only when it is a regular file of at
// most kMaxPictureFileBytes (a FIFO or a device named there must not hold the
// designer up); otherwise FALSE with *bytes empty, and a line on stderr that
// says why.
BOOL ReadPictureFile(const QString& path, std::vector<BYTE>* bytes);

class CVisualStyle {
public:
    CVisualStyle();
    virtual ~CVisualStyle();
    CVisualStyle(const CVisualStyle&) = delete;
    CVisualStyle& operator=(const CVisualStyle&) = delete;

    // The visual style record of the project file.
    void Serialize(CArchive& ar);
    // Deletes the GDI objects held, then makes them again from the fields.
    void Build();
    void ReleaseGdiObjects();

    // Replaces a stored image (empty: none); Build makes the bitmap.
    void SetTitleImage(std::vector<BYTE> bytes) { m_titleBytes = std::move(bytes); }
    void SetBackgroundImage(std::vector<BYTE> bytes) { m_backgroundBytes = std::move(bytes); }
    const std::vector<BYTE>& GetTitleImage() const { return m_titleBytes; }
    const std::vector<BYTE>& GetBackgroundImage() const { return m_backgroundBytes; }

    HFONT m_normalFont = nullptr;
    HFONT m_boldFont = nullptr;
    HFONT m_underlineFont = nullptr;
    HFONT m_boldUnderlineFont = nullptr;
    HFONT m_captionFont = nullptr;
    HBITMAP m_glyphs = nullptr;
    HBITMAP m_titleImage = nullptr;
    HBITMAP m_backgroundImage = nullptr;
    SIZE m_titleSize{0, 0};
    SIZE m_backgroundSize{0, 0};
    COLORREF m_backgroundColour = 0xFFFFFF;
    COLORREF m_textColour = 0;
    COLORREF m_captionColour = 0;
    HBRUSH m_backgroundBrush = nullptr;
    QString m_textFace = QStringLiteral("Tahoma");
    int32_t m_textSize = 12;
    QString m_captionFace = QStringLiteral("Tahoma");
    int32_t m_captionSize = 19;

private:
    std::vector<BYTE> m_titleBytes;
    std::vector<BYTE> m_backgroundBytes;
};
