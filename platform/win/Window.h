// The window half of the mini-Win32: HWND as an opaque handle to a window object over a
// QWidget, child controls made by class name and style ("EDIT", "COMBOBOX", "BUTTON"),
// window procedures with subclassing, messages, posted messages and timers over Qt's event
// loop. The drawing half is Gdi.h.
//
// Model:
// - Every window has a window procedure. Controls start with their class's procedure, which
//   answers the EM_* / CB_* / WM_* messages over the Qt widget; windows of a class registered
//   with RegisterClass start with that class's procedure, which ends in DefWindowProc.
//   SetWindowLongPtr(GWLP_WNDPROC) subclasses a window; CallWindowProc hands on.
// - Controls tell their parent (the window passed at creation) what the user did with
//   WM_COMMAND, wParam = id | code << 16, lParam = the control's HWND. Changes made through
//   messages do not notify, except EN_CHANGE, which an edit control also sends for WM_SETTEXT.
//   Control ids need not be unique: a receiver tells controls apart by lParam.
// - User input reaching a control is first offered to its window procedure as WM_LBUTTONDOWN,
//   WM_LBUTTONUP, WM_CHAR (and WM_KEYDOWN); the class procedures let the widget do the usual
//   thing, a subclass that does not hand the message on swallows it.
// - PostMessage queues the message on Qt's event loop: it runs after the current handler
//   returns, in the order posted, and is dropped when the window was destroyed meanwhile.
//   Timers send WM_TIMER (wParam = the timer id) to the window procedure.
// - Owner-drawn combo boxes (CBS_OWNERDRAWFIXED / VARIABLE) ask for WM_MEASUREITEM and
//   WM_DRAWITEM first of their own window procedure (a control object that draws its items
//   subclasses the control and answers TRUE), then of their parent.
// - A stale or destroyed handle is refused by every call (IsWindow is FALSE), never followed.
#pragma once

#include "platform/win/Gdi.h"

class QWidget;

using WNDPROC = LRESULT (*)(HWND, UINT, WPARAM, LPARAM);
using TIMERPROC = void (*)(HWND, UINT, UINT_PTR, DWORD);

constexpr WORD LOWORD(uintptr_t v) { return static_cast<WORD>(v & 0xFFFF); }
constexpr WORD HIWORD(uintptr_t v) { return static_cast<WORD>((v >> 16) & 0xFFFF); }
constexpr WPARAM MAKEWPARAM(WORD lo, WORD hi) { return WPARAM(lo) | (WPARAM(hi) << 16); }
constexpr LPARAM MAKELPARAM(WORD lo, WORD hi) { return LPARAM(DWORD(lo) | (DWORD(hi) << 16)); }
constexpr short GET_X_LPARAM(LPARAM l) { return static_cast<short>(LOWORD(uintptr_t(l))); }
constexpr short GET_Y_LPARAM(LPARAM l) { return static_cast<short>(HIWORD(uintptr_t(l))); }

// ---- Messages -----------------------------------------------------------------------------
enum : UINT {
    WM_NULL = 0x0000, WM_CREATE = 0x0001, WM_DESTROY = 0x0002, WM_MOVE = 0x0003,
    WM_SIZE = 0x0005, WM_SETFOCUS = 0x0007, WM_KILLFOCUS = 0x0008, WM_ENABLE = 0x000A,
    WM_SETTEXT = 0x000C, WM_GETTEXT = 0x000D, WM_GETTEXTLENGTH = 0x000E, WM_PAINT = 0x000F,
    WM_ERASEBKGND = 0x0014, WM_SHOWWINDOW = 0x0018, WM_SETCURSOR = 0x0020,
    WM_DRAWITEM = 0x002B, WM_MEASUREITEM = 0x002C, WM_SETFONT = 0x0030, WM_GETFONT = 0x0031,
    WM_NOTIFY = 0x004E, WM_KEYDOWN = 0x0100, WM_KEYUP = 0x0101, WM_CHAR = 0x0102,
    WM_COMMAND = 0x0111, WM_TIMER = 0x0113, WM_VSCROLL = 0x0115,
    WM_CTLCOLOREDIT = 0x0133, WM_CTLCOLORLISTBOX = 0x0134, WM_CTLCOLORSTATIC = 0x0138,
    WM_MOUSEMOVE = 0x0200, WM_LBUTTONDOWN = 0x0201, WM_LBUTTONUP = 0x0202,
    WM_LBUTTONDBLCLK = 0x0203, WM_USER = 0x0400, WM_APP = 0x8000,
};

// Edit control messages and notifications.
enum : UINT {
    EM_GETSEL = 0x00B0, EM_SETSEL = 0x00B1, EM_SCROLLCARET = 0x00B7, EM_LIMITTEXT = 0x00C5,
    EM_SETLIMITTEXT = EM_LIMITTEXT, EM_SETREADONLY = 0x00CF, EM_GETLIMITTEXT = 0x00D5,
};
enum : WORD { EN_SETFOCUS = 0x0100, EN_KILLFOCUS = 0x0200, EN_CHANGE = 0x0300 };

// Combo box messages and notifications.
enum : UINT {
    CB_GETEDITSEL = 0x0140, CB_LIMITTEXT = 0x0141, CB_SETEDITSEL = 0x0142,
    CB_ADDSTRING = 0x0143, CB_DELETESTRING = 0x0144, CB_GETCOUNT = 0x0146,
    CB_GETCURSEL = 0x0147, CB_GETLBTEXT = 0x0148, CB_GETLBTEXTLEN = 0x0149,
    CB_INSERTSTRING = 0x014A, CB_RESETCONTENT = 0x014B, CB_FINDSTRINGEXACT = 0x0158,
    CB_SETCURSEL = 0x014E, CB_SHOWDROPDOWN = 0x014F, CB_GETITEMDATA = 0x0150,
    CB_SETITEMDATA = 0x0151, CB_SETITEMHEIGHT = 0x0153, CB_GETITEMHEIGHT = 0x0154,
    CB_GETDROPPEDSTATE = 0x0157, CB_INITSTORAGE = 0x0161,
};
constexpr LRESULT CB_ERR = -1;
enum : WORD {
    CBN_SELCHANGE = 1, CBN_DBLCLK = 2, CBN_SETFOCUS = 3, CBN_KILLFOCUS = 4,
    CBN_EDITCHANGE = 5, CBN_EDITUPDATE = 6, CBN_DROPDOWN = 7, CBN_CLOSEUP = 8,
};
// The drop-down list of a combo box is a list box window (a child of the combo) whose
// procedure answers these.
enum : UINT {
    LB_GETCURSEL = 0x0188, LB_GETTOPINDEX = 0x018E, LB_GETITEMRECT = 0x0198,
    LB_GETITEMHEIGHT = 0x01A1, LB_GETCOUNT = 0x018B,
};
constexpr LRESULT LB_ERR = -1;

// Buttons.
enum : UINT { BM_GETCHECK = 0x00F0, BM_SETCHECK = 0x00F1 };
enum : WORD { BN_CLICKED = 0 };
enum : int { BST_UNCHECKED = 0, BST_CHECKED = 1 };

// ---- Styles -------------------------------------------------------------------------------
enum : DWORD {
    WS_OVERLAPPED = 0x00000000, WS_TABSTOP = 0x00010000, WS_GROUP = 0x00020000,
    WS_HSCROLL = 0x00100000, WS_VSCROLL = 0x00200000, WS_BORDER = 0x00800000,
    WS_CLIPCHILDREN = 0x02000000, WS_CLIPSIBLINGS = 0x04000000, WS_DISABLED = 0x08000000,
    WS_VISIBLE = 0x10000000, WS_CHILD = 0x40000000, WS_POPUP = 0x80000000,
};
enum : DWORD {
    ES_LEFT = 0x0000, ES_MULTILINE = 0x0004, ES_AUTOVSCROLL = 0x0040, ES_AUTOHSCROLL = 0x0080,
    ES_READONLY = 0x0800, ES_NUMBER = 0x2000,
};
enum : DWORD {
    CBS_SIMPLE = 0x0001, CBS_DROPDOWN = 0x0002, CBS_DROPDOWNLIST = 0x0003,
    CBS_OWNERDRAWFIXED = 0x0010, CBS_OWNERDRAWVARIABLE = 0x0020, CBS_AUTOHSCROLL = 0x0040,
    CBS_SORT = 0x0100, CBS_HASSTRINGS = 0x0200,
};
enum : DWORD { BS_PUSHBUTTON = 0x0000, BS_CHECKBOX = 0x0002, BS_AUTOCHECKBOX = 0x0003 };

// ---- Owner drawing ------------------------------------------------------------------------
enum : UINT { ODT_LISTBOX = 2, ODT_COMBOBOX = 3, ODT_BUTTON = 4 };
enum : UINT { ODA_DRAWENTIRE = 1, ODA_SELECT = 2, ODA_FOCUS = 4 };
enum : UINT { ODS_SELECTED = 0x0001, ODS_DISABLED = 0x0004, ODS_FOCUS = 0x0010,
              ODS_COMBOBOXEDIT = 0x1000 };
struct DRAWITEMSTRUCT {
    UINT CtlType;
    UINT CtlID;
    UINT itemID;  // (UINT)-1: the selection field of a combo box
    UINT itemAction;
    UINT itemState;
    HWND hwndItem;
    HDC hDC;
    RECT rcItem;
    ULONG_PTR itemData;
};
struct MEASUREITEMSTRUCT {
    UINT CtlType;
    UINT CtlID;
    UINT itemID;
    UINT itemWidth;
    UINT itemHeight;
    ULONG_PTR itemData;
};

// ---- Windows ------------------------------------------------------------------------------
// A window class of the program's own: windows made with its name run proc.
BOOL RegisterClass(const QString& className, WNDPROC proc);

// Creates a window of a registered class or a control ("EDIT", "COMBOBOX", "BUTTON", matched
// without regard to case). parent NULL makes a top-level window. WS_VISIBLE shows it.
// NULL for an unknown class.
HWND CreateWindowEx(DWORD exStyle, const QString& className, const QString& windowName,
                    DWORD style, int x, int y, int width, int height, HWND parent,
                    UINT_PTR id, void* param = nullptr);
inline HWND CreateWindow(const QString& className, const QString& windowName, DWORD style,
                         int x, int y, int width, int height, HWND parent, UINT_PTR id)
{
    return CreateWindowEx(0, className, windowName, style, x, y, width, height, parent, id);
}
// Sends WM_DESTROY, destroys the children first, kills its timers and deletes the widget.
BOOL DestroyWindow(HWND wnd);
BOOL IsWindow(HWND wnd);

// The Qt widget behind a window (for embedding in Qt layouts and for tests), and the window
// of a widget made by this library (NULL for any other widget).
QWidget* GetWindowWidget(HWND wnd);
HWND WindowFromWidget(const QWidget* widget);

HWND GetParent(HWND wnd);
// Children in creation order: GW_CHILD gives the first child, GW_HWNDNEXT / GW_HWNDPREV the
// next or previous sibling.
enum : UINT { GW_HWNDNEXT = 2, GW_HWNDPREV = 3, GW_CHILD = 5 };
HWND GetWindow(HWND wnd, UINT cmd);
int GetDlgCtrlID(HWND wnd);
// The class name as given at creation ("Edit", "ComboBox", "Button" for the controls).
int GetClassName(HWND wnd, WCHAR* buffer, int size);
QString GetClassName(HWND wnd);

enum : int { GWL_STYLE = -16, GWL_EXSTYLE = -20, GWLP_WNDPROC = -4, GWLP_USERDATA = -21,
             GWLP_ID = -12 };
LONG_PTR GetWindowLongPtr(HWND wnd, int index);
// GWLP_WNDPROC replaces the window procedure and answers the previous one.
LONG_PTR SetWindowLongPtr(HWND wnd, int index, LONG_PTR value);
LRESULT CallWindowProc(WNDPROC proc, HWND wnd, UINT msg, WPARAM wParam, LPARAM lParam);
LRESULT DefWindowProc(HWND wnd, UINT msg, WPARAM wParam, LPARAM lParam);

enum : int { SW_HIDE = 0, SW_SHOWNORMAL = 1, SW_SHOW = 5, SW_SHOWNA = 8 };
BOOL ShowWindow(HWND wnd, int cmd);  // answers whether it was visible before
// Visible: the window and every parent up to a top-level window are shown.
BOOL IsWindowVisible(HWND wnd);
BOOL EnableWindow(HWND wnd, BOOL enable);  // answers whether it was disabled before
BOOL IsWindowEnabled(HWND wnd);
BOOL MoveWindow(HWND wnd, int x, int y, int width, int height, BOOL repaint);
enum : UINT {
    SWP_NOSIZE = 0x0001, SWP_NOMOVE = 0x0002, SWP_NOZORDER = 0x0004, SWP_NOREDRAW = 0x0008,
    SWP_NOACTIVATE = 0x0010, SWP_SHOWWINDOW = 0x0040, SWP_HIDEWINDOW = 0x0080,
};
// insertAfter is ignored: windows keep their z-order here.
BOOL SetWindowPos(HWND wnd, HWND insertAfter, int x, int y, int cx, int cy, UINT flags);
// The window's rectangle: in its parent's client coordinates for a child (as the class
// library's GetWindowRect followed by ScreenToClient gives it), on the screen otherwise.
BOOL GetWindowRectInParent(HWND wnd, RECT* out);
BOOL GetClientRect(HWND wnd, RECT* out);
BOOL SetWindowText(HWND wnd, const QString& text);
int GetWindowTextLength(HWND wnd);
QString GetWindowText(HWND wnd);
int GetWindowText(HWND wnd, WCHAR* buffer, int size);

BOOL InvalidateRect(HWND wnd, const RECT* rect, BOOL erase);  // NULL: the whole client area
BOOL UpdateWindow(HWND wnd);  // paints the invalid area now

HWND SetFocus(HWND wnd);      // answers the window that had the focus
// The window that has the focus: the one whose widget has Qt's focus, or the nearest
// window of this library above that widget.
HWND GetFocus();
HWND SetCapture(HWND wnd);
BOOL ReleaseCapture();
HWND GetCapture();

// Painting inside WM_PAINT: BeginPaint gives a context over the window's widget clipped to
// the area being painted (rcPaint).
struct PAINTSTRUCT {
    HDC hdc;
    BOOL fErase;
    RECT rcPaint;
};
HDC BeginPaint(HWND wnd, PAINTSTRUCT* ps);
BOOL EndPaint(HWND wnd, const PAINTSTRUCT* ps);

// ---- Messages -----------------------------------------------------------------------------
LRESULT SendMessage(HWND wnd, UINT msg, WPARAM wParam = 0, LPARAM lParam = 0);
BOOL PostMessage(HWND wnd, UINT msg, WPARAM wParam = 0, LPARAM lParam = 0);
// Runs posted messages and other queued events until the queue is empty (tests, modal loops).
void PumpMessages();

// A timer sending WM_TIMER to the window every elapse milliseconds (or calling proc); setting
// an id again restarts it. Answers the id, 0 on failure.
UINT_PTR SetTimer(HWND wnd, UINT_PTR id, UINT elapse, TIMERPROC proc);
BOOL KillTimer(HWND wnd, UINT_PTR id);

// Scroll bars. The vertical scroll bar of a window with WS_VSCROLL sits at its right edge,
// outside the client area, shown while its range is not empty (nMax > nMin).
enum : int { SB_VERT = 1 };
enum : UINT { SIF_RANGE = 0x1, SIF_PAGE = 0x2, SIF_POS = 0x4, SIF_ALL = 0x17 };
enum : WORD {
    SB_LINEUP = 0, SB_LINEDOWN = 1, SB_PAGEUP = 2, SB_PAGEDOWN = 3, SB_THUMBPOSITION = 4,
    SB_THUMBTRACK = 5, SB_TOP = 6, SB_BOTTOM = 7, SB_ENDSCROLL = 8,
};
struct SCROLLINFO {
    UINT cbSize;
    UINT fMask;
    int nMin;
    int nMax;
    UINT nPage;
    int nPos;
    int nTrackPos;
};
// Answers the position after the change (kept within nMin .. nMax - nPage + 1).
int SetScrollInfo(HWND wnd, int bar, const SCROLLINFO* info, BOOL redraw);
BOOL GetScrollInfo(HWND wnd, int bar, SCROLLINFO* info);
int GetScrollPos(HWND wnd, int bar);
int SetScrollPos(HWND wnd, int bar, int pos, BOOL redraw);
enum : int { SM_CXVSCROLL = 2 };
int GetSystemMetrics(int index);
