// CLayoutPoint (type code 7): a text in its own font and colour, with values
// of other points expanded into it, and an optional picture below it.
#pragma once

#include "core/BasePoint.h"

#include <vector>

class CLayoutPoint : public CBasePoint {
public:
    explicit CLayoutPoint(CPage* page);
    ~CLayoutPoint() override;

    void Serialize(CArchive& ar) override;
    void Init() override;
    void Show(CPageViewSite* view) override;
    BOOL Verify(BOOL validate) override;
    int GetHeight(HDC dc, int width) override;
    int Paint(HDC dc) override;
    void OnDep(CBasePoint* precedent) override;

    const QString& GetExpandedText() const { return m_expanded; }
    BOOL HasPicture() const { return m_decoded; }
    HFONT GetOwnFont() const { return m_font; }

    // May hold point references between "<%" and "%>".
    QString m_text;
    // 0 left, 1 centre, 2 right.
    int32_t m_formatting = 1;
    QString m_fontName = QStringLiteral("Tahoma");
    int32_t m_fontHeight = -12;
    int32_t m_fontItalic = FALSE;
    int32_t m_fontUnderline = FALSE;
    COLORREF m_colour = 0;
    // The stored picture file's bytes.
    std::vector<BYTE> m_imageData;

private:
    void Release();
    HFONT TextFont() const;

    QString m_expanded;
    HDC m_pictureDC = nullptr;
    HBITMAP m_picture = nullptr;
    HGDIOBJ m_oldPicture = nullptr;
    SIZE m_pictureSize{0, 0};
    BOOL m_decoded = FALSE;
    HFONT m_font = nullptr;
};
