// The object model behind the handles of Gdi.h. Private to platform/win.
//
// Invariants:
// - Every handle given out is a GdiObject (or a DC) registered in the live set until deleted;
//   a handle outside the set is refused, so a stale handle fails instead of crashing.
// - An object counts the contexts it is selected into; DeleteObject of a selected object only
//   marks it, and the last deselection frees it.
// - A bitmap is selected into at most one context.
// - A DIB section's truth is its bytes in the DIB layout; drawing converts to an image, draws
//   and writes the pixels back, so the caller's pointer always sees the drawing.
#pragma once

#include "platform/win/Gdi.h"

#include <QFont>
#include <QFontMetrics>
#include <QImage>
#include <QRegion>

#include <memory>
#include <optional>
#include <vector>

namespace ordlwin {

enum class Kind { Pen, Brush, Font, Bitmap, Region };

struct GdiObject {
    explicit GdiObject(Kind k) : kind(k) {}
    virtual ~GdiObject() = default;
    Kind kind;
    bool stock = false;
    bool deletePending = false;
    int selectCount = 0;
};

}  // namespace ordlwin

struct HPEN__ : ordlwin::GdiObject {
    HPEN__() : GdiObject(ordlwin::Kind::Pen) {}
    int style = PS_SOLID;
    int width = 1;
    COLORREF colour = 0;
};

struct HBRUSH__ : ordlwin::GdiObject {
    HBRUSH__() : GdiObject(ordlwin::Kind::Brush) {}
    bool null = false;
    int sysIndex = -1;  // >= 0: follows that system colour
    COLORREF colour = 0;
    COLORREF Colour() const;
};

struct HFONT__ : ordlwin::GdiObject {
    HFONT__() : GdiObject(ordlwin::Kind::Font) {}
    LOGFONT lf{};
    bool fixed = false;  // the test face: exact metrics, glyphs drawn as boxes
    int fixedHeight = 16;
    int fixedWidth = 8;
    QFont qfont;
    std::optional<QFontMetrics> metrics;
    const QFontMetrics& Metrics();
};

struct HBITMAP__ : ordlwin::GdiObject {
    HBITMAP__() : GdiObject(ordlwin::Kind::Bitmap) {}
    // Colour bitmaps: RGB32 (or ARGB32 premultiplied when made from an image with alpha).
    // Monochrome bitmaps: RGB32 holding only black and white.
    QImage image;
    int bitCount = 32;  // 1 for monochrome, else the DIB depth or 32
    bool dib = false;   // a DIB section: dibBits is the truth
    bool topDown = false;
    std::vector<uint8_t> dibBits;
    std::vector<RGBQUAD> palette;
    HDC selectedInto = nullptr;
    void SyncFromDib();  // dibBits -> image
    void SyncToDib();    // image -> dibBits (after drawing)
    void AfterDraw();    // keeps monochrome and DIB bitmaps consistent
};

struct HRGN__ : ordlwin::GdiObject {
    HRGN__() : GdiObject(ordlwin::Kind::Region) {}
    QRegion region;
};

struct HICON__ {
    QImage image;  // ARGB32 premultiplied
};

namespace ordlwin {

enum class Target { Info, Image, Memory, Device };

struct DcState {
    HFONT font = nullptr;
    HPEN pen = nullptr;
    HBRUSH brush = nullptr;
    COLORREF textColour = 0;
    COLORREF bkColour = 0xFFFFFF;
    int bkMode = OPAQUE;
    UINT textAlign = TA_LEFT | TA_TOP;
    QPoint viewportOrg;
    QPoint windowOrg;
    QPoint current;
    std::optional<QRegion> clip;  // device coordinates
};

}  // namespace ordlwin

struct HDC__ {
    ordlwin::Target target = ordlwin::Target::Info;
    QImage* image = nullptr;          // Target::Image
    QPaintDevice* device = nullptr;   // Target::Device
    HBITMAP bitmap = nullptr;         // Target::Memory: the selected bitmap
    HBITMAP defaultBitmap = nullptr;  // the 1 x 1 monochrome bitmap it started with
    bool released = false;
    ordlwin::DcState s;
    std::vector<ordlwin::DcState> saved;
    // Offset of logical to device coordinates.
    QPoint Offset() const { return s.viewportOrg - s.windowOrg; }
};

namespace ordlwin {

enum class HandleType { Object, Dc, Icon, ImageList };
bool IsLive(const void* handle, HandleType type = HandleType::Object);
void Register(const void* handle, HandleType type = HandleType::Object);
void Unregister(const void* handle);

// The NULL HDC's measuring context.
HDC MeasureDc();
inline HDC Resolve(HDC dc) { return dc ? dc : MeasureDc(); }
bool IsDc(HDC dc);

GdiObject* ToObject(HGDIOBJ h);
HGDIOBJ ToHandle(GdiObject* o);
void Select(GdiObject* o);
void Deselect(GdiObject* o);

HFONT StockFont(int index);
HFONT CurrentFont(HDC dc);

// The image a context draws into, synced from DIB bytes; nullptr for info and device targets.
QImage* TargetImage(HDC dc);
// Calls after drawing into a context's image.
void AfterDraw(HDC dc);
QPaintDevice* PaintDevice(HDC dc);
// The size of the drawing surface in device pixels (0 x 0 for info contexts).
QSize TargetSize(HDC dc);
bool IsMonochrome(HDC dc);

QColor Qc(COLORREF c);

// Text layout shared by DrawText and the tests' expectations.
int TextWidth(HFONT font, QStringView text, bool expandTabs);

// Conversions of DIB memory (validated headers only).
bool ValidDibHeader(const BITMAPINFOHEADER& h, int64_t* rowBytes, int* colours);
QImage DibToImage(const BITMAPINFO* info, const uint8_t* bits, int colours);
const std::vector<RGBQUAD>& DefaultPalette(int bitCount);
int NearestIndex(const std::vector<RGBQUAD>& palette, QRgb c);

}  // namespace ordlwin
