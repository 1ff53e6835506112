// CDropListPoint.
//
// Record after the base point record (little-endian DWORDs; texts in the
// archive string form; count = WORD, or FFFF then DWORD):
//
//   field        width  read when the file's version is
//   Multiple     4      >= 23
//   Editable     4      always
//   EditAndSave  4      always
//   CodeBased    4      >= 6
//   Size         4      >= 19; multiplied by 5 below 21
//   item count   count  always
//   item texts   text   always, one per item (the whole text)
//
// Example (plain list, items "r;Red" "g"): 00000000 00000000 00000000
// 00000000 00000000  02 00  05 'r' ';' 'R' 'e' 'd'  01 'g'
//
// A multiple selection's value is every ticked item's recorded value followed
// by "; ". An item counts as ticked when its recorded value is one whole entry
// of that list, so that "1" is not ticked by "10; " (a recorded value may hold
// a ";" itself when the list is not code-based).
#include "core/points/DropListPoint.h"

#include "core/Page.h"
#include "core/VisualStyle.h"
#include "core/points/SelectionPoint.h"
#include "platform/mfc/Archive.h"
#include "platform/mfc/File.h"
#include "platform/win/CheckCombo.h"
#include "platform/win/Window.h"

#include <QStringList>

std::vector<QString> SplitMultipleValue(const QString& value) {
    std::vector<QString> out;
    for (const QString& part : value.split(u';')) {
        QString entry = part.trimmed();
        if (!entry.isEmpty()) out.push_back(entry);
    }
    return out;
}

namespace {

// The code stands in the value as a whole entry: at the start or after a ";", and
// followed by a ";" or the end, blanks aside. Found in the text rather than among
// split parts, because the items of a list that is not code-based record their whole
// texts, which may hold a ";" themselves.
bool HasEntry(const QString& value, const QString& code) {
    const QString c = code.trimmed();
    if (c.isEmpty()) return false;
    for (qsizetype at = value.indexOf(c); at >= 0; at = value.indexOf(c, at + 1)) {
        qsizetype left = at;
        while (left > 0 && value.at(left - 1).isSpace()) --left;
        qsizetype right = at + c.size();
        while (right < value.size() && value.at(right).isSpace()) ++right;
        if ((left == 0 || value.at(left - 1) == u';') &&
            (right == value.size() || value.at(right) == u';'))
            return true;
    }
    return false;
}

}  // namespace

CDropListPoint::CDropListPoint(CPage* page) : CBasePoint(page) {
    m_typeCode = POINT_DROPLIST;
    m_typeName = "Drop List";
}

CDropListPoint::~CDropListPoint() { DestroyControl(); }

void CDropListPoint::Serialize(CArchive& ar) {
    CBasePoint::Serialize(ar);
    if (ar.IsStoring()) {
        ar << int32_t(m_multiple) << int32_t(m_editable) << int32_t(m_editAndSave)
           << int32_t(m_codeBased) << m_size;
        ar.WriteCount(DWORD(m_items.size()));
        for (const QString& item : m_items) ar << item;
        return;
    }
    if (IsFormatVersionAtLeast(23)) ar >> m_multiple;
    ar >> m_editable >> m_editAndSave;
    if (IsFormatVersionAtLeast(6)) ar >> m_codeBased;
    if (IsFormatVersionAtLeast(19)) {
        ar >> m_size;
        if (!IsFormatVersionAtLeast(21)) m_size = SizeFromSteps(m_size);
    }
    DWORD count = ar.ReadCount();
    if (count > ar.BytesRemaining()) throw CArchiveException(CArchiveException::endOfFile);
    for (DWORD i = 0; i < count; ++i) {
        QString text;
        ar >> text;
        m_items.push_back(text);
    }
}

QString CDropListPoint::GetItemText(int index, int mode) const {
    if (index < 0 || index >= int(m_items.size())) throw CInvalidArgException();
    return ItemTextInMode(m_items[size_t(index)], m_codeBased, mode);
}

void CDropListPoint::ReplaceInItems(const QString& search, const QString& replacement) {
    for (QString& item : m_items) item = ReplaceAllOccurrences(item, search, replacement);
}

HWND CDropListPoint::GetComboControl() const {
    return m_checkCombo ? m_checkCombo->GetHwnd() : m_combo;
}

void CDropListPoint::DestroyControl() {
    if (m_checkCombo) {
        m_checkCombo->DestroyWindow();
        m_checkCombo.reset();
    }
    if (m_combo) {
        HWND combo = m_combo;
        m_combo = nullptr;
        DestroyWindow(combo);
    }
}

void CDropListPoint::Show(CPageViewSite* view) {
    CBasePoint::Show(view);
    DestroyControl();
    HWND parent = view ? view->GetHwnd() : nullptr;
    if (!parent) return;
    constexpr DWORD kStyle = WS_CHILD | WS_BORDER | WS_VSCROLL | WS_TABSTOP;
    constexpr UINT kId = 100;
    HWND combo = nullptr;
    if (m_multiple) {
        m_checkCombo = std::make_unique<CCheckCombo>();
        if (!m_checkCombo->Create(kStyle, RECT{0, 0, 0, 0}, parent, kId)) {
            m_checkCombo.reset();
            return;
        }
        combo = m_checkCombo->GetHwnd();
    } else {
        DWORD style = kStyle | (m_editable ? DWORD(CBS_DROPDOWN) | DWORD(CBS_AUTOHSCROLL)
                                           : DWORD(CBS_DROPDOWNLIST));
        m_combo = CreateWindowEx(0, QStringLiteral("COMBOBOX"), QString(), style, 0, 0, 0, 0,
                                 parent, kId);
        if (!m_combo) return;
        combo = m_combo;
    }
    CVisualStyle* vs = GetVisualStyle();
    if (vs) SendMessage(combo, WM_SETFONT, WPARAM(vs->m_normalFont), FALSE);
    if (IsReadOnlyRun()) EnableWindow(combo, FALSE);
    QString value = GetValueText();
    if (m_editable && !m_multiple) SetWindowText(combo, value);
    SendMessage(combo, CB_INITSTORAGE, WPARAM(m_items.size()), 0);
    int select = -1;
    for (int i = 0; i < int(m_items.size()); ++i) {
        QString display = GetItemText(i, 1);
        QString code = GetItemText(i, 2);
        if (m_multiple) {
            int at = m_checkCombo->AddString(display);
            if (HasEntry(value, code)) m_checkCombo->SetCheck(at, TRUE);
        } else {
            SendMessage(combo, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(display.utf16()));
            if (!m_editable && code == value) select = i;
        }
    }
    if (select >= 0) SendMessage(combo, CB_SETCURSEL, WPARAM(select));
}

void CDropListPoint::SetValue(const QString& text) {
    HWND combo = GetComboControl();
    if (m_editable && !m_multiple) {
        if (StoreValue(text) && combo) SetWindowText(combo, text);
        return;
    }
    if (m_multiple) {
        QString value;
        for (int i = 0; i < int(m_items.size()); ++i) {
            QString code = GetItemText(i, 2);
            bool ticked = HasEntry(text, code);
            if (m_checkCombo && i < m_checkCombo->GetCount())
                m_checkCombo->SetCheck(i, ticked ? TRUE : FALSE);
            if (ticked) value += code + QStringLiteral("; ");
        }
        StoreValue(value);
        return;
    }
    for (int i = 0; i < int(m_items.size()); ++i) {
        QString code = GetItemText(i, 2);
        if (code.compare(text, Qt::CaseInsensitive) != 0) continue;
        if (StoreValue(code) && combo) SendMessage(combo, CB_SETCURSEL, WPARAM(i));
        return;
    }
}

void CDropListPoint::OnCommand(WPARAM wParam, LPARAM lParam) {
    HWND combo = GetComboControl();
    if (!combo || reinterpret_cast<HWND>(lParam) != combo) return;
    WORD code = HIWORD(wParam);
    if (m_multiple) {
        if (code != CBN_CLOSEUP) return;
        QString value;
        for (int i = 0; i < int(m_items.size()) && i < m_checkCombo->GetCount(); ++i)
            if (m_checkCombo->GetCheck(i)) value += GetItemText(i, 2) + QStringLiteral("; ");
        StoreValue(value);
        return;
    }
    if (code == CBN_SELCHANGE || code == CBN_CLOSEUP) {
        int sel = int(SendMessage(combo, CB_GETCURSEL));
        StoreValue(sel >= 0 && sel < int(m_items.size()) ? GetItemText(sel, 2) : QString());
    } else if (code == CBN_EDITCHANGE && m_editable) {
        StoreValue(GetWindowText(combo));
    }
}

BOOL CDropListPoint::Verify(BOOL validate) {
    if (!validate) {
        DestroyControl();
        return CBasePoint::Verify(validate);
    }
    if (!CBasePoint::Verify(validate)) {
        if (HWND combo = GetComboControl()) SetFocus(combo);
        return FALSE;
    }
    return TRUE;
}

int CDropListPoint::GetHeight(HDC dc, int width) {
    if (m_size == 0) return CBasePoint::GetHeight(dc, width) + 20;
    return std::max(20, CBasePoint::GetHeight(dc, width - 15 * m_size - 10));
}

int CDropListPoint::Paint(HDC dc) {
    HWND combo = GetComboControl();
    if (!dc) {
        if (combo) ShowWindow(combo, SW_HIDE);
        return 0;
    }
    RECT control;
    if (m_size == 0) {
        int caption = CBasePoint::Paint(dc);
        control = RECT{m_rect.left, m_rect.top + caption, m_rect.right, m_rect.bottom + 128};
    } else {
        RECT full = m_rect;
        m_rect.right -= 15 * m_size + 10;
        CBasePoint::Paint(dc);
        int narrowed = m_rect.right;
        m_rect = full;
        int centre = (m_rect.top + m_rect.bottom) / 2;
        control = RECT{narrowed + 2, centre - 10, m_rect.right, centre + 10 + 128};
    }
    if (combo) PlaceChildControl(combo, control);
    return m_rect.bottom - m_rect.top;
}
