// Windows over QWidgets: creation, the window tree, procedures, geometry, painting and the
// window's own scroll bars. Controls live in Controls.cpp, messages and timers in
// Messages.cpp.
#include "platform/win/WindowObjects.h"

#include <QAbstractScrollArea>
#include <QApplication>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QScrollBar>
#include <QTimer>

#include <unordered_map>

// Handles point at the static instances inside LoadCursor, so they stay valid for the whole run
// and nobody frees them.
struct HCURSOR__ {
    Qt::CursorShape shape;
};

namespace ordlwin {
namespace {

// The keys of `live` decide whether a handle is valid. A new window may get the address of a
// deleted one, so each registration also takes a fresh serial; delayed calls compare it to avoid
// reaching the wrong window.
struct WindowRegistry {
    std::unordered_map<HWND, uint64_t> live;
    std::unordered_map<const QWidget*, HWND> byWidget;
    std::map<QString, WNDPROC> classes;  // upper-cased names
    uint64_t nextSerial = 1;
    HWND capture = nullptr;
};

// Paints in progress: a window updated from inside another's paint is painted after it.
int g_paintDepth = 0;

// The window whose WM_SETCURSOR is being answered (SetCursor applies to it), the cursor
// set last, and the screen position of the last mouse message.
HWND g_cursorWindow = nullptr;
HCURSOR g_cursor = nullptr;
QPoint g_messagePos;

WindowRegistry& Reg() {
    static WindowRegistry r;
    return r;
}

// Each coordinate is cut to a signed 16-bit word, so positions left of or above the client area
// survive: x = -5 travels as 0xFFFB and reads back as -5 when the word is taken as signed.
LPARAM PointParam(const QPoint& p) {
    return MAKELPARAM(WORD(int16_t(p.x())), WORD(int16_t(p.y())));
}

// The widget of a window of a registered class: every event becomes a message.
class GenericWidget : public QWidget {
public:
    GenericWidget(HWND wnd, QWidget* parent) : QWidget(parent), m_wnd(wnd) {
        // Qt does not clear the background before a paint, so whatever the window procedure leaves
        // undrawn is not filled in for it.
        setAttribute(Qt::WA_OpaquePaintEvent);
        setMouseTracking(true);  // mouse moves arrive without a button held, as on Windows
        setFocusPolicy(Qt::ClickFocus);
    }

protected:
    void paintEvent(QPaintEvent* e) override {
        if (!IsLiveWindow(m_wnd)) return;
        QRegion region = e->region();
        // Taken off before the message is sent, so an area the handler invalidates while painting
        // stays recorded for a later UpdateWindow.
        m_wnd->invalid -= region;
        // Points at a local, so it holds only while WM_PAINT is being handled. BeginPaint gives
        // out a context only while it is set.
        m_wnd->paintRegion = &region;
        ++g_paintDepth;
        SendMessage(m_wnd, WM_PAINT);
        --g_paintDepth;
        // The handler may have destroyed the window, and then the structure is gone and must not
        // be written to.
        if (IsLiveWindow(m_wnd)) m_wnd->paintRegion = nullptr;
    }
    void resizeEvent(QResizeEvent*) override {
        if (!IsLiveWindow(m_wnd)) return;
        // The bars are placed first because GetClientRect subtracts their widths and heights to
        // get the size that WM_SIZE reports.
        LayoutScrollBars(m_wnd);
        RECT c;
        GetClientRect(m_wnd, &c);
        SendMessage(m_wnd, WM_SIZE, 0, MAKELPARAM(WORD(c.right), WORD(c.bottom)));
    }
    void mousePressEvent(QMouseEvent* e) override {
        g_messagePos = e->globalPosition().toPoint();
        if (e->button() == Qt::LeftButton && IsLiveWindow(m_wnd))
            SendMessage(m_wnd, WM_LBUTTONDOWN, 1, PointParam(e->position().toPoint()));
    }
    void mouseDoubleClickEvent(QMouseEvent* e) override {
        if (e->button() == Qt::LeftButton && IsLiveWindow(m_wnd))
            SendMessage(m_wnd, WM_LBUTTONDBLCLK, 1, PointParam(e->position().toPoint()));
    }
    void mouseReleaseEvent(QMouseEvent* e) override {
        if (e->button() == Qt::LeftButton && IsLiveWindow(m_wnd))
            SendMessage(m_wnd, WM_LBUTTONUP, 0, PointParam(e->position().toPoint()));
    }
    void mouseMoveEvent(QMouseEvent* e) override {
        g_messagePos = e->globalPosition().toPoint();
        if (!IsLiveWindow(m_wnd)) return;
        // WM_SETCURSOR goes out before WM_MOUSEMOVE, with this window marked as the one SetCursor
        // acts on. The earlier mark is put back afterwards, so a nested mouse move does not lose
        // the outer one.
        HWND previous = g_cursorWindow;
        g_cursorWindow = m_wnd;
        SendMessage(m_wnd, WM_SETCURSOR, WPARAM(m_wnd), MAKELPARAM(HTCLIENT, WM_MOUSEMOVE));
        g_cursorWindow = previous;
        if (IsLiveWindow(m_wnd))
            SendMessage(m_wnd, WM_MOUSEMOVE, 0, PointParam(e->position().toPoint()));
    }
    void focusInEvent(QFocusEvent*) override {
        if (IsLiveWindow(m_wnd)) SendMessage(m_wnd, WM_SETFOCUS);
    }
    void focusOutEvent(QFocusEvent*) override {
        if (IsLiveWindow(m_wnd)) SendMessage(m_wnd, WM_KILLFOCUS);
    }

private:
    HWND m_wnd;
};

}  // namespace

// Only the pointer's value is looked up, never what it points to, so a handle whose window was
// deleted can still be asked about. Null is not live.
bool IsLiveWindow(HWND wnd) { return wnd && Reg().live.count(wnd) != 0; }

// The widget must already be set, or WindowOfWidget will not find the window. Before this call
// SendMessage answers 0 for the handle, since it is not live yet.
void RegisterWindow(HWND wnd) {
    wnd->serial = Reg().nextSerial++;
    Reg().live[wnd] = wnd->serial;
    if (wnd->widget) Reg().byWidget[wnd->widget.data()] = wnd;
}

HWND WindowOfWidget(const QWidget* widget) {
    auto it = Reg().byWidget.find(widget);
    return it == Reg().byWidget.end() ? nullptr : it->second;
}

// A list box scrolls inside a frame, so its client area is the viewport; painting, invalidating
// and point mapping all go through here to agree on the same origin.
QWidget* ClientWidget(HWND wnd) {
    if (!IsLiveWindow(wnd) || !wnd->widget) return nullptr;
    if (wnd->kind == WindowKind::ListBox) {
        if (auto* view = qobject_cast<QAbstractScrollArea*>(wnd->widget.data()))
            return view->viewport();
    }
    return wnd->widget;
}

QWidget* CreateGenericWidget(HWND wnd, QWidget* parent) { return new GenericWidget(wnd, parent); }

// The low word carries the control's id and the high word the code: id 5 with code 1 gives
// 0x00010005.
void NotifyParent(HWND ctl, WORD code) {
    if (!IsLiveWindow(ctl) || !IsLiveWindow(ctl->parent)) return;
    SendMessage(ctl->parent, WM_COMMAND, MAKEWPARAM(WORD(ctl->id), code), LPARAM(ctl));
}

bool OfferInput(HWND wnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    if (!IsLiveWindow(wnd)) return true;
    // Cleared before sending, so the answer reflects this message alone. If the message destroys
    // the window the answer is false, and the flag is not read.
    wnd->passInput = false;
    SendMessage(wnd, msg, wParam, lParam);
    return IsLiveWindow(wnd) && wnd->passInput;
}

// A combo's requested height includes its drop-down list, while the widget shows only the field.
// With a request of 200 and a field of 15, the widget gets 21 and requestedHeight keeps 200 for
// GetWindowRectInParent. A field height of 0 or less, or of 200 and more, falls back to 20, and
// the result never exceeds the request.
int WidgetHeight(HWND wnd, int height) {
    height = std::max(height, 0);
    wnd->requestedHeight = height;
    if (wnd->kind != WindowKind::Combo) return height;
    LRESULT field = SendMessage(wnd, CB_GETITEMHEIGHT, WPARAM(-1), 0);
    int shown = field > 0 && field < 200 ? int(field) + 6 : 20;
    return std::min(height, std::max(shown, 20));
}

namespace {

// Asks isHidden() rather than isVisible(): a bar that is switched on counts as shown even while
// its window is not on screen yet, so the layout is already right when the window appears.
bool IsShown(const WindowScrollBar& s) { return s.bar && !s.bar->isHidden(); }

}  // namespace

namespace {

// The square between two shown scroll bars belongs to neither, nor to the client area: a
// widget of its own, so that a child reaching under it (a wide control scrolled to the
// bottom edge) cannot paint there.
class ScrollCorner : public QWidget {
public:
    explicit ScrollCorner(QWidget* parent) : QWidget(parent) {
        setAttribute(Qt::WA_OpaquePaintEvent);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter(this).fillRect(rect(), ColorRefToQColor(GetSysColor(COLOR_BTNFACE)));
    }
};

}  // namespace

// Must run again whenever the host's size, a bar's visibility or the stacking of children changes.
// For a 200 by 100 host with both bars shown at 17 pixels, the vertical bar is 17 by 83 at
// (183,0), the horizontal one 183 by 17 at (0,83), and the corner fills 17 by 17 at (183,83).
void LayoutScrollBars(HWND wnd) {
    QWidget* host = wnd->widget;
    if (!host) return;
    // With both shown, each stops short of the other's edge.
    const int w = GetSystemMetrics(SM_CXVSCROLL), h = GetSystemMetrics(SM_CYHSCROLL);
    if (QScrollBar* bar = wnd->vscroll.bar) {
        bar->setGeometry(host->width() - w, 0, w, host->height() - (IsShown(wnd->hscroll) ? h : 0));
        bar->raise();
    }
    if (QScrollBar* bar = wnd->hscroll.bar) {
        bar->setGeometry(0, host->height() - h, host->width() - (IsShown(wnd->vscroll) ? w : 0), h);
        bar->raise();
    }
    if (IsShown(wnd->vscroll) && IsShown(wnd->hscroll)) {
        // Made the first time both bars are shown, then hidden and reused. The host owns it as its
        // Qt parent.
        if (!wnd->scrollCorner) wnd->scrollCorner = new ScrollCorner(host);
        wnd->scrollCorner->setGeometry(host->width() - w, host->height() - h, w, h);
        wnd->scrollCorner->show();
        wnd->scrollCorner->raise();
    } else if (wnd->scrollCorner) {
        wnd->scrollCorner->hide();
    }
}

namespace {

// A scroll bar of its own for a window: its actions become WM_VSCROLL or WM_HSCROLL.
QScrollBar* MakeScrollBar(HWND wnd, Qt::Orientation orientation) {
    auto* bar = new QScrollBar(orientation, wnd->widget);
    // Stays hidden until SetScrollInfo is given a range that needs scrolling.
    bar->hide();
    const bool vertical = orientation == Qt::Vertical;
    QObject::connect(bar, &QScrollBar::actionTriggered, bar, [wnd, bar, vertical](int action) {
        if (!IsLiveWindow(wnd)) return;
        WORD code = SB_ENDSCROLL;
        switch (action) {
        case QAbstractSlider::SliderSingleStepAdd: code = SB_LINEDOWN; break;
        case QAbstractSlider::SliderSingleStepSub: code = SB_LINEUP; break;
        case QAbstractSlider::SliderPageStepAdd: code = SB_PAGEDOWN; break;
        case QAbstractSlider::SliderPageStepSub: code = SB_PAGEUP; break;
        case QAbstractSlider::SliderToMinimum: code = SB_TOP; break;
        case QAbstractSlider::SliderToMaximum: code = SB_BOTTOM; break;
        case QAbstractSlider::SliderMove: code = SB_THUMBTRACK; break;
        default: return;
        }
        // Qt sends actionTriggered after moving the slider position but before changing the value,
        // so this is the position the user asks for, not yet the one in force.
        int pos = bar->sliderPosition();
        // Only 16 bits of the position fit in the message: 70000 arrives as 4464. GetScrollInfo
        // reports the full position in nTrackPos while this message is handled.
        SendMessage(wnd, vertical ? WM_VSCROLL : WM_HSCROLL, MAKEWPARAM(code, WORD(pos)), 0);
        // The window decides the position, as a Windows scroll bar leaves it to it.
        if (IsLiveWindow(wnd))
            bar->setSliderPosition(vertical ? wnd->vscroll.pos : wnd->hscroll.pos);
    });
    return bar;
}

// The result points into the window structure, so it must not be kept past a call that could
// destroy the window.
WindowScrollBar* ScrollBarOf(HWND wnd, int bar) {
    if (!IsLiveWindow(wnd)) return nullptr;
    return bar == SB_VERT ? &wnd->vscroll : bar == SB_HORZ ? &wnd->hscroll : nullptr;
}

}  // namespace

}  // namespace ordlwin

using namespace ordlwin;

// Registering a name again replaces its procedure for later windows only; existing windows keep
// the one copied at creation. Upper-casing here and in CreateWindowEx makes the lookup ignore
// case.
BOOL RegisterClass(const QString& className, WNDPROC proc) {
    if (className.isEmpty() || !proc) return FALSE;
    Reg().classes[className.toUpper()] = proc;
    return TRUE;
}

// Builds the handle and widget, registers them, joins the parent's list, and only then sends
// WM_CREATE. Built-in control classes are tried first, so a registered class of the same name is
// not reached. A dead parent or an unknown class gives null before anything is allocated.
HWND CreateWindowEx(DWORD exStyle, const QString& className, const QString& windowName, DWORD style,
                    int x, int y, int width, int height, HWND parent, UINT_PTR id, void*) {
    if (parent && !IsLiveWindow(parent)) return nullptr;
    WindowKind kind = WindowKind::Generic;
    WNDPROC proc = nullptr;
    bool control = IsControlClass(className, &kind);
    if (control) {
        proc = ControlProc(kind);
    } else {
        auto it = Reg().classes.find(className.toUpper());
        if (it == Reg().classes.end()) return nullptr;
        proc = it->second;
    }
    auto* wnd = new HWND__;
    wnd->kind = kind;
    wnd->className = className;
    wnd->style = style;
    wnd->exStyle = exStyle;
    wnd->id = id;
    wnd->parent = parent;
    wnd->proc = proc;
    QWidget* parentWidget = parent ? parent->widget.data() : nullptr;
    QWidget* w = control ? CreateControlWidget(wnd, parentWidget, windowName)
                         : CreateGenericWidget(wnd, parentWidget);
    wnd->widget = w;
    if (!control) w->setWindowTitle(windowName);
    if ((style & WS_VSCROLL) && !control) wnd->vscroll.bar = MakeScrollBar(wnd, Qt::Vertical);
    if ((style & WS_HSCROLL) && !control) wnd->hscroll.bar = MakeScrollBar(wnd, Qt::Horizontal);
    // The window is not registered yet, so an event that reaches a GenericWidget during this call
    // sends no message to the procedure.
    w->setGeometry(x, y, std::max(width, 0), WidgetHeight(wnd, height));
    if (style & WS_DISABLED) w->setEnabled(false);
    RegisterWindow(wnd);
    if (parent) parent->children.push_back(wnd);
    // The parent's scroll bars lie outside its client area: a child never covers them.
    if (parent) LayoutScrollBars(parent);
    LayoutScrollBars(wnd);
    // The window is already live and in its parent's list, so the handler can create children and
    // send messages. An answer of -1 cancels the creation, and the window still gets WM_DESTROY on
    // its way out.
    if (SendMessage(wnd, WM_CREATE) == -1) {
        DestroyWindow(wnd);
        return nullptr;
    }
    // A child without WS_VISIBLE is hidden explicitly, because Qt would otherwise show it along
    // with its parent. A top-level widget starts hidden and needs no such call.
    if (style & WS_VISIBLE)
        w->show();
    else if (parent)
        w->hide();
    return wnd;
}

// WM_DESTROY goes out while the children still exist, so a handler can still read from them. The
// children go next, newest first, and the structure is deleted last; after that the handle is only
// good for liveness checks.
BOOL DestroyWindow(HWND wnd) {
    if (!IsLiveWindow(wnd)) return FALSE;
    SendMessage(wnd, WM_DESTROY);
    // Works on a copy, because each child removes itself from wnd->children as it is destroyed.
    std::vector<HWND> children = wnd->children;
    for (auto it = children.rbegin(); it != children.rend(); ++it) DestroyWindow(*it);
    if (wnd->listBox) {
        HWND list = wnd->listBox;
        // Cleared before the list is destroyed, so nothing running during that call finds it
        // through this window.
        wnd->listBox = nullptr;
        DestroyWindow(list);
    }
    if (Reg().capture == wnd) Reg().capture = nullptr;
    // One of these timers may be running the handler that led here, so they are stopped now and
    // deleted later.
    for (auto& [id, timer] : wnd->timers) {
        timer->stop();
        timer->deleteLater();
    }
    wnd->timers.clear();
    if (IsLiveWindow(wnd->parent)) std::erase(wnd->parent->children, wnd);
    // From here on the widget's handlers find the window dead and send nothing, even though the
    // widget itself may outlive it.
    Reg().live.erase(wnd);
    if (wnd->widget) {
        Reg().byWidget.erase(wnd->widget.data());
        if (wnd->ownsWidget) {
            // The widget may be delivering the event that led here: let Qt delete it once
            // that handler has returned. It is hidden now and answers nothing meanwhile.
            wnd->widget->hide();
            wnd->widget->deleteLater();
        }
    }
    delete wnd;
    return TRUE;
}

BOOL IsWindow(HWND wnd) { return IsLiveWindow(wnd) ? TRUE : FALSE; }

QWidget* GetWindowWidget(HWND wnd) { return IsLiveWindow(wnd) ? wnd->widget.data() : nullptr; }

HWND WindowFromWidget(const QWidget* widget) { return WindowOfWidget(widget); }

double GetWindowPixelRatio(HWND wnd) {
    const QWidget* w = GetWindowWidget(wnd);
    return w ? w->devicePixelRatioF() : 1.0;
}

HWND GetParent(HWND wnd) { return IsLiveWindow(wnd) ? wnd->parent : nullptr; }

// Siblings follow the order of creation. With children A, B and C, GW_CHILD on the parent gives A,
// GW_HWNDNEXT on B gives C, and GW_HWNDPREV on A gives null. A top-level window has no sibling
// list here and gives null.
HWND GetWindow(HWND wnd, UINT cmd) {
    if (!IsLiveWindow(wnd)) return nullptr;
    if (cmd == GW_CHILD) return wnd->children.empty() ? nullptr : wnd->children.front();
    if (!IsLiveWindow(wnd->parent)) return nullptr;
    const auto& sib = wnd->parent->children;
    auto it = std::find(sib.begin(), sib.end(), wnd);
    if (it == sib.end()) return nullptr;
    if (cmd == GW_HWNDNEXT) return it + 1 == sib.end() ? nullptr : *(it + 1);
    if (cmd == GW_HWNDPREV) return it == sib.begin() ? nullptr : *(it - 1);
    return nullptr;
}

int GetDlgCtrlID(HWND wnd) { return IsLiveWindow(wnd) ? int(wnd->id) : 0; }

// Controls answer with a fixed spelling, whatever case the creator used, so callers can compare
// names directly.
QString GetClassName(HWND wnd) {
    if (!IsLiveWindow(wnd)) return QString();
    switch (wnd->kind) {
    case WindowKind::Edit: return QStringLiteral("Edit");
    case WindowKind::Combo: return QStringLiteral("ComboBox");
    case WindowKind::Button: return QStringLiteral("Button");
    case WindowKind::ListBox: return QStringLiteral("ComboLBox");
    default: return wnd->className;
    }
}

int GetClassName(HWND wnd, WCHAR* buffer, int size) {
    if (!buffer || size <= 0) return 0;
    QString name = GetClassName(wnd);
    // One place is kept for the terminator: "Button" with size 4 is stored as "But" and a zero,
    // and 3 is returned.
    int n = std::min<int>(int(name.size()), size - 1);
    std::copy_n(reinterpret_cast<const WCHAR*>(name.utf16()), n, buffer);
    buffer[n] = 0;
    return n;
}

LONG_PTR GetWindowLongPtr(HWND wnd, int index) {
    if (!IsLiveWindow(wnd)) return 0;
    switch (index) {
    case GWL_STYLE: {
        // ShowWindow and EnableWindow change only the widget, so these two bits are taken from it
        // and not from the stored style.
        DWORD s = wnd->style & ~(WS_VISIBLE | WS_DISABLED);
        if (wnd->widget && !wnd->widget->isHidden()) s |= WS_VISIBLE;
        if (wnd->widget && !wnd->widget->isEnabled()) s |= WS_DISABLED;
        return LONG_PTR(s);
    }
    case GWL_EXSTYLE: return LONG_PTR(wnd->exStyle);
    case GWLP_WNDPROC: return reinterpret_cast<LONG_PTR>(wnd->proc);
    case GWLP_USERDATA: return wnd->userData;
    case GWLP_ID: return LONG_PTR(wnd->id);
    default: return 0;
    }
}

// The old value is read first because it is the result. A style is only stored: changing its
// visible or disabled bit neither shows nor enables the widget. A null procedure is ignored, so
// the window keeps one that can be called.
LONG_PTR SetWindowLongPtr(HWND wnd, int index, LONG_PTR value) {
    if (!IsLiveWindow(wnd)) return 0;
    LONG_PTR old = GetWindowLongPtr(wnd, index);
    switch (index) {
    case GWL_STYLE: wnd->style = DWORD(value); break;
    case GWL_EXSTYLE: wnd->exStyle = DWORD(value); break;
    case GWLP_WNDPROC:
        if (value) wnd->proc = reinterpret_cast<WNDPROC>(value);
        break;
    case GWLP_USERDATA: wnd->userData = value; break;
    case GWLP_ID: wnd->id = UINT_PTR(value); break;
    default: return 0;
    }
    return old;
}

// Calls the given procedure directly. A replacement procedure uses this to reach the one it
// replaced; going through SendMessage would call the replacement again without end.
LRESULT CallWindowProc(WNDPROC proc, HWND wnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    if (!proc || !IsLiveWindow(wnd)) return 0;
    return proc(wnd, msg, wParam, lParam);
}

LRESULT DefWindowProc(HWND wnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    if (!IsLiveWindow(wnd)) return 0;
    switch (msg) {
    case WM_SETTEXT:
        if (wnd->widget)
            wnd->widget->setWindowTitle(
                lParam ? QString::fromUtf16(reinterpret_cast<const char16_t*>(lParam)) : QString());
        return TRUE;
    case WM_GETTEXTLENGTH: return wnd->widget ? wnd->widget->windowTitle().size() : 0;
    case WM_GETTEXT: {
        if (!lParam || wParam == 0) return 0;
        QString t = wnd->widget ? wnd->widget->windowTitle() : QString();
        // wParam counts the terminator, so at most wParam - 1 characters are copied and the result
        // is that count.
        int n = std::min<int>(int(t.size()), int(wParam) - 1);
        auto* out = reinterpret_cast<WCHAR*>(lParam);
        std::copy_n(reinterpret_cast<const WCHAR*>(t.utf16()), n, out);
        out[n] = 0;
        return n;
    }
    case WM_SETFONT:
        wnd->font = reinterpret_cast<HFONT>(wParam);
        if (wnd->widget) wnd->widget->setFont(wnd->font ? FontToQFont(wnd->font) : QFont());
        return 0;
    case WM_GETFONT: return reinterpret_cast<LRESULT>(wnd->font);
    case WM_PAINT: {
        PAINTSTRUCT ps;
        BeginPaint(wnd, &ps);
        EndPaint(wnd, &ps);
        return 0;
    }
    case WM_ERASEBKGND: return 1;
    case WM_SETCURSOR:
        // The parent is asked first and a nonzero answer ends the matter. wParam still names the
        // window under the pointer, so a parent that also ends up here does not set the arrow on
        // the child's behalf.
        if (IsLiveWindow(wnd->parent) && SendMessage(wnd->parent, msg, wParam, lParam)) return TRUE;
        if (LOWORD(uintptr_t(lParam)) == HTCLIENT && HWND(wParam) == wnd)
            SetCursor(LoadCursor(IDC_ARROW));
        return FALSE;
    default: return 0;
    }
}

// The result tells whether the window was shown before the call, not whether the call worked.
// Commands other than SW_HIDE all show it.
BOOL ShowWindow(HWND wnd, int cmd) {
    if (!IsLiveWindow(wnd) || !wnd->widget) return FALSE;
    BOOL was = wnd->widget->isHidden() ? FALSE : TRUE;
    if (cmd == SW_HIDE)
        wnd->widget->hide();
    else
        wnd->widget->show();
    return was;
}

BOOL IsWindowVisible(HWND wnd) {
    if (!IsLiveWindow(wnd) || !wnd->widget) return FALSE;
    // This also depends on the ancestors: a child switched on inside a hidden parent gives FALSE
    // here, while GetWindowLongPtr still reports WS_VISIBLE for it.
    return wnd->widget->isVisible() ? TRUE : FALSE;
}

// Answers whether the window was disabled before, so a caller can put the state back.
BOOL EnableWindow(HWND wnd, BOOL enable) {
    if (!IsLiveWindow(wnd) || !wnd->widget) return FALSE;
    BOOL wasDisabled = wnd->widget->isEnabled() ? FALSE : TRUE;
    wnd->widget->setEnabled(enable != 0);
    return wasDisabled;
}

BOOL IsWindowEnabled(HWND wnd) {
    return IsLiveWindow(wnd) && wnd->widget && wnd->widget->isEnabled() ? TRUE : FALSE;
}

BOOL MoveWindow(HWND wnd, int x, int y, int width, int height, BOOL repaint) {
    return SetWindowPos(wnd, nullptr, x, y, width, height,
                        SWP_NOZORDER | SWP_NOACTIVATE | (repaint ? 0u : UINT(SWP_NOREDRAW)));
}

// Only the move, size, show and hide flags have an effect here; the window to insert after is
// ignored. Sizing goes through WidgetHeight, so a combo's requested height is updated along with
// it.
BOOL SetWindowPos(HWND wnd, HWND, int x, int y, int cx, int cy, UINT flags) {
    if (!IsLiveWindow(wnd) || !wnd->widget) return FALSE;
    QWidget* w = wnd->widget;
    if (!(flags & SWP_NOMOVE)) w->move(x, y);
    if (!(flags & SWP_NOSIZE)) w->resize(std::max(cx, 0), WidgetHeight(wnd, cy));
    if (flags & SWP_SHOWWINDOW) w->show();
    if (flags & SWP_HIDEWINDOW) w->hide();
    return TRUE;
}

BOOL GetWindowRectInParent(HWND wnd, RECT* out) {
    if (!IsLiveWindow(wnd) || !wnd->widget || !out) return FALSE;
    QRect g = wnd->widget->geometry();
    // A top-level window is measured with its frame, a child by its own geometry within the
    // parent.
    if (!wnd->parent && wnd->widget->isWindow()) g = wnd->widget->frameGeometry();
    // Reports the height that was asked for, list included, so a caller can pass the rectangle
    // back to MoveWindow without shrinking the combo's request.
    if (wnd->kind == WindowKind::Combo) g.setHeight(std::max(wnd->requestedHeight, g.height()));
    *out = RECT{g.left(), g.top(), g.left() + g.width(), g.top() + g.height()};
    return TRUE;
}

BOOL GetClientRect(HWND wnd, RECT* out) {
    QWidget* w = ClientWidget(wnd);
    if (!w || !out) return FALSE;
    int width = w->width(), height = w->height();
    // With a 17-pixel vertical bar shown, a 200-pixel widget has a client width of 183. A window
    // smaller than its bar gives 0, not a negative size.
    if (IsShown(wnd->vscroll)) width = std::max(0, width - wnd->vscroll.bar->width());
    if (IsShown(wnd->hscroll)) height = std::max(0, height - wnd->hscroll.bar->height());
    *out = RECT{0, 0, width, height};
    return TRUE;
}

BOOL SetWindowText(HWND wnd, const QString& text) {
    if (!IsLiveWindow(wnd)) return FALSE;
    // The pointer is into `text`, which is enough because SendMessage returns only when the
    // handler has finished. Zero and negative answers both count as failure.
    LRESULT r = SendMessage(wnd, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text.utf16()));
    return r > 0 ? TRUE : FALSE;
}

int GetWindowTextLength(HWND wnd) { return int(SendMessage(wnd, WM_GETTEXTLENGTH)); }

int GetWindowText(HWND wnd, WCHAR* buffer, int size) {
    if (!buffer || size <= 0) return 0;
    return int(SendMessage(wnd, WM_GETTEXT, WPARAM(size), reinterpret_cast<LPARAM>(buffer)));
}

// Asks for the length, then reads into a buffer with one more place for the terminator: "abc"
// needs 4. The count actually copied sets the length of the result.
QString GetWindowText(HWND wnd) {
    int n = GetWindowTextLength(wnd);
    if (n <= 0) return QString();
    std::vector<WCHAR> buffer(size_t(n) + 1);
    int got = GetWindowText(wnd, buffer.data(), n + 1);
    return QString::fromUtf16(buffer.data(), got);
}

BOOL InvalidateRect(HWND wnd, const RECT* rect, BOOL) {
    QWidget* w = ClientWidget(wnd);
    if (!w) return FALSE;
    const QRect area =
        rect ? QRect(rect->left, rect->top, rect->right - rect->left, rect->bottom - rect->top)
             : w->rect();
    // Recorded besides Qt's own update list so that UpdateWindow can tell what is still unpainted.
    // update() only schedules; the paint comes later from the event loop or at once through
    // UpdateWindow.
    wnd->invalid += area;
    w->update(area);
    return TRUE;
}

BOOL UpdateWindow(HWND wnd) {
    QWidget* w = ClientWidget(wnd);
    if (!w) return FALSE;
    // Only what was invalidated is painted, and only now: a window with nothing to paint,
    // or one updated from inside another's paint (its invalid area is painted right after),
    // asks for no paint at all.
    if (wnd->invalid.isEmpty() || g_paintDepth != 0 || !w->isVisible()) return TRUE;
    const QRegion area = wnd->invalid;
    // Emptied before the repaint, so areas invalidated by the paint handler are not wiped out with
    // the old ones.
    wnd->invalid = QRegion();
    w->repaint(area);
    return TRUE;
}

// Null takes the focus away from whichever widget has it, while a handle that is no longer live
// changes nothing. The previous focus window is returned in each case.
HWND SetFocus(HWND wnd) {
    HWND old = GetFocus();
    if (IsLiveWindow(wnd) && wnd->widget) {
        QWidget* target = wnd->widget;
        if (target->focusProxy()) target = target->focusProxy();
        target->setFocus(Qt::OtherFocusReason);
    } else if (!wnd) {
        if (QWidget* f = QApplication::focusWidget()) f->clearFocus();
    }
    return old;
}

HWND GetFocus() {
    // The focused widget may be an inner part of a control, such as a viewport, so the search
    // climbs until it meets a widget that belongs to a window.
    for (QWidget* w = QApplication::focusWidget(); w; w = w->parentWidget()) {
        if (HWND h = WindowOfWidget(w)) return h;
    }
    return nullptr;
}

// Only records the window, and a handle that is not live clears the record. Qt itself keeps
// sending mouse events to the widget where the button went down until it is released.
HWND SetCapture(HWND wnd) {
    HWND old = Reg().capture;
    Reg().capture = IsLiveWindow(wnd) ? wnd : nullptr;
    return old;
}

BOOL ReleaseCapture() {
    Reg().capture = nullptr;
    return TRUE;
}

HWND GetCapture() { return IsLiveWindow(Reg().capture) ? Reg().capture : nullptr; }

// The structure is reset first, so EndPaint after a failed BeginPaint has no context to delete.
// The context is clipped to the bounding rectangle of the region being painted and belongs to the
// caller until EndPaint.
HDC BeginPaint(HWND wnd, PAINTSTRUCT* ps) {
    if (!ps) return nullptr;
    *ps = PAINTSTRUCT{nullptr, FALSE, RECT{0, 0, 0, 0}};
    QWidget* w = ClientWidget(wnd);
    if (!w || !wnd->paintRegion) return nullptr;  // only inside WM_PAINT
    HDC dc = CreatePaintDeviceDC(w);
    QRect b = wnd->paintRegion->boundingRect();
    ps->rcPaint = RECT{b.left(), b.top(), b.left() + b.width(), b.top() + b.height()};
    HRGN clip = CreateRectRgnIndirect(&ps->rcPaint);
    SelectClipRgn(dc, clip);
    DeleteObject(clip);
    ps->hdc = dc;
    return dc;
}

BOOL EndPaint(HWND, const PAINTSTRUCT* ps) {
    if (ps && ps->hdc) DeleteDC(ps->hdc);
    return TRUE;
}

// Fields left out of fMask keep their stored values, and the position is clamped again on each
// call. The numbers are kept even for a window that has no bar widget.
int SetScrollInfo(HWND wnd, int bar, const SCROLLINFO* info, BOOL) {
    WindowScrollBar* sb = ScrollBarOf(wnd, bar);
    if (!sb || !info) return 0;
    if (info->fMask & SIF_RANGE) {
        sb->min = info->nMin;
        sb->max = std::max(info->nMin, info->nMax);
    }
    if (info->fMask & SIF_PAGE) sb->page = int(std::min<UINT>(info->nPage, 0x7FFFFFFF));
    if (info->fMask & SIF_POS) sb->pos = info->nPos;
    int range = sb->max - sb->min + 1;
    // The last position that still fills a page: a range of 0 to 99 with a page of 10 stops at 90,
    // so a request for 95 becomes 90. A page larger than the range would push this below the
    // minimum, which the next line prevents.
    int top = sb->max - std::max(sb->page - 1, 0);
    if (top < sb->min) top = sb->min;
    sb->pos = std::clamp(sb->pos, sb->min, top);
    if (sb->bar) {
        bool show = sb->max > sb->min && (sb->page == 0 || sb->page < range);
        // Signals are held back so that nothing connected to the bar takes a change made by the
        // program for one made by the user.
        sb->bar->blockSignals(true);
        sb->bar->setRange(sb->min, top);
        sb->bar->setPageStep(std::max(sb->page, 1));
        sb->bar->setValue(sb->pos);
        sb->bar->blockSignals(false);
        if (show != !sb->bar->isHidden()) {
            sb->bar->setVisible(show);
            // Showing or hiding one bar changes the length of the other and the need for the
            // corner.
            LayoutScrollBars(wnd);
        }
    }
    return sb->pos;
}

BOOL GetScrollInfo(HWND wnd, int bar, SCROLLINFO* info) {
    const WindowScrollBar* sb = ScrollBarOf(wnd, bar);
    if (!sb || !info) return FALSE;
    if (info->fMask & SIF_RANGE) {
        info->nMin = sb->min;
        info->nMax = sb->max;
    }
    if (info->fMask & SIF_PAGE) info->nPage = UINT(sb->page);
    if (info->fMask & SIF_POS) info->nPos = sb->pos;
    // Filled in whatever the mask says. During a drag it runs ahead of nPos, which changes only
    // when the window sets it.
    info->nTrackPos = sb->bar ? sb->bar->sliderPosition() : sb->pos;
    return TRUE;
}

int GetScrollPos(HWND wnd, int bar) {
    const WindowScrollBar* sb = ScrollBarOf(wnd, bar);
    return sb ? sb->pos : 0;
}

// Goes through SetScrollInfo with only SIF_POS set, so the new position is clamped while range and
// page stay as they were. The result is the position before the call.
int SetScrollPos(HWND wnd, int bar, int pos, BOOL redraw) {
    int old = GetScrollPos(wnd, bar);
    SCROLLINFO si{sizeof(SCROLLINFO), SIF_POS, 0, 0, 0, pos, 0};
    SetScrollInfo(wnd, bar, &si, redraw);
    return old;
}

// Only the two scroll bar sizes are known, and LayoutScrollBars depends on them; other indexes
// give 0.
int GetSystemMetrics(int index) { return index == SM_CXVSCROLL || index == SM_CYHSCROLL ? 17 : 0; }

// Does the least work that puts the control in place: 0 means it was there already or could not be
// measured, 1 that it only moved, 2 that it was also resized. Left, top and width decide; a
// difference in height alone counts as being in place.
int PlaceChildControl(HWND control, const RECT& target) {
    RECT now;
    if (!GetWindowRectInParent(control, &now)) return 0;
    constexpr UINT kFlags = SWP_NOZORDER | SWP_NOACTIVATE | SWP_SHOWWINDOW;
    if (now.left == target.left && now.top == target.top && now.right == target.right) {
        if (GetWindowLongPtr(control, GWL_STYLE) & WS_VISIBLE)
            UpdateWindow(control);
        else
            ShowWindow(control, SW_SHOWNA);
        return 0;
    }
    if (now.right - now.left == target.right - target.left) {
        SetWindowPos(control, nullptr, target.left, target.top, 0, 0, kFlags | SWP_NOSIZE);
        return 1;
    }
    SetWindowPos(control, nullptr, target.left, target.top, target.right - target.left,
                 target.bottom - target.top, kFlags);
    return 2;
}

HCURSOR LoadCursor(UINT id) {
    static HCURSOR__ arrow{Qt::ArrowCursor}, ibeam{Qt::IBeamCursor}, wait{Qt::WaitCursor},
        sizeWE{Qt::SizeHorCursor}, hand{Qt::PointingHandCursor};
    switch (id) {
    case IDC_ARROW: return &arrow;
    case IDC_IBEAM: return &ibeam;
    case IDC_WAIT: return &wait;
    case IDC_SIZEWE: return &sizeWE;
    case IDC_HAND: return &hand;
    // SetCursor accepts this null and treats it like the arrow.
    default: return nullptr;
    }
}

HCURSOR SetCursor(HCURSOR cursor) {
    HCURSOR old = g_cursor;
    g_cursor = cursor;
    // Outside a WM_SETCURSOR sent by a mouse move there is no such window, and the call only
    // remembers the cursor. The arrow removes the widget's own cursor, so it shows the one
    // inherited from its parent.
    if (IsLiveWindow(g_cursorWindow) && g_cursorWindow->widget) {
        QWidget* w = g_cursorWindow->widget;
        if (!cursor || cursor->shape == Qt::ArrowCursor)
            w->unsetCursor();
        else
            w->setCursor(cursor->shape);
    }
    return old;
}

DWORD GetMessagePos() {
    // x goes in the low word and y in the high word, both as signed 16-bit values, so screens left
    // of or above the main one work: (-3, 10) gives 0x000AFFFD.
    return DWORD(WORD(int16_t(g_messagePos.x()))) | (DWORD(WORD(int16_t(g_messagePos.y()))) << 16);
}

namespace {

// The point is overwritten only on success. ClientWidget supplies the origin, so the points of a
// list box are relative to its viewport.
BOOL MapPoint(HWND wnd, POINT* point, bool toClient) {
    QWidget* w = ClientWidget(wnd);
    if (!w || !point) return FALSE;
    QPoint p(point->x, point->y);
    p = toClient ? w->mapFromGlobal(p) : w->mapToGlobal(p);
    *point = POINT{p.x(), p.y()};
    return TRUE;
}

}  // namespace

BOOL ScreenToClient(HWND wnd, POINT* point) { return MapPoint(wnd, point, true); }

BOOL ClientToScreen(HWND wnd, POINT* point) { return MapPoint(wnd, point, false); }
