// CSelectionPoint and CSelectionItem.
//
// Record after the base point record (little-endian; texts in the archive
// string form; count = WORD, or FFFF then DWORD):
//
//   field       width  read when the file's version is
//   Single      4      always
//   CodeBased   4      >= 7
//   item count  count  always
//   item texts  text   always, one per item
//
// Example (Single, not code-based, items "a;Apple" "b"): 01 00 00 00
// 00 00 00 00  02 00  07 'a' ';' 'A' 'p' 'p' 'l' 'e'  01 'b'
#include "core/points/SelectionPoint.h"

#include "core/Page.h"
#include "core/VisualStyle.h"
#include "platform/mfc/Archive.h"
#include "platform/mfc/File.h"

namespace {

// DT_VCENTER works only together with DT_SINGLELINE, and DT_NOPREFIX draws an "&" in an item as it
// is.
constexpr UINT kCellFlags = DT_CENTER | DT_SINGLELINE | DT_VCENTER | DT_NOPREFIX;

}  // namespace

QString ReplaceAllOccurrences(const QString& text, const QString& search,
                              const QString& replacement) {
    // An empty search text matches at every position, so the loop below would not end.
    if (search.isEmpty()) return text;
    QString out = text;
    qsizetype at = out.indexOf(search);
    while (at >= 0) {
        out.replace(at, search.size(), replacement);
        // Continues behind the inserted text, so a replacement that contains the search text is
        // not replaced again: "a" to "aa" turns "ba" into "baa" and stops.
        at = out.indexOf(search, at + replacement.size());
    }
    return out;
}

// For a code-based "a;Apple", mode 0 gives the whole text, mode 1 the label "Apple" and mode 2 the
// code "a". Only the first semicolon divides, and a text without one, such as "b", serves as both
// code and label.
QString ItemTextInMode(const QString& text, BOOL codeBased, int mode) {
    if (mode == 0 || !codeBased) return text;
    qsizetype semi = text.indexOf(u';');
    if (semi < 0) return text;
    return mode == 1 ? text.mid(semi + 1) : text.left(semi);
}

CSelectionItem::CSelectionItem(CSelectionPoint* owner, const QString& text)
    : m_owner(owner), m_text(text) {}

CSelectionItem::~CSelectionItem() = default;

QString CSelectionItem::GetText(int mode) const {
    return ItemTextInMode(m_text, m_owner ? m_owner->m_codeBased : FALSE, mode);
}

CSelectionPoint::CSelectionPoint(CPage* page) : CBasePoint(page) {
    m_typeCode = POINT_SELECTION;
    m_typeName = "Selection";
}

CSelectionPoint::~CSelectionPoint() = default;

void CSelectionPoint::Serialize(CArchive& ar) {
    CBasePoint::Serialize(ar);
    if (ar.IsStoring()) {
        ar << int32_t(m_single) << int32_t(m_codeBased);
        ar.WriteCount(DWORD(m_items.size()));
        for (const auto& item : m_items) ar << item->m_text;
        return;
    }
    // Loading appends through AddItem and does not clear the list first, so it relies on a point
    // that has no items yet. In files before version 7, m_codeBased keeps the value it had.
    ar >> m_single;
    if (IsFormatVersionAtLeast(7)) ar >> m_codeBased;
    DWORD count = ar.ReadCount();
    // Every item text takes at least its length byte.
    if (count > ar.BytesRemaining()) throw CArchiveException(CArchiveException::endOfFile);
    for (DWORD i = 0; i < count; ++i) {
        QString text;
        ar >> text;
        AddItem(text);
    }
}

CSelectionItem* CSelectionPoint::GetItem(int index) const {
    if (index < 0 || index >= int(m_items.size())) throw CInvalidArgException();
    return m_items[size_t(index)].get();
}

void CSelectionPoint::AddItem(const QString& text) {
    m_items.push_back(std::make_unique<CSelectionItem>(this, text));
}

// The point owns its items, so pointers obtained from GetItem are invalid after this.
void CSelectionPoint::RemoveAllItems() { m_items.clear(); }

void CSelectionPoint::ReplaceInItems(const QString& search, const QString& replacement) {
    for (auto& item : m_items)
        item->m_text = ReplaceAllOccurrences(item->m_text, search, replacement);
}

void CSelectionPoint::Show(CPageViewSite* view) {
    CBasePoint::Show(view);
    // Zero columns means not laid out yet: Paint draws no cells and SetValue asks for no repaint
    // until GetHeight has set the number.
    m_columns = 0;
    SetValue(GetValueText());
}

void CSelectionPoint::SetValue(const QString& text) {
    StoreValue(text);
    // Without a page view only the value is stored; Show calls SetValue again and sets the marks
    // then.
    if (!GetPage() || !GetPage()->GetPageView()) return;
    for (auto& item : m_items) {
        QString code = item->GetText(2);
        if (m_single) {
            item->m_selected = text == code;
            continue;
        }
        // The code followed by ";" at the start or right after a blank.
        QString probe = code + u';';
        // In "ab; b; " the probe "b;" is first found at 1, behind an "a", and rejected; the search
        // goes on to 4, behind a blank, and selects the item.
        BOOL selected = FALSE;
        for (qsizetype at = text.indexOf(probe); at >= 0 && !selected;
             at = text.indexOf(probe, at + 1))
            selected = at == 0 || text.at(at - 1) == u' ';
        item->m_selected = selected;
    }
    if (m_columns != 0) Invalidate(nullptr);
}

int CSelectionPoint::GetHeight(HDC dc, int width) {
    int h = CBasePoint::GetHeight(dc, width);
    CVisualStyle* style = GetVisualStyle();
    HGDIOBJ old = SelectObject(dc, style ? style->m_normalFont : nullptr);
    int widest = 0;
    for (auto& item : m_items) {
        SIZE size{0, 0};
        GetTextExtentPoint32(dc, item->GetText(1), &size);
        item->m_width = size.cx;
        widest = std::max(widest, int(size.cx));
    }
    SelectObject(dc, old);
    int cells = int(m_items.size());
    // For 5 items, the widest 60 pixels, in a width of 200: 200 / 64 gives 3 columns, (5 + 2) / 3
    // gives 2 rows, and the height is h + 45. The lower limit of 1 keeps the row division valid
    // when there are no items.
    int columns = width / (widest + 4);
    columns = std::max(std::min(columns, cells), 1);
    m_columns = columns;
    int rows = (cells + columns - 1) / columns;
    return rows * 22 + h + 1;
}

int CSelectionPoint::Paint(HDC dc) {
    int caption = CBasePoint::Paint(dc);
    if (m_columns == 0 || !dc) return 0;
    CVisualStyle* style = GetVisualStyle();
    HGDIOBJ oldFont = SelectObject(dc, style ? style->m_normalFont : nullptr);
    int oldMode = SetBkMode(dc, TRANSPARENT);
    COLORREF oldColour = GetTextColor(dc);
    int width = m_rect.right - m_rect.left;
    int cw = (width - 1) / m_columns;
    HBRUSH frame = CreateSolidBrush(0);
    // A COLORREF holds blue in its high byte, so this is a light blue and the next one a pale
    // yellow.
    HBRUSH chosen = CreateSolidBrush(0xFF6464);
    HBRUSH plain = CreateSolidBrush(0xE6FFFF);
    int top = caption;
    int bottom = top;
    for (size_t i = 0; i < m_items.size(); ++i) {
        CSelectionItem* item = m_items[i].get();
        int column = int(i) % m_columns;
        int row = int(i) / m_columns;
        // Cells are one pixel larger than their spacing, so neighbours share a border line. At
        // width 200 with 3 columns, cw is 66 and the cells start at 0, 66 and 132; the last is
        // stretched to 200 to take up the rounding. Two rows end at caption + 45, matching
        // GetHeight.
        RECT cell{column * cw, top + row * 22, column * cw + cw + 1, top + row * 22 + 23};
        if (column == m_columns - 1) cell.right = width;
        // Kept relative to the point's corner, as OnTap expects; only the drawing uses page
        // coordinates.
        item->m_rect = cell;
        RECT abs = cell;
        OffsetRect(&abs, m_rect.left, m_rect.top);
        FillRect(dc, &abs, item->m_selected ? chosen : plain);
        SetTextColor(dc, item->m_selected ? RGB(255, 255, 255) : RGB(0, 0, 0));
        RECT text = abs;
        DrawText(dc, item->GetText(1), &text, kCellFlags);
        FrameRect(dc, &abs, frame);
        bottom = std::max(bottom, int(cell.bottom));
    }
    DeleteObject(frame);
    DeleteObject(chosen);
    DeleteObject(plain);
    SetTextColor(dc, oldColour);
    SetBkMode(dc, oldMode);
    SelectObject(dc, oldFont);
    return bottom;
}

void CSelectionPoint::OnTap(int x, int y) {
    if (IsReadOnlyRun()) return;
    POINT pt{x - m_rect.left, y - m_rect.top};
    CSelectionItem* hit = nullptr;
    for (auto& item : m_items) {
        // Uses the rectangles of the last Paint. On a shared border line both cells match, and the
        // earlier item wins.
        if (PtInRect(&item->m_rect, pt)) {
            hit = item.get();
            break;
        }
    }
    if (!hit) {
        CBasePoint::OnTap(x, y);
        return;
    }
    // A second tap on a chosen item clears it, also in single mode, where the value then becomes
    // empty.
    hit->m_selected = !hit->m_selected;
    QString value;
    for (auto& item : m_items) {
        if (m_single && item.get() != hit) item->m_selected = FALSE;
    }
    for (auto& item : m_items) {
        if (!item->m_selected) continue;
        if (m_single) {
            value = item->GetText(2);
            break;
        }
        // Joined in list order, not tap order, as in "a; b; ". The separator after the last code
        // is needed too, because SetValue looks for each code with its semicolon.
        value += item->GetText(2) + QStringLiteral("; ");
    }
    // Stored through the base, so the cells keep the marks just made.
    CBasePoint::SetValue(value);
    Invalidate(nullptr);
}
