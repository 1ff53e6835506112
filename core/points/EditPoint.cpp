// CEditPoint.
//
// Record after the base point record (little-endian DWORDs):
//
//   field          read when the file's version is
//   Style          always (0 any text, 1 numbers only)
//   Range          always
//   RangeMin       always
//   RangeMax       always
//   UpDownArrows   always
//   PhysicalSize   >= 10; from 5 to 9 two DWORDs stand here instead (the
//                  second non-zero with numbers only gives 0, else 1); below
//                  5 nothing (0 for numbers only, else 1). Below 21 a size of
//                  0 becomes -4 (10 characters).
//   Limit          >= 25
//   PadTo          >= 30
//
// Example (defaults): 00000000 00000000 00000000 64000000 00000000 01000000
// 00000000 00000000 (each DWORD little-endian).
#include "core/points/EditPoint.h"

#include "core/Page.h"
#include "core/VisualStyle.h"
#include "platform/mfc/Archive.h"
#include "platform/mfc/Services.h"
#include "platform/mfc/StringTable.h"
#include "platform/win/Window.h"

#include <cstdlib>

// The type code and name set here identify the point as an edit entry; the edit control itself
// does not exist until Show creates it.
CEditPoint::CEditPoint(CPage* page) : CBasePoint(page) {
    m_typeCode = POINT_EDIT;
    m_typeName = "Edit";
}

CEditPoint::~CEditPoint() { DestroyControl(); }

// Storing writes the newest layout in full. Loading must take the fields in the same order, and a
// field the file is too old to hold keeps the value the object already had.
void CEditPoint::Serialize(CArchive& ar) {
    CBasePoint::Serialize(ar);
    if (ar.IsStoring()) {
        ar << m_styleNumbers << int32_t(m_range) << m_rangeMin << m_rangeMax
           << int32_t(m_upDownArrows) << m_physicalSize << m_limit << m_padTo;
        return;
    }
    ar >> m_styleNumbers >> m_range >> m_rangeMin >> m_rangeMax >> m_upDownArrows;
    if (IsFormatVersionAtLeast(10)) {
        ar >> m_physicalSize;
    } else if (IsFormatVersionAtLeast(5)) {
        int32_t first = 0, second = 0;
        ar >> first >> second;
        // A numbers-only point whose second DWORD is 5 gets size 0, a box beside the caption; with
        // a second DWORD of 0 it gets 1, one line below the caption.
        m_physicalSize = second != 0 && m_styleNumbers == 1 ? 0 : 1;
    } else {
        m_physicalSize = m_styleNumbers == 1 ? 0 : 1;
    }
    // This has to follow the branches above, since it also converts a 0 that they have just
    // derived. Size 0 would give 2 characters, -4 gives 2 + 8 = 10.
    if (!IsFormatVersionAtLeast(21) && m_physicalSize == 0) m_physicalSize = -4;
    if (IsFormatVersionAtLeast(25)) ar >> m_limit;
    if (IsFormatVersionAtLeast(30)) ar >> m_padTo;
}

// The result lies between 200 and 1223. Two points can share an id because only ten address bits
// count, so OnCommand recognises its control by window handle instead.
UINT CEditPoint::ControlId() const { return UINT(reinterpret_cast<uintptr_t>(this) & 0x3FF) + 200; }

// The member is cleared before the window goes, so a notification sent during destruction finds no
// control in OnCommand and cannot change the value.
void CEditPoint::DestroyControl() {
    if (!m_edit) return;
    HWND edit = m_edit;
    m_edit = nullptr;
    DestroyWindow(edit);
}

// With m_padTo 5, "42" becomes "00042". Text already that long is returned unchanged, never cut,
// and empty text becomes five zeros.
QString CEditPoint::Padded(const QString& text) const {
    if (m_padTo <= 0 || text.size() >= m_padTo) return text;
    return QString(m_padTo - text.size(), u'0') + text;
}

// Paint and OnTap both ask this, so the strips that react to taps exist exactly when the arrows
// are drawn.
bool CEditPoint::ArrowsInForce() const {
    return m_styleNumbers == 1 && m_upDownArrows && m_physicalSize <= 1 && !IsReadOnlyRun();
}

// Any earlier control is destroyed first, so a point owns at most one. The new one starts
// invisible and with no size; Paint gives it its place. A null view just removes the control.
void CEditPoint::Show(CPageViewSite* view) {
    CBasePoint::Show(view);
    DestroyControl();
    HWND parent = view ? view->GetHwnd() : nullptr;
    if (!parent) return;
    DWORD style = WS_CHILD | WS_BORDER | WS_TABSTOP;
    // Numbers stay on a single scrolling line even when the box is several lines high.
    if (m_styleNumbers == 1 || m_physicalSize <= 1)
        style |= ES_AUTOHSCROLL;
    else
        style |= DWORD(ES_MULTILINE) | DWORD(WS_VSCROLL) | DWORD(ES_AUTOVSCROLL);
    m_edit = CreateWindowEx(0, QStringLiteral("EDIT"), QString(), style, 0, 0, 0, 0, parent,
                            ControlId());
    if (!m_edit) return;
    CVisualStyle* vs = GetVisualStyle();
    if (vs) SendMessage(m_edit, WM_SETFONT, WPARAM(vs->m_normalFont), FALSE);
    SetWindowText(m_edit, GetValueText());
    if (IsReadOnlyRun()) SendMessage(m_edit, EM_SETREADONLY, TRUE);
    // A limit of 0 or below is sent as 0, which an edit control takes as its largest length. The
    // limit restrains typing only; text set by the program is not cut.
    SendMessage(m_edit, EM_LIMITTEXT, WPARAM(std::max(m_limit, 0)));
}

// The value is stored first and the control rewritten only if StoreValue returns true. Step and
// the loss of focus both come through here, so both get the padding.
void CEditPoint::SetValue(const QString& text) {
    QString value = Padded(text);
    if (!StoreValue(value) || !m_edit) return;
    SetWindowText(m_edit, value);
    SendMessage(m_edit, EM_SETSEL, 0, -1);
    SendMessage(m_edit, EM_SCROLLCARET);
}

void CEditPoint::OnCommand(WPARAM wParam, LPARAM lParam) {
    if (!m_edit || reinterpret_cast<HWND>(lParam) != m_edit) return;
    QString text = Padded(GetWindowText(m_edit));
    // While the user types, the padded text is stored but the control is left alone, so the caret
    // does not jump: with m_padTo 4, typing 7 stores "0007". Only losing focus may write to the
    // box.
    if (HIWORD(wParam) == EN_KILLFOCUS)
        SetValue(text);
    else
        StoreValue(text);
}

// With validate FALSE this is just teardown and succeeds. Otherwise the number check runs before
// the base check, so the base class sees a value already replaced by the Default.
BOOL CEditPoint::Verify(BOOL validate) {
    if (!validate) {
        DestroyControl();
        return TRUE;
    }
    if (m_styleNumbers == 1 && (m_shown || !m_visibleOnPage)) {
        QString value = GetValueText();
        bool ok = true;
        // An empty value passes the number check; whether it is acceptable is left to the base
        // class.
        if (!value.isEmpty()) {
            if (IsNumericText(value)) {
                // Read as the C library reads "%lf": the longest number at the start.
                QByteArray bytes = value.toLatin1();
                double d = std::strtod(bytes.constData(), nullptr);
                // Both ends belong to the range: with 0 to 100, 100 passes and 100.5 fails.
                ok = !(m_range && (d < m_rangeMin || d > m_rangeMax));
            } else {
                ok = false;
            }
        }
        if (!ok) {
            QString text = FormatString(IDS_POINT_NOT_NUMERIC, {m_displayCaption});
            if (AfxMessageBox(text, MB_YESNO | MB_ICONWARNING | MB_DEFBUTTON2) != IDYES) {
                if (m_edit) SetFocus(m_edit);
                return FALSE;
            }
            // The Default becomes the value like any other change, so the
            // points that depend on this one see it.
            if (StoreValue(m_default) && m_edit) SetWindowText(m_edit, m_default);
        }
    }
    if (!CBasePoint::Verify(TRUE)) {
        if (m_edit) SetFocus(m_edit);
        return FALSE;
    }
    return TRUE;
}

// Size 2 adds 36 pixels below the caption. Size -4 wraps the caption in width - 85 and returns at
// least 20, the height of the box Paint places beside it.
int CEditPoint::GetHeight(HDC dc, int width) {
    if (m_physicalSize > 0) return CBasePoint::GetHeight(dc, width) + 16 * m_physicalSize + 4;
    return std::max(20, CBasePoint::GetHeight(dc, width + 15 * m_physicalSize - 25));
}

int CEditPoint::Paint(HDC dc) {
    if (!dc) {
        if (m_edit) ShowWindow(m_edit, SW_HIDE);
        return 0;
    }
    RECT control;
    if (m_physicalSize > 0) {
        int caption = CBasePoint::Paint(dc);
        control = RECT{m_rect.left, m_rect.top + caption, m_rect.right, m_rect.bottom};
    } else {
        RECT full = m_rect;
        // The base class paints the caption into m_rect, so the rectangle is narrowed for that
        // call and restored after it. Size -4 takes 25 + 60 = 85 pixels off the right.
        m_rect.right -= 25 - 15 * m_physicalSize;
        CBasePoint::Paint(dc);
        int narrowed = m_rect.right;
        m_rect = full;
        int centre = (m_rect.top + m_rect.bottom) / 2;
        control = RECT{narrowed + 2, centre - 10, m_rect.right, centre + 10};
    }
    if (ArrowsInForce()) {
        HBRUSH black = CreateSolidBrush(0);
        RECT down{control.right - 15, control.top, control.right, control.bottom};
        // The frames overlap by one pixel to share a border: with a right edge of 200, down covers
        // 185 to 200, up covers 171 to 186, and the edit box ends at 172.
        RECT up{down.left - 14, control.top, down.left - 14 + 15, control.bottom};
        DrawFrameControl(dc, &down, DFC_SCROLL, DFCS_SCROLLDOWN | DFCS_FLAT);
        FrameRect(dc, &down, black);
        DrawFrameControl(dc, &up, DFC_SCROLL, DFCS_SCROLLUP | DFCS_FLAT);
        FrameRect(dc, &up, black);
        DeleteObject(black);
        control.right -= 28;
    }
    if (m_edit) PlaceChildControl(m_edit, control);
    return m_rect.bottom - m_rect.top;
}

void CEditPoint::OnTap(int x, int y) {
    if (!m_edit) return;
    if (ArrowsInForce()) {
        // With a right edge of 200, x from 186 steps down and 171 to 185 steps up, matching the
        // arrows Paint draws.
        if (x > m_rect.right - 15) {
            Step(-1);
            return;
        }
        if (x > m_rect.right - 30) {
            Step(+1);
            return;
        }
    }
    CBasePoint::OnTap(x, y);
}

// Starts from the text in the control, without its padding zeros; SetValue pads the result again,
// so "0099" plus 1 becomes "0100" with m_padTo 4.
void CEditPoint::Step(int delta) {
    QString text = GetWindowText(m_edit).trimmed();
    while (text.size() > 1 && text.startsWith(u'0')) text.remove(0, 1);
    bool ok = false;
    long long n = text.toLongLong(&ok);
    // Text that is no whole number still steps: "12.5" counts as 12, empty text or letters as 0.
    if (!ok) {
        // Read as the C library reads "%i" after the zeros went: a leading number.
        QByteArray bytes = text.toLatin1();
        n = std::strtoll(bytes.constData(), nullptr, 10);
    }
    n += delta;
    if (m_range) {
        // A range whose maximum is below its minimum always yields the minimum.
        if (n < m_rangeMin || m_rangeMax < m_rangeMin)
            n = m_rangeMin;
        else if (n > m_rangeMax)
            n = m_rangeMax;
    }
    n = std::clamp<long long>(n, INT32_MIN, INT32_MAX);
    SetValue(QString::number(n));
}
