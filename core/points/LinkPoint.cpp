// CLinkPoint.
//
// Record after the base point record (little-endian DWORDs; texts in the
// archive string form):
//
//   field       width  read when the file's version is
//   TargetPage  4      >= 13
//   URL         text   >= 13
//   jump flag   4      < 13, instead of the two fields above
//   page id     4      < 13 (the target when the flag is not 0)
//   Colour      4      >= 26
//
// Below 13 the point is made visible on the page and not kept in the data store.
//
// Example (page 0x0A0B0C0D, "http://x", blue): 0D 0C 0B 0A  08 'h' 't' 't' 'p'
// ':' '/' '/' 'x'  00 00 FF 00
#include "core/points/LinkPoint.h"

#include "core/Page.h"
#include "core/QuartoProject.h"
#include "core/VisualStyle.h"
#include "platform/mfc/Archive.h"
#include "platform/mfc/CodePage.h"
#include "platform/mfc/Services.h"
#include "platform/mfc/StringTable.h"
#include "platform/win/Launcher.h"
#include "platform/win/Window.h"

namespace {

constexpr UINT kCaptionFlags = DT_WORDBREAK | DT_NOPREFIX;
constexpr int kBulletColumn = 10;
// The bullet: character 0x95 of the single-byte code page.
constexpr unsigned char kBullet = 0x95;

HFONT LinkFont(const CVisualStyle* style) { return style ? style->m_boldUnderlineFont : nullptr; }

}  // namespace

CLinkPoint::CLinkPoint(CPage* page) : CBasePoint(page) {
    m_typeCode = POINT_LINK;
    m_typeName = "Link";
    m_includeInDataStore = FALSE;
}

void CLinkPoint::Serialize(CArchive& ar) {
    CBasePoint::Serialize(ar);
    if (ar.IsStoring()) {
        ar << m_targetPage << m_url << uint32_t(m_colour);
        return;
    }
    if (IsFormatVersionAtLeast(13)) {
        ar >> m_targetPage >> m_url;
    } else {
        uint32_t jump = 0, page = 0;
        ar >> jump >> page;
        m_targetPage = jump ? page : 0;
        m_visibleOnPage = TRUE;
        m_includeInDataStore = FALSE;
    }
    if (IsFormatVersionAtLeast(26)) {
        uint32_t colour = 0;
        ar >> colour;
        m_colour = colour;
    }
}

int CLinkPoint::GetHeight(HDC dc, int width) {
    HGDIOBJ old = SelectObject(dc, LinkFont(GetVisualStyle()));
    RECT r{0, 0, width - kBulletColumn, 0};
    int h = DrawText(dc, m_displayCaption, &r, kCaptionFlags | DT_CALCRECT);
    SelectObject(dc, old);
    return h + 2;
}

int CLinkPoint::Paint(HDC dc) {
    if (!dc) return 0;
    CVisualStyle* style = GetVisualStyle();
    int oldMode = SetBkMode(dc, TRANSPARENT);
    COLORREF oldColour = SetTextColor(dc, m_colour);
    HGDIOBJ oldFont = SelectObject(dc, LinkFont(style));
    RECT caption = m_rect;
    caption.left += kBulletColumn;
    int h = DrawText(dc, m_displayCaption, &caption, kCaptionFlags);
    SelectObject(dc, style ? style->m_normalFont : nullptr);
    SetTextColor(dc, style ? style->m_textColour : 0);
    RECT bullet{m_rect.left, m_rect.top, m_rect.left + kBulletColumn, m_rect.top + h};
    DrawText(dc, QString(QChar(CharFromAnsi(kBullet))), &bullet,
             DT_CENTER | DT_SINGLELINE | DT_NOPREFIX);
    SelectObject(dc, oldFont);
    SetTextColor(dc, oldColour);
    SetBkMode(dc, oldMode);
    return h + 2;
}

// Wherever the tap lands: first the jump (telling the window two levels above
// the page view, the design window, to refill its page list), then the
// address, asked about unless it is a plain web address. The address comes
// from a project file that may have come from anyone: it goes to the launcher
// as one address, never through a shell.
void CLinkPoint::OnTap(int, int) {
    CPage* page = GetPage();
    CQuartoProject* project = GetProject();
    if (m_targetPage != 0 && page && project) {
        if (CPageViewSite* view = page->GetPageView()) {
            HWND above = GetParent(GetParent(view->GetHwnd()));
            if (above) PostMessage(above, WM_TIMER, 2, 0);
        }
        CPage* target = project->FindPageByUnique(m_targetPage);
        if (target && target != page) page->GoToPage(target);
    }
    if (m_url.isEmpty()) return;
    if (!m_url.startsWith(QLatin1String("http://"))) {
        QString question = FormatString(IDS_LINK_OPEN_QUESTION, {m_url});
        if (AfxMessageBox(question, MB_YESNO | MB_ICONQUESTION) != IDYES) return;
    }
    // A failure to open is not reported, as on the handheld.
    Launcher().Open(m_url);
}

// An automatic link that a Logic point has just shown jumps once the current
// round of changes is over: through a command posted to the page view.
void CLinkPoint::OnDep(CBasePoint*) {
    if (!m_shown || m_visibleOnPage) return;
    CPage* page = GetPage();
    CPageViewSite* view = page ? page->GetPageView() : nullptr;
    if (!view || !view->GetHwnd()) return;
    PostMessage(view->GetHwnd(), WM_COMMAND, WPARAM(this), LPARAM(this));
}

void CLinkPoint::OnCommand(WPARAM wParam, LPARAM lParam) {
    if (wParam == WPARAM(this) && lParam == LPARAM(this)) OnTap(0, 0);
}
