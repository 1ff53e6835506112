// CCheckCombo.
//
// The control subclasses its own combo window (window text, owner drawing,
// focus) and, on the first colour request of its drop-down list, the list box:
// the list then answers LB_GETCURSEL with -1 to everyone, so the combo never
// takes an item as its selection and its field keeps showing the joined text,
// and clicks, blanks and carriage returns toggle the item under them.
#include "platform/win/CheckCombo.h"

#include <QApplication>
#include <QPalette>
#include <QWidget>

namespace {

// Keeps each item's tick in the combo's item data and builds the displayed text from it on demand.
// Create replaces the combo's window procedure, so OnMessage answers text, measuring and drawing;
// when the combo receives its list's colour request, OnCtlColorListBox hooks the list as well.
// From then on CheckListProc turns input in the list into ToggleCheck calls, which write the item
// data, mark the joined text stale, repaint the field and notify the parent. Both windows hold the
// object's pointer in their user data, so the object must outlive them.
constexpr DWORD kOwnStyles = CBS_DROPDOWNLIST | CBS_OWNERDRAWVARIABLE | CBS_HASSTRINGS;
static_assert(kOwnStyles == 0x223);

// Create stores the object in the combo and OnCtlColorListBox in the list. A window without it
// gives null, and the procedures then fall back to DefWindowProc.
CCheckCombo* FromWindow(HWND wnd) {
    return reinterpret_cast<CCheckCombo*>(GetWindowLongPtr(wnd, GWLP_USERDATA));
}

// The selection colours of the program's other lists and combo boxes: the palette the
// control's widget shows (the application's), not the classic system scheme.
COLORREF SelectionColour(HWND wnd, QPalette::ColorRole role) {
    const QWidget* widget = GetWindowWidget(wnd);
    const QPalette palette = widget ? widget->palette() : QApplication::palette();
    return QColorToColorRef(palette.color(QPalette::Active, role));
}

}  // namespace

CCheckCombo::CCheckCombo() = default;

CCheckCombo::~CCheckCombo() { DestroyWindow(); }

// A second call while a window exists fails and leaves that window as it is.
BOOL CCheckCombo::Create(DWORD style, const RECT& rect, HWND parent, UINT id) {
    if (m_hwnd) return FALSE;
    HWND wnd =
        CreateWindowEx(0, QStringLiteral("COMBOBOX"), QString(), style | kOwnStyles, rect.left,
                       rect.top, rect.right - rect.left, rect.bottom - rect.top, parent, id);
    if (!wnd) return FALSE;
    m_hwnd = wnd;
    // The pointer goes in before the procedure: ComboProc looks it up on each message and would
    // drop to DefWindowProc without it.
    SetWindowLongPtr(wnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
    m_prevComboProc = reinterpret_cast<WNDPROC>(
        SetWindowLongPtr(wnd, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&ComboProc)));
    return TRUE;
}

// Does nothing without a window, so the destructor may follow an explicit call.
void CCheckCombo::DestroyWindow() {
    if (!m_hwnd) return;
    HWND wnd = m_hwnd;
    m_hwnd = nullptr;
    m_listBox = nullptr;
    ::DestroyWindow(wnd);
}

int CCheckCombo::AddString(const QString& text) {
    m_textStale = TRUE;
    return int(SendMessage(m_hwnd, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(text.utf16())));
}

int CCheckCombo::GetCount() const { return int(SendMessage(m_hwnd, CB_GETCOUNT)); }

QString CCheckCombo::ItemText(int index) const {
    int n = int(SendMessage(m_hwnd, CB_GETLBTEXTLEN, WPARAM(index)));
    // CB_ERR for a bad index is negative, so it ends here together with an empty text.
    if (n <= 0) return QString();
    // One character more than the length, for the NUL that CB_GETLBTEXT writes.
    std::vector<WCHAR> buffer(size_t(n) + 1);
    SendMessage(m_hwnd, CB_GETLBTEXT, WPARAM(index), reinterpret_cast<LPARAM>(buffer.data()));
    return QString::fromUtf16(buffer.data(), n);
}

void CCheckCombo::SetCheck(int index, BOOL ticked) {
    SendMessage(m_hwnd, CB_SETITEMDATA, WPARAM(index), ticked ? 1 : 0);
    m_textStale = TRUE;
    InvalidateRect(m_hwnd, nullptr, TRUE);
}

BOOL CCheckCombo::GetCheck(int index) const {
    LRESULT data = SendMessage(m_hwnd, CB_GETITEMDATA, WPARAM(index));
    // A bad index reads as unticked: CB_ERR is nonzero and has to be excluded by name.
    return data != 0 && data != CB_ERR ? TRUE : FALSE;
}

QString CCheckCombo::GetJoinedText() {
    UpdateText();
    return m_text;
}

// Rebuilds the cached text in item order when a tick or an item changed since the last call. With
// items A, B and C of which A and C are ticked, A goes in without a separator and the result is
// "A; C".
void CCheckCombo::UpdateText() {
    if (!m_textStale) return;
    m_text.clear();
    int count = GetCount();
    for (int i = 0; i < count; ++i) {
        if (!GetCheck(i)) continue;
        if (!m_text.isEmpty()) m_text += QStringLiteral("; ");
        m_text += ItemText(i);
    }
    m_textStale = FALSE;
}

void CCheckCombo::ToggleCheck(int index, BOOL notify) {
    SendMessage(m_hwnd, CB_SETITEMDATA, WPARAM(index), GetCheck(index) ? 0 : 1);
    m_textStale = TRUE;
    InvalidateRect(m_hwnd, nullptr, TRUE);
    // The parent is told last, so a handler that reads the text gets it rebuilt with the new tick.
    if (notify) {
        HWND owner = GetParent(m_hwnd);
        SendMessage(owner, WM_COMMAND, MAKEWPARAM(WORD(GetDlgCtrlID(m_hwnd)), CBN_SELCHANGE),
                    reinterpret_cast<LPARAM>(m_hwnd));
    }
}

// Without a font in the combo the height passed in stays. A font of height 13 with no external
// leading gives 13 + 0 + 2 = 15.
void CCheckCombo::MeasureItem(MEASUREITEMSTRUCT* mis) {
    HFONT font = reinterpret_cast<HFONT>(SendMessage(m_hwnd, WM_GETFONT));
    HDC dc = GetDC(m_hwnd);
    HGDIOBJ old = font ? SelectObject(dc, font) : nullptr;
    if (old) {
        TEXTMETRIC tm{};
        GetTextMetrics(dc, &tm);
        mis->itemHeight = UINT(tm.tmHeight + tm.tmExternalLeading + 2);
        SelectObject(dc, old);
        // The closed field takes its height from the first successful measure. The flag is set
        // before the message because a new field height can lay the list out again, which measures
        // again.
        if (!m_itemHeightSet) {
            m_itemHeightSet = TRUE;
            SendMessage(m_hwnd, CB_SETITEMHEIGHT, WPARAM(-1), LPARAM(mis->itemHeight));
        }
    }
    ReleaseDC(m_hwnd, dc);
}

void CCheckCombo::DrawItem(const DRAWITEMSTRUCT* dis) {
    HDC dc = dis->hDC;
    RECT text = dis->rcItem;
    QString label;
    // The closed field is drawn as item -1 while the combo has no selection; it gets the joined
    // text and no box.
    if (dis->itemID == UINT(-1)) {
        label = GetJoinedText();
    } else {
        label = ItemText(int(dis->itemID));
        TEXTMETRIC tm{};
        GetTextMetrics(dc, &tm);
        // The box's width follows the font: height 13 without leading gives 13 + 0 + 6 = 19, and
        // the text area starts there. The highlight filled in below covers just the text area, so
        // the box stays on the window colour.
        RECT box{0, dis->rcItem.top + 1, tm.tmHeight + tm.tmExternalLeading + 6,
                 dis->rcItem.bottom - 1};
        text.left = box.right;
        SetBkColor(dc, GetSysColor(COLOR_WINDOW));
        SetTextColor(dc, GetSysColor(COLOR_WINDOWTEXT));
        DrawFrameControl(dc, &box, DFC_BUTTON,
                         DFCS_BUTTONCHECK | (dis->itemData ? UINT(DFCS_CHECKED) : 0u));
    }
    bool selected = dis->itemState & ODS_SELECTED;
    SetBkColor(dc,
               selected ? SelectionColour(m_hwnd, QPalette::Highlight) : GetSysColor(COLOR_WINDOW));
    SetTextColor(dc, selected ? SelectionColour(m_hwnd, QPalette::HighlightedText)
                              : GetSysColor(COLOR_WINDOWTEXT));
    // An empty string with ETO_OPAQUE fills the rectangle with the background colour.
    ExtTextOut(dc, 0, 0, ETO_OPAQUE, &text, QString());
    QString shown = u' ' + label;
    RECT r = text;
    DrawText(dc, shown, &r, DT_SINGLELINE | DT_VCENTER | DT_NOPREFIX | DT_END_ELLIPSIS);
    if ((dis->itemState & ODS_SELECTED) && (dis->itemState & ODS_FOCUS)) DrawFocusRect(dc, &text);
}

void CCheckCombo::OnCtlColorListBox(HWND list) {
    // The request comes again when the list is reopened. Hooking twice would make CheckListProc
    // its own predecessor, and forwarding a message would never end.
    if (m_listBox || !list || list == m_hwnd) return;
    m_listBox = list;
    // The previous procedure and the object pointer must be in place before CheckListProc is,
    // since it uses both from its first message on.
    m_prevListProc = reinterpret_cast<WNDPROC>(GetWindowLongPtr(list, GWLP_WNDPROC));
    SetWindowLongPtr(list, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
    SetWindowLongPtr(list, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&CheckListProc));
    InvalidateRect(list, nullptr, TRUE);
}

LRESULT CCheckCombo::ComboProc(HWND wnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    CCheckCombo* self = FromWindow(wnd);
    if (!self) return DefWindowProc(wnd, msg, wParam, lParam);
    return self->OnMessage(msg, wParam, lParam);
}

LRESULT CCheckCombo::OnMessage(UINT msg, WPARAM wParam, LPARAM lParam) {
    HWND wnd = m_hwnd;
    WNDPROC prev = m_prevComboProc;
    switch (msg) {
    case WM_GETTEXTLENGTH: return GetJoinedText().size();
    case WM_GETTEXT: {
        if (!lParam) return 0;
        QString t = GetJoinedText();
        if (wParam == 0) return 0;
        // wParam counts the NUL: for "A; C" and room for 3, two characters and the NUL are written
        // and 2 is returned.
        int n = std::min<int>(int(t.size()), int(wParam) - 1);
        auto* out = reinterpret_cast<WCHAR*>(lParam);
        std::copy_n(reinterpret_cast<const WCHAR*>(t.utf16()), n, out);
        out[n] = 0;
        return n;
    }
    // TRUE marks the request as handled, so it is not offered to the parent as well.
    case WM_MEASUREITEM: MeasureItem(reinterpret_cast<MEASUREITEMSTRUCT*>(lParam)); return TRUE;
    case WM_DRAWITEM: DrawItem(reinterpret_cast<const DRAWITEMSTRUCT*>(lParam)); return TRUE;
    case WM_CTLCOLORLISTBOX:
        OnCtlColorListBox(reinterpret_cast<HWND>(lParam));
        return CallWindowProc(prev, wnd, msg, wParam, lParam);
    case WM_SETFOCUS:
    case WM_KILLFOCUS: {
        LRESULT r = CallWindowProc(prev, wnd, msg, wParam, lParam);
        // The focus notification sent by the previous procedure may lead the parent to destroy the
        // window.
        if (IsWindow(wnd)) InvalidateRect(wnd, nullptr, TRUE);
        return r;
    }
    case WM_DESTROY: m_listBox = nullptr; return CallWindowProc(prev, wnd, msg, wParam, lParam);
    default: return CallWindowProc(prev, wnd, msg, wParam, lParam);
    }
}

LRESULT CCheckCombo::CheckListProc(HWND wnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    CCheckCombo* self = FromWindow(wnd);
    if (!self) return DefWindowProc(wnd, msg, wParam, lParam);
    // Copied out before ToggleCheck runs the parent's code, so the forwarding after it reads
    // nothing from the object.
    WNDPROC prev = self->m_prevListProc;
    switch (msg) {
    case LB_GETCURSEL: return -1;
    case WM_CHAR:
        if (wParam == 32 || wParam == 13) {
            // Asked of the previous procedure, because a message to the window would get the -1
            // from above.
            int index = int(CallWindowProc(prev, wnd, LB_GETCURSEL, 0, 0));
            if (index >= 0) {
                RECT r;
                if (CallWindowProc(prev, wnd, LB_GETITEMRECT, WPARAM(index),
                                   reinterpret_cast<LPARAM>(&r)) != LB_ERR)
                    InvalidateRect(wnd, &r, FALSE);
                self->ToggleCheck(index, TRUE);
            }
            // A blank stops here and the list stays open; a carriage return goes on to the list's
            // own handling.
            if (wParam == 32) return 0;
        }
        return CallWindowProc(prev, wnd, msg, wParam, lParam);
    case WM_LBUTTONDOWN: {
        RECT client;
        GetClientRect(wnd, &client);
        POINT pt{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)};
        if (PtInRect(&client, pt)) {
            LRESULT itemHeight = CallWindowProc(prev, wnd, LB_GETITEMHEIGHT, 0, 0);
            if (itemHeight > 0) {
                // The row is estimated as if items were equally high: top item 3, height 15 and y
                // = 40 give 3 + 2 = 5. The item's real rectangle must then contain the point,
                // which rejects a click below the last item.
                int index =
                    int(CallWindowProc(prev, wnd, LB_GETTOPINDEX, 0, 0) + pt.y / itemHeight);
                RECT item;
                if (CallWindowProc(prev, wnd, LB_GETITEMRECT, WPARAM(index),
                                   reinterpret_cast<LPARAM>(&item)) != LB_ERR &&
                    PtInRect(&item, pt)) {
                    self->ToggleCheck(index, TRUE);
                    InvalidateRect(wnd, &item, FALSE);
                }
            }
        }
        return CallWindowProc(prev, wnd, msg, wParam, lParam);
    }
    case WM_LBUTTONUP: {
        RECT client;
        GetClientRect(wnd, &client);
        POINT pt{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)};
        // A release inside the list would pick the item and close the list, so it is held back.
        if (PtInRect(&client, pt)) return 0;
        return CallWindowProc(prev, wnd, msg, wParam, lParam);
    }
    default: return CallWindowProc(prev, wnd, msg, wParam, lParam);
    }
}
