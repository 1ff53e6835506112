// The drawing surface of the program and its plug-ins: device contexts, fonts, pens, brushes,
// bitmaps, DIBs, image lists and system colours, with the Windows names and meanings so that
// drawing code reads as it was written. Everything is drawn by Qt underneath.
//
// Handles are opaque pointers to objects of this library; a handle selected into a device
// context by one side (host or plug-in) is seen by the other. Coordinates are logical pixels;
// rectangles exclude their right and bottom edges. Colours are COLORREF 0x00BBGGRR.
//
// A NULL HDC stands for one process-wide measuring context: fonts can be selected into it and
// text measured with their metrics; drawing into it does nothing (shapes report failure,
// DrawText still answers the height). GetDC gives contexts of the same kind.
//
// The face "ORDL Test Fixed" is a font of our own with exact metrics on any machine: for a
// character height h (|lfHeight|, 16 when 0) every character is h / 2 pixels wide (lfWidth when
// given), tmHeight is h, tmAscent h - h / 4, tmDescent h / 4, no leading. Its glyphs are drawn
// as boxes, so that layout and pixel tests can be exact.
#pragma once

#include "platform/com/Base.h"

class QColor;
class QFont;
class QImage;
class QPaintDevice;
class QString;

using WCHAR = char16_t;
using LPWSTR = WCHAR*;
using LPCWSTR = const WCHAR*;
using LPVOID = void*;

struct HDC__;
struct HGDIOBJ__;
struct HFONT__;
struct HPEN__;
struct HBRUSH__;
struct HBITMAP__;
struct HRGN__;
struct HICON__;
struct HIMAGELIST__;
struct HWND__;
using HDC = HDC__*;
using HGDIOBJ = void*;
using HFONT = HFONT__*;
using HPEN = HPEN__*;
using HBRUSH = HBRUSH__*;
using HBITMAP = HBITMAP__*;
using HRGN = HRGN__*;
using HICON = HICON__*;
using HIMAGELIST = HIMAGELIST__*;
using HWND = HWND__*;  // defined by the window half of this library

struct RECT {
    LONG left, top, right, bottom;
};
struct POINT {
    LONG x, y;
};
struct SIZE {
    LONG cx, cy;
};
using LPRECT = RECT*;
using LPCRECT = const RECT*;

// ---- Colours ----------------------------------------------------------------------------
constexpr COLORREF RGB(int r, int g, int b) {
    return static_cast<COLORREF>((r & 0xFF) | ((g & 0xFF) << 8) | ((b & 0xFF) << 16));
}
constexpr BYTE GetRValue(COLORREF c) { return static_cast<BYTE>(c & 0xFF); }
constexpr BYTE GetGValue(COLORREF c) { return static_cast<BYTE>((c >> 8) & 0xFF); }
constexpr BYTE GetBValue(COLORREF c) { return static_cast<BYTE>((c >> 16) & 0xFF); }
constexpr COLORREF CLR_INVALID = 0xFFFFFFFF;
constexpr COLORREF CLR_NONE = 0xFFFFFFFF;
constexpr COLORREF CLR_DEFAULT = 0xFF000000;

// The one conversion between the model's colours and Qt's (the top byte is ignored).
QColor ColorRefToQColor(COLORREF c);
COLORREF QColorToColorRef(const QColor& c);

// ---- System colours ---------------------------------------------------------------------
enum : int {
    COLOR_SCROLLBAR = 0,
    COLOR_BACKGROUND = 1,
    COLOR_ACTIVECAPTION = 2,
    COLOR_INACTIVECAPTION = 3,
    COLOR_MENU = 4,
    COLOR_WINDOW = 5,
    COLOR_WINDOWFRAME = 6,
    COLOR_MENUTEXT = 7,
    COLOR_WINDOWTEXT = 8,
    COLOR_CAPTIONTEXT = 9,
    COLOR_ACTIVEBORDER = 10,
    COLOR_INACTIVEBORDER = 11,
    COLOR_APPWORKSPACE = 12,
    COLOR_HIGHLIGHT = 13,
    COLOR_HIGHLIGHTTEXT = 14,
    COLOR_BTNFACE = 15,
    COLOR_BTNSHADOW = 16,
    COLOR_GRAYTEXT = 17,
    COLOR_BTNTEXT = 18,
    COLOR_INACTIVECAPTIONTEXT = 19,
    COLOR_BTNHIGHLIGHT = 20,
    COLOR_3DDKSHADOW = 21,
    COLOR_3DLIGHT = 22,
    COLOR_INFOTEXT = 23,
    COLOR_INFOBK = 24,
    COLOR_HOTLIGHT = 26,
    COLOR_GRADIENTACTIVECAPTION = 27,
    COLOR_GRADIENTINACTIVECAPTION = 28,
    COLOR_MENUHILIGHT = 29,
    COLOR_MENUBAR = 30,
    COLOR_DESKTOP = COLOR_BACKGROUND,
    COLOR_3DFACE = COLOR_BTNFACE,
    COLOR_3DSHADOW = COLOR_BTNSHADOW,
    COLOR_3DHIGHLIGHT = COLOR_BTNHIGHLIGHT,
    COLOR_3DHILIGHT = COLOR_BTNHIGHLIGHT,
    COLOR_BTNHILIGHT = COLOR_BTNHIGHLIGHT,
};
// The classic Windows scheme; an index out of range gives 0.
DWORD GetSysColor(int index);
// A brush that always paints the current value of the system colour; never deleted.
HBRUSH GetSysColorBrush(int index);
#ifdef ORDL_TEST_HOOKS
// Test double: replaces one system colour until ResetSysColorsForTest.
void SetSysColorForTest(int index, COLORREF colour);
void ResetSysColorsForTest();
#endif

// ---- Objects ----------------------------------------------------------------------------
enum : int {
    WHITE_BRUSH = 0,
    LTGRAY_BRUSH = 1,
    GRAY_BRUSH = 2,
    DKGRAY_BRUSH = 3,
    BLACK_BRUSH = 4,
    NULL_BRUSH = 5,
    HOLLOW_BRUSH = NULL_BRUSH,
    WHITE_PEN = 6,
    BLACK_PEN = 7,
    NULL_PEN = 8,
    SYSTEM_FONT = 13,
    DEFAULT_GUI_FONT = 17,
    ANSI_VAR_FONT = 12,
    ANSI_FIXED_FONT = 11,
};
enum : int { PS_SOLID = 0, PS_DASH = 1, PS_DOT = 2, PS_DASHDOT = 3, PS_NULL = 5 };
enum : int {
    OBJ_PEN = 1,
    OBJ_BRUSH = 2,
    OBJ_FONT = 6,
    OBJ_BITMAP = 7,
    OBJ_REGION = 8,
};

HGDIOBJ GetStockObject(int index);
HPEN CreatePen(int style, int width, COLORREF colour);
HBRUSH CreateSolidBrush(COLORREF colour);
// Deletes a pen, brush, font, bitmap or region. Stock objects are left alone. An object still
// selected into a device context is released when it is deselected, never left dangling.
BOOL DeleteObject(HGDIOBJ object);
// Fills a LOGFONT (fonts), BITMAP (bitmaps) or LOGPEN-free size for the others; returns the
// bytes written, 0 on failure.
int GetObject(HGDIOBJ object, int size, void* out);

// ---- Fonts ------------------------------------------------------------------------------
constexpr int LF_FACESIZE = 32;
enum : LONG { FW_DONTCARE = 0, FW_NORMAL = 400, FW_BOLD = 700 };
enum : BYTE { ANSI_CHARSET = 0, DEFAULT_CHARSET = 1, SYMBOL_CHARSET = 2 };
enum : BYTE { OUT_DEFAULT_PRECIS = 0, CLIP_DEFAULT_PRECIS = 0, DEFAULT_QUALITY = 0 };
enum : BYTE { DEFAULT_PITCH = 0, FIXED_PITCH = 1, VARIABLE_PITCH = 2 };

struct LOGFONT {
    LONG lfHeight;  // < 0: character height in pixels; > 0: cell height; 0: default
    LONG lfWidth;
    LONG lfEscapement;  // tenths of a degree, counter-clockwise
    LONG lfOrientation;
    LONG lfWeight;
    BYTE lfItalic;
    BYTE lfUnderline;
    BYTE lfStrikeOut;
    BYTE lfCharSet;
    BYTE lfOutPrecision;
    BYTE lfClipPrecision;
    BYTE lfQuality;
    BYTE lfPitchAndFamily;
    WCHAR lfFaceName[LF_FACESIZE];
};

struct TEXTMETRIC {
    LONG tmHeight;
    LONG tmAscent;
    LONG tmDescent;
    LONG tmInternalLeading;
    LONG tmExternalLeading;
    LONG tmAveCharWidth;
    LONG tmMaxCharWidth;
    LONG tmWeight;
    LONG tmOverhang;
    LONG tmDigitizedAspectX;
    LONG tmDigitizedAspectY;
    WCHAR tmFirstChar;
    WCHAR tmLastChar;
    WCHAR tmDefaultChar;
    WCHAR tmBreakChar;
    BYTE tmItalic;
    BYTE tmUnderlined;
    BYTE tmStruckOut;
    BYTE tmPitchAndFamily;
    BYTE tmCharSet;
};

// The face of the fixed-metrics font described at the top of this file.
extern const char16_t kTestFixedFace[];

HFONT CreateFontIndirect(const LOGFONT* lf);
HFONT CreateFont(int height, int width, int escapement, int orientation, int weight, DWORD italic,
                 DWORD underline, DWORD strikeOut, DWORD charSet, DWORD outPrecision,
                 DWORD clipPrecision, DWORD quality, DWORD pitchAndFamily, LPCWSTR face);
// The Qt font a widget should use to show text as this font draws it.
QFont FontToQFont(HFONT font);

// ---- Device contexts --------------------------------------------------------------------
// A screen-compatible context for measuring (the window's client area when the window half
// supports it); drawing into it is discarded. Release it with ReleaseDC.
HDC GetDC(HWND wnd);
int ReleaseDC(HWND wnd, HDC dc);
// A memory context; it starts with a 1 x 1 monochrome bitmap selected, as Windows does.
HDC CreateCompatibleDC(HDC dc);
// A context drawing straight into an image the caller owns and keeps alive; an image that
// is not of a 32-bit format is converted to one first.
HDC CreateImageDC(QImage* image);
// A context over a widget or other paint device, for use inside its paint event.
HDC CreatePaintDeviceDC(QPaintDevice* device);
BOOL DeleteDC(HDC dc);
// The image a context draws into (the selected bitmap of a memory context), or nullptr.
QImage* GetDCImage(HDC dc);

int SaveDC(HDC dc);
BOOL RestoreDC(HDC dc, int saved);  // saved < 0: relative to the latest save
HGDIOBJ SelectObject(HDC dc, HGDIOBJ object);
HGDIOBJ GetCurrentObject(HDC dc, UINT type);

enum : int { TRANSPARENT = 1, OPAQUE = 2 };
COLORREF SetTextColor(HDC dc, COLORREF colour);
COLORREF GetTextColor(HDC dc);
COLORREF SetBkColor(HDC dc, COLORREF colour);
COLORREF GetBkColor(HDC dc);
int SetBkMode(HDC dc, int mode);
int GetBkMode(HDC dc);

enum : UINT {
    TA_LEFT = 0,
    TA_RIGHT = 2,
    TA_CENTER = 6,
    TA_TOP = 0,
    TA_BOTTOM = 8,
    TA_BASELINE = 24,
};
UINT SetTextAlign(HDC dc, UINT align);
UINT GetTextAlign(HDC dc);

BOOL SetViewportOrgEx(HDC dc, int x, int y, POINT* old);
BOOL OffsetViewportOrgEx(HDC dc, int dx, int dy, POINT* old);
BOOL GetViewportOrgEx(HDC dc, POINT* out);
BOOL SetWindowOrgEx(HDC dc, int x, int y, POINT* old);
BOOL GetWindowOrgEx(HDC dc, POINT* out);

// Clipping; rectangles are logical and converted when given, as Windows does.
enum : int { ERROR = 0, NULLREGION = 1, SIMPLEREGION = 2, COMPLEXREGION = 3 };
HRGN CreateRectRgn(int left, int top, int right, int bottom);
HRGN CreateRectRgnIndirect(const RECT* rect);
int SelectClipRgn(HDC dc, HRGN region);  // NULL removes the clip; the region is copied
int IntersectClipRect(HDC dc, int left, int top, int right, int bottom);
int ExcludeClipRect(HDC dc, int left, int top, int right, int bottom);
int GetClipBox(HDC dc, RECT* out);
BOOL RectVisible(HDC dc, const RECT* rect);
BOOL PtVisible(HDC dc, int x, int y);

enum : int {
    HORZRES = 8,
    VERTRES = 10,
    BITSPIXEL = 12,
    PLANES = 14,
    LOGPIXELSX = 88,
    LOGPIXELSY = 90,
};
int GetDeviceCaps(HDC dc, int index);

// ---- Text -------------------------------------------------------------------------------
enum : UINT {
    DT_TOP = 0x0000,
    DT_LEFT = 0x0000,
    DT_CENTER = 0x0001,
    DT_RIGHT = 0x0002,
    DT_VCENTER = 0x0004,
    DT_BOTTOM = 0x0008,
    DT_WORDBREAK = 0x0010,
    DT_SINGLELINE = 0x0020,
    DT_EXPANDTABS = 0x0040,
    DT_NOCLIP = 0x0100,
    DT_EXTERNALLEADING = 0x0200,
    DT_CALCRECT = 0x0400,
    DT_NOPREFIX = 0x0800,
    DT_END_ELLIPSIS = 0x8000,
    DT_HIDEPREFIX = 0x00100000,
};
// count < 0: the text ends at its NUL. Returns the height of the text (with DT_VCENTER or
// DT_BOTTOM on a single line, the offset from the rectangle's top to the text's bottom),
// 0 on failure. DT_CALCRECT only measures and moves the rectangle's right and bottom edges.
int DrawText(HDC dc, LPCWSTR text, int count, RECT* rect, UINT format);
int DrawText(HDC dc, const QString& text, RECT* rect, UINT format);
BOOL GetTextExtentPoint32(HDC dc, LPCWSTR text, int count, SIZE* size);
BOOL GetTextExtentPoint32(HDC dc, const QString& text, SIZE* size);
BOOL GetTextMetrics(HDC dc, TEXTMETRIC* tm);
BOOL TextOut(HDC dc, int x, int y, LPCWSTR text, int count);
BOOL TextOut(HDC dc, int x, int y, const QString& text);
enum : UINT { ETO_OPAQUE = 0x0002, ETO_CLIPPED = 0x0004 };
// dx (character spacing) is not supported and must be NULL.
BOOL ExtTextOut(HDC dc, int x, int y, UINT options, const RECT* rect, LPCWSTR text, UINT count,
                const INT* dx);
BOOL ExtTextOut(HDC dc, int x, int y, UINT options, const RECT* rect, const QString& text);

// ---- Shapes -----------------------------------------------------------------------------
// brush may also be (HBRUSH)(COLOR_xxx + 1), as Windows allows.
int FillRect(HDC dc, const RECT* rect, HBRUSH brush);
int FrameRect(HDC dc, const RECT* rect, HBRUSH brush);
BOOL InvertRect(HDC dc, const RECT* rect);
BOOL DrawFocusRect(HDC dc, const RECT* rect);
BOOL Rectangle(HDC dc, int left, int top, int right, int bottom);
BOOL RoundRect(HDC dc, int left, int top, int right, int bottom, int width, int height);
BOOL Ellipse(HDC dc, int left, int top, int right, int bottom);
BOOL MoveToEx(HDC dc, int x, int y, POINT* old);
BOOL LineTo(HDC dc, int x, int y);  // the end point is not drawn
BOOL Polyline(HDC dc, const POINT* points, int count);
BOOL Polygon(HDC dc, const POINT* points, int count);
COLORREF SetPixel(HDC dc, int x, int y, COLORREF colour);
COLORREF GetPixel(HDC dc, int x, int y);  // CLR_INVALID outside the image

enum : UINT { DFC_SCROLL = 3, DFC_BUTTON = 4 };
enum : UINT {
    DFCS_BUTTONCHECK = 0x0000,
    DFCS_BUTTONRADIO = 0x0004,
    DFCS_BUTTONPUSH = 0x0010,
    DFCS_SCROLLUP = 0x0000,
    DFCS_SCROLLDOWN = 0x0001,
    DFCS_SCROLLLEFT = 0x0002,
    DFCS_SCROLLRIGHT = 0x0003,
    DFCS_INACTIVE = 0x0100,
    DFCS_PUSHED = 0x0200,
    DFCS_CHECKED = 0x0400,
    DFCS_FLAT = 0x4000,
    DFCS_MONO = 0x8000,
};
BOOL DrawFrameControl(HDC dc, RECT* rect, UINT type, UINT state);

// ---- Bitmaps and DIBs -------------------------------------------------------------------
struct BITMAP {
    LONG bmType;
    LONG bmWidth;
    LONG bmHeight;
    LONG bmWidthBytes;
    WORD bmPlanes;
    WORD bmBitsPixel;
    LPVOID bmBits;
};

// As the BMP file format lays them out (little-endian, no padding inside).
struct BITMAPINFOHEADER {
    DWORD biSize;
    LONG biWidth;
    LONG biHeight;  // > 0: rows bottom-up; < 0: top-down
    WORD biPlanes;
    WORD biBitCount;
    DWORD biCompression;
    DWORD biSizeImage;
    LONG biXPelsPerMeter;
    LONG biYPelsPerMeter;
    DWORD biClrUsed;
    DWORD biClrImportant;
};
static_assert(sizeof(BITMAPINFOHEADER) == 40);
struct RGBQUAD {
    BYTE rgbBlue, rgbGreen, rgbRed, rgbReserved;
};
struct BITMAPINFO {
    BITMAPINFOHEADER bmiHeader;
    RGBQUAD bmiColors[1];  // the colour table runs on past the end
};
#pragma pack(push, 2)
struct BITMAPFILEHEADER {
    WORD bfType;  // "BM"
    DWORD bfSize;
    WORD bfReserved1;
    WORD bfReserved2;
    DWORD bfOffBits;
};
#pragma pack(pop)
static_assert(sizeof(BITMAPFILEHEADER) == 14);
enum : DWORD { BI_RGB = 0 };
enum : UINT { DIB_RGB_COLORS = 0 };

// Bytes in one DIB row: padded to a multiple of 4.
constexpr LONG DibRowBytes(LONG width, int bitCount) {
    return static_cast<LONG>(((static_cast<int64_t>(width) * bitCount + 31) / 32) * 4);
}

// Width or height 0 gives a 1 x 1 monochrome bitmap, as Windows does; a memory context with
// only its first bitmap selected makes monochrome bitmaps.
HBITMAP CreateCompatibleBitmap(HDC dc, int width, int height);
// 1 bit (rows padded to 16 bits, top-down) or 32 bits (BGRX) per pixel; bits may be NULL.
HBITMAP CreateBitmap(int width, int height, UINT planes, UINT bitCount, const void* bits);
// 1, 4, 8, 24 or 32 bits per pixel, BI_RGB. *bits receives the pixel memory in the DIB layout,
// owned by the bitmap; drawing into the bitmap and writing these bytes are both seen.
HBITMAP CreateDIBSection(HDC dc, const BITMAPINFO* info, UINT usage, void** bits, void* section,
                         DWORD offset);
// bits NULL: with biBitCount 0 fills the header from the bitmap, otherwise biSizeImage and
// the colour table. Otherwise copies the scan lines (scan 0 is the bottom row of a bottom-up
// DIB) in the format the header asks for and fills the colour table. Returns the lines done.
int GetDIBits(HDC dc, HBITMAP bitmap, UINT start, UINT lines, void* bits, BITMAPINFO* info,
              UINT usage);
int SetDIBits(HDC dc, HBITMAP bitmap, UINT start, UINT lines, const void* bits,
              const BITMAPINFO* info, UINT usage);
int StretchDIBits(HDC dc, int xDest, int yDest, int wDest, int hDest, int xSrc, int ySrc, int wSrc,
                  int hSrc, const void* bits, const BITMAPINFO* info, UINT usage, DWORD rop);

enum : DWORD {
    SRCCOPY = 0x00CC0020,
    SRCPAINT = 0x00EE0086,
    SRCAND = 0x008800C6,
    SRCINVERT = 0x00660046,
    NOTSRCCOPY = 0x00330008,
    DSTINVERT = 0x00550009,
    PATCOPY = 0x00F00021,
    PATINVERT = 0x005A0049,
    BLACKNESS = 0x00000042,
    WHITENESS = 0x00FF0062,
};
BOOL BitBlt(HDC dest, int x, int y, int width, int height, HDC src, int xSrc, int ySrc, DWORD rop);
BOOL StretchBlt(HDC dest, int x, int y, int width, int height, HDC src, int xSrc, int ySrc,
                int wSrc, int hSrc, DWORD rop);
BOOL PatBlt(HDC dc, int x, int y, int width, int height, DWORD rop);

// Bridges to Qt: a bitmap from an image (alpha kept), and a bitmap's pixels as an image.
HBITMAP CreateBitmapFromImage(const QImage& image);
QImage BitmapToImage(HBITMAP bitmap);

// ---- Icons ------------------------------------------------------------------------------
HICON CreateIconFromImage(const QImage& image);
BOOL DestroyIcon(HICON icon);
enum : UINT { DI_NORMAL = 3 };
BOOL DrawIconEx(HDC dc, int x, int y, HICON icon, int width, int height, UINT step, HBRUSH flicker,
                UINT flags);

// ---- Image lists ------------------------------------------------------------------------
enum : UINT {
    ILC_MASK = 0x0001,
    ILC_COLOR = 0x0000,
    ILC_COLORDDB = 0x00FE,
    ILC_COLOR4 = 0x0004,
    ILC_COLOR8 = 0x0008,
    ILC_COLOR16 = 0x0010,
    ILC_COLOR24 = 0x0018,
    ILC_COLOR32 = 0x0020,
};
enum : UINT {
    ILD_NORMAL = 0x0000,
    ILD_TRANSPARENT = 0x0001,
    ILD_MASK = 0x0010,
    ILD_BLEND25 = 0x0002,
    ILD_BLEND50 = 0x0004,
    ILD_FOCUS = ILD_BLEND25,
    ILD_SELECTED = ILD_BLEND50,
    ILD_BLEND = ILD_BLEND50,
    ILD_OVERLAYMASK = 0x0F00,
};
constexpr UINT INDEXTOOVERLAYMASK(int i) { return static_cast<UINT>(i) << 8; }

HIMAGELIST ImageList_Create(int cx, int cy, UINT flags, int initial, int grow);
BOOL ImageList_Destroy(HIMAGELIST list);
int ImageList_GetImageCount(HIMAGELIST list);
BOOL ImageList_GetIconSize(HIMAGELIST list, int* cx, int* cy);
// A bitmap wider than one image adds one image per cx columns; mask: white is transparent.
int ImageList_Add(HIMAGELIST list, HBITMAP image, HBITMAP mask);
int ImageList_AddMasked(HIMAGELIST list, HBITMAP image, COLORREF maskColour);
int ImageList_ReplaceIcon(HIMAGELIST list, int index, HICON icon);  // index -1 appends
inline int ImageList_AddIcon(HIMAGELIST list, HICON icon) {
    return ImageList_ReplaceIcon(list, -1, icon);
}
BOOL ImageList_Remove(HIMAGELIST list, int index);                        // -1 removes all
BOOL ImageList_SetOverlayImage(HIMAGELIST list, int image, int overlay);  // overlay 1..15
COLORREF ImageList_SetBkColor(HIMAGELIST list, COLORREF colour);
COLORREF ImageList_GetBkColor(HIMAGELIST list);
BOOL ImageList_Draw(HIMAGELIST list, int index, HDC dc, int x, int y, UINT style);
// rgbFg is the blend colour (CLR_DEFAULT: the highlight colour); dx, dy 0: the whole image.
BOOL ImageList_DrawEx(HIMAGELIST list, int index, HDC dc, int x, int y, int dx, int dy,
                      COLORREF rgbBk, COLORREF rgbFg, UINT style);
// The image as ImageList_Draw would draw it on a transparent ground (for Qt item views).
QImage ImageList_GetImage(HIMAGELIST list, int index, UINT style);

// ---- Rectangles -------------------------------------------------------------------------
BOOL SetRect(RECT* r, int left, int top, int right, int bottom);
BOOL SetRectEmpty(RECT* r);
BOOL CopyRect(RECT* dst, const RECT* src);
BOOL IsRectEmpty(const RECT* r);
BOOL EqualRect(const RECT* a, const RECT* b);
BOOL OffsetRect(RECT* r, int dx, int dy);
BOOL InflateRect(RECT* r, int dx, int dy);
BOOL IntersectRect(RECT* dst, const RECT* a, const RECT* b);
BOOL UnionRect(RECT* dst, const RECT* a, const RECT* b);
BOOL PtInRect(const RECT* r, POINT p);
