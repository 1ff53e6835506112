// Device contexts, GDI objects, system colours, shapes and rectangles.
#include "platform/win/GdiObjects.h"
#include "platform/win/Painter.h"

#include <QColor>
#include <QPainter>
#include <QPainterPath>
#include <QPolygon>

#include <algorithm>
#include <array>
#include <unordered_map>

using namespace ordlwin;

// ---- Live handles -----------------------------------------------------------------------
namespace {

// Maps the address of each live handle to its type. Being a function-local static, it is built on
// first use, so handles can be registered during static initialisation of other code.
std::unordered_map<const void*, HandleType>& LiveSet() {
    static std::unordered_map<const void*, HandleType> live;
    return live;
}

}  // namespace

namespace ordlwin {

// Looks the address up without dereferencing it, so a stale or made-up handle can be tested. The
// type must match too: a live context is not accepted where an object is expected.
bool IsLive(const void* handle, HandleType type) {
    if (!handle) return false;
    auto it = LiveSet().find(handle);
    return it != LiveSet().end() && it->second == type;
}
void Register(const void* handle, HandleType type) { LiveSet()[handle] = type; }
void Unregister(const void* handle) { LiveSet().erase(handle); }

// The lookup comes first because the released flag may only be read once the pointer is known to
// be a registered context.
bool IsDc(HDC dc) { return IsLive(dc, HandleType::Dc) && !dc->released; }

// Gives null for null, unknown and already deleted handles, so callers need only one test. The
// cast relies on the handle having been made by ToHandle from a GdiObject pointer.
GdiObject* ToObject(HGDIOBJ h) {
    if (!IsLive(h)) return nullptr;
    return static_cast<GdiObject*>(h);
}

// Converts to the base class before the type is lost to void*. Registering, looking up and casting
// back then all use the same address; a derived pointer turned straight into void* need not match
// it.
HGDIOBJ ToHandle(GdiObject* o) { return static_cast<void*>(o); }

// Counts one more context slot or saved state that refers to the object. Each call needs a
// matching Deselect, or a deleted object would stay allocated.
void Select(GdiObject* o) {
    if (o) ++o->selectCount;
}

// Drops one reference and carries out a deletion that DeleteObject had put off. With two
// references and a pending delete, the first call leaves the object alone and the second frees it,
// so the pointer must not be used afterwards.
void Deselect(GdiObject* o) {
    if (!o) return;
    --o->selectCount;
    if (o->selectCount <= 0 && o->deletePending) delete o;
}

// A COLORREF holds red in its lowest byte while Qt's packed colours hold blue there, so the
// channels are passed one by one: 0x006A240A becomes red 10, green 36, blue 106.
QColor Qc(COLORREF c) { return QColor(GetRValue(c), GetGValue(c), GetBValue(c)); }

}  // namespace ordlwin

QColor ColorRefToQColor(COLORREF c) { return Qc(c); }

// Alpha is dropped, since a COLORREF has no place for it; a half-transparent red comes back as
// plain red.
COLORREF QColorToColorRef(const QColor& c) { return RGB(c.red(), c.green(), c.blue()); }

// ---- System colours ---------------------------------------------------------------------
namespace {

// Valid indexes run from 0 to 30. The table, the brush cache and the range test in BrushOf all
// depend on this count, so they change together.
constexpr int kSysColours = 31;

// The classic Windows scheme ("Windows Standard").
constexpr std::array<COLORREF, kSysColours> kClassic = {
    RGB(212, 208, 200), RGB(58, 110, 165),  RGB(10, 36, 106),   RGB(128, 128, 128),
    RGB(212, 208, 200), RGB(255, 255, 255), RGB(0, 0, 0),       RGB(0, 0, 0),
    RGB(0, 0, 0),       RGB(255, 255, 255), RGB(212, 208, 200), RGB(212, 208, 200),
    RGB(128, 128, 128), RGB(10, 36, 106),   RGB(255, 255, 255), RGB(212, 208, 200),
    RGB(128, 128, 128), RGB(128, 128, 128), RGB(0, 0, 0),       RGB(212, 208, 200),
    RGB(255, 255, 255), RGB(64, 64, 64),    RGB(212, 208, 200), RGB(0, 0, 0),
    RGB(255, 255, 225), RGB(181, 181, 181), RGB(0, 0, 128),     RGB(166, 202, 240),
    RGB(192, 192, 192), RGB(10, 36, 106),   RGB(212, 208, 200),
};

// The working copy of the scheme, which starts out equal to kClassic. Colours are read from here
// at drawing time, so a change shows in the next drawing call.
std::array<COLORREF, kSysColours>& SysColours() {
    static std::array<COLORREF, kSysColours> colours = kClassic;
    return colours;
}

// Makes a brush that DeleteObject leaves in place. A sysIndex of 0 or more makes the brush follow
// the system colour table and ignore its own colour; -1 makes it keep the colour given.
HBRUSH__* NewStockBrush(COLORREF c, bool null, int sysIndex) {
    auto* b = new HBRUSH__;
    b->stock = true;
    b->colour = c;
    b->null = null;
    b->sysIndex = sysIndex;
    Register(ToHandle(b));
    return b;
}

HPEN__* NewStockPen(COLORREF c, int style) {
    auto* p = new HPEN__;
    p->stock = true;
    p->colour = c;
    p->style = style;
    p->width = 1;
    Register(ToHandle(p));
    return p;
}

}  // namespace

// An index outside the table gives 0, which is also the value of black, so the result alone does
// not tell a bad index from a black entry.
DWORD GetSysColor(int index) {
    if (index < 0 || index >= kSysColours) return 0;
    return SysColours()[static_cast<size_t>(index)];
}

// Each brush is made on the first request for its index and kept for the life of the process, so
// repeated calls return the same handle and callers have nothing to free.
HBRUSH GetSysColorBrush(int index) {
    static std::array<HBRUSH__*, kSysColours> brushes{};
    if (index < 0 || index >= kSysColours) return nullptr;
    auto& b = brushes[static_cast<size_t>(index)];
    // The 0 is only a filler: the brush stores the index, and Colour() looks the real value up
    // each time.
    if (!b) b = NewStockBrush(0, false, index);
    return b;
}

#ifdef ORDL_TEST_HOOKS
void SetSysColorForTest(int index, COLORREF colour) {
    if (index >= 0 && index < kSysColours)
        SysColours()[static_cast<size_t>(index)] = colour & 0xFFFFFF;
}

void ResetSysColorsForTest() { SysColours() = kClassic; }
#endif

// Resolving the index here, and not when the brush is made, is what keeps cached system brushes in
// step with the table.
COLORREF HBRUSH__::Colour() const { return sysIndex >= 0 ? GetSysColor(sysIndex) : colour; }

// ---- Objects ----------------------------------------------------------------------------
HGDIOBJ GetStockObject(int index) {
    // The first call creates the whole set, whichever index was asked for; later calls return the
    // same handles. All are marked as stock, so passing one to DeleteObject succeeds and changes
    // nothing.
    static HBRUSH__* white = NewStockBrush(RGB(255, 255, 255), false, -1);
    static HBRUSH__* ltgray = NewStockBrush(RGB(192, 192, 192), false, -1);
    static HBRUSH__* gray = NewStockBrush(RGB(128, 128, 128), false, -1);
    static HBRUSH__* dkgray = NewStockBrush(RGB(64, 64, 64), false, -1);
    static HBRUSH__* black = NewStockBrush(0, false, -1);
    // The null flag, not the colour, makes this brush paint nothing: FillDeviceRect and PATCOPY
    // test it before they use the colour.
    static HBRUSH__* hollow = NewStockBrush(0, true, -1);
    static HPEN__* whitePen = NewStockPen(RGB(255, 255, 255), PS_SOLID);
    static HPEN__* blackPen = NewStockPen(0, PS_SOLID);
    static HPEN__* nullPen = NewStockPen(0, PS_NULL);
    switch (index) {
    case WHITE_BRUSH: return ToHandle(white);
    case LTGRAY_BRUSH: return ToHandle(ltgray);
    case GRAY_BRUSH: return ToHandle(gray);
    case DKGRAY_BRUSH: return ToHandle(dkgray);
    case BLACK_BRUSH: return ToHandle(black);
    case NULL_BRUSH: return ToHandle(hollow);
    case WHITE_PEN: return ToHandle(whitePen);
    case BLACK_PEN: return ToHandle(blackPen);
    case NULL_PEN: return ToHandle(nullPen);
    case SYSTEM_FONT:
    case DEFAULT_GUI_FONT:
    case ANSI_VAR_FONT:
    case ANSI_FIXED_FONT: return ToHandle(StockFont(index));
    default: return nullptr;
    }
}

HPEN CreatePen(int style, int width, COLORREF colour) {
    // Accepts the styles from PS_SOLID up to PS_NULL and refuses others with a null handle.
    if (style < PS_SOLID || style > PS_NULL) return nullptr;
    auto* p = new HPEN__;
    p->style = style;
    // Zero and negative widths become 1, so a stored pen is at least one unit wide.
    p->width = std::max(width, 1);
    // The top byte of a COLORREF holds no colour, so it is cut off: 0x02FF0000 is stored as
    // 0x00FF0000.
    p->colour = colour & 0xFFFFFF;
    Register(ToHandle(p));
    return p;
}

HBRUSH CreateSolidBrush(COLORREF colour) {
    auto* b = new HBRUSH__;
    b->colour = colour & 0xFFFFFF;
    Register(ToHandle(b));
    return b;
}

// The handle dies at once, but the memory may live longer. An object still selected in a context
// or held by a saved state is only marked, and the last Deselect frees it. A second call with the
// same handle finds nothing registered and returns FALSE.
BOOL DeleteObject(HGDIOBJ object) {
    GdiObject* o = ToObject(object);
    if (!o) return FALSE;
    if (o->stock) return TRUE;
    // Unregistering comes before the count is looked at, so a pending object can no longer be
    // selected anew although the contexts that hold it go on drawing with it.
    Unregister(object);
    if (o->selectCount > 0)
        o->deletePending = true;
    else
        delete o;
    return TRUE;
}

// Returns the number of bytes written, or 0 when nothing was. The buffer may be larger than the
// structure; a smaller one is refused, not partly filled.
int GetObject(HGDIOBJ object, int size, void* out) {
    GdiObject* o = ToObject(object);
    if (!o || !out) return 0;
    if (o->kind == Kind::Font && size >= static_cast<int>(sizeof(LOGFONT))) {
        *static_cast<LOGFONT*>(out) = static_cast<HFONT__*>(o)->lf;
        return sizeof(LOGFONT);
    }
    if (o->kind == Kind::Bitmap && size >= static_cast<int>(sizeof(BITMAP))) {
        auto* b = static_cast<HBITMAP__*>(o);
        BITMAP bm{};
        bm.bmWidth = b->image.width();
        bm.bmHeight = b->image.height();
        bm.bmPlanes = 1;
        bm.bmBitsPixel = static_cast<WORD>(b->bitCount);
        if (b->dib) {
            bm.bmWidthBytes = DibRowBytes(bm.bmWidth, b->bitCount);
            // This points into the bitmap's own storage and is not a copy, so it must not be used
            // after the bitmap is gone.
            bm.bmBits = b->dibBits.data();
        } else {
            // Device bitmaps have rows padded to 16 bits and no reachable bits.
            bm.bmWidthBytes = ((bm.bmWidth * b->bitCount + 15) / 16) * 2;
        }
        *static_cast<BITMAP*>(out) = bm;
        return sizeof(BITMAP);
    }
    return 0;
}

// ---- Regions ----------------------------------------------------------------------------
HRGN CreateRectRgn(int left, int top, int right, int bottom) {
    auto* r = new HRGN__;
    // An empty or inverted rectangle still yields a valid handle, with an empty region in it.
    // Selected as a clip it hides everything, unlike a null handle, which removes the clip.
    if (right > left && bottom > top) r->region = QRegion(left, top, right - left, bottom - top);
    Register(ToHandle(r));
    return r;
}

HRGN CreateRectRgnIndirect(const RECT* rect) {
    return rect ? CreateRectRgn(rect->left, rect->top, rect->right, rect->bottom) : nullptr;
}

// ---- Device contexts --------------------------------------------------------------------
namespace {

// Common start of all contexts. Font, pen and brush are filled from the stock objects and
// SelectObject refuses null, so drawing code may use these slots without a null test. The caller
// must set the image, bitmap or device that the target type calls for before the context is used.
HDC NewDc(Target t) {
    auto* dc = new HDC__;
    dc->target = t;
    dc->s.font = StockFont(SYSTEM_FONT);
    // The handle is a void* made from a GdiObject pointer, so it goes back through GdiObject
    // before it becomes a pen; the brush below takes the same way.
    dc->s.pen = static_cast<HPEN>(static_cast<GdiObject*>(GetStockObject(BLACK_PEN)));
    dc->s.brush = static_cast<HBRUSH>(static_cast<GdiObject*>(GetStockObject(WHITE_BRUSH)));
    // The counts raised here are given back by ReleaseState in DeleteDC or RestoreDC, or by
    // SelectObject when it replaces the object.
    Select(dc->s.font);
    Select(dc->s.pen);
    Select(dc->s.brush);
    Register(dc, HandleType::Dc);
    return dc;
}

// Monochrome is a matter of bitCount only: the pixels are held as 32-bit RGB, so the same pixel
// code serves both kinds of bitmap.
HBITMAP NewMonoBitmap(int w, int h) {
    auto* b = new HBITMAP__;
    b->bitCount = 1;
    b->image = QImage(w, h, QImage::Format_RGB32);
    b->image.fill(Qt::black);
    Register(ToHandle(b));
    return b;
}

void ReleaseState(DcState& s) {
    Deselect(s.font);
    Deselect(s.pen);
    Deselect(s.brush);
}

// Copying a DcState copies bare pointers, so each extra copy must be counted here and later given
// up through ReleaseState. Without that, a deleted pen could be freed while a saved state still
// names it.
void RetainState(DcState& s) {
    Select(s.font);
    Select(s.pen);
    Select(s.brush);
}

// Measured in device pixels from (0, 0). It is empty for an information context, which has no
// surface.
QRegion FullRegion(HDC dc) {
    QSize sz = TargetSize(dc);
    return QRegion(0, 0, sz.width(), sz.height());
}

int RegionKind(const QRegion& r) {
    if (r.isEmpty()) return NULLREGION;
    return r.rectCount() == 1 ? SIMPLEREGION : COMPLEXREGION;
}

// Moves a logical rectangle to device coordinates. QRect takes its last pixel, not the edge after
// it, hence the -1: 0, 0, 10, 10 with an offset of (5, 5) becomes (5, 5) to (14, 14), still 10
// pixels wide.
QRect DeviceRect(HDC dc, int l, int t, int r, int b) {
    QPoint o = dc->Offset();
    return QRect(QPoint(l + o.x(), t + o.y()), QPoint(r - 1 + o.x(), b - 1 + o.y()));
}

}  // namespace

namespace ordlwin {

// One shared context without a surface, made on first use. DeleteDC refuses it, so it stays valid
// for later callers.
HDC MeasureDc() {
    static HDC dc = NewDc(Target::Info);
    return dc;
}

// The image behind the context, or null for device and information contexts, which have none;
// callers must allow for that.
QImage* TargetImage(HDC dc) {
    switch (dc->target) {
    case Target::Image: return dc->image;
    case Target::Memory:
        // The bytes of a DIB can be written directly through the pointer that GetObject gives out,
        // so the image is brought up to date before anyone reads or paints it.
        if (dc->bitmap->dib) dc->bitmap->SyncFromDib();
        return &dc->bitmap->image;
    default: return nullptr;
    }
}

// To be called after the pixels of a context were changed. Only bitmaps need this step; an image
// or a device is painted directly.
void AfterDraw(HDC dc) {
    if (dc->target == Target::Memory) dc->bitmap->AfterDraw();
}

// What a QPainter can be opened on; null for an information context, which can be measured with
// but not drawn on.
QPaintDevice* PaintDevice(HDC dc) {
    if (dc->target == Target::Device) return dc->device;
    return TargetImage(dc);
}

QSize TargetSize(HDC dc) {
    switch (dc->target) {
    case Target::Image: return dc->image->size();
    case Target::Memory: return dc->bitmap->image.size();
    case Target::Device: return QSize(dc->device->width(), dc->device->height());
    default: return QSize(0, 0);
    }
}

bool IsMonochrome(HDC dc) { return dc->target == Target::Memory && dc->bitmap->bitCount == 1; }

}  // namespace ordlwin

// Each call makes a new context, so each needs its own ReleaseDC, which deletes it. The window is
// ignored: the context has no surface and its state starts from the defaults.
HDC GetDC(HWND) { return NewDc(Target::Info); }

int ReleaseDC(HWND, HDC dc) { return DeleteDC(dc); }

// A memory context must have a bitmap from the start, since the target functions use dc->bitmap
// without a test. The 1 x 1 monochrome one fills that place until the caller selects another.
HDC CreateCompatibleDC(HDC) {
    HDC dc = NewDc(Target::Memory);
    dc->defaultBitmap = NewMonoBitmap(1, 1);
    dc->defaultBitmap->stock = true;  // never deleted by callers
    dc->bitmap = dc->defaultBitmap;
    dc->bitmap->selectedInto = dc;
    Select(dc->bitmap);
    return dc;
}

// The context draws straight into the caller's image and keeps only the pointer, so the image must
// outlive it. A conversion replaces the caller's image in place, and pixel pointers taken earlier
// no longer apply.
HDC CreateImageDC(QImage* image) {
    if (!image || image->isNull()) return nullptr;
    // Pixel operations work on 32-bit pixels; other formats are converted once, here.
    QImage::Format f = image->format();
    if (f != QImage::Format_RGB32 && f != QImage::Format_ARGB32 &&
        f != QImage::Format_ARGB32_Premultiplied)
        *image = image->convertToFormat(
            image->hasAlphaChannel() ? QImage::Format_ARGB32_Premultiplied : QImage::Format_RGB32);
    HDC dc = NewDc(Target::Image);
    dc->image = image;
    return dc;
}

// The device stays the caller's and must outlive the context; DeleteDC does not touch it.
HDC CreatePaintDeviceDC(QPaintDevice* device) {
    if (!device) return nullptr;
    HDC dc = NewDc(Target::Device);
    dc->device = device;
    return dc;
}

BOOL DeleteDC(HDC dc) {
    // The liveness test comes first, so deleting a context twice returns FALSE the second time.
    if (!IsDc(dc) || dc == MeasureDc()) return FALSE;
    Unregister(dc);
    ReleaseState(dc->s);
    // Saves that were never restored still hold references to their objects, which have to be
    // given back as well.
    for (auto& s : dc->saved) ReleaseState(s);
    if (dc->bitmap) {
        // Clearing the owner lets the bitmap be selected into another context. It must happen
        // before Deselect, which may free a bitmap whose deletion is pending.
        dc->bitmap->selectedInto = nullptr;
        Deselect(dc->bitmap);
    }
    // The default bitmap is freed directly, as its stock mark makes DeleteObject skip it. This has
    // to follow the block above, because the selected bitmap may be this very one.
    if (dc->defaultBitmap) {
        Unregister(ToHandle(dc->defaultBitmap));
        delete dc->defaultBitmap;
    }
    delete dc;
    return TRUE;
}

QImage* GetDCImage(HDC dc) {
    if (!IsDc(dc)) return nullptr;
    return TargetImage(dc);
}

// Returns the level of the new save, counted from 1, which RestoreDC takes back; 0 means failure.
int SaveDC(HDC dc) {
    if (!IsDc(dc)) return 0;
    dc->saved.push_back(dc->s);
    RetainState(dc->saved.back());
    return static_cast<int>(dc->saved.size());
}

// A positive number names a level, a negative one counts back from the latest. With three saves,
// -1 gives level 3 and -3 gives level 1; 0 and anything beyond the stack fail and change nothing.
BOOL RestoreDC(HDC dc, int saved) {
    if (!IsDc(dc)) return FALSE;
    int n = static_cast<int>(dc->saved.size());
    int level = saved < 0 ? n + 1 + saved : saved;
    if (level < 1 || level > n) return FALSE;
    // The selected objects come back as they were saved; the saves above that level go.
    ReleaseState(dc->s);
    // The references counted for the saved copy pass to the current state along with the pointers,
    // so this level is neither retained again nor released below.
    dc->s = dc->saved[static_cast<size_t>(level - 1)];
    // Index i is level i + 1, so the loop starts just above the restored level. With three saves
    // and level 1 it releases indexes 1 and 2, and the resize then empties the stack.
    for (int i = level; i < n; ++i) ReleaseState(dc->saved[static_cast<size_t>(i)]);
    dc->saved.resize(static_cast<size_t>(level - 1));
    return TRUE;
}

// Puts the object into the slot for its kind and returns what was there, which callers usually
// select back when done. Null means that nothing was changed.
HGDIOBJ SelectObject(HDC dc, HGDIOBJ object) {
    dc = Resolve(dc);
    if (!IsDc(dc)) return nullptr;
    // This also turns away an object that was deleted while selected elsewhere, as its handle is
    // no longer registered.
    GdiObject* o = ToObject(object);
    if (!o) return nullptr;
    auto swap = [](auto*& slot, GdiObject* obj) -> HGDIOBJ {
        using T = std::remove_reference_t<decltype(*slot)>;
        T* old = slot;
        slot = static_cast<T*>(obj);
        // The new object is counted before the old one is let go. Selecting the current pen again
        // takes its count from 1 to 2 and back to 1.
        Select(obj);
        HGDIOBJ previous = ToHandle(old);
        Deselect(old);  // may free a delete-pending object: the caller gets a dead handle
        return previous;
    };
    switch (o->kind) {
    case Kind::Font: return swap(dc->s.font, o);
    case Kind::Pen: return swap(dc->s.pen, o);
    case Kind::Brush: return swap(dc->s.brush, o);
    case Kind::Bitmap: {
        auto* b = static_cast<HBITMAP__*>(o);
        if (dc->target != Target::Memory) return nullptr;
        // This test must come before the next one: the current bitmap has an owner, this context,
        // and would otherwise be refused.
        if (b == dc->bitmap) return object;
        // A bitmap belongs to one context at a time, so it has to be deselected from the first
        // before a second can take it.
        if (b->selectedInto) return nullptr;
        // A monochrome context takes only monochrome bitmaps; colour ones it takes always.
        HBITMAP old = dc->bitmap;
        old->selectedInto = nullptr;
        b->selectedInto = dc;
        dc->bitmap = b;
        Select(b);
        HGDIOBJ previous = ToHandle(old);
        // The default bitmap survives this with a count of 0, because stock objects are not marked
        // for deletion; DeleteDC frees it.
        Deselect(old);
        return previous;
    }
    case Kind::Region: {
        // The clip gets a copy of the region and the object is not counted as selected, so the
        // caller may delete it right after.
        SelectClipRgn(dc, static_cast<HRGN>(o));
        return reinterpret_cast<HGDIOBJ>(static_cast<intptr_t>(SIMPLEREGION));
    }
    }
    return nullptr;
}

HGDIOBJ GetCurrentObject(HDC dc, UINT type) {
    dc = Resolve(dc);
    if (!IsDc(dc)) return nullptr;
    switch (type) {
    case OBJ_FONT: return ToHandle(dc->s.font);
    case OBJ_PEN: return ToHandle(dc->s.pen);
    case OBJ_BRUSH: return ToHandle(dc->s.brush);
    case OBJ_BITMAP: return dc->bitmap ? ToHandle(dc->bitmap) : nullptr;
    default: return nullptr;
    }
}

// Opens the functions that take a context: it resolves the handle in place and leaves the function
// with the given value if the result is not live. It expands to two bare statements without a
// block, so it belongs at the top level of a function body, not under an if without braces.
#define ORDL_DC_OR(dc, fail) \
    dc = Resolve(dc);        \
    if (!IsDc(dc)) return fail;

// Returns the colour that was set before, for the caller to put back. Stored colours are cut to 24
// bits, so CLR_INVALID cannot be mistaken for one.
COLORREF SetTextColor(HDC dc, COLORREF colour) {
    ORDL_DC_OR(dc, CLR_INVALID)
    return std::exchange(dc->s.textColour, colour & 0xFFFFFF);
}

COLORREF GetTextColor(HDC dc) {
    ORDL_DC_OR(dc, CLR_INVALID)
    return dc->s.textColour;
}

COLORREF SetBkColor(HDC dc, COLORREF colour) {
    ORDL_DC_OR(dc, CLR_INVALID)
    return std::exchange(dc->s.bkColour, colour & 0xFFFFFF);
}

COLORREF GetBkColor(HDC dc) {
    ORDL_DC_OR(dc, CLR_INVALID)
    return dc->s.bkColour;
}

int SetBkMode(HDC dc, int mode) {
    ORDL_DC_OR(dc, 0)
    if (mode != TRANSPARENT && mode != OPAQUE) return 0;
    // An unknown mode was turned away above with 0, which leaves the current mode as it was.
    return std::exchange(dc->s.bkMode, mode);
}

int GetBkMode(HDC dc) {
    ORDL_DC_OR(dc, 0)
    return dc->s.bkMode;
}

UINT SetTextAlign(HDC dc, UINT align) {
    ORDL_DC_OR(dc, 0xFFFFFFFF)
    return std::exchange(dc->s.textAlign, align);
}

UINT GetTextAlign(HDC dc) {
    ORDL_DC_OR(dc, 0xFFFFFFFF)
    return dc->s.textAlign;
}

namespace {

// Shared by the functions that set an origin. The old value is written out before the slot
// changes, and the new one arrives by value, so it may be worked out from the same slot, as
// OffsetViewportOrgEx does.
BOOL SetOrigin(HDC dc, QPoint& slot, QPoint value, POINT* old) {
    if (old) *old = POINT{slot.x(), slot.y()};
    slot = value;
    return TRUE;
}

}  // namespace

BOOL SetViewportOrgEx(HDC dc, int x, int y, POINT* old) {
    ORDL_DC_OR(dc, FALSE)
    return SetOrigin(dc, dc->s.viewportOrg, QPoint(x, y), old);
}

BOOL OffsetViewportOrgEx(HDC dc, int dx, int dy, POINT* old) {
    ORDL_DC_OR(dc, FALSE)
    return SetOrigin(dc, dc->s.viewportOrg, dc->s.viewportOrg + QPoint(dx, dy), old);
}

BOOL GetViewportOrgEx(HDC dc, POINT* out) {
    ORDL_DC_OR(dc, FALSE)
    if (out) *out = POINT{dc->s.viewportOrg.x(), dc->s.viewportOrg.y()};
    return TRUE;
}

BOOL SetWindowOrgEx(HDC dc, int x, int y, POINT* old) {
    ORDL_DC_OR(dc, FALSE)
    return SetOrigin(dc, dc->s.windowOrg, QPoint(x, y), old);
}

BOOL GetWindowOrgEx(HDC dc, POINT* out) {
    ORDL_DC_OR(dc, FALSE)
    if (out) *out = POINT{dc->s.windowOrg.x(), dc->s.windowOrg.y()};
    return TRUE;
}

// Replaces the clip, where IntersectClipRect and ExcludeClipRect narrow it. A null region removes
// it, which leaves the whole surface open.
int SelectClipRgn(HDC dc, HRGN region) {
    ORDL_DC_OR(dc, ERROR)
    if (!region) {
        dc->s.clip.reset();
        return SIMPLEREGION;
    }
    GdiObject* o = ToObject(ToHandle(region));
    if (!o || o->kind != Kind::Region) return ERROR;
    // Regions are in device coordinates.
    dc->s.clip = region->region;
    return RegionKind(*dc->s.clip);
}

// The rectangle is moved to device coordinates with the offset in force now, so a later change of
// origin does not move the clip. Without a clip the whole surface is the start. An empty rectangle
// leaves nothing visible and gives NULLREGION.
int IntersectClipRect(HDC dc, int left, int top, int right, int bottom) {
    ORDL_DC_OR(dc, ERROR)
    QRegion r = right > left && bottom > top ? QRegion(DeviceRect(dc, left, top, right, bottom))
                                             : QRegion();
    dc->s.clip = (dc->s.clip ? *dc->s.clip : FullRegion(dc)).intersected(r);
    return RegionKind(*dc->s.clip);
}

// Cuts the rectangle out of the clip, or out of the whole surface if none is set. Taking the
// middle out of a plain rectangle leaves a frame of several rectangles, reported as COMPLEXREGION.
// An empty rectangle takes nothing away.
int ExcludeClipRect(HDC dc, int left, int top, int right, int bottom) {
    ORDL_DC_OR(dc, ERROR)
    QRegion r = right > left && bottom > top ? QRegion(DeviceRect(dc, left, top, right, bottom))
                                             : QRegion();
    dc->s.clip = (dc->s.clip ? *dc->s.clip : FullRegion(dc)).subtracted(r);
    return RegionKind(*dc->s.clip);
}

namespace {

// A selected region may reach past the surface, so it is cut to the surface before anyone asks
// what can be seen.
QRegion Visible(HDC dc) {
    QRegion full = FullRegion(dc);
    return dc->s.clip ? dc->s.clip->intersected(full) : full;
}

}  // namespace

int GetClipBox(HDC dc, RECT* out) {
    ORDL_DC_OR(dc, ERROR)
    if (!out) return ERROR;
    QRegion v = Visible(dc);
    // The box goes back to logical coordinates, the reverse of DeviceRect, and the + 1 below turns
    // QRect's last pixel into the exclusive edge of a RECT.
    QRect b = v.boundingRect().translated(-dc->Offset());
    if (v.isEmpty())
        *out = RECT{0, 0, 0, 0};
    else
        *out = RECT{b.left(), b.top(), b.right() + 1, b.bottom() + 1};
    return RegionKind(v);
}

// One visible pixel is enough for TRUE; the rectangle need not lie wholly inside the clip.
BOOL RectVisible(HDC dc, const RECT* rect) {
    ORDL_DC_OR(dc, FALSE)
    if (!rect || rect->right <= rect->left || rect->bottom <= rect->top) return FALSE;
    return Visible(dc).intersects(DeviceRect(dc, rect->left, rect->top, rect->right, rect->bottom));
}

BOOL PtVisible(HDC dc, int x, int y) {
    ORDL_DC_OR(dc, FALSE)
    return Visible(dc).contains(QPoint(x, y) + dc->Offset());
}

int GetDeviceCaps(HDC dc, int index) {
    ORDL_DC_OR(dc, 0)
    QSize sz = TargetSize(dc);
    switch (index) {
    // An information context has no surface to measure, so it reports a fixed screen of 1920 x
    // 1080 instead of the 0 x 0 from TargetSize.
    case HORZRES: return dc->target == Target::Info ? 1920 : sz.width();
    case VERTRES: return dc->target == Target::Info ? 1080 : sz.height();
    case BITSPIXEL: return IsMonochrome(dc) ? 1 : 32;
    case PLANES: return 1;
    case LOGPIXELSX:
    case LOGPIXELSY: return 96;
    default: return 0;
    }
}

// ---- Shapes -----------------------------------------------------------------------------
namespace {

// Accepts a real brush or, as Windows does, a system colour index plus one in place of the handle:
// the value 16 means index 15. The plus one keeps index 0 apart from a null handle, which gives
// null here.
HBRUSH__* BrushOf(HBRUSH brush) {
    auto value = reinterpret_cast<uintptr_t>(brush);
    if (value >= 1 && value <= kSysColours) return GetSysColorBrush(static_cast<int>(value - 1));
    GdiObject* o = ToObject(ToHandle(brush));
    if (!o || o->kind != Kind::Brush) return nullptr;
    return static_cast<HBRUSH__*>(o);
}

// The colour is asked for at this point, so a system brush paints with the current table entry. A
// hollow brush paints nothing and still counts as done.
bool FillDeviceRect(Painter& p, const QRect& r, HBRUSH__* b) {
    if (!b->null && r.isValid()) p->fillRect(r, p.Colour(b->Colour()));
    return true;
}

}  // namespace

// Fails for a missing rectangle, a bad brush or a context that cannot be painted on. An empty or
// inverted rectangle is no failure: nothing is painted and the result is TRUE.
int FillRect(HDC dc, const RECT* rect, HBRUSH brush) {
    HBRUSH__* b = BrushOf(brush);
    if (!rect || !b) return FALSE;
    Painter p(dc);
    if (!p.Ok()) return FALSE;
    if (rect->right > rect->left && rect->bottom > rect->top)
        FillDeviceRect(
            p, QRect(rect->left, rect->top, rect->right - rect->left, rect->bottom - rect->top), b);
    return TRUE;
}

// Draws a frame one pixel thick, in the brush and not the pen, just inside the rectangle. For 0,
// 0, 10, 10 the last row and column are 9, which gives the - 1 on the right and bottom bars.
int FrameRect(HDC dc, const RECT* rect, HBRUSH brush) {
    HBRUSH__* b = BrushOf(brush);
    if (!rect || !b) return FALSE;
    Painter p(dc);
    if (!p.Ok()) return FALSE;
    int w = rect->right - rect->left, h = rect->bottom - rect->top;
    if (w <= 0 || h <= 0) return TRUE;
    FillDeviceRect(p, QRect(rect->left, rect->top, w, 1), b);
    FillDeviceRect(p, QRect(rect->left, rect->bottom - 1, w, 1), b);
    FillDeviceRect(p, QRect(rect->left, rect->top, 1, h), b);
    FillDeviceRect(p, QRect(rect->right - 1, rect->top, 1, h), b);
    return TRUE;
}

// Flips the colour bits and leaves alpha alone, so a second call on the same rectangle restores
// the pixels.
BOOL InvertRect(HDC dc, const RECT* rect) {
    if (!rect) return FALSE;
    return ForEachPixel(
        dc, QRect(rect->left, rect->top, rect->right - rect->left, rect->bottom - rect->top),
        [](int, int, QRgb& px) { px ^= 0x00FFFFFF; });
}

BOOL DrawFocusRect(HDC dc, const RECT* rect) {
    if (!rect) return FALSE;
    QRect r(rect->left, rect->top, rect->right - rect->left, rect->bottom - rect->top);
    // A dotted frame of every other pixel, inverted so that drawing it twice removes it.
    return ForEachPixel(dc, r, [&](int x, int y, QRgb& px) {
        // QRect's right() and bottom() are the last pixels inside, so the frame stays within the
        // rectangle. The parity of x + y then picks every other pixel, and the dots run on evenly
        // around the corners.
        bool border = x == r.left() || x == r.right() || y == r.top() || y == r.bottom();
        if (border && ((x + y) & 1) == 0) px ^= 0x00FFFFFF;
    });
}

BOOL Rectangle(HDC dc, int left, int top, int right, int bottom) {
    Painter p(dc);
    if (!p.Ok()) return FALSE;
    // The context is tested before the size, so a bad context fails even for an empty rectangle,
    // while an empty one on a good context succeeds without drawing.
    if (right <= left || bottom <= top) return TRUE;
    p.UsePenAndBrush();
    // With a one-pixel pen Qt's outline covers one pixel more than the width given. For 0, 0, 10,
    // 10 a width of 9 covers pixels 0 to 9, which keeps the right and bottom edges exclusive.
    p->drawRect(QRect(left, top, right - left - 1, bottom - top - 1));
    return TRUE;
}

BOOL RoundRect(HDC dc, int left, int top, int right, int bottom, int width, int height) {
    Painter p(dc);
    if (!p.Ok()) return FALSE;
    if (right <= left || bottom <= top) return TRUE;
    p.UsePenAndBrush();
    // The width and height describe the whole corner ellipse while Qt wants radii, hence the
    // halves; dividing by 2.0 keeps an odd size exact, 5 giving 2.5.
    p->drawRoundedRect(QRectF(left, top, right - left - 1, bottom - top - 1), width / 2.0,
                       height / 2.0, Qt::AbsoluteSize);
    return TRUE;
}

BOOL Ellipse(HDC dc, int left, int top, int right, int bottom) {
    Painter p(dc);
    if (!p.Ok()) return FALSE;
    if (right <= left || bottom <= top) return TRUE;
    p.UsePenAndBrush();
    p->drawEllipse(QRect(left, top, right - left - 1, bottom - top - 1));
    return TRUE;
}

// Sets where the next LineTo starts. The position is kept in logical coordinates in the state, so
// SaveDC and RestoreDC cover it too.
BOOL MoveToEx(HDC dc, int x, int y, POINT* old) {
    ORDL_DC_OR(dc, FALSE)
    if (old) *old = POINT{dc->s.current.x(), dc->s.current.y()};
    dc->s.current = QPoint(x, y);
    return TRUE;
}

BOOL LineTo(HDC dc, int x, int y) {
    Painter p(dc);
    if (!p.Ok()) return FALSE;
    QPoint from = p.Dc()->s.current, to(x, y);
    // The end becomes the new current position, so successive calls make a connected path: from
    // (0, 0), lines to (10, 0) and (10, 10) draw two sides of a square.
    p.Dc()->s.current = to;
    p.UsePen();
    p.Line(from, to);
    return TRUE;
}

// Joins the points one after another and neither reads nor moves the current position. Fewer than
// two points make no line and fail.
BOOL Polyline(HDC dc, const POINT* points, int count) {
    if (!points || count < 2) return FALSE;
    Painter p(dc);
    if (!p.Ok()) return FALSE;
    p.UsePen();
    for (int i = 1; i < count; ++i)
        p.Line(QPoint(points[i - 1].x, points[i - 1].y), QPoint(points[i].x, points[i].y));
    return TRUE;
}

BOOL Polygon(HDC dc, const POINT* points, int count) {
    if (!points || count < 2) return FALSE;
    Painter p(dc);
    if (!p.Ok()) return FALSE;
    QPolygon poly;
    for (int i = 0; i < count; ++i) poly << QPoint(points[i].x, points[i].y);
    p.UsePenAndBrush();
    // Qt closes the shape from the last point to the first. With the odd-even rule, areas that the
    // outline encloses twice stay unfilled, such as the middle of a five-pointed star.
    p->drawPolygon(poly, Qt::OddEvenFill);
    return TRUE;
}

COLORREF SetPixel(HDC dc, int x, int y, COLORREF colour) {
    // Stays in place if the callback is not run for the pixel, so the caller learns that nothing
    // was set.
    COLORREF result = CLR_INVALID;
    ForEachPixel(dc, QRect(x, y, 1, 1), [&](int, int, QRgb& px) {
        px = 0xFF000000u | qRgb(GetRValue(colour), GetGValue(colour), GetBValue(colour));
        result = colour & 0xFFFFFF;
    });
    return result;
}

COLORREF GetPixel(HDC dc, int x, int y) {
    COLORREF result = CLR_INVALID;
    // The clip does not limit reading, as on Windows only the surface does.
    ORDL_DC_OR(dc, CLR_INVALID)
    QImage* img = TargetImage(dc);
    QPoint d = QPoint(x, y) + dc->Offset();
    // The bounds are tested in device coordinates, after the offset. Outside the image, or on a
    // context without one, the result remains CLR_INVALID.
    if (img && img->rect().contains(d)) {
        QRgb c = img->pixel(d);
        result = RGB(qRed(c), qGreen(c), qBlue(c));
    }
    return result;
}

// ---- Frame controls ---------------------------------------------------------------------
namespace {

// Draws four one-pixel bars. The bottom and right ones come last and so own the top right and
// bottom left corner pixels; swapping the order would change how the bevel looks.
void Edge(Painter& p, const QRect& r, COLORREF topLeft, COLORREF bottomRight) {
    p->fillRect(QRect(r.left(), r.top(), r.width(), 1), p.Colour(topLeft));
    p->fillRect(QRect(r.left(), r.top(), 1, r.height()), p.Colour(topLeft));
    p->fillRect(QRect(r.left(), r.bottom(), r.width(), 1), p.Colour(bottomRight));
    p->fillRect(QRect(r.right(), r.top(), 1, r.height()), p.Colour(bottomRight));
}

// Raised (or, pressed, sunken) two-pixel edge of a classic button.
void ButtonEdge(Painter& p, QRect r, bool sunken, bool flat) {
    if (flat) {
        Edge(p, r, GetSysColor(COLOR_BTNSHADOW), GetSysColor(COLOR_BTNSHADOW));
        return;
    }
    if (sunken) {
        // Shadow at the top left and highlight at the bottom right make the button look pressed
        // in; the raised case below reverses light and dark.
        Edge(p, r, GetSysColor(COLOR_BTNSHADOW), GetSysColor(COLOR_BTNHIGHLIGHT));
        Edge(p, r.adjusted(1, 1, -1, -1), GetSysColor(COLOR_3DDKSHADOW),
             GetSysColor(COLOR_3DLIGHT));
    } else {
        Edge(p, r, GetSysColor(COLOR_3DLIGHT), GetSysColor(COLOR_3DDKSHADOW));
        Edge(p, r.adjusted(1, 1, -1, -1), GetSysColor(COLOR_BTNHIGHLIGHT),
             GetSysColor(COLOR_BTNSHADOW));
    }
}

void CheckBox(Painter& p, QRect r, UINT state) {
    // A square of the smaller side, centred, as Windows draws it.
    int side = std::min(r.width(), r.height());
    QRect box(r.left() + (r.width() - side) / 2, r.top() + (r.height() - side) / 2, side, side);
    COLORREF ground = (state & (DFCS_INACTIVE | DFCS_PUSHED)) ? GetSysColor(COLOR_BTNFACE)
                                                              : GetSysColor(COLOR_WINDOW);
    p->fillRect(box, p.Colour(ground));
    if (state & (DFCS_FLAT | DFCS_MONO))
        Edge(p, box, GetSysColor(COLOR_WINDOWFRAME), GetSysColor(COLOR_WINDOWFRAME));
    else
        ButtonEdge(p, box, true, false);
    if (!(state & DFCS_CHECKED)) return;
    COLORREF mark =
        (state & DFCS_INACTIVE) ? GetSysColor(COLOR_GRAYTEXT) : GetSysColor(COLOR_WINDOWTEXT);
    // The classic 7 x 7 tick, centred in the square and scaled for large squares.
    static const char* const tick[7] = {"......#", ".....##", "#...###", "##.###.",
                                        "#####..", ".###...", "..#...."};
    // Small boxes keep the tick at its drawn size and large ones multiply it. A side of 13 gives
    // scale 1 and a margin of 3; a side of 22 gives scale 2, a tick of 14 and a margin of 4.
    int scale = std::max(1, (side - 4) / 9);
    int x0 = box.left() + (side - 7 * scale) / 2, y0 = box.top() + (side - 7 * scale) / 2;
    for (int y = 0; y < 7; ++y)
        for (int x = 0; x < 7; ++x)
            if (tick[y][x] == '#')
                p->fillRect(QRect(x0 + x * scale, y0 + y * scale, scale, scale), p.Colour(mark));
}

void RadioButton(Painter& p, QRect r, UINT state) {
    int side = std::min(r.width(), r.height());
    QRect box(r.left() + (r.width() - side) / 2, r.top() + (r.height() - side) / 2, side, side);
    COLORREF ground = (state & (DFCS_INACTIVE | DFCS_PUSHED)) ? GetSysColor(COLOR_BTNFACE)
                                                              : GetSysColor(COLOR_WINDOW);
    p->setPen(QPen(p.Colour(GetSysColor(COLOR_BTNSHADOW)), 0));
    p->setBrush(p.Colour(ground));
    // The box is one pixel smaller each way because the outline takes one more pixel than the size
    // given, as in Ellipse.
    p->drawEllipse(box.adjusted(0, 0, -1, -1));
    if (state & DFCS_CHECKED) {
        COLORREF dot =
            (state & DFCS_INACTIVE) ? GetSysColor(COLOR_GRAYTEXT) : GetSysColor(COLOR_WINDOWTEXT);
        // The dot is a third of the side but at least 2 pixels, so that it shows in tiny buttons.
        // A side of 13 gives a dot of 4, set 4 pixels in.
        int d = std::max(side / 3, 2);
        p->setPen(Qt::NoPen);
        p->setBrush(p.Colour(dot));
        p->drawEllipse(QRect(box.left() + (side - d) / 2, box.top() + (side - d) / 2, d, d));
    }
}

void ScrollArrow(Painter& p, QRect r, UINT state) {
    p->fillRect(r, p.Colour(GetSysColor(COLOR_BTNFACE)));
    ButtonEdge(p, r, state & DFCS_PUSHED, state & DFCS_FLAT);
    COLORREF c = (state & DFCS_INACTIVE) ? GetSysColor(COLOR_GRAYTEXT) : GetSysColor(COLOR_BTNTEXT);
    int n = std::max(std::min(r.width(), r.height()) / 4, 1);  // rows of the triangle
    // A pressed button moves its arrow one pixel right and down, along with the sunken edge.
    int push = (state & DFCS_PUSHED) ? 1 : 0;
    int cx = r.left() + r.width() / 2 + push, cy = r.top() + r.height() / 2 + push;
    // The two lowest bits hold the direction; the value that has no case of its own below draws
    // the arrow to the right.
    UINT dir = state & 0x3;
    for (int i = 0; i < n; ++i) {
        // The triangle is built from lines of 1, 3, 5 and so on, starting at the tip. A 16 x 16
        // button has n = 4 and its centre at 8, so the up arrow fills rows 6 to 9 with widths 1,
        // 3, 5 and 7.
        int len = 2 * i + 1;
        QRect line;
        switch (dir) {
        case DFCS_SCROLLUP: line = QRect(cx - i, cy - n / 2 + i, len, 1); break;
        case DFCS_SCROLLDOWN: line = QRect(cx - i, cy + n / 2 - i, len, 1); break;
        case DFCS_SCROLLLEFT: line = QRect(cx - n / 2 + i, cy - i, 1, len); break;
        default: line = QRect(cx + n / 2 - i, cy - i, 1, len); break;
        }
        p->fillRect(line, p.Colour(c));
    }
}

}  // namespace

BOOL DrawFrameControl(HDC dc, RECT* rect, UINT type, UINT state) {
    if (!rect) return FALSE;
    Painter p(dc);
    if (!p.Ok()) return FALSE;
    QRect r(rect->left, rect->top, rect->right - rect->left, rect->bottom - rect->top);
    if (r.width() <= 0 || r.height() <= 0) return TRUE;
    p.UsePen();
    if (type == DFC_BUTTON) {
        // The low five bits choose the kind of button, and the flags above them change its look. A
        // kind that is neither push nor radio is drawn as a check box.
        if ((state & 0x1F) == DFCS_BUTTONPUSH) {
            p->fillRect(r, p.Colour(GetSysColor(COLOR_BTNFACE)));
            // A checked push button is drawn like a pressed one, as a button that stays down.
            ButtonEdge(p, r, state & (DFCS_PUSHED | DFCS_CHECKED), state & DFCS_FLAT);
        } else if ((state & 0x1F) == DFCS_BUTTONRADIO) {
            RadioButton(p, r, state);
        } else {
            CheckBox(p, r, state);
        }
        return TRUE;
    }
    if (type == DFC_SCROLL) {
        ScrollArrow(p, r, state);
        return TRUE;
    }
    return FALSE;
}

BOOL PatBlt(HDC dc, int x, int y, int width, int height, DWORD rop) {
    ORDL_DC_OR(dc, FALSE)
    HBRUSH__* b = dc->s.brush;
    // Built in Qt's pixel order with full alpha, so that PATCOPY can store it unchanged; PATINVERT
    // masks the alpha off again to leave that of the target alone.
    QRgb pat =
        0xFF000000u | qRgb(GetRValue(b->Colour()), GetGValue(b->Colour()), GetBValue(b->Colour()));
    QRect r(x, y, width, height);
    switch (rop) {
    case PATCOPY:
        // A hollow brush has nothing to copy, so this succeeds without touching a pixel; its
        // colour of 0 would otherwise paint black.
        if (b->null) return TRUE;
        return ForEachPixel(dc, r, [&](int, int, QRgb& px) { px = pat; });
    case PATINVERT: return ForEachPixel(dc, r, [&](int, int, QRgb& px) { px ^= pat & 0x00FFFFFF; });
    case DSTINVERT: return ForEachPixel(dc, r, [](int, int, QRgb& px) { px ^= 0x00FFFFFF; });
    case BLACKNESS: return ForEachPixel(dc, r, [](int, int, QRgb& px) { px = 0xFF000000u; });
    case WHITENESS: return ForEachPixel(dc, r, [](int, int, QRgb& px) { px = 0xFFFFFFFFu; });
    default: return FALSE;
    }
}

// ---- Rectangles -------------------------------------------------------------------------
BOOL SetRect(RECT* r, int left, int top, int right, int bottom) {
    if (!r) return FALSE;
    *r = RECT{left, top, right, bottom};
    return TRUE;
}

BOOL SetRectEmpty(RECT* r) { return SetRect(r, 0, 0, 0, 0); }

BOOL CopyRect(RECT* dst, const RECT* src) {
    if (!dst || !src) return FALSE;
    *dst = *src;
    return TRUE;
}

// Right and bottom are exclusive, so equal edges already mean empty, as do inverted ones. A null
// pointer counts as empty too.
BOOL IsRectEmpty(const RECT* r) { return !r || r->right <= r->left || r->bottom <= r->top; }

// Compares the edges only: two empty rectangles at different places are not equal, and neither are
// two null pointers.
BOOL EqualRect(const RECT* a, const RECT* b) {
    return a && b && a->left == b->left && a->top == b->top && a->right == b->right &&
           a->bottom == b->bottom;
}

BOOL OffsetRect(RECT* r, int dx, int dy) {
    if (!r) return FALSE;
    r->left += dx;
    r->right += dx;
    r->top += dy;
    r->bottom += dy;
    return TRUE;
}

// Each side moves by the given amount, so the width grows by twice dx: 10 to 20 by 2 becomes 8 to
// 22. Negative amounts shrink, and too large a shrink crosses the edges, which IsRectEmpty reports
// as empty.
BOOL InflateRect(RECT* r, int dx, int dy) {
    if (!r) return FALSE;
    r->left -= dx;
    r->right += dx;
    r->top -= dy;
    r->bottom += dy;
    return TRUE;
}

BOOL IntersectRect(RECT* dst, const RECT* a, const RECT* b) {
    if (!dst || !a || !b) return FALSE;
    // The result is built apart from dst, so dst may be the same rectangle as a or b.
    RECT r{std::max(a->left, b->left), std::max(a->top, b->top), std::min(a->right, b->right),
           std::min(a->bottom, b->bottom)};
    // Rectangles that only touch have no area in common: 0 to 10 and 10 to 20 meet in 10 to 10,
    // which is empty, so dst is cleared and the result is FALSE.
    if (IsRectEmpty(&r)) {
        SetRectEmpty(dst);
        return FALSE;
    }
    *dst = r;
    return TRUE;
}

BOOL UnionRect(RECT* dst, const RECT* a, const RECT* b) {
    if (!dst || !a || !b) return FALSE;
    bool ea = IsRectEmpty(a), eb = IsRectEmpty(b);
    if (ea && eb) {
        SetRectEmpty(dst);
        return FALSE;
    }
    // An empty rectangle adds nothing. Without this case an empty one at 0, 0 would stretch the
    // union to the origin.
    if (ea || eb) {
        *dst = ea ? *b : *a;
        return TRUE;
    }
    *dst = RECT{std::min(a->left, b->left), std::min(a->top, b->top), std::max(a->right, b->right),
                std::max(a->bottom, b->bottom)};
    return TRUE;
}

// Left and top belong to the rectangle, right and bottom do not: 0, 0, 10, 10 holds (9, 9) but not
// (10, 10). Rectangles that share an edge therefore never both claim a point.
BOOL PtInRect(const RECT* r, POINT p) {
    return r && p.x >= r->left && p.x < r->right && p.y >= r->top && p.y < r->bottom;
}
