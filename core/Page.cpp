// CPage.
//
// Page record (inside the project file and the clipboard format),
// little-endian; texts in the archive string form:
//
//   field                          width  read when the file's version is
//   unique id                      4      > 2
//   Caption                        text   always
//   Text                           text   always
//   Help                           text   always
//   reachable with Previous/Next   4      > 25
//   point count                    count  always (WORD, or FFFF then DWORD)
//   per point: type code           4      always
//   per point: point record        ..     always (base record first)
//
// Example (version 32): id 0x0A0B0C0D, Caption "P", no Text or Help,
// reachable, no points: 0D 0C 0B 0A  01 'P'  00  00  01 00 00 00  00 00
#include "core/Page.h"

#include "core/BasePoint.h"
#include "core/ItemCollection.h"
#include "core/PointFactory.h"
#include "core/QuartoProject.h"
#include "core/VisualStyle.h"
#include "platform/mfc/Archive.h"
#include "platform/mfc/Services.h"

#include <algorithm>

namespace {

// Holds a page's ordered points and carries them through loading, layout, painting and input. The
// page owns one reference to each point; points enter through InsertPoint and leave through
// RemovePoint or DeletePoints. A view calls Show first, then GetHeight, which stores each point's
// height, then Paint, which turns the heights into rectangles that HitTest reads. Verify(FALSE)
// ends the showing and forgets the view. Loops that call into points mostly run over a copy of the
// list. The IPage part forwards scripts' calls to the same members.
constexpr UINT kTextFlags = DT_WORDBREAK | DT_NOPREFIX;
// A point record is at least its type code and base record: bounds a count.
constexpr ULONGLONG kMinPointBytes = 4 + 3 + 4 + 1;

}  // namespace

// Detach has to come first, while the owner's reference still keeps the object alive. The release
// may destroy it, so the caller must not use the pointer afterwards.
void DetachAndRelease(CComObject* object) noexcept {
    if (!object) return;
    object->Detach();
    object->ExternalRelease();
}

CPage::CPage(CQuartoProject* project) : m_project(project) {
    AddInterfacePart(IID_IPage, &m_xPage);
    RegisterDualInterface(IID_IPage);
    NewUniqueId();
}

CPage::~CPage() { DeletePoints(); }

// A script may keep the page after this, so the methods here test m_project and m_view for null
// before using them.
void CPage::OnDetach() noexcept {
    DeletePoints();
    m_view = nullptr;
    m_project = nullptr;
}

// The list is emptied before the first point is released, so code that runs during a detach sees a
// page without points, and a second call finds nothing to do.
void CPage::DeletePoints() {
    std::vector<CBasePoint*> points;
    points.swap(m_points);
    for (CBasePoint* p : points) DetachAndRelease(p);
}

void CPage::NewUniqueId() {
    // The object's address is part of the seed, so two pages made within the same clock tick still
    // get different seeds.
    CrtSrand(UINT(reinterpret_cast<uintptr_t>(this)) + GetTickCount());
    uint32_t id = 0;
    // Builds the id from the high byte down: 1, 2, 3, 4 give 0x01020304. The remainder by 255
    // keeps each byte within 0 to 254.
    for (int i = 0; i < 4; ++i) id = (id << 8) | uint32_t(CrtRand() % 255);
    m_unique = id;
}

// Storing writes every field; loading leaves out those that the file's version lacks. Both
// branches must keep the same field order.
void CPage::Serialize(CArchive& ar) {
    if (ar.IsStoring()) {
        ar << m_unique << m_caption << m_text << m_help << m_reachable;
        ar.WriteCount(DWORD(m_points.size()));
        for (CBasePoint* p : m_points) {
            ar << p->m_typeCode;
            p->Serialize(ar);
        }
        return;
    }
    // A page without a project is read as the current format version.
    int32_t version = m_project ? m_project->GetFormatVersion() : kProjectFormatVersion;
    // For older files the id made by the constructor stays.
    if (version > 2) ar >> m_unique;
    ar >> m_caption >> m_text >> m_help;
    if (version > 25) ar >> m_reachable;
    DWORD count = ar.ReadCount();
    // With 12 bytes as the least a point takes, 120 remaining bytes allow at most 10 points. The
    // check comes before reserve, so a damaged count ends in an exception and not in a huge
    // allocation.
    const ULONGLONG atMost = ar.BytesRemaining() / kMinPointBytes;
    if (count > atMost) throw CArchiveException(CArchiveException::endOfFile);
    if (m_project) m_project->ExpectReadPoints(count, atMost);
    m_points.reserve(m_points.size() + count);
    for (DWORD i = 0; i < count; ++i) {
        int32_t code = 0;
        ar >> code;
        CBasePoint* point = m_project ? m_project->CreateRecordPoint(code, this)
                                      : CreatePointOfType(code, this, nullptr);
        // The record stores no length, so a point of unknown type cannot be skipped and reading
        // has to stop.
        if (!point) throw CArchiveException(CArchiveException::badClass);
        // Inserted before its record is read: if Serialize throws, the page already owns the point
        // and releases it with the others.
        InsertPoint(point);
        point->Serialize(ar);
    }
}

CBasePoint* CPage::CreatePoint(int32_t code, int index, const CLSID* plugin) {
    CBasePoint* point = CreatePointOfType(code, this, plugin);
    if (point) InsertPoint(point, index);
    return point;
}

// Takes over the caller's reference. It does not mark the project as modified, since loading comes
// through here too.
void CPage::InsertPoint(CBasePoint* point, int index) {
    if (!point) return;
    if (index < 0 || index > int(m_points.size())) index = int(m_points.size());
    m_points.insert(m_points.begin() + index, point);
}

CBasePoint* CPage::GetPoint(int index) const {
    if (index < 0 || index >= int(m_points.size())) return nullptr;
    return m_points[size_t(index)];
}

int CPage::GetStoredPointCount() const {
    return int(std::count_if(m_points.begin(), m_points.end(), [](const CBasePoint* p) {
        return p->m_includeInDataStore && !p->m_name.isEmpty();
    }));
}

int CPage::IndexOfPoint(const CBasePoint* point) const {
    auto it = std::find(m_points.begin(), m_points.end(), point);
    return it == m_points.end() ? -1 : int(it - m_points.begin());
}

// Does nothing for a point that is not on this page. Otherwise the page's reference is dropped at
// the end, and the pointer may be dead on return.
void CPage::RemovePoint(CBasePoint* point) {
    auto it = std::find(m_points.begin(), m_points.end(), point);
    if (it == m_points.end()) return;
    m_points.erase(it);
    // Other points may list it as a dependent; never leave them a dangling one.
    if (m_project) {
        for (int i = 0; i < m_project->GetPageCount(); ++i) {
            CPage* page = m_project->GetPage(i);
            for (CBasePoint* p : page->m_points) p->RemoveDependent(point);
        }
    }
    DetachAndRelease(point);
    if (m_project) m_project->SetModified();
}

// The index counts positions before the move. In A B C, moving A to 2 first gives A B A C, then
// erasing position 0 leaves B A C. When the point moves forward to a lower index, its old entry
// has shifted by one, hence from + 1.
void CPage::MovePoint(CBasePoint* point, int index) {
    int from = IndexOfPoint(point);
    if (from < 0) return;
    if (index < 0 || index > int(m_points.size())) index = int(m_points.size());
    m_points.insert(m_points.begin() + index, point);
    m_points.erase(m_points.begin() + (from < index ? from : from + 1));
    if (m_project) m_project->SetModified();
}

// Takes client coordinates and relies on the rectangles set by the last Paint. Where rectangles
// overlap, the earlier point wins.
CBasePoint* CPage::HitTest(int x, int y) const {
    POINT pt{x, y};
    for (CBasePoint* p : m_points) {
        if (p->m_visibleOnPage && p->m_shown && p->m_height > 0 && PtInRect(&p->m_rect, pt))
            return p;
    }
    return nullptr;
}

// While m_showing is set, OnCommand and Refresh do nothing, so notifications from controls being
// set up cannot start a command or another showing of the page.
void CPage::Show(CPageViewSite* view) {
    m_showing = TRUE;
    m_view = view;
    for (CBasePoint* p : std::vector<CBasePoint*>(m_points)) p->Show(view);
    m_showing = FALSE;
}

BOOL CPage::Verify(BOOL validate, CBasePoint** refusing) {
    // In a read-only run no point can refuse, and even a validating call ends by forgetting the
    // view.
    if (m_project && m_project->IsReadOnlyRun()) validate = FALSE;
    for (CBasePoint* p : std::vector<CBasePoint*>(m_points)) {
        // With validate FALSE the answers are ignored and all points are called. With TRUE the
        // first refusal stops the loop, and the view is kept.
        if (!p->Verify(validate) && validate) {
            if (refusing) *refusing = p;
            return FALSE;
        }
    }
    if (!validate) m_view = nullptr;
    return TRUE;
}

// Also stores each measured point's height for Paint and HitTest, so it must run again when the
// width or the content changes. A text of 32 and points of 20, 0 and 40 give 48 + 28 + 0 + 48 =
// 124.
int CPage::GetHeight(HDC dc, int width) {
    CVisualStyle* style = m_project ? m_project->GetVisualStyle() : nullptr;
    int sum = 0;
    if (!m_text.isEmpty()) {
        HGDIOBJ old = SelectObject(dc, style ? style->m_normalFont : nullptr);
        RECT r{0, 0, width, 0};
        sum = DrawText(dc, m_text, &r, kTextFlags | DT_CALCRECT) + 16;
        SelectObject(dc, old);
    }
    for (CBasePoint* p : m_points) {
        if (!p->m_visibleOnPage || !p->m_shown) continue;
        int h = p->GetHeight(dc, width);
        p->m_height = h;
        sum += h;
        if (h != 0) sum += 8;
    }
    return sum;
}

void CPage::Paint(HDC dc, const RECT& rect, int scroll) {
    CVisualStyle* style = m_project ? m_project->GetVisualStyle() : nullptr;
    // The scroll value may be negative: the view passes its position less the title height, so at
    // position 0 the content starts below the title.
    int y = rect.top - scroll;
    if (!m_text.isEmpty()) {
        HGDIOBJ old = SelectObject(dc, style ? style->m_normalFont : nullptr);
        RECT r{rect.left, y, rect.right, y};
        int h = DrawText(dc, m_text, &r, kTextFlags | DT_CALCRECT);
        // Measuring may have changed the right edge; the text is drawn over the full width.
        r.right = rect.right;
        if (RectVisible(dc, &r)) {
            int oldMode = SetBkMode(dc, TRANSPARENT);
            COLORREF oldColour = SetTextColor(dc, style ? style->m_textColour : 0);
            DrawText(dc, m_text, &r, kTextFlags);
            SetTextColor(dc, oldColour);
            SetBkMode(dc, oldMode);
        }
        SelectObject(dc, old);
        y += h + 16;
    }
    for (CBasePoint* p : std::vector<CBasePoint*>(m_points)) {
        if (p->m_visibleOnPage && p->m_shown && p->m_height != 0) {
            // The rectangle is set even for a point scrolled out of sight, so the next points stay
            // in place and the view can scroll to this one.
            p->m_rect = RECT{rect.left, y, rect.right, y + p->m_height};
            y += p->m_height + 8;
            if (p->m_rect.bottom >= rect.top && p->m_rect.top <= rect.bottom) {
                // A point within the view but outside the clip region is neither drawn nor given
                // the null call below.
                if (RectVisible(dc, &p->m_rect)) p->Paint(dc);
                continue;
            }
        }
        // A null DC tells a point that is hidden, has no height or is scrolled out that it is not
        // drawn this time.
        p->Paint(nullptr);
    }
}

void CPage::OnTap(int x, int y) {
    if (CBasePoint* p = HitTest(x, y)) {
        p->OnTap(x, y);
        return;
    }
    // A tap that hits no point opens the help when it lies within the top 60 pixels of the client
    // area, whatever the scroll position.
    if (y <= 60 && !m_help.isEmpty() && m_view) m_view->ShowGuidance(m_caption, m_help);
}

int CPage::OnCommand(WPARAM wParam, LPARAM lParam) {
    // Returns 1 for a command ignored during Show and 0 for one passed to the points.
    if (m_showing) return 1;
    for (CBasePoint* p : std::vector<CBasePoint*>(m_points)) p->OnCommand(wParam, lParam);
    return 0;
}

void CPage::Refresh() {
    if (m_showing || !m_view) return;
    // While dependencies are being worked through, the request is only noted in the project's
    // pending flag, so several changes need no showing of their own.
    if (m_project && m_project->DependencyDepth() > 0) {
        m_project->RefreshPending() = TRUE;
        return;
    }
    m_view->ShowPage(this, FALSE);
}

// Unlike Refresh this asks for validation, so the page shown now may refuse to be left.
void CPage::GoToPage(CPage* page) {
    if (m_view) m_view->ShowPage(page, TRUE);
}

void CPage::ShowHelp(const QString& caption, const QString& help) {
    if (m_view) m_view->ShowGuidance(caption, help);
}

// ---- IPage ----

CPage* CPage::XPage::Self() const { return static_cast<CPage*>(Owner()); }

HRESULT CPage::XPage::get_Application(IApplication** out) noexcept {
    return Guard([&] {
        if (!out) return E_POINTER;
        *out = ProjectHost().GetApplication();
        return S_OK;
    });
}
HRESULT CPage::XPage::get_Project(IProject** out) noexcept {
    return Guard([&] {
        if (!out) return E_POINTER;
        *out = Self()->m_project ? Self()->m_project->GetIProject() : nullptr;
        return S_OK;
    });
}
HRESULT CPage::XPage::get_Points(IPoints** out) noexcept {
    return Guard([&] {
        if (!out) return E_POINTER;
        // A new collection each time; its first reference is the caller's.
        *out = (new CItemCollection(Self()->m_project, Self()))->GetIPoints();
        return S_OK;
    });
}
// The id is handed out as a signed number: 0x80000000 and above appear negative to the caller.
HRESULT CPage::XPage::get_Unique(int32_t* out) noexcept {
    return Guard([&] {
        if (!out) return E_POINTER;
        *out = int32_t(Self()->m_unique);
        return S_OK;
    });
}

// A null string from the conversion is reported as lack of memory, so a successful call hands out
// a string even for an empty text.
#define ORDL_PAGE_TEXT_GET(Prop, field)                    \
    HRESULT CPage::XPage::get_##Prop(BSTR* out) noexcept { \
        return Guard([&] {                                 \
            if (!out) return E_POINTER;                    \
            *out = QStringToBstr(Self()->field);           \
            return *out ? S_OK : E_OUTOFMEMORY;            \
        });                                                \
    }
ORDL_PAGE_TEXT_GET(Caption, m_caption)
ORDL_PAGE_TEXT_GET(Text, m_text)
ORDL_PAGE_TEXT_GET(Help, m_help)
#undef ORDL_PAGE_TEXT_GET

HRESULT CPage::XPage::put_Caption(BSTR value) noexcept {
    return Guard([&] {
        Self()->m_caption = BstrToQString(value);
        Self()->Refresh();
        return S_OK;
    });
}
HRESULT CPage::XPage::put_Text(BSTR value) noexcept {
    return Guard([&] {
        Self()->m_text = BstrToQString(value);
        Self()->Refresh();
        return S_OK;
    });
}
HRESULT CPage::XPage::put_Help(BSTR value) noexcept {
    return Guard([&] {
        // No refresh here, because the help text is not part of the drawn page; it is read when
        // help is asked for.
        Self()->m_help = BstrToQString(value);
        return S_OK;
    });
}
HRESULT CPage::XPage::Activate() noexcept {
    return Guard([&] { return E_NOTIMPL; });
}
HRESULT CPage::XPage::Refresh() noexcept {
    return Guard([&] {
        Self()->Refresh();
        return S_OK;
    });
}
HRESULT CPage::XPage::ShowHelp(BSTR caption, BSTR help) noexcept {
    return Guard([&] {
        QString c = BstrToQString(caption);
        QString h = BstrToQString(help);
        // Caption and help fall back to the page's own separately, so a script can replace just
        // one of them.
        if (c.isEmpty()) c = Self()->m_caption;
        if (h.isEmpty()) h = Self()->m_help;
        Self()->ShowHelp(c, h);
        return S_OK;
    });
}
