// The window objects behind the handles of Window.h. Private to platform/win.
//
// Invariants:
// - Every HWND given out is registered in the live set until DestroyWindow; a handle outside
//   the set is refused. Each window carries a serial number, so that a message posted to a
//   window that was destroyed (and whose address was reused) is dropped.
// - A child window's widget is a child of its parent's widget; the parent lists its children
//   in creation order. The drop-down list of a combo box is a window of its own (kind
//   ListBox) owned by the combo and not listed among its children.
// - A window owns its widget unless it wraps one made elsewhere (the combo's list view).
#pragma once

#include "platform/win/Window.h"

#include <QPointer>
#include <QRegion>
#include <QWidget>

#include <map>
#include <memory>
#include <vector>

class QScrollBar;
class QTimer;

namespace ordlwin {

enum class WindowKind { Generic, Edit, Combo, Button, ListBox };

// One of a window's own scroll bars (NULL without its style) and the range, page and
// position the window gave it.
struct WindowScrollBar {
    QScrollBar* bar = nullptr;
    int min = 0, max = 0, page = 0, pos = 0;
};

}  // namespace ordlwin

struct HWND__ {
    ordlwin::WindowKind kind = ordlwin::WindowKind::Generic;
    uint64_t serial = 0;
    QString className;
    DWORD style = 0;
    DWORD exStyle = 0;
    UINT_PTR id = 0;
    HWND parent = nullptr;
    std::vector<HWND> children;
    QPointer<QWidget> widget;
    bool ownsWidget = true;
    WNDPROC proc = nullptr;
    LONG_PTR userData = 0;
    HFONT font = nullptr;
    // Set by a class procedure that lets the widget handle the input message being offered.
    bool passInput = false;
    std::map<UINT_PTR, QTimer*> timers;  // children of the widget
    // WM_PAINT in progress: the area being painted, in client coordinates.
    const QRegion* paintRegion = nullptr;
    // The area invalidated and not painted since (client coordinates): UpdateWindow paints
    // it and nothing else.
    QRegion invalid;
    // The window's own scroll bars (WS_VSCROLL, WS_HSCROLL).
    ordlwin::WindowScrollBar vscroll, hscroll;
    // The square between the two when both show: above the children, as the bars are.
    QPointer<QWidget> scrollCorner;
    // Edit controls: the text limit (0: the default); multi-line: the text's length after
    // the last change that was let through.
    UINT limit = 0;
    qsizetype editLength = 0;
    // Combo boxes: the drop-down list window, the last selection the user saw.
    HWND listBox = nullptr;
    int lastSel = -1;
    // Combo boxes: the height asked for includes the drop-down list; the widget shows
    // only the selection field.
    int requestedHeight = 0;
};

namespace ordlwin {

bool IsLiveWindow(HWND wnd);
// Registers a new window object (serial, live set, widget map).
void RegisterWindow(HWND wnd);
// The window whose widget this is (not ancestors), or NULL.
HWND WindowOfWidget(const QWidget* widget);
// The widget painting the client area (a list box's viewport, else the window's widget).
QWidget* ClientWidget(HWND wnd);

// Sends WM_COMMAND (id | code << 16, ctl) to the control's parent.
void NotifyParent(HWND ctl, WORD code);
// Offers an input message to the window procedure: TRUE when the widget should handle it.
bool OfferInput(HWND wnd, UINT msg, WPARAM wParam, LPARAM lParam);

// Controls (Controls.cpp): makes the widget of a control class and answers its procedure.
bool IsControlClass(const QString& className, WindowKind* kind);
QWidget* CreateControlWidget(HWND wnd, QWidget* parent, const QString& text);
WNDPROC ControlProc(WindowKind kind);
// The widget of a window of a registered class.
QWidget* CreateGenericWidget(HWND wnd, QWidget* parent);
// The widget height of a window asked to be height tall (a combo box shows only its field).
int WidgetHeight(HWND wnd, int height);
// Places the scroll bars at the right and bottom edges, above the window's children.
void LayoutScrollBars(HWND wnd);

}  // namespace ordlwin
