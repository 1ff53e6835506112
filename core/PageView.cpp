// CPageView.
//
// States: page mode (guidance text empty) and guidance mode. ShowGuidance
// enters guidance mode (the page's controls go away through Verify(FALSE));
// a click, or SetPage with any page, leaves it. Layout (Relayout) measures the
// page, sets the scroll range and hides every child control; painting places
// and shows the controls of the points it draws. The page is laid out to the
// view's width; the sideways range follows the controls once they are placed,
// so that one wider than the view (a sketch over a wide picture) can be
// scrolled into sight.
#include "core/PageView.h"

#include "core/BasePoint.h"
#include "core/QuartoProject.h"
#include "core/VisualStyle.h"

#include <QApplication>
#include <QKeyEvent>
#include <QTimer>
#include <QWidget>

namespace {

// Runs the window that shows one page or a guidance text, with scrolling, an offscreen bitmap and
// the child controls of the page's points. SetPage and ShowGuidance change what is shown and end
// in Relayout, which hides the controls, measures the content, sets the vertical range and paints
// at once. Painting places the controls, and only then can FitWidth read their edges to set the
// sideways range, laying out again if that changed the client area. Messages arrive through
// WndProc and OnMessage; arrow and Tab keys come through an application-wide event filter. The
// page pointer and the guidance text together hold the state.
const QString kClassName = QStringLiteral("ORDLPageView");
constexpr int kLineStep = 20;
constexpr int kPageStep = 100;

// Null until Create has stored the pointer, so messages sent while the window is being made go to
// the default handling.
CPageView* FromWindow(HWND wnd) {
    return reinterpret_cast<CPageView*>(GetWindowLongPtr(wnd, GWLP_USERDATA));
}

bool IsEdit(HWND wnd) { return GetClassName(wnd).compare(u"Edit", Qt::CaseInsensitive) == 0; }

// Edit controls keep their own colours; the handheld's edit class counts as one.
bool IsAnyEdit(HWND wnd) {
    return IsEdit(wnd) || GetClassName(wnd).compare(u"WCE_EDIT", Qt::CaseInsensitive) == 0;
}

}  // namespace

// Arrow keys and focus changes inside the view, before the control sees them.
class CPageView::KeyFilter : public QObject {
public:
    explicit KeyFilter(CPageView* view) : m_view(view) {}
    // The filter sits on the application and sees events of every object, so OnKeyFilter checks
    // that the target lies in this view. A handled arrow key is swallowed; Tab is passed on, and
    // the scrolling waits for the event loop because the focus has not moved yet. With the filter
    // as context, the delayed call is dropped if the filter is destroyed first.
    bool eventFilter(QObject* target, QEvent* e) override {
        if (e->type() == QEvent::KeyPress) {
            int key = static_cast<QKeyEvent*>(e)->key();
            if (key == Qt::Key_Up || key == Qt::Key_Down)
                return m_view->OnKeyFilter(target, key, false);
            // Tab moves the focus as usual; then the new control is scrolled into view.
            if ((key == Qt::Key_Tab || key == Qt::Key_Backtab) &&
                m_view->OnKeyFilter(target, 0, true))
                QTimer::singleShot(0, this, [this] { m_view->ScrollFocusIntoView(); });
        }
        return false;
    }

private:
    // The view owns the filter and destroys it in DestroyWindow, so this pointer does not outlive
    // the view.
    CPageView* m_view;
};

CPageView::CPageView() = default;

CPageView::~CPageView() { DestroyWindow(); }

// Fails if the window exists already or cannot be created.
BOOL CPageView::Create(HWND parent, UINT id) {
    if (m_hwnd) return FALSE;
    RegisterClass(kClassName, &WndProc);
    DWORD style =
        WS_VISIBLE | WS_CLIPCHILDREN | WS_VSCROLL | WS_HSCROLL | (parent ? DWORD(WS_CHILD) : 0u);
    m_hwnd = CreateWindowEx(0, kClassName, QString(), style, 0, 0, 240, 320, parent, id);
    if (!m_hwnd) return FALSE;
    SetWindowLongPtr(m_hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
    // Without an application object the view works, but has no key handling.
    if (qApp) {
        m_keyFilter = std::make_unique<KeyFilter>(this);
        qApp->installEventFilter(m_keyFilter.get());
    }
    // The size messages sent during creation did not reach this object, so the first layout is
    // started here.
    Relayout(0, FALSE);
    return TRUE;
}

// Can be called repeatedly. The key filter goes first so that no key event reaches a view being
// taken down, and m_hwnd stays set during the call because the message handler still uses it.
void CPageView::DestroyWindow() {
    if (!m_hwnd) return;
    m_keyFilter.reset();
    HWND wnd = m_hwnd;
    ::DestroyWindow(wnd);  // WM_DESTROY leaves the page
    m_hwnd = nullptr;
    ReleaseOffscreen();
}

QWidget* CPageView::GetWidget() const { return GetWindowWidget(m_hwnd); }

int CPageView::GetScrollPosition() const { return GetScrollPos(m_hwnd, SB_VERT); }

LRESULT CPageView::WndProc(HWND wnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    CPageView* self = FromWindow(wnd);
    if (!self) return DefWindowProc(wnd, msg, wParam, lParam);
    return self->OnMessage(msg, wParam, lParam);
}

LRESULT CPageView::OnMessage(UINT msg, WPARAM wParam, LPARAM lParam) {
    switch (msg) {
    case WM_PAINT: OnPaint(); return 0;
    // Reports the background as erased; OnPaint covers the whole area itself, which avoids
    // flicker.
    case WM_ERASEBKGND: return 1;
    case WM_SIZE: {
        // A position of -1 keeps the current scroll position within the new range.
        Relayout(-1, FALSE);
        ScrollFocusIntoView();
        return 0;
    }
    case WM_VSCROLL:
        // A nonzero lParam means the message comes from a scroll bar control and not from the
        // window's own bar. The thumb position is a signed 16-bit value.
        if (lParam == 0) OnScroll(SB_VERT, LOWORD(wParam), short(HIWORD(wParam)));
        return 0;
    case WM_HSCROLL:
        if (lParam == 0) OnScroll(SB_HORZ, LOWORD(wParam), short(HIWORD(wParam)));
        return 0;
    case WM_LBUTTONDOWN:
    case WM_LBUTTONDBLCLK: OnClick(GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)); return 0;
    case WM_COMMAND: OnCommand(wParam, lParam); return TRUE;
    // Only the low 16 bits of the code fit in the command: NM_CLICK, which is -2, arrives as
    // 0xFFFE.
    case WM_NOTIFY:
        // Points see a notification as a command from the sending window whose low word is
        // 0xFFFF and whose high word is the code, then it is handled as usual.
        if (const auto* nm = reinterpret_cast<const NMHDR*>(lParam))
            OnCommand(MAKEWPARAM(0xFFFF, WORD(nm->code)), reinterpret_cast<LPARAM>(nm->hwndFrom));
        return DefWindowProc(m_hwnd, msg, wParam, lParam);
    case WM_SETCURSOR:
        if (OnSetCursor(reinterpret_cast<HWND>(wParam), LOWORD(uintptr_t(lParam)))) return TRUE;
        return DefWindowProc(m_hwnd, msg, wParam, lParam);
    case WM_CTLCOLORSTATIC:
    case WM_CTLCOLORDLG: return OnCtlColor(msg, wParam, lParam);
    case WM_DRAWITEM: {
        // A control drawing its own items is asked itself.
        const auto* dis = reinterpret_cast<const DRAWITEMSTRUCT*>(lParam);
        // The comparison with m_hwnd keeps the view from sending the message back to itself
        // without end.
        if (dis && dis->hwndItem && dis->hwndItem != m_hwnd && IsWindow(dis->hwndItem))
            return SendMessage(dis->hwndItem, msg, wParam, lParam);
        return DefWindowProc(m_hwnd, msg, wParam, lParam);
    }
    // Lets child controls ask their parent for the font; a null answer stands for the system font.
    case WM_GETFONT: return reinterpret_cast<LRESULT>(m_style ? m_style->m_normalFont : nullptr);
    case WM_DESTROY: {
        // The page is taken out of the view before it is told to end, so calls made back into the
        // view during Verify find no page.
        CPage* page = m_page;
        m_page = nullptr;
        m_guidance.clear();
        m_runs.clear();
        if (page) page->Verify(FALSE);
        ReleaseCapture();
        return 0;
    }
    default: return DefWindowProc(m_hwnd, msg, wParam, lParam);
    }
}

// ---- pages ----

BOOL CPageView::SetPage(CPage* page, BOOL validate) {
    // Returns FALSE only when there is no window or the current page refuses to be left. Setting
    // the current page again is a refresh or the way back from guidance; any other value, null
    // included, ends the current page first.
    if (!m_hwnd) return FALSE;
    CQuartoProject* project = m_page ? m_page->GetProject() : nullptr;
    // A page can refuse to be left only while its project has a current session.
    BOOL validating = validate && project && project->GetCurrentSession();
    if (page && page->GetProject()) m_style = page->GetProject()->GetVisualStyle();
    if (page && page == m_page) {
        int position = GetScrollPos(m_hwnd, SB_VERT);
        // ShowGuidance ended the page's showing, so the page is shown anew and returns to the
        // position saved then. Without guidance, the controls stay and only the layout is redone.
        if (!m_guidance.isEmpty()) {
            position = m_savedScroll;
            page->Show(this);
        }
        m_guidance.clear();
        Relayout(position, FALSE);
        ReleaseCapture();
        return TRUE;
    }
    if (m_page) {
        if (validating) {
            CBasePoint* refusing = nullptr;
            if (!m_page->Verify(TRUE, &refusing)) {
                if (refusing) {
                    // The rectangle is in client coordinates, so adding the scroll position gives
                    // the place in the content: at position 100 a top of -40 leads to 60.
                    int target = GetScrollPos(m_hwnd, SB_VERT) + refusing->m_rect.top;
                    OnScroll(SB_VERT, SB_THUMBPOSITION, target);
                }
                return FALSE;
            }
        }
        // Needed after a successful validation too: the validating call does not make the page
        // forget the view.
        m_page->Verify(FALSE);
    }
    m_page = page;
    // The points' controls must exist before Relayout, which looks among them for the first edit
    // to focus.
    if (page) page->Show(this);
    m_guidance.clear();
    ResetSideScroll();
    Relayout(0, page ? TRUE : FALSE);
    ReleaseCapture();
    return TRUE;
}

CPage* CPageView::GetPreviousPage() const {
    if (!m_page || !m_page->GetProject()) return nullptr;
    CQuartoProject* project = m_page->GetProject();
    // For a page not found in the project the index is -1, the loop starts at -2 and the result is
    // null.
    for (int i = project->IndexOfPage(m_page) - 1; i >= 0; --i)
        if (project->GetPage(i)->m_reachable) return project->GetPage(i);
    return nullptr;
}

CPage* CPageView::GetNextPage() const {
    if (!m_page || !m_page->GetProject()) return nullptr;
    CQuartoProject* project = m_page->GetProject();
    int at = project->IndexOfPage(m_page);
    // Without this test an index of -1 would start the search at page 0 and return a page that
    // does not follow the current one.
    if (at < 0) return nullptr;
    for (int i = at + 1; i < project->GetPageCount(); ++i)
        if (project->GetPage(i)->m_reachable) return project->GetPage(i);
    return nullptr;
}

void CPageView::ShowGuidance(const QString&, const QString& text) {
    // The passed caption is not used; the header goes on showing the page's own. The scroll
    // position is read before the bars are reset, so that SetPage can return to it.
    if (m_page) {
        m_savedScroll = GetScrollPos(m_hwnd, SB_VERT);
        m_page->Verify(FALSE);
    }
    m_guidance = text;
    ResetSideScroll();
    Relayout(0, FALSE);
}

void CPageView::InvalidateRect(const RECT* rect, BOOL erase) {
    ::InvalidateRect(m_hwnd, rect, erase);
}

// ---- layout ----

int CPageView::TitleHeight() const {
    // Without a title image there is no header, and the content starts at the top.
    return m_style && m_style->m_titleImage ? int(m_style->m_titleSize.cy) : 0;
}

namespace {
// Used only for the message drawn when no page is set. The view does not delete it, so it must
// stay valid as long as a view may paint.
HFONT g_applicationFont = nullptr;
}

void CPageView::SetApplicationFont(HFONT font) noexcept { g_applicationFont = font; }

HFONT CPageView::NormalFont() const {
    if (m_style && m_style->m_normalFont) return m_style->m_normalFont;
    return static_cast<HFONT>(GetStockObject(DEFAULT_GUI_FONT));
}

// Position is the new vertical position, or -1 to keep it. With focusFirstEdit the first edit
// control gets the focus; if there is none, the focus is left alone. The painting happens inside
// this call.
void CPageView::Relayout(int position, BOOL focusFirstEdit) {
    if (!m_hwnd) return;
    HWND focus = nullptr;
    for (HWND child = GetWindow(m_hwnd, GW_CHILD); child; child = GetWindow(child, GW_HWNDNEXT)) {
        if (focusFirstEdit && !focus && IsEdit(child)) focus = child;
        // Everything is hidden here; painting shows again those controls whose points are drawn.
        if (GetWindowLongPtr(child, GWL_STYLE) & WS_VISIBLE) ShowWindow(child, SW_HIDE);
    }
    if (!focusFirstEdit) focus = GetFocus();
    m_runs.clear();
    QWidget* widget = GetWidget();
    int width = widget ? widget->width() : 0;
    RECT client;
    GetClientRect(m_hwnd, &client);
    const int clientHeight = client.bottom;
    m_maxScroll = 0;
    if (m_page) {
        HDC dc = GetDC(m_hwnd);
        HGDIOBJ old = SelectObject(dc, NormalFont());
        auto measure = [&](int w) {
            return m_guidance.isEmpty() ? m_page->GetHeight(dc, w) : LayoutGuidance(dc, w);
        };
        // The 4 pixels are the margins of 2 that painting leaves on each side. Content of 400 in a
        // client height of 320 gives a range of 400 + 60 - 320 = 140, while 250 gives 0.
        int content = measure(width - 4);
        m_maxScroll = std::max(0, content + 60 - clientHeight);
        if (m_maxScroll > 0) {
            // The vertical bar takes width, so texts may wrap onto more lines; measuring again
            // keeps the stored heights in step with the width that is painted.
            content = measure(width - 4 - GetSystemMetrics(SM_CXVSCROLL));
            m_maxScroll = std::max(0, content + 60 - clientHeight);
        }
        SelectObject(dc, old);
        ReleaseDC(m_hwnd, dc);
    }
    // The system limits the position to the maximum less the page size, so the client height is
    // added to the range. A maximum of 0 removes the bar.
    SCROLLINFO si{sizeof(SCROLLINFO),
                  SIF_RANGE | SIF_PAGE,
                  0,
                  m_maxScroll > 0 ? m_maxScroll + clientHeight : 0,
                  UINT(clientHeight),
                  0,
                  0};
    if (position != -1) {
        si.fMask |= SIF_POS;
        si.nPos = position;
    }
    SetScrollInfo(m_hwnd, SB_VERT, &si, TRUE);
    // Read again, since the bar may just have appeared or gone and changed the client area.
    GetClientRect(m_hwnd, &client);
    // At a device pixel ratio other than 1 the view draws straight into the window, whose
    // own buffer holds device pixels: a bitmap of the logical size would be enlarged.
    const bool offscreen = GetWindowPixelRatio(m_hwnd) == 1.0;
    if (!offscreen) ReleaseOffscreen();
    // The bitmap is made anew only when the client size has changed. An empty client area gets
    // none, and OnPaint then draws directly.
    if (offscreen && (client.right != m_memSize.cx || client.bottom != m_memSize.cy)) {
        ReleaseOffscreen();
        if (client.right > 0 && client.bottom > 0) {
            HDC screen = GetDC(nullptr);
            m_memDC = CreateCompatibleDC(screen);
            m_memBitmap = CreateCompatibleBitmap(screen, client.right, client.bottom);
            ReleaseDC(nullptr, screen);
            m_oldBitmap = SelectObject(m_memDC, m_memBitmap);
            m_memSize = SIZE{client.right, client.bottom};
        }
    }
    ::InvalidateRect(m_hwnd, nullptr, TRUE);
    // Paints now and not later, because the controls must be in place before one gets the focus
    // and before FitWidth reads their edges.
    UpdateWindow(m_hwnd);
    // Painting runs code of the points, so the window is tested again before it gets the focus.
    if (focus && IsWindow(focus)) SetFocus(focus);
    FitWidth();
}

void CPageView::FitWidth() {
    // A change of the client area settles within two more layouts: the horizontal bar
    // takes height, which may bring the vertical bar, which takes width.
    if (!m_hwnd || m_fitDepth > 1) return;
    // Control positions are already shifted by this amount. A right edge at 280 with a scroll of
    // 20 means a reach of 300.
    const int before = GetScrollPos(m_hwnd, SB_HORZ);
    int reach = 0;  // the controls' right edge, unscrolled
    for (HWND child = GetWindow(m_hwnd, GW_CHILD); child; child = GetWindow(child, GW_HWNDNEXT)) {
        RECT r;
        if (GetWindowRectInParent(child, &r) && r.right > r.left)
            reach = std::max(reach, int(r.right) + before);
    }
    RECT client;
    GetClientRect(m_hwnd, &client);
    // Past the edge, the content ends a pixel after the control, the margin a control
    // wider than the page keeps on its left.
    const int content = reach > client.right ? reach + 1 : 0;
    const bool shown = m_maxSideScroll > 0;
    // With a reach of 300 and a client width of 240 the content is 301 wide and the range is 61.
    // The maximum passed below is 300, one less than the content, because positions count from 0.
    m_maxSideScroll = std::max(0, content - int(client.right));
    SCROLLINFO si{sizeof(SCROLLINFO),
                  SIF_RANGE | SIF_PAGE,
                  0,
                  std::max(content - 1, 0),
                  UINT(client.right),
                  0,
                  0};
    const int after = SetScrollInfo(m_hwnd, SB_HORZ, &si, TRUE);
    // A smaller range can pull the position back; going from 50 to 30 moves the controls 20 pixels
    // to the right, along with the content.
    if (after != before) MoveControls(before - after);
    // Another layout is needed only when the position moved or the bar appeared or went away.
    if (after == before && (m_maxSideScroll > 0) == shown) return;
    // Relayout calls FitWidth again; the counter ends that recursion after two nested layouts.
    ++m_fitDepth;
    Relayout(-1, FALSE);
    --m_fitDepth;
}

// Leaves the controls where they are; both callers go on to Relayout, whose painting places the
// drawn ones again.
void CPageView::ResetSideScroll() {
    m_maxSideScroll = 0;
    SCROLLINFO si{sizeof(SCROLLINFO), SIF_RANGE | SIF_PAGE | SIF_POS, 0, 0, 0, 0, 0};
    SetScrollInfo(m_hwnd, SB_HORZ, &si, TRUE);
}

// Every control, shown or not, keeps its place on the content when it scrolls sideways.
void CPageView::MoveControls(int dx) {
    // Hidden controls must move too, because FitWidth adds the scroll position to the edges of all
    // of them.
    for (HWND child = GetWindow(m_hwnd, GW_CHILD); child; child = GetWindow(child, GW_HWNDNEXT)) {
        RECT r;
        if (GetWindowRectInParent(child, &r))
            SetWindowPos(child, nullptr, r.left + dx, r.top, 0, 0,
                         SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
    }
}

void CPageView::ReleaseOffscreen() {
    if (m_memDC) {
        // A bitmap cannot be deleted while it is selected into a DC, so the first one is put back
        // before anything is deleted.
        SelectObject(m_memDC, m_oldBitmap);
        DeleteDC(m_memDC);
    }
    if (m_memBitmap) DeleteObject(m_memBitmap);
    m_memDC = nullptr;
    m_memBitmap = nullptr;
    m_oldBitmap = nullptr;
    m_memSize = SIZE{0, 0};
}

// ---- painting ----

void CPageView::OnPaint() {
    PAINTSTRUCT ps;
    HDC dc = BeginPaint(m_hwnd, &ps);
    if (!dc) return;
    RECT client;
    GetClientRect(m_hwnd, &client);
    // The bitmap is used only if it fits the client area exactly; otherwise the content is drawn
    // straight into the window.
    if (m_memDC && m_memSize.cx == client.right && m_memSize.cy == client.bottom &&
        GetWindowPixelRatio(m_hwnd) == 1.0) {
        HRGN clip = CreateRectRgnIndirect(&ps.rcPaint);
        // The bitmap's DC has no clip of its own. Giving it the update rectangle lets RectVisible
        // in CPage::Paint skip what need not be drawn. The DC keeps a copy of the region, so it
        // can be deleted at once.
        SelectClipRgn(m_memDC, clip);
        DeleteObject(clip);
        PaintContent(m_memDC, client);
        SelectClipRgn(m_memDC, nullptr);
        BitBlt(dc, ps.rcPaint.left, ps.rcPaint.top, ps.rcPaint.right - ps.rcPaint.left,
               ps.rcPaint.bottom - ps.rcPaint.top, m_memDC, ps.rcPaint.left, ps.rcPaint.top,
               SRCCOPY);
    } else {
        PaintContent(dc, client);
    }
    EndPaint(m_hwnd, &ps);
}

void CPageView::PaintContent(HDC dc, const RECT& client) {
    // Without a page only a centred message is drawn. Otherwise header, background and content
    // follow in that order, the content on top.
    if (!m_page) {
        HGDIOBJ oldFont = SelectObject(
            dc, g_applicationFont ? g_applicationFont
                                  : static_cast<HFONT>(GetStockObject(DEFAULT_GUI_FONT)));
        FillRect(dc, &client, static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH)));
        int oldMode = SetBkMode(dc, TRANSPARENT);
        COLORREF oldColour = SetTextColor(dc, 0);
        RECT r = client;
        DrawText(dc, QStringLiteral("No single page selected."), &r,
                 DT_CENTER | DT_VCENTER | DT_SINGLELINE);
        SetTextColor(dc, oldColour);
        SetBkMode(dc, oldMode);
        SelectObject(dc, oldFont);
        return;
    }
    HGDIOBJ oldFont = SelectObject(dc, NormalFont());
    // The header scrolls away with the content; once the position reaches the title height it is
    // no longer drawn.
    int s = GetScrollPos(m_hwnd, SB_VERT);
    int title = TitleHeight();
    // Header: the title image with the page caption in it.
    if (s < title && m_style && m_style->m_titleImage) {
        HDC mem = CreateCompatibleDC(dc);
        HGDIOBJ old = SelectObject(mem, m_style->m_titleImage);
        const int imageWidth = int(m_style->m_titleSize.cx);
        BitBlt(dc, 0, -s, imageWidth, title, mem, 0, 0, SRCCOPY);
        // A header image narrower than the view: its last column carries on to the right
        // edge, so that the whole strip shows the header's colours under the caption.
        if (imageWidth > 0 && imageWidth < client.right)
            StretchBlt(dc, imageWidth, -s, client.right - imageWidth, title, mem, imageWidth - 1, 0,
                       1, title, SRCCOPY);
        SelectObject(mem, old);
        DeleteDC(mem);
        // If GetTitleImage is not empty the caption is centred in the top 40 pixels of the strip,
        // otherwise in the strip without its lowest 6 pixels.
        RECT header{client.left, -s, client.right - 2, title - s};
        if (!m_style->GetTitleImage().empty())
            header.bottom = header.top + 40;
        else
            header.bottom -= 6;
        HGDIOBJ captionOld = SelectObject(dc, m_style->m_captionFont);
        int oldMode = SetBkMode(dc, TRANSPARENT);
        COLORREF oldColour = SetTextColor(dc, m_style->m_captionColour);
        DrawText(dc, m_page->m_caption, &header,
                 DT_RIGHT | DT_VCENTER | DT_SINGLELINE | DT_NOPREFIX);
        SetTextColor(dc, oldColour);
        SetBkMode(dc, oldMode);
        SelectObject(dc, captionOld);
    }
    // Background below the header; a background image tiles a column at the left.
    RECT below{client.left, std::max(title - s, int(client.top)), client.right, client.bottom};
    if (m_style && m_style->m_backgroundImage && m_style->m_backgroundSize.cx > 0 &&
        m_style->m_backgroundSize.cy > 0) {
        int bw = m_style->m_backgroundSize.cx;
        int bh = m_style->m_backgroundSize.cy;
        HDC mem = CreateCompatibleDC(dc);
        HGDIOBJ old = SelectObject(mem, m_style->m_backgroundImage);
        // The clip keeps the tiles inside the left column and is undone by RestoreDC, so it does
        // not cut off the content drawn later.
        int saved = SaveDC(dc);
        IntersectClipRect(dc, below.left, below.top, below.left + bw, below.bottom);
        // Tiling starts at the header's lower edge, even when that lies above the view, so the
        // pattern moves with the content. Tiles wholly above the visible part are skipped.
        for (int y = title - s; y < below.bottom; y += bh)
            if (y + bh > below.top) BitBlt(dc, below.left, y, bw, bh, mem, 0, 0, SRCCOPY);
        RestoreDC(dc, saved);
        SelectObject(mem, old);
        DeleteDC(mem);
        // The brush fills only what is right of the column, or it would cover the tiles.
        below.left += bw;
    }
    HBRUSH background = m_style && m_style->m_backgroundBrush
                            ? m_style->m_backgroundBrush
                            : static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH));
    if (below.left < below.right && below.top < below.bottom) FillRect(dc, &below, background);
    // Content, starting right below the title image at scroll position 0; scrolled sideways
    // under the header and the background.
    const int side = GetScrollPos(m_hwnd, SB_HORZ);
    // Both edges shift by the same amount, so the width stays as measured: for a client width of
    // 240 and a side scroll of 30 the content runs from -28 to 208.
    RECT content{client.left + 2 - side, client.top + 2, client.right - 2 - side,
                 client.bottom - 2};
    if (!m_guidance.isEmpty())
        PaintGuidance(dc, client.top + title - s);
    else
        m_page->Paint(dc, content, s - title);
    SelectObject(dc, oldFont);
}

// ---- guidance ----
//
// text    := { plain | tag }
// tag     := "<" name ">"   name: b, /b, u, /u, h1, /h1 (any case); others dropped
// A "<" with no later ">" ends the text.

int CPageView::LayoutGuidance(HDC dc, int width) {
    // Breaks the guidance into runs of one word each, placed for the given width, and returns the
    // height. Runs refer to the text by start and length, so they are valid only until m_guidance
    // changes.
    m_runs.clear();
    const QString& text = m_guidance;
    // Bits: 1 is bold, 4 is underline and 8 is heading.
    int flags = 0;
    int x = 0, y = 0;
    int lastHeight = 0;
    auto fontFor = [&](int f) -> HFONT {
        if (!m_style) return NormalFont();
        // A heading takes the caption font whatever the other bits say.
        if (f & 8) return m_style->m_captionFont;
        if ((f & 1) && (f & 4)) return m_style->m_boldUnderlineFont;
        if (f & 1) return m_style->m_boldFont;
        if (f & 4) return m_style->m_underlineFont;
        return m_style->m_normalFont;
    };
    HGDIOBJ old = SelectObject(dc, NormalFont());
    // Handles the text between two tags, which has a single font. The place x, y carries over from
    // the segment before, so a tag in the middle of a line does not break it.
    auto layoutSegment = [&](int start, int end) {
        SIZE xy{0, 0};
        GetTextExtentPoint32(dc, QStringLiteral("Xy"), &xy);
        int lineHeight = xy.cy;
        bool first = true;
        int pending = -1;  // white space that joins the first piece
        int i = start;
        while (i < end) {
            QChar c = text.at(i);
            if (c.unicode() > 32) {
                int j = i;
                while (j < end && text.at(j).unicode() > 32) ++j;
                // The loop stopped at a character of at most 32, so this takes in exactly one
                // blank. It is part of the word's width and separates it from the next word.
                if (j < end && text.at(j).unicode() >= 32) ++j;
                // White space at the start of a segment is drawn with its first word, which keeps
                // the gap after a tag.
                int from = first && pending >= 0 ? pending : i;
                SIZE size{0, 0};
                GetTextExtentPoint32(dc, text.mid(from, j - from), &size);
                // With x at 200, a word of 60 and a width of 236, the word goes to the next line.
                // A word too wide for any line stays at the start of its line, since x is 0 there.
                if (x > 0 && x + size.cx > width) {
                    x = 0;
                    y += size.cy;
                }
                m_runs.push_back(GuidanceRun{x, y, from, j - from, flags});
                x += size.cx;
                lastHeight = size.cy;
                first = false;
                i = j;
                continue;
            }
            // Line breaks before a segment's first word advance by two line heights, later ones by
            // the height of the last word. At a height of 16, a break right after a tag moves down
            // 32, one between words 16. A carriage return has no effect of its own.
            if (first) {
                if (c == u'\n') {
                    x = 0;
                    y += 2 * lineHeight;
                    pending = -1;
                } else if (c != u'\r' && pending < 0) {
                    pending = i;
                }
            } else if (c == u'\n') {
                x = 0;
                y += lastHeight;
            }
            ++i;
        }
    };
    // Alternates between the plain text up to the next "<" and the tag itself. Tags change the
    // bits, and the font selected here is the one the next segment is measured with.
    int pos = 0;
    int length = int(text.size());
    while (pos < length) {
        int lt = int(text.indexOf(u'<', pos));
        layoutSegment(pos, lt < 0 ? length : lt);
        if (lt < 0) break;
        int gt = int(text.indexOf(u'>', lt));
        if (gt < 0) break;
        QString tag = text.mid(lt + 1, gt - lt - 1).toLower();
        pos = gt + 1;
        if (tag == u"b")
            flags |= 1;
        else if (tag == u"/b")
            flags &= ~1;
        else if (tag == u"u")
            flags |= 4;
        else if (tag == u"/u")
            flags &= ~4;
        else if (tag == u"h1")
            flags |= 8;
        else if (tag == u"/h1")
            flags &= ~8;
        else
            continue;  // an unknown tag leaves the font as it is
        if (tag == u"/h1")
            SelectObject(dc, m_style ? m_style->m_normalFont : NormalFont());
        else
            SelectObject(dc, fontFor(flags));
    }
    SelectObject(dc, old);
    // Here y is the top of the last line, so the added 32 leaves room for that line and some space
    // below.
    return y + 32;
}

// Draws the runs that the last LayoutGuidance produced; top is where the text begins after
// scrolling. The sideways position is not applied, as guidance is wrapped to the width.
void CPageView::PaintGuidance(HDC dc, int top) {
    int oldMode = SetBkMode(dc, TRANSPARENT);
    COLORREF textColour = m_style ? m_style->m_textColour : 0;
    COLORREF oldColour = SetTextColor(dc, textColour);
    HGDIOBJ oldFont = SelectObject(dc, NormalFont());
    int previous = 0;
    for (const GuidanceRun& run : m_runs) {
        // Fonts and colours are selected only where the bits change. Without a style all runs keep
        // the normal font.
        if (run.flags != previous && m_style) {
            if (run.flags & 8) {
                SetTextColor(dc, m_style->m_captionColour);
                SelectObject(dc, m_style->m_captionFont);
            } else if (run.flags & 4) {
                SetTextColor(dc, textColour);
                SelectObject(
                    dc, run.flags & 1 ? m_style->m_boldUnderlineFont : m_style->m_underlineFont);
            } else {
                SetTextColor(dc, textColour);
                SelectObject(dc, run.flags & 1 ? m_style->m_boldFont : m_style->m_normalFont);
            }
            previous = run.flags;
        }
        // The 2 pixels are the left margin already taken off the width when measuring.
        TextOut(dc, 2 + run.x, top + run.y, m_guidance.mid(run.start, run.length));
    }
    SelectObject(dc, oldFont);
    SetTextColor(dc, oldColour);
    SetBkMode(dc, oldMode);
}

// ---- scrolling and input ----

void CPageView::OnScroll(int bar, WORD code, int thumb) {
    // Turns a scroll code into a position without checking limits; SetScrollInfo, called in
    // ScrollTo, brings it into range. Other codes, such as the end of a scroll, are ignored.
    int pos = GetScrollPos(m_hwnd, bar);
    switch (code) {
    case SB_LINEUP: pos -= kLineStep; break;
    case SB_LINEDOWN: pos += kLineStep; break;
    case SB_PAGEUP: pos -= kPageStep; break;
    case SB_PAGEDOWN: pos += kPageStep; break;
    case SB_THUMBPOSITION:
    case SB_THUMBTRACK: pos = thumb; break;
    case SB_TOP: pos = 0; break;
    case SB_BOTTOM: pos = bar == SB_VERT ? m_maxScroll : m_maxSideScroll; break;
    default: return;
    }
    ScrollTo(bar, pos);
}

void CPageView::ScrollTo(int bar, int position) {
    int before = GetScrollPos(m_hwnd, bar);
    SCROLLINFO si{sizeof(SCROLLINFO), SIF_POS, 0, 0, 0, position, 0};
    // The position in effect after limiting is returned, so a scroll beyond either end moves
    // nothing and stops below.
    int after = SetScrollInfo(m_hwnd, bar, &si, TRUE);
    if (after == before) return;
    // The controls move with the content: the next paint places them again.
    HWND focus = GetFocus();
    for (HWND child = GetWindow(m_hwnd, GW_CHILD); child; child = GetWindow(child, GW_HWNDNEXT))
        if (GetWindowLongPtr(child, GWL_STYLE) & WS_VISIBLE) ShowWindow(child, SW_HIDE);
    // Painting places only the controls it draws, so a sideways move is applied here to all of
    // them.
    if (bar == SB_HORZ) MoveControls(before - after);
    ::InvalidateRect(m_hwnd, nullptr, FALSE);
    // The controls must be visible again before one of them can take back the focus that hiding
    // may have removed.
    UpdateWindow(m_hwnd);
    if (focus && IsWindow(focus) && GetParent(focus) == m_hwnd) SetFocus(focus);
    // A control placed for the first time may reach further.
    if (bar == SB_VERT) FitWidth();
}

// Scrolls just far enough, with a margin of 18 above or 8 below. At position 100 in a client
// height of 320, a bottom edge at 350 leads to 100 + 350 - 312 = 138. The top is tested first, so
// a control sticking out at both ends is aligned by its top.
void CPageView::ScrollIntoView(HWND control) {
    if (!(GetWindowLongPtr(control, GWL_STYLE) & WS_VISIBLE)) return;
    RECT r, client;
    GetWindowRectInParent(control, &r);
    GetClientRect(m_hwnd, &client);
    QWidget* w = GetWindowWidget(control);
    int bottom = w ? r.top + w->height() : r.bottom;
    int pos = GetScrollPos(m_hwnd, SB_VERT);
    if (r.top < client.top)
        ScrollTo(SB_VERT, pos + r.top - (client.top + 18));
    else if (bottom > client.bottom)
        ScrollTo(SB_VERT, pos + bottom - (client.bottom - 8));
}

// With focusIn set it only answers whether the target is the view or lies inside it. Otherwise it
// also scrolls by one line, and the TRUE result keeps the key from the control, edits included.
bool CPageView::OnKeyFilter(QObject* target, int key, bool focusIn) {
    QWidget* view = GetWidget();
    auto* w = qobject_cast<QWidget*>(target);
    if (!view || !w || (w != view && !view->isAncestorOf(w))) return false;
    if (focusIn) return true;
    OnScroll(SB_VERT, key == Qt::Key_Up ? SB_LINEUP : SB_LINEDOWN, 0);
    return true;
}

void CPageView::ScrollFocusIntoView() {
    QWidget* view = GetWidget();
    QWidget* focus = QApplication::focusWidget();
    if (!view || !focus || !view->isAncestorOf(focus)) return;
    // The focus may be on a widget inside a control, so this climbs up to the control that is a
    // direct child of the view.
    for (QWidget* p = focus; p && p != view; p = p->parentWidget()) {
        HWND h = WindowFromWidget(p);
        if (h && GetParent(h) == m_hwnd) {
            ScrollIntoView(h);
            return;
        }
    }
}

void CPageView::OnClick(int x, int y) {
    // Takes the focus from the control that had it before the click is acted on.
    SetFocus(m_hwnd);
    if (!m_page) return;
    if (!m_guidance.isEmpty()) {
        // The click that leaves guidance is used up and does not reach the page.
        SetPage(m_page, FALSE);
        return;
    }
    m_page->OnTap(x, y);
}

void CPageView::OnCommand(WPARAM wParam, LPARAM lParam) {
    // Handling a command can change controls, which then send commands of their own; m_inCommand
    // drops those nested ones.
    if (!m_guidance.isEmpty() || m_inCommand || !m_page) return;
    m_inCommand = TRUE;
    m_page->OnCommand(wParam, lParam);
    m_inCommand = FALSE;
}

BOOL CPageView::OnSetCursor(HWND over, WORD hitTest) {
    // Only the view's own client area counts; over a child control, the default handling sets the
    // cursor.
    if (over != m_hwnd || hitTest != HTCLIENT || !m_page || !m_guidance.isEmpty()) return FALSE;
    DWORD pos = GetMessagePos();
    // The position is in screen coordinates and must be read as signed, since a screen left of or
    // above the main one has negative values.
    POINT pt{short(LOWORD(pos)), short(HIWORD(pos))};
    ScreenToClient(m_hwnd, &pt);
    CBasePoint* point = m_page->HitTest(pt.x, pt.y);
    if (!point || !point->UsesHandCursor()) return FALSE;
    // The program's hand cursor is the system's pointing hand here.
    SetCursor(LoadCursor(IDC_HAND));
    return TRUE;
}

LRESULT CPageView::OnCtlColor(UINT msg, WPARAM wParam, LPARAM lParam) {
    HWND control = reinterpret_cast<HWND>(lParam);
    // A read-only edit asks as a static control would, but keeps its own colours.
    if (!m_style || !m_style->m_backgroundBrush || (control && IsAnyEdit(control)))
        return DefWindowProc(m_hwnd, msg, wParam, lParam);
    // The text background and the returned brush have the page's colour, so static controls blend
    // into the page. The brush stays the style's property and must not be deleted by the receiver.
    SetBkColor(reinterpret_cast<HDC>(wParam), m_style->m_backgroundColour);
    return reinterpret_cast<LRESULT>(m_style->m_backgroundBrush);
}
