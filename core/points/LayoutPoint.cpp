// CLayoutPoint.
//
// Record after the base point record (little-endian DWORDs; texts in the
// archive string form; count = WORD, or FFFF then DWORD):
//
//   field          width  read when the file's version is
//   Text           text   always
//   Formatting     4      always
//   FontName       text   >= 12
//   FontHeight     4      >= 12
//   FontItalic     4      >= 12
//   FontUnderline  4      >= 12
//   Colour         4      >= 11
//   (two DWORDs)   8      < 14, read and dropped
//   image length   count  always
//   image bytes    n      always
//
// After reading, the point is visible on the page and not kept in the data
// store whatever its base record says.
//
// Example (text "Hi", defaults, no picture): 02 'H' 'i'  01000000
// 06 'T' 'a' 'h' 'o' 'm' 'a'  F4FFFFFF  00000000  00000000  00000000  00 00
#include "core/points/LayoutPoint.h"

#include "core/Page.h"
#include "core/QuartoProject.h"
#include "core/VisualStyle.h"
#include "platform/mfc/Archive.h"
#include "platform/mfc/File.h"

namespace {

// GetHeight and Paint share these flags so that the measured and the drawn text wrap alike.
// DT_NOPREFIX keeps an ampersand as an ordinary character.
constexpr UINT kTextFlags = DT_WORDBREAK | DT_NOPREFIX;

// Any value other than 0 and 2 centres the text, including unknown ones from a file.
UINT Alignment(int32_t formatting) {
    switch (formatting) {
    case 0: return DT_LEFT;
    case 2: return DT_RIGHT;
    default: return DT_CENTER;
    }
}

}  // namespace

CLayoutPoint::CLayoutPoint(CPage* page) : CBasePoint(page) {
    m_typeCode = POINT_LAYOUT;
    m_typeName = "Layout";
    m_bold = FALSE;
    m_includeInDataStore = FALSE;
}

CLayoutPoint::~CLayoutPoint() { Release(); }

// Storing writes the newest layout; fields that an older file lacks keep the values the object
// already had.
void CLayoutPoint::Serialize(CArchive& ar) {
    CBasePoint::Serialize(ar);
    if (ar.IsStoring()) {
        ar << m_text << m_formatting << m_fontName << m_fontHeight << m_fontItalic
           << m_fontUnderline << uint32_t(m_colour);
        ar.WriteCount(DWORD(m_imageData.size()));
        if (!m_imageData.empty()) ar.Write(m_imageData.data(), UINT(m_imageData.size()));
        return;
    }
    ar >> m_text >> m_formatting;
    if (IsFormatVersionAtLeast(12))
        ar >> m_fontName >> m_fontHeight >> m_fontItalic >> m_fontUnderline;
    if (IsFormatVersionAtLeast(11)) {
        uint32_t colour = 0;
        ar >> colour;
        m_colour = colour;
    }
    // The two DWORDs must still be consumed, or the image length would be read from the wrong
    // position.
    if (!IsFormatVersionAtLeast(14)) {
        uint32_t dropped = 0;
        ar >> dropped >> dropped;
    }
    DWORD length = ar.ReadCount();
    // The length is checked against what the archive still holds before the buffer is sized, so a
    // damaged count cannot ask for a huge allocation.
    if (length > ar.BytesRemaining()) throw CArchiveException(CArchiveException::endOfFile);
    m_imageData.resize(length);
    if (length && ar.Read(m_imageData.data(), UINT(length)) != length)
        throw CArchiveException(CArchiveException::endOfFile);
    m_visibleOnPage = TRUE;
    m_includeInDataStore = FALSE;
}

// Without a project the text is used as it stands, macros unexpanded.
void CLayoutPoint::Init() {
    CBasePoint::Init();
    CQuartoProject* project = GetProject();
    m_expanded = project ? project->ExpandMacros(m_text, this) : m_text;
}

// Can be called repeatedly, as each handle is cleared once freed. The encoded bytes in m_imageData
// stay, so a later Show can decode the picture again.
void CLayoutPoint::Release() {
    if (m_font) {
        DeleteObject(m_font);
        m_font = nullptr;
    }
    if (m_pictureDC) {
        // The original bitmap goes back into the DC first, because GDI does not delete a bitmap
        // that is still selected.
        SelectObject(m_pictureDC, m_oldPicture);
        DeleteDC(m_pictureDC);
        m_pictureDC = nullptr;
    }
    if (m_picture) {
        DeleteObject(m_picture);
        m_picture = nullptr;
    }
    m_oldPicture = nullptr;
    m_decoded = FALSE;
}

// Old handles are released before new ones are made, so showing the point again does not leak
// them. If decoding fails, m_decoded stays FALSE and the picture takes no space.
void CLayoutPoint::Show(CPageViewSite* view) {
    CBasePoint::Show(view);
    Release();
    CQuartoProject* project = GetProject();
    m_expanded = project ? project->ExpandMacros(m_text, nullptr) : m_text;
    if (!m_imageData.empty()) {
        HDC dc = nullptr;
        HBITMAP bitmap = nullptr;
        SIZE size{0, 0};
        if (DecodeImageBytes(m_imageData.data(), LONG(m_imageData.size()), &size, &dc, &bitmap)) {
            m_pictureDC = dc;
            m_picture = bitmap;
            m_oldPicture = SelectObject(dc, bitmap);
            m_pictureSize = size;
            m_decoded = TRUE;
        }
    }
    // The default look needs no font of its own, as TextFont then supplies the visual style's.
    // Bold is left out of the test because the style has a bold font too.
    bool isDefault =
        m_fontName == u"Tahoma" && m_fontHeight == -12 && !m_fontItalic && !m_fontUnderline;
    if (!m_text.isEmpty() && !m_fontName.isEmpty() && !isDefault) {
        m_font = CreateFont(m_fontHeight, 0, 0, 0, m_bold ? FW_BOLD : FW_NORMAL,
                            m_fontItalic ? 1 : 0, m_fontUnderline ? 1 : 0, 0, DEFAULT_CHARSET,
                            OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY, DEFAULT_PITCH,
                            reinterpret_cast<LPCWSTR>(m_fontName.utf16()));
    }
}

BOOL CLayoutPoint::Verify(BOOL validate) {
    Release();
    return CBasePoint::Verify(validate);
}

// The result is borrowed: it is either m_font, which Release deletes, or a font held by the visual
// style. Callers must not delete it.
HFONT CLayoutPoint::TextFont() const {
    if (m_font) return m_font;
    CVisualStyle* style = GetVisualStyle();
    if (!style) return nullptr;
    return m_bold ? style->m_boldFont : style->m_normalFont;
}

// Must add up as Paint does. Text 28 pixels high and a picture of 50 give 30 + 52 = 82; with
// neither, the height is 0.
int CLayoutPoint::GetHeight(HDC dc, int width) {
    int h = 0;
    if (!m_expanded.isEmpty()) {
        HGDIOBJ old = SelectObject(dc, TextFont());
        RECT r{0, 0, width, 0};
        h = DrawText(dc, m_expanded, &r, kTextFlags | DT_CALCRECT) + 2;
        SelectObject(dc, old);
    }
    if (m_decoded) h += m_pictureSize.cy + 2;
    return h;
}

int CLayoutPoint::Paint(HDC dc) {
    if (!dc) return 0;
    int y = m_rect.top;
    if (!m_expanded.isEmpty()) {
        int oldMode = SetBkMode(dc, TRANSPARENT);
        COLORREF oldColour = SetTextColor(dc, m_colour);
        HGDIOBJ old = SelectObject(dc, TextFont());
        RECT r = m_rect;
        UINT flags = kTextFlags | Alignment(m_formatting);
        // Measuring first extends the bottom so that no line is clipped, but it may also change
        // the width. The sides are therefore reset, or right-aligned and centred text would be
        // placed within the narrower box.
        DrawText(dc, m_expanded, &r, flags | DT_CALCRECT);
        r.left = m_rect.left;
        r.right = m_rect.right;
        int h = DrawText(dc, m_expanded, &r, flags);
        SelectObject(dc, old);
        SetTextColor(dc, oldColour);
        SetBkMode(dc, oldMode);
        y += h + 2;
    }
    if (m_decoded) {
        // The picture is centred whatever m_formatting says: between 10 and 210, one 50 wide
        // starts at 85. A picture wider than the point sticks out equally on both sides.
        int x = m_rect.left + (m_rect.right - m_rect.left - m_pictureSize.cx) / 2;
        BitBlt(dc, x, y, m_pictureSize.cx, m_pictureSize.cy, m_pictureDC, 0, 0, SRCCOPY);
        y += m_pictureSize.cy + 2;
    }
    return y - m_rect.top;
}

// The page is refreshed only if the expanded text really differs. Without a page view nothing is
// done here, since Show expands the macros afresh.
void CLayoutPoint::OnDep(CBasePoint*) {
    CPage* page = GetPage();
    CQuartoProject* project = GetProject();
    if (!page || !page->GetPageView() || !project) return;
    QString expanded = project->ExpandMacros(m_text, nullptr);
    if (expanded == m_expanded) return;
    m_expanded = expanded;
    page->Refresh();
}
