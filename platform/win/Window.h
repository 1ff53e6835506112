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
inline constexpr UINT WM_NULL = 0x0000;
inline constexpr UINT WM_CREATE = 0x0001;
inline constexpr UINT WM_DESTROY = 0x0002;
inline constexpr UINT WM_MOVE = 0x0003;
inline constexpr UINT WM_SIZE = 0x0005;
inline constexpr UINT WM_SETFOCUS = 0x0007;
inline constexpr UINT WM_KILLFOCUS = 0x0008;
inline constexpr UINT WM_ENABLE = 0x000A;
inline constexpr UINT WM_SETTEXT = 0x000C;
inline constexpr UINT WM_GETTEXT = 0x000D;
inline constexpr UINT WM_GETTEXTLENGTH = 0x000E;
inline constexpr UINT WM_PAINT = 0x000F;
inline constexpr UINT WM_ERASEBKGND = 0x0014;
inline constexpr UINT WM_SHOWWINDOW = 0x0018;
inline constexpr UINT WM_SETCURSOR = 0x0020;
inline constexpr UINT WM_DRAWITEM = 0x002B;
inline constexpr UINT WM_MEASUREITEM = 0x002C;
inline constexpr UINT WM_SETFONT = 0x0030;
inline constexpr UINT WM_GETFONT = 0x0031;
inline constexpr UINT WM_NOTIFY = 0x004E;
inline constexpr UINT WM_KEYDOWN = 0x0100;
inline constexpr UINT WM_KEYUP = 0x0101;
inline constexpr UINT WM_CHAR = 0x0102;
inline constexpr UINT WM_COMMAND = 0x0111;
inline constexpr UINT WM_TIMER = 0x0113;
inline constexpr UINT WM_HSCROLL = 0x0114;
inline constexpr UINT WM_VSCROLL = 0x0115;
inline constexpr UINT WM_CTLCOLOREDIT = 0x0133;
inline constexpr UINT WM_CTLCOLORLISTBOX = 0x0134;
inline constexpr UINT WM_CTLCOLORBTN = 0x0135;
inline constexpr UINT WM_CTLCOLORDLG = 0x0136;
inline constexpr UINT WM_CTLCOLORSTATIC = 0x0138;
inline constexpr UINT WM_MOUSEMOVE = 0x0200;
inline constexpr UINT WM_LBUTTONDOWN = 0x0201;
inline constexpr UINT WM_LBUTTONUP = 0x0202;
inline constexpr UINT WM_LBUTTONDBLCLK = 0x0203;
inline constexpr UINT WM_USER = 0x0400;
inline constexpr UINT WM_APP = 0x8000;

// Edit control messages and notifications.
inline constexpr UINT EM_GETSEL = 0x00B0;
inline constexpr UINT EM_SETSEL = 0x00B1;
inline constexpr UINT EM_SCROLLCARET = 0x00B7;
inline constexpr UINT EM_LIMITTEXT = 0x00C5;
inline constexpr UINT EM_SETLIMITTEXT = EM_LIMITTEXT;
inline constexpr UINT EM_SETREADONLY = 0x00CF;
inline constexpr UINT EM_GETLIMITTEXT = 0x00D5;
inline constexpr WORD EN_SETFOCUS = 0x0100;
inline constexpr WORD EN_KILLFOCUS = 0x0200;
inline constexpr WORD EN_CHANGE = 0x0300;

// Combo box messages and notifications.
inline constexpr UINT CB_GETEDITSEL = 0x0140;
inline constexpr UINT CB_LIMITTEXT = 0x0141;
inline constexpr UINT CB_SETEDITSEL = 0x0142;
inline constexpr UINT CB_ADDSTRING = 0x0143;
inline constexpr UINT CB_DELETESTRING = 0x0144;
inline constexpr UINT CB_GETCOUNT = 0x0146;
inline constexpr UINT CB_GETCURSEL = 0x0147;
inline constexpr UINT CB_GETLBTEXT = 0x0148;
inline constexpr UINT CB_GETLBTEXTLEN = 0x0149;
inline constexpr UINT CB_INSERTSTRING = 0x014A;
inline constexpr UINT CB_RESETCONTENT = 0x014B;
inline constexpr UINT CB_FINDSTRINGEXACT = 0x0158;
inline constexpr UINT CB_SETCURSEL = 0x014E;
inline constexpr UINT CB_SHOWDROPDOWN = 0x014F;
inline constexpr UINT CB_GETITEMDATA = 0x0150;
inline constexpr UINT CB_SETITEMDATA = 0x0151;
inline constexpr UINT CB_SETITEMHEIGHT = 0x0153;
inline constexpr UINT CB_GETITEMHEIGHT = 0x0154;
inline constexpr UINT CB_GETDROPPEDSTATE = 0x0157;
inline constexpr UINT CB_INITSTORAGE = 0x0161;
constexpr LRESULT CB_ERR = -1;
inline constexpr WORD CBN_SELCHANGE = 1;
inline constexpr WORD CBN_DBLCLK = 2;
inline constexpr WORD CBN_SETFOCUS = 3;
inline constexpr WORD CBN_KILLFOCUS = 4;
inline constexpr WORD CBN_EDITCHANGE = 5;
inline constexpr WORD CBN_EDITUPDATE = 6;
inline constexpr WORD CBN_DROPDOWN = 7;
inline constexpr WORD CBN_CLOSEUP = 8;
// The drop-down list of a combo box is a list box window (a child of the combo) whose
// procedure answers these.
inline constexpr UINT LB_GETCURSEL = 0x0188;
inline constexpr UINT LB_GETTOPINDEX = 0x018E;
inline constexpr UINT LB_GETITEMRECT = 0x0198;
inline constexpr UINT LB_GETITEMHEIGHT = 0x01A1;
inline constexpr UINT LB_GETCOUNT = 0x018B;
constexpr LRESULT LB_ERR = -1;

// Buttons.
inline constexpr UINT BM_GETCHECK = 0x00F0;
inline constexpr UINT BM_SETCHECK = 0x00F1;
inline constexpr WORD BN_CLICKED = 0;
enum : int { BST_UNCHECKED = 0, BST_CHECKED = 1 };

// ---- Styles -------------------------------------------------------------------------------
inline constexpr DWORD WS_OVERLAPPED = 0x00000000;
inline constexpr DWORD WS_TABSTOP = 0x00010000;
inline constexpr DWORD WS_GROUP = 0x00020000;
inline constexpr DWORD WS_HSCROLL = 0x00100000;
inline constexpr DWORD WS_VSCROLL = 0x00200000;
inline constexpr DWORD WS_BORDER = 0x00800000;
inline constexpr DWORD WS_CLIPCHILDREN = 0x02000000;
inline constexpr DWORD WS_CLIPSIBLINGS = 0x04000000;
inline constexpr DWORD WS_DISABLED = 0x08000000;
inline constexpr DWORD WS_VISIBLE = 0x10000000;
inline constexpr DWORD WS_CHILD = 0x40000000;
inline constexpr DWORD WS_POPUP = 0x80000000;
inline constexpr DWORD ES_LEFT = 0x0000;
inline constexpr DWORD ES_CENTER = 0x0001;
inline constexpr DWORD ES_RIGHT = 0x0002;
inline constexpr DWORD ES_MULTILINE = 0x0004;
inline constexpr DWORD ES_AUTOVSCROLL = 0x0040;
inline constexpr DWORD ES_AUTOHSCROLL = 0x0080;
inline constexpr DWORD ES_READONLY = 0x0800;
inline constexpr DWORD ES_NUMBER = 0x2000;
inline constexpr DWORD CBS_SIMPLE = 0x0001;
inline constexpr DWORD CBS_DROPDOWN = 0x0002;
inline constexpr DWORD CBS_DROPDOWNLIST = 0x0003;
inline constexpr DWORD CBS_OWNERDRAWFIXED = 0x0010;
inline constexpr DWORD CBS_OWNERDRAWVARIABLE = 0x0020;
inline constexpr DWORD CBS_AUTOHSCROLL = 0x0040;
inline constexpr DWORD CBS_SORT = 0x0100;
inline constexpr DWORD CBS_HASSTRINGS = 0x0200;
inline constexpr DWORD BS_PUSHBUTTON = 0x0000;
inline constexpr DWORD BS_CHECKBOX = 0x0002;
inline constexpr DWORD BS_AUTOCHECKBOX = 0x0003;

// ---- Notifications of common controls (WM_NOTIFY, lParam = NMHDR*) -------------------
struct NMHDR {
    HWND hwndFrom;
    UINT_PTR idFrom;
    UINT code;
};

// ---- Owner drawing ------------------------------------------------------------------------
inline constexpr UINT ODT_LISTBOX = 2;
inline constexpr UINT ODT_COMBOBOX = 3;
inline constexpr UINT ODT_BUTTON = 4;
inline constexpr UINT ODA_DRAWENTIRE = 1;
inline constexpr UINT ODA_SELECT = 2;
inline constexpr UINT ODA_FOCUS = 4;
inline constexpr UINT ODS_SELECTED = 0x0001;
inline constexpr UINT ODS_DISABLED = 0x0004;
inline constexpr UINT ODS_FOCUS = 0x0010;
inline constexpr UINT ODS_COMBOBOXEDIT = 0x1000;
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
HWND CreateWindowEx(DWORD exStyle, const QString& className, const QString& windowName, DWORD style,
                    int x, int y, int width, int height, HWND parent, UINT_PTR id,
                    void* param = nullptr);
inline HWND CreateWindow(const QString& className, const QString& windowName, DWORD style, int x,
                         int y, int width, int height, HWND parent, UINT_PTR id) {
    return CreateWindowEx(0, className, windowName, style, x, y, width, height, parent, id);
}
// Sends WM_DESTROY, destroys the children first, kills its timers and deletes the widget.
BOOL DestroyWindow(HWND wnd);
BOOL IsWindow(HWND wnd);

// The Qt widget behind a window (for embedding in Qt layouts and for tests), and the window
// of a widget made by this library (NULL for any other widget).
QWidget* GetWindowWidget(HWND wnd);
HWND WindowFromWidget(const QWidget* widget);
// Device pixels per logical pixel of the screen the window is on (1 without a window).
// Coordinates stay logical; a window drawn through a bitmap of its logical size looks
// coarse where this is not 1.
double GetWindowPixelRatio(HWND wnd);

HWND GetParent(HWND wnd);
// Children in creation order: GW_CHILD gives the first child, GW_HWNDNEXT / GW_HWNDPREV the
// next or previous sibling.
inline constexpr UINT GW_HWNDNEXT = 2;
inline constexpr UINT GW_HWNDPREV = 3;
inline constexpr UINT GW_CHILD = 5;
HWND GetWindow(HWND wnd, UINT cmd);
int GetDlgCtrlID(HWND wnd);
// The class name as given at creation ("Edit", "ComboBox", "Button" for the controls).
int GetClassName(HWND wnd, WCHAR* buffer, int size);
QString GetClassName(HWND wnd);

enum : int {
    GWL_STYLE = -16,
    GWL_EXSTYLE = -20,
    GWLP_WNDPROC = -4,
    GWLP_USERDATA = -21,
    GWLP_ID = -12
};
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
inline constexpr UINT SWP_NOSIZE = 0x0001;
inline constexpr UINT SWP_NOMOVE = 0x0002;
inline constexpr UINT SWP_NOZORDER = 0x0004;
inline constexpr UINT SWP_NOREDRAW = 0x0008;
inline constexpr UINT SWP_NOACTIVATE = 0x0010;
inline constexpr UINT SWP_SHOWWINDOW = 0x0040;
inline constexpr UINT SWP_HIDEWINDOW = 0x0080;
inline constexpr UINT SWP_NOOWNERZORDER = 0x0200;
// insertAfter is ignored: windows keep their z-order here.
BOOL SetWindowPos(HWND wnd, HWND insertAfter, int x, int y, int cx, int cy, UINT flags);
// The window's rectangle: in its parent's client coordinates for a child (as the class
// library's GetWindowRect followed by ScreenToClient gives it), on the screen otherwise.
BOOL GetWindowRectInParent(HWND wnd, RECT* out);
BOOL GetClientRect(HWND wnd, RECT* out);
// Stored texts keep CR LF; multi-line widgets show LF.
QString ToWidgetText(const QString& text);
QString FromWidgetText(const QString& text);
BOOL SetWindowText(HWND wnd, const QString& text);
int GetWindowTextLength(HWND wnd);
QString GetWindowText(HWND wnd);
int GetWindowText(HWND wnd, WCHAR* buffer, int size);

BOOL InvalidateRect(HWND wnd, const RECT* rect, BOOL erase);  // NULL: the whole client area
BOOL UpdateWindow(HWND wnd);                                  // paints the invalid area now

HWND SetFocus(HWND wnd);  // answers the window that had the focus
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

// ---- Cursors ------------------------------------------------------------------------------
// Before a window of a registered class sees WM_MOUSEMOVE it gets WM_SETCURSOR (wParam = the
// window under the mouse, lParam = HTCLIENT | WM_MOUSEMOVE << 16). A handler that calls
// SetCursor and answers TRUE chooses the cursor; DefWindowProc asks the parent first and,
// when the parent does not answer TRUE, puts the arrow back.
struct HCURSOR__;
using HCURSOR = HCURSOR__*;
inline constexpr UINT IDC_ARROW = 32512;
inline constexpr UINT IDC_IBEAM = 32513;
inline constexpr UINT IDC_WAIT = 32514;
inline constexpr UINT IDC_SIZEWE = 32644;
inline constexpr UINT IDC_HAND = 32649;
inline constexpr WORD HTCLIENT = 1;
// A shared cursor of the system (never freed); NULL for an unknown id.
HCURSOR LoadCursor(UINT id);
// Sets the cursor shown over the window whose WM_SETCURSOR runs now; answers the previous.
HCURSOR SetCursor(HCURSOR cursor);
// The screen position of the mouse as of the last mouse message (x in the low word).
DWORD GetMessagePos();
BOOL ScreenToClient(HWND wnd, POINT* point);
BOOL ClientToScreen(HWND wnd, POINT* point);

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
// the horizontal one of a window with WS_HSCROLL along its bottom edge, both outside the
// client area and above the window's children, each shown while its range is not empty
// (nMax > nMin) and larger than its page.
enum : int { SB_HORZ = 0, SB_VERT = 1 };
inline constexpr UINT SIF_RANGE = 0x1;
inline constexpr UINT SIF_PAGE = 0x2;
inline constexpr UINT SIF_POS = 0x4;
inline constexpr UINT SIF_ALL = 0x17;
inline constexpr WORD SB_LINEUP = 0;
inline constexpr WORD SB_LINEDOWN = 1;
inline constexpr WORD SB_PAGEUP = 2;
inline constexpr WORD SB_PAGEDOWN = 3;
inline constexpr WORD SB_THUMBPOSITION = 4;
inline constexpr WORD SB_THUMBTRACK = 5;
inline constexpr WORD SB_TOP = 6;
inline constexpr WORD SB_BOTTOM = 7;
inline constexpr WORD SB_ENDSCROLL = 8;
inline constexpr WORD SB_LINELEFT = SB_LINEUP;
inline constexpr WORD SB_LINERIGHT = SB_LINEDOWN;
inline constexpr WORD SB_PAGELEFT = SB_PAGEUP;
inline constexpr WORD SB_PAGERIGHT = SB_PAGEDOWN;
inline constexpr WORD SB_LEFT = SB_TOP;
inline constexpr WORD SB_RIGHT = SB_BOTTOM;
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
enum : int { SM_CXVSCROLL = 2, SM_CYHSCROLL = 3 };
int GetSystemMetrics(int index);

// Moves, sizes and shows a child control (a point's embedded edit or list) at
// target (its parent's client coordinates): 0 when its left, top and right
// already match (the bottom is not compared; it is repainted or shown), 1 when
// only moved (same width), 2 when moved and sized. Never changes the z-order or activates the control.
int PlaceChildControl(HWND control, const RECT& target);
