// CSketchCtrl and CSketchStroke.
//
// The two forms of a drawing (the Sketch point's value):
//
// Byte array (VT_ARRAY | VT_UI1), written by the desktop, in the archive's
// forms (count = WORD, or FFFF then DWORD; integers little-endian):
//
//   field          width   meaning
//   stroke count   count
//   per stroke:
//     colour       count   colour index 0..7
//     point count  count
//     per point    4 + 4   x, y (each 0..255)
//
// Example: one black stroke (10,11)-(12,13): 01 00  00 00  02 00
// 0A 00 00 00 0B 00 00 00 0C 00 00 00 0D 00 00 00. No strokes: VT_EMPTY.
//
// Text (VT_BSTR), written by the handheld:
//
//   text   = { stroke } "0"
//   stroke = colour count { point }   colour: "1".."8" (index + 1)
//   count  = 4 hex digits             point: 2 hex digits x, 2 hex digits y
//
// Example: the stroke above is "100020A0B0C0D0". A text shorter than 9
// characters or not ending in "0" holds no strokes.
//
// Both forms arrive from handhelds and files: colour indexes are kept within
// 0..7 and counts are checked against the bytes present before anything is
// allocated.
#include "core/points/SketchCtrl.h"

#include "core/VisualStyle.h"
#include "core/QuartoProject.h"
#include "core/points/SketchPoint.h"
#include "platform/mfc/Archive.h"
#include "platform/mfc/File.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace {

// OnLButtonDown starts this timer when the owner allows tap-and-hold, StopTimer kills it by the
// same id, and OnTimer ignores ticks with another id.
constexpr UINT_PTR kHoldTimer = 1;
// CSketchPoint::GetHeight adds the same 16 pixels when the point has a palette, so the two numbers
// must change together or the canvas loses or gains height.
constexpr int kPaletteHeight = 16;
const QString kClassName = QStringLiteral("ORDLSketchCtrl");

// Null until Create has stored the pointer and again once DestroyWindow has zeroed it; WndProc
// relies on this to tell whether a control stands behind the window.
CSketchCtrl* FromHwnd(HWND wnd) {
    return reinterpret_cast<CSketchCtrl*>(GetWindowLongPtr(wnd, GWLP_USERDATA));
}

int HexDigit(QChar c) {
    const char16_t u = c.unicode();
    if (u >= '0' && u <= '9') return u - '0';
    if (u >= 'A' && u <= 'F') return u - 'A' + 10;
    if (u >= 'a' && u <= 'f') return u - 'a' + 10;
    return -1;
}

// n hex digits at pos, or -1.
int Hex(const QString& text, qsizetype pos, int n) {
    // A field that runs past the end counts as malformed, like a wrong digit. Callers test for a
    // negative result, which no valid field gives: four digits reach at most 65535.
    if (pos + n > text.size()) return -1;
    int v = 0;
    for (int i = 0; i < n; ++i) {
        int d = HexDigit(text.at(pos + i));
        if (d < 0) return -1;
        v = v * 16 + d;
    }
    return v;
}

}  // namespace

// ---- strokes ----

CSketchStroke::CSketchStroke(int colour) : m_colour(std::clamp(colour, 0, 7)) {
    Pen(m_colour);  // the pens are made with the first stroke
}

// Points are clamped, not rejected, so a stroke keeps its point count. The limit of 255 is what
// lets the text form hold a coordinate in two hex digits.
void CSketchStroke::Add(POINT p) {
    m_points.push_back(POINT{std::clamp<LONG>(p.x, 0, 255), std::clamp<LONG>(p.y, 0, 255)});
}

// The array is built on the first call and shared by all strokes, so a caller may select a pen but
// must not delete it. The index is clamped here again because m_colour is a public field.
HPEN CSketchStroke::Pen(int colour) {
    static const std::array<HPEN, 8> pens = [] {
        std::array<HPEN, 8> made{};
        for (int i = 0; i < 8; ++i) made[size_t(i)] = CreatePen(PS_SOLID, 2, kSketchColours[i]);
        return made;
    }();
    return pens[size_t(std::clamp(colour, 0, 7))];
}

// ---- the control ----

CSketchCtrl::CSketchCtrl(CSketchPoint* owner) : m_owner(owner) {}

CSketchCtrl::~CSketchCtrl() {
    // The window goes first, so no paint message can reach this object after its background has
    // been released.
    DestroyWindow();
    ReleaseBackground();
}

BOOL CSketchCtrl::Create(DWORD style, const RECT& rect, HWND parent, UINT id) {
    // A second Create replaces the earlier window; the strokes and the background stay, as they
    // belong to the control and not to the window.
    DestroyWindow();
    RegisterClass(kClassName, &WndProc);
    m_hwnd =
        CreateWindowEx(0, kClassName, QStringLiteral("SketchCtrl"), style | WS_CHILD, rect.left,
                       rect.top, rect.right - rect.left, rect.bottom - rect.top, parent, id);
    if (!m_hwnd) return FALSE;
    // Messages sent while CreateWindowEx runs find no pointer yet and go to DefWindowProc, so the
    // handlers never see a window that m_hwnd doesn't hold.
    SetWindowLongPtr(m_hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
    return TRUE;
}

void CSketchCtrl::DestroyWindow() {
    if (!m_hwnd) return;
    HWND wnd = m_hwnd;
    // The members are reset and the back pointer is cut before the window is destroyed: messages
    // sent during destruction then go to DefWindowProc and can't re-enter the control.
    m_hwnd = nullptr;
    m_timerRunning = FALSE;
    SetWindowLongPtr(wnd, GWLP_USERDATA, 0);
    if (GetCapture() == wnd) ReleaseCapture();
    ::DestroyWindow(wnd);
}

LRESULT CSketchCtrl::WndProc(HWND wnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    CSketchCtrl* self = FromHwnd(wnd);
    if (!self) return DefWindowProc(wnd, msg, wParam, lParam);
    // Mouse positions count from inside the border.
    const int border = (GetWindowLongPtr(wnd, GWL_STYLE) & WS_BORDER) ? 1 : 0;
    // The handlers get positions where 0,0 is the first pixel inside the border: with WS_BORDER,
    // client pixel 1,1 becomes 0,0. The macros keep the sign, so a captured drag to the left of or
    // above the window gives negative values, which Extend clamps.
    const int x = GET_X_LPARAM(lParam) - border, y = GET_Y_LPARAM(lParam) - border;
    switch (msg) {
    case WM_PAINT: self->OnPaint(); return 0;
    // Reports the ground as erased. OnPaint covers the canvas itself, and erasing first would make
    // it flicker.
    case WM_ERASEBKGND: return 1;
    case WM_LBUTTONDOWN:
    // A quick second press arrives as a double click; handled as a plain press, it starts a stroke
    // like the first.
    case WM_LBUTTONDBLCLK: self->OnLButtonDown(x, y); return 0;
    case WM_MOUSEMOVE: self->OnMouseMove(x, y); return 0;
    case WM_LBUTTONUP: self->OnLButtonUp(); return 0;
    case WM_TIMER: self->OnTimer(UINT_PTR(wParam)); return 0;
    default: return DefWindowProc(wnd, msg, wParam, lParam);
    }
}

int CSketchCtrl::PaletteCells() const {
    // Works without an owner too, then with no palette. Any setting other than 1 or 2 also means
    // no bar, and the canvas takes the whole inside.
    const int palette = m_owner ? m_owner->m_colourPalette : 0;
    return palette == 1 ? 4 : palette == 2 ? 8 : 0;
}

BOOL CSketchCtrl::TapAndHold() const { return m_owner && m_owner->m_clearing == 1; }

RECT CSketchCtrl::Inside() const {
    RECT r{0, 0, 0, 0};
    if (!m_hwnd || !GetClientRect(m_hwnd, &r)) return r;
    // The border is ours to draw: the drawing area lies inside it.
    if (GetWindowLongPtr(m_hwnd, GWL_STYLE) & WS_BORDER) {
        // Two pixels go for the border on both sides, but the result still starts at 0,0; OnPaint
        // shifts the origin by one pixel to match. A client area of 222 by 82 gives 220 by 80.
        r.right = std::max<LONG>(0, r.right - 2);
        r.bottom = std::max<LONG>(0, r.bottom - 2);
    }
    return r;
}

RECT CSketchCtrl::Canvas() const {
    RECT r = Inside();
    // The bar is cut off the bottom, so canvas and inside share their top left corner. An inside
    // of 220 by 80 with a palette leaves a canvas of 220 by 64; one lower than the bar leaves an
    // empty canvas, not a negative one.
    if (PaletteCells() > 0) r.bottom = std::max<LONG>(r.top, r.bottom - kPaletteHeight);
    return r;
}

void CSketchCtrl::Repaint() {
    // No erase is asked for, since OnPaint redraws the canvas completely.
    if (m_hwnd) InvalidateRect(m_hwnd, nullptr, FALSE);
}

void CSketchCtrl::StopTimer() {
    if (m_hwnd && m_timerRunning) KillTimer(m_hwnd, kHoldTimer);
    m_timerRunning = FALSE;
}

// ---- values ----

void CSketchCtrl::GetValue(VARIANT* out) const {
    // The caller must pass an initialised VARIANT, because its old content is freed here.
    // Afterwards the caller owns the array.
    VariantClear(out);
    VariantInit(out);
    if (m_strokes.empty()) return;
    CMemFile file;
    {
        CArchive ar(&file, CArchive::store);
        ar.WriteCount(DWORD(m_strokes.size()));
        for (const auto& s : m_strokes) {
            ar.WriteCount(DWORD(s->m_colour));
            ar.WriteCount(DWORD(s->m_points.size()));
            for (const POINT& p : s->m_points) ar << int32_t(p.x) << int32_t(p.y);
        }
        // Closing the archive writes out what it still buffers; the file's bytes are complete only
        // after this. One stroke of two points takes 2 + 2 + 2 + 2 x 8 = 22 bytes.
        ar.Close();
    }
    const std::vector<BYTE>& bytes = file.Data();
    SAFEARRAY* psa = SafeArrayCreateVector(VT_UI1, 0, ULONG(bytes.size()));
    if (!psa) throw std::bad_alloc();
    std::memcpy(psa->pvData, bytes.data(), bytes.size());
    out->vt = VT_ARRAY | VT_UI1;
    out->parray = psa;
}

void CSketchCtrl::SetValue(const VARIANT& value) {
    const VARIANT* v = &value;
    // One level of reference is followed, to reach a value passed as a VARIANT by reference.
    if (v->vt == (VT_BYREF | VT_VARIANT) && v->pvarVal) v = v->pvarVal;
    if (v->vt == VT_BSTR) {
        LoadFromText(BstrToQString(v->bstrVal));
        return;
    }
    SAFEARRAY* psa = nullptr;
    if (v->vt == (VT_ARRAY | VT_UI1))
        psa = v->parray;
    else if (v->vt == (VT_BYREF | VT_ARRAY | VT_UI1) && v->pparray)
        psa = *v->pparray;
    // Only a one-dimensional array of single bytes is read; anything else leaves strokes and
    // current stroke as they were.
    if (!psa || psa->cDims != 1 || psa->cbElements != 1) return;
    LoadFromBytes(static_cast<const BYTE*>(psa->pvData), psa->rgsabound[0].cElements);
    // Strokes just loaded are finished ones; without this, further mouse moves would go on
    // extending the stroke that was being drawn.
    m_current = nullptr;
    if (m_hwnd && IsWindowVisible(m_hwnd)) Repaint();
}

BOOL CSketchCtrl::LoadFromBytes(const BYTE* bytes, size_t size) {
    CMemFile file(bytes, size);
    CArchive ar(&file, CArchive::load);
    try {
        const DWORD strokes = ar.ReadCount();
        // Every stroke takes at least its two counts.
        if (uint64_t(strokes) * 4 > ar.BytesRemaining()) return FALSE;
        for (DWORD i = 0; i < strokes; ++i) {
            const DWORD colour = ar.ReadCount();
            const DWORD points = ar.ReadCount();
            // A point takes two 4-byte integers. Checking this before reserve keeps a false count
            // from asking for a huge allocation; 64-bit arithmetic keeps the product from
            // wrapping.
            if (uint64_t(points) * 8 > ar.BytesRemaining()) return FALSE;
            // The limit is applied while the value is unsigned: a large DWORD turned into int
            // first could become negative and end up as colour 0 instead of 7.
            auto stroke = std::make_unique<CSketchStroke>(int(std::min<DWORD>(colour, 7)));
            stroke->m_points.reserve(points);
            for (DWORD k = 0; k < points; ++k) {
                int32_t x = 0, y = 0;
                ar >> x >> y;
                stroke->Add(POINT{x, y});
            }
            // A stroke joins the list only when all its points are read, so a failure part way
            // drops that stroke and keeps those before it.
            m_strokes.push_back(std::move(stroke));
        }
    } catch (const CArchiveException&) {
        return FALSE;
    }
    return TRUE;
}

void CSketchCtrl::LoadFromText(const QString& text) {
    // The old strokes go even when the text turns out to hold none, so an empty or malformed text
    // clears the drawing.
    m_strokes.clear();
    m_current = nullptr;
    const qsizetype len = text.size();
    if (len >= 9 && text.endsWith(u'0')) {
        qsizetype pos = 0;
        while (pos < len && text.at(pos) != u'0') {
            // "1" becomes index 0. Other characters can give values outside 0..7, which the
            // CSketchStroke constructor clamps.
            const int colour = int(text.at(pos).unicode()) - '1';
            const int count = Hex(text, pos + 1, 4);
            if (count < 0) break;
            pos += 5;
            auto stroke = std::make_unique<CSketchStroke>(colour);
            bool bad = false;
            // The last character is the closing "0" and never part of a point. In "100020A0B0C0D0"
            // (14 characters) the points start at 5 and 9, and the second ends exactly at 13, the
            // place of the "0". A count larger than the text just ends the loop early.
            for (int left = count; left > 0 && pos + 4 <= len - 1; --left) {
                const int x = Hex(text, pos, 2), y = Hex(text, pos + 2, 2);
                if (x < 0 || y < 0) {
                    bad = true;
                    break;
                }
                stroke->Add(POINT{x, y});
                pos += 4;
            }
            m_strokes.push_back(std::move(stroke));
            // Another stroke needs at least 9 characters: colour, count and one point. A stroke
            // with a bad point keeps the points read before it, but nothing after it is read, as
            // the position of the next stroke is no longer certain.
            if (bad || len - pos < 9) break;
        }
    }
    if (m_hwnd && IsWindowVisible(m_hwnd)) Repaint();
}

BOOL CSketchCtrl::EraseStrokes(int count, int colour) {
    int erased = 0;
    // Going from the end, an erase moves only strokes already looked at, so the index stays right
    // and the newest strokes go first.
    for (size_t i = m_strokes.size(); i-- > 0;) {
        if (colour >= 0 && m_strokes[i]->m_colour != colour) continue;
        // m_current points into this list without owning the stroke, so it must be cleared before
        // the stroke is freed.
        if (m_strokes[i].get() == m_current) m_current = nullptr;
        m_strokes.erase(m_strokes.begin() + std::ptrdiff_t(i));
        // With count 0 nothing is counted: all matching strokes go and the result is FALSE.
        if (count > 0 && ++erased == count) return TRUE;
    }
    return FALSE;
}

// ---- background ----

void CSketchCtrl::ReleaseBackground() {
    if (m_bgDC) {
        // A bitmap can't be deleted while it is selected into a DC, so the DC gets its old one
        // back first.
        SelectObject(m_bgDC, m_bgOld);
        DeleteDC(m_bgDC);
    }
    if (m_bgBitmap) DeleteObject(m_bgBitmap);
    m_bgDC = nullptr;
    m_bgBitmap = nullptr;
    m_bgOld = nullptr;
    m_bgWidth = m_bgHeight = 0;
    m_bgPresent = FALSE;
}

void CSketchCtrl::SetBackground(const BYTE* bytes, DWORD length) {
    // The old picture goes before decoding, so bytes that can't be decoded leave the control
    // without a background.
    ReleaseBackground();
    SIZE size{0, 0};
    HBITMAP bitmap = nullptr;
    if (DecodeImageBytes(bytes, LONG(std::min<DWORD>(length, 0x7FFFFFFF)), &size, nullptr,
                         &bitmap)) {
        // Both sides must reach the limit: 2000 by 400 keeps its size, while 640 by 480 is decoded
        // again at 220 by 480 * 220 / 640 = 165.
        if (size.cx >= 640 && size.cy >= 480) {
            // Large pictures are brought down to the canvas width, keeping their shape.
            DeleteObject(bitmap);
            const int height = int(int64_t(size.cy) * 220 / size.cx);
            bitmap = ProjectHost().DecodeImage(bytes, length, 220, height, 0);
            size = SIZE{220, height};
            BITMAP bm{};
            // The size is taken from the bitmap that was really made, as Draw centres and clips by
            // it.
            if (bitmap && GetObject(bitmap, sizeof bm, &bm)) size = SIZE{bm.bmWidth, bm.bmHeight};
        }
        if (bitmap && size.cx > 0 && size.cy > 0) {
            m_bgBitmap = bitmap;
            m_bgDC = CreateCompatibleDC(nullptr);
            m_bgOld = SelectObject(m_bgDC, m_bgBitmap);
            m_bgWidth = int(size.cx);
            m_bgHeight = int(size.cy);
            m_bgPresent = TRUE;
        } else if (bitmap) {
            DeleteObject(bitmap);
        }
    }
    Repaint();
}

// ---- drawing ----

void CSketchCtrl::Draw(HDC dc, const RECT& rect) {
    const int saved = SaveDC(dc);
    IntersectClipRect(dc, rect.left, rect.top, rect.right, rect.bottom);
    if (m_bgPresent) {
        // Centred: a picture 100 wide on a canvas 220 wide starts at 60. A larger one gets a
        // negative offset, and the clip cuts it evenly on both sides.
        const int x = rect.left + (rect.right - rect.left - m_bgWidth) / 2;
        const int y = rect.top + (rect.bottom - rect.top - m_bgHeight) / 2;
        BitBlt(dc, x, y, m_bgWidth, m_bgHeight, m_bgDC, 0, 0, SRCCOPY);
        // The picture's area is taken out of the clip, so the white fill below covers only the
        // ground around it. RestoreDC then opens that area again for the strokes.
        ExcludeClipRect(dc, x, y, x + m_bgWidth, y + m_bgHeight);
    }
    FillRect(dc, &rect, HBRUSH(GetStockObject(WHITE_BRUSH)));
    // The strokes run over the picture too.
    RestoreDC(dc, saved);
    const int strokesSaved = SaveDC(dc);
    IntersectClipRect(dc, rect.left, rect.top, rect.right, rect.bottom);
    // Selected only to learn the caller's pen, which must be put back after the loop because the
    // shared pens outlive this DC.
    HGDIOBJ oldPen = SelectObject(dc, CSketchStroke::Pen(0));
    std::vector<POINT> shifted;
    for (const auto& s : m_strokes) {
        SelectObject(dc, CSketchStroke::Pen(s->m_colour));
        // The stored points count from the canvas corner, so a copy is moved to rect; shifting the
        // strokes themselves would change the drawing's value.
        shifted.assign(s->m_points.begin(), s->m_points.end());
        for (POINT& p : shifted) {
            p.x += rect.left;
            p.y += rect.top;
        }
        // A line needs two points; a loaded stroke with fewer stays in the value but isn't drawn.
        if (shifted.size() >= 2) Polyline(dc, shifted.data(), int(shifted.size()));
    }
    SelectObject(dc, oldPen);
    RestoreDC(dc, strokesSaved);
}

void CSketchCtrl::OnPaint() {
    PAINTSTRUCT ps;
    HDC dc = BeginPaint(m_hwnd, &ps);
    if (!dc) return;
    RECT client{0, 0, 0, 0};
    GetClientRect(m_hwnd, &client);
    const RECT in = Inside();
    const int dx = client.right - in.right > 0 ? 1 : 0;  // inside the border
    if (dx) FrameRect(dc, &client, HBRUSH(GetStockObject(BLACK_BRUSH)));
    // From here on, coordinates count from inside the border, as in Inside, Canvas and the mouse
    // handlers.
    OffsetViewportOrgEx(dc, dx, dx, nullptr);
    const int cells = PaletteCells();
    const int width = in.right;
    if (cells > 0) {
        const int top = in.bottom - kPaletteHeight;
        for (int i = 0; i < cells; ++i) {
            // Multiplying before dividing spreads the rounding, so the cells meet without gaps:
            // 220 pixels in 8 cells give edges at 0, 27, 55, 82 and so on up to 220.
            RECT cell{width * i / cells, top, width * (i + 1) / cells, in.bottom};
            // The current colour shows as a cell one pixel smaller on each side within a white
            // frame.
            if (i == m_colour) {
                FrameRect(dc, &cell, HBRUSH(GetStockObject(WHITE_BRUSH)));
                InflateRect(&cell, -1, -1);
            }
            HBRUSH brush = CreateSolidBrush(kSketchColours[i]);
            FillRect(dc, &cell, brush);
            DeleteObject(brush);
        }
    }
    const RECT canvas = Canvas();
    const int cw = canvas.right - canvas.left, ch = canvas.bottom - canvas.top;
    if (cw > 0 && ch > 0 && GetWindowPixelRatio(m_hwnd) != 1.0) {
        // The window's own buffer holds device pixels: drawn there, the strokes stay as
        // fine as the screen shows them.
        const int saved = SaveDC(dc);
        OffsetViewportOrgEx(dc, canvas.left, canvas.top, nullptr);
        IntersectClipRect(dc, 0, 0, cw, ch);
        Draw(dc, RECT{0, 0, cw, ch});
        RestoreDC(dc, saved);
    } else if (cw > 0 && ch > 0) {
        // Composed off screen, then copied in one step.
        HDC mem = CreateCompatibleDC(dc);
        HBITMAP bitmap = CreateCompatibleBitmap(dc, cw, ch);
        HGDIOBJ old = SelectObject(mem, bitmap);
        Draw(mem, RECT{0, 0, cw, ch});
        BitBlt(dc, canvas.left, canvas.top, cw, ch, mem, 0, 0, SRCCOPY);
        // The bitmap must leave the DC before either is deleted.
        SelectObject(mem, old);
        DeleteObject(bitmap);
        DeleteDC(mem);
    }
    EndPaint(m_hwnd, &ps);
}

// ---- input ----

void CSketchCtrl::Extend(POINT p) {
    if (!m_current) return;
    if (m_hwnd && IsWindowVisible(m_hwnd)) {
        const RECT canvas = Canvas();
        // A drag that leaves the canvas runs along its edge and doesn't reach the palette. The
        // inner max keeps the clamp's bounds in order when the canvas is empty.
        p.x = std::clamp<LONG>(p.x, canvas.left, std::max(canvas.left, canvas.right - 1));
        p.y = std::clamp<LONG>(p.y, canvas.top, std::max(canvas.top, canvas.bottom - 1));
        m_current->Add(p);
        // Only the growing stroke is drawn straight onto the window.
        Repaint();
        return;
    }
    m_current->Add(p);
}

void CSketchCtrl::OnLButtonDown(int x, int y) {
    // This check alone makes a control read-only: without a press there is no current stroke and
    // no timer, so moves and ticks do nothing.
    if (m_readOnly) return;
    const int cells = PaletteCells();
    const RECT canvas = Canvas();
    if (cells == 0 || y < canvas.bottom) {
        auto stroke = std::make_unique<CSketchStroke>(m_colour);
        // The raw pointer stays valid when the list grows, because only the owning pointers move
        // and not the strokes.
        m_current = stroke.get();
        m_strokes.push_back(std::move(stroke));
        m_press = POINT{x, y};
        Extend(m_press);
        // No palette cell was pressed. OnTimer passes the -1 on to EraseStrokes, where a negative
        // colour matches every stroke.
        m_pressedPalette = -1;
    } else {
        const int width = Inside().right;
        const int cellWidth = std::max(1, width / cells);
        // The clamp gives the leftover pixels to the last cell: 220 pixels in 8 cells are 27 each,
        // so x = 218 gives 8 and becomes 7.
        const int index = std::clamp(x / cellWidth, 0, cells - 1);
        m_pressedPalette = index;
        if (index != m_colour) {
            m_colour = index;
            Repaint();
        }
    }
    if (TapAndHold()) {
        // Three ticks, one second apart: the first two erase one stroke each, the third erases the
        // rest.
        m_countdown = 3;
        m_timerRunning = TRUE;
        if (m_hwnd) SetTimer(m_hwnd, kHoldTimer, 1000, nullptr);
    }
    // With the mouse captured, the release arrives even outside the window, so the stroke ends and
    // the timer stops.
    if (m_hwnd) SetCapture(m_hwnd);
}

void CSketchCtrl::OnMouseMove(int x, int y) {
    if (!m_current) return;
    // Up to 2 pixels of shake on either axis still count as holding; a longer move means drawing
    // and ends the hold for this press. After a press on the palette there is no current stroke,
    // so moving doesn't end that hold.
    if (TapAndHold() && (std::abs(x - m_press.x) > 2 || std::abs(y - m_press.y) > 2)) StopTimer();
    Extend(POINT{x, y});
}

void CSketchCtrl::OnLButtonUp() {
    if (m_hwnd && GetCapture() == m_hwnd) ReleaseCapture();
    StopTimer();
    // A tap without movement leaves a single point, which can't be drawn as a line, so its stroke
    // is removed and doesn't enter the value.
    if (m_current && m_current->m_points.size() < 2) {
        CSketchStroke* gone = m_current;
        std::erase_if(m_strokes, [gone](const auto& s) { return s.get() == gone; });
        Repaint();
    }
    m_current = nullptr;
}

void CSketchCtrl::OnTimer(UINT_PTR id) {
    if (id != kHoldTimer || !TapAndHold() || !m_timerRunning) return;
    if (m_current) {
        // The press itself is no stroke.
        CSketchStroke* gone = m_current;
        // Removed before anything is erased, or the first tick would take the press's own stroke
        // instead of an earlier one. With m_current cleared, later moves draw nothing until the
        // next press.
        std::erase_if(m_strokes, [gone](const auto& s) { return s.get() == gone; });
        m_current = nullptr;
    }
    const int colour = m_pressedPalette;  // -1: a press on the canvas, any colour
    if (--m_countdown > 0) {
        EraseStrokes(1, colour);
    } else {
        // Count 0 removes everything that matches: all strokes after a press on the canvas, or
        // those of one colour after a press on its palette cell.
        EraseStrokes(0, colour);
        if (m_hwnd && GetCapture() == m_hwnd) ReleaseCapture();
        StopTimer();
    }
    Repaint();
}
