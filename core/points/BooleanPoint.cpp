// CBooleanPoint.
//
// Record after the base point record (little-endian; texts in the archive
// string form):
//
//   field          width  read when the file's version is
//   Tick           text   >= 7
//   Cross          text   >= 7
//   NA             text   >= 7
//   stored style   4      >= 7: Style - 1 (FFFFFFFF tick only, 0 tick and
//                         cross, 1 all three, 2 cross only)
//   legacy style   4      < 7, instead of the four fields above
//
// Example (Style 1, default texts): 04 'T' 'r' 'u' 'e'  05 'F' 'a' 'l' 's' 'e'
// 02 'N' 'A'  00 00 00 00
#include "core/points/BooleanPoint.h"

#include "core/VisualStyle.h"
#include "platform/mfc/Archive.h"

namespace {

// Implements a point answered by tapping tick, cross or NA glyphs at the right of its caption. The
// value is kept as text: Paint compares it with the three texts to choose the glyph row, and OnTap
// turns a tap's position back into one of them. The style decides which glyphs exist, so drawing,
// hit testing and the stored record all depend on it.
constexpr UINT kCaptionFlags = DT_WORDBREAK | DT_NOPREFIX;

struct LegacyStyle {
    const char* tick;
    const char* cross;
    const char* na;
    int32_t style;
};
// The position is the legacy number in the file: 3 gives True, False and NA with style 1. Do not
// reorder.
const LegacyStyle kLegacy[] = {
    {"Yes", "No", "NA", 2},     {"True", "False", "NA", 2},  {"Yes", "No", "NA", 1},
    {"True", "False", "NA", 1}, {"Safe", "Unsafe", "NA", 2}, {"1", "0", "99", 2},
};

// Glyphs are 16 wide at a pitch of 15, so two take 31 and three take 46.
int StripWidth(int32_t style) {
    switch (style) {
    case 1: return 31;
    case 2: return 46;
    default: return 16;
    }
}

// Styles 0 and 3 show one button, 1 shows two and 2 shows three.
int Buttons(int32_t style) { return style == 0 || style == 3 ? 1 : style + 1; }

}  // namespace

CBooleanPoint::CBooleanPoint(CPage* page) : CBasePoint(page) {
    m_typeCode = POINT_BOOLEAN;
    m_typeName = "Boolean";
}

void CBooleanPoint::Serialize(CArchive& ar) {
    CBasePoint::Serialize(ar);
    if (ar.IsStoring()) {
        // Style 0 wraps to FFFFFFFF here, and adding 1 on reading brings it back to 0.
        ar << m_tick << m_cross << m_na << uint32_t(m_style - 1);
        return;
    }
    if (IsFormatVersionAtLeast(7)) {
        uint32_t stored = 0;
        ar >> m_tick >> m_cross >> m_na >> stored;
        m_style = int32_t(stored + 1);
        return;
    }
    uint32_t legacy = 0;
    ar >> legacy;
    // An unknown number leaves the texts and style unchanged.
    if (legacy < std::size(kLegacy)) {
        const LegacyStyle& l = kLegacy[legacy];
        m_tick = QString::fromLatin1(l.tick);
        m_cross = QString::fromLatin1(l.cross);
        m_na = QString::fromLatin1(l.na);
        m_style = l.style;
    }
}

int CBooleanPoint::GetHeight(HDC dc, int width) {
    HGDIOBJ old = SelectObject(dc, CaptionFont());
    int narrow = m_style == 1 ? 36 : m_style == 2 ? 52 : 20;
    RECT r{0, 0, width - narrow, 0};
    int h = DrawText(dc, m_displayCaption, &r, kCaptionFlags | DT_CALCRECT);
    SelectObject(dc, old);
    // At least one glyph high, even for an empty caption.
    return std::max(h, 16);
}

int CBooleanPoint::Paint(HDC dc) {
    if (!dc) return 0;
    CVisualStyle* style = GetVisualStyle();
    int oldMode = SetBkMode(dc, TRANSPARENT);
    COLORREF oldColour = SetTextColor(dc, style ? style->m_textColour : 0);
    HGDIOBJ oldFont = SelectObject(dc, CaptionFont());
    QString value = GetValueText();
    // The first match wins if texts are equal; 0 means no match.
    int state = value == m_tick ? 1 : value == m_cross ? 2 : value == m_na ? 3 : 0;
    int strip = StripWidth(m_style);
    RECT text = m_rect;
    text.right -= strip + 5;
    DrawText(dc, m_displayCaption, &text, kCaptionFlags);
    if (style && style->m_glyphs) {
        HDC mem = CreateCompatibleDC(dc);
        HGDIOBJ oldBitmap = SelectObject(mem, style->m_glyphs);
        int centre = (m_rect.top + m_rect.bottom) / 2;
        // Style 3 starts at column 15 to show the cross alone.
        BitBlt(dc, m_rect.right - strip, centre - 8, strip, 16, mem, m_style == 3 ? 15 : 0,
               state * 16, SRCCOPY);
        // The bitmap belongs to the style, so it is released before the DC goes.
        SelectObject(mem, oldBitmap);
        DeleteDC(mem);
    }
    SelectObject(dc, oldFont);
    SetTextColor(dc, oldColour);
    SetBkMode(dc, oldMode);
    return m_rect.bottom - m_rect.top;
}

void CBooleanPoint::OnTap(int x, int y) {
    int buttons = Buttons(m_style);
    int right = m_rect.right;
    // Caption taps reach the base class even when read-only.
    if (x < right - 16 * buttons) {
        CBasePoint::OnTap(x, y);
        return;
    }
    if (IsReadOnlyRun()) return;
    int centre = (m_rect.top + m_rect.bottom) / 2;
    if (y < centre - 8 || y > centre + 8 || x <= 16 * buttons) {
        SetValue(QString());
        return;
    }
    const QString* zone = nullptr;
    // With right at 300 and style 2, x 290 is NA, 275 cross and 260 tick.
    if (x > right - 16) {
        zone = m_style == 0 ? &m_tick : m_style == 2 ? &m_na : &m_cross;
    } else if (x > right - 32) {
        if (m_style == 1) zone = &m_tick;
        if (m_style == 2) zone = &m_cross;
    } else if (x > right - 48) {
        if (m_style == 2) zone = &m_tick;
    }
    if (!zone) return;
    // Tapping the current choice again clears it.
    SetValue(GetValueText() == *zone ? QString() : *zone);
}
