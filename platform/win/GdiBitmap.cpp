// Bitmaps, DIBs and block transfers.
//
// DIB memory layout (as in the BMP file format): rows of biWidth pixels, each row padded to a
// multiple of 4 bytes, bottom row first when biHeight > 0, top row first when biHeight < 0.
// 1, 4 and 8 bits per pixel index the colour table (RGBQUAD: blue, green, red, reserved), the
// leftmost pixel in the high bits of its byte; 24 bits are blue, green, red; 32 bits are blue,
// green, red, unused. Example: a 3 x 2 DIB at 4 bits per pixel has rows of 2 bytes padded to
// 4; its bytes 00 F0 00 00 | 12 30 00 00 are the bottom row (0, 0, 15) and then the top row
// (1, 2, 3), each value an index into the table.
#include "platform/win/GdiObjects.h"
#include "platform/win/Painter.h"

#include <QPainter>

#include <algorithm>
#include <cstring>
#include <unordered_map>

using namespace ordlwin;

namespace {

// Refuses surfaces whose pixels alone would pass 256 MiB: a size that arrives from a file or
// a caller's arithmetic must not become a huge allocation.
constexpr int64_t kMaxPixels = int64_t(1) << 26;

// RGBQUAD stores blue first, so the arguments are reversed here: Quad(128, 0, 0) becomes the bytes
// 0, 0, 128, 0.
RGBQUAD Quad(int r, int g, int b) {
    return RGBQUAD{static_cast<BYTE>(b), static_cast<BYTE>(g), static_cast<BYTE>(r), 0};
}

QRgb RgbOf(const RGBQUAD& q) { return qRgb(q.rgbRed, q.rgbGreen, q.rgbBlue); }

// Allocates and registers a bitmap, or returns null with nothing registered. The pixels are held
// as RGB32 whatever the depth; bitCount only records the nominal depth, which AfterDraw and the
// DIB functions act on later.
HBITMAP__* NewBitmap(int w, int h, int bitCount) {
    auto* b = new HBITMAP__;
    b->bitCount = bitCount;
    b->image = QImage(w, h, QImage::Format_RGB32);
    if (b->image.isNull()) {
        delete b;
        return nullptr;
    }
    // QImage leaves fresh pixels uninitialised, and CreateBitmap without bits returns the image
    // just as it is here.
    b->image.fill(Qt::black);
    Register(ToHandle(b));
    return b;
}

// The kind is checked before the downcast, because a handle may belong to another sort of GDI
// object; the callers treat the null result as a bad handle.
HBITMAP__* BitmapOf(HBITMAP h) {
    GdiObject* o = ToObject(ToHandle(h));
    if (!o || o->kind != Kind::Bitmap) return nullptr;
    return static_cast<HBITMAP__*>(o);
}

// Reduces a colour to black or white by the plain, unweighted sum of its channels. The threshold
// is 3 * 128: (128, 128, 128) sums to 384 and turns white, (127, 128, 128) sums to 383 and turns
// black.
QRgb Quantize(QRgb c) { return qRed(c) + qGreen(c) + qBlue(c) >= 384 ? 0xFFFFFFFFu : 0xFF000000u; }

// Reads a palette index from a packed row, the inverse of SetPixelIndex. At 1 bit, x = 10 is in
// byte 1 and is shifted down by 5; at 4 bits, x = 3 is the low half of byte 1.
int PixelIndex(const uint8_t* row, int x, int bitCount) {
    switch (bitCount) {
    case 1: return (row[x >> 3] >> (7 - (x & 7))) & 1;
    case 4: return (row[x >> 1] >> ((x & 1) ? 0 : 4)) & 0xF;
    default: return row[x];
    }
}

// Below 8 bits several pixels share a byte, so the byte is read, changed and written back to keep
// its neighbours. At 1 bit any nonzero index sets the bit; at 4 bits the index is cut to 0..15.
void SetPixelIndex(uint8_t* row, int x, int bitCount, int index) {
    switch (bitCount) {
    case 1: {
        uint8_t bit = static_cast<uint8_t>(0x80 >> (x & 7));
        row[x >> 3] = static_cast<uint8_t>(index ? (row[x >> 3] | bit) : (row[x >> 3] & ~bit));
        break;
    }
    case 4: {
        int shift = (x & 1) ? 0 : 4;
        row[x >> 1] =
            static_cast<uint8_t>((row[x >> 1] & ~(0xF << shift)) | ((index & 0xF) << shift));
        break;
    }
    default: row[x] = static_cast<uint8_t>(index); break;
    }
}

// Decodes one DIB row into RGB32 pixels.
void DecodeRow(const uint8_t* row, int width, int bitCount, const std::vector<RGBQUAD>& pal,
               QRgb* out) {
    for (int x = 0; x < width; ++x) {
        switch (bitCount) {
        case 24: out[x] = qRgb(row[3 * x + 2], row[3 * x + 1], row[3 * x]); break;
        case 32: out[x] = qRgb(row[4 * x + 2], row[4 * x + 1], row[4 * x]); break;
        default: {
            size_t i = static_cast<size_t>(PixelIndex(row, x, bitCount));
            // A colour table may hold fewer entries than the depth can address, for instance 5 at
            // 4 bits per pixel, so an index past its end decodes as black instead of reading
            // beyond the vector.
            out[x] = i < pal.size() ? RgbOf(pal[i]) : 0xFF000000u;
            break;
        }
        }
    }
}

// Turns RGB32 pixels back into DIB rows, the reverse of DecodeRow. For indexed depths the nearest
// palette entry is remembered per colour, so one Encoder should serve all rows of an image: the
// linear palette search then runs once per distinct colour.
class Encoder {
public:
    Encoder(int bitCount, const std::vector<RGBQUAD>& pal) : m_bits(bitCount), m_pal(pal) {}
    // Writes only the bits that belong to pixels. Row padding, and the spare bits of the last byte
    // at 1 and 4 bits per pixel, keep what was there, so a caller with a fresh buffer must clear
    // it first.
    void Row(const QRgb* in, int width, uint8_t* row) {
        for (int x = 0; x < width; ++x) {
            QRgb c = in[x];
            switch (m_bits) {
            case 24:
                row[3 * x] = static_cast<uint8_t>(qBlue(c));
                row[3 * x + 1] = static_cast<uint8_t>(qGreen(c));
                row[3 * x + 2] = static_cast<uint8_t>(qRed(c));
                break;
            case 32:
                row[4 * x] = static_cast<uint8_t>(qBlue(c));
                row[4 * x + 1] = static_cast<uint8_t>(qGreen(c));
                row[4 * x + 2] = static_cast<uint8_t>(qRed(c));
                row[4 * x + 3] = 0;
                break;
            default: {
                // The top byte is forced to opaque so that pixels differing only there share one
                // cache entry.
                QRgb key = c | 0xFF000000u;
                auto it = m_cache.find(key);
                int idx =
                    it != m_cache.end() ? it->second : (m_cache[key] = NearestIndex(m_pal, key));
                SetPixelIndex(row, x, m_bits, idx);
                break;
            }
            }
        }
    }

private:
    int m_bits;
    // Held by reference: the palette must outlive the encoder and stay unchanged, since the cached
    // indices were computed from it.
    const std::vector<RGBQUAD>& m_pal;
    std::unordered_map<QRgb, int> m_cache;
};

// Copies the colour table behind the header. The count must come from ValidDibHeader, and the
// caller's BITMAPINFO must really hold that many entries; with 0 colours the table is not touched.
std::vector<RGBQUAD> PaletteOf(const BITMAPINFO* info, int colours) {
    std::vector<RGBQUAD> pal(static_cast<size_t>(colours));
    if (colours > 0)
        std::memcpy(pal.data(), info->bmiColors, sizeof(RGBQUAD) * static_cast<size_t>(colours));
    return pal;
}

}  // namespace

namespace ordlwin {

// Returns tables built on first use and kept for the life of the program, so references to them
// stay valid. Depths other than 1 and 4 get the 256-colour table.
const std::vector<RGBQUAD>& DefaultPalette(int bitCount) {
    static const std::vector<RGBQUAD> mono = {Quad(0, 0, 0), Quad(255, 255, 255)};
    // The sixteen colours of the standard VGA palette, in the Windows order.
    static const std::vector<RGBQUAD> vga = {
        Quad(0, 0, 0),       Quad(128, 0, 0),   Quad(0, 128, 0),   Quad(128, 128, 0),
        Quad(0, 0, 128),     Quad(128, 0, 128), Quad(0, 128, 128), Quad(192, 192, 192),
        Quad(128, 128, 128), Quad(255, 0, 0),   Quad(0, 255, 0),   Quad(255, 255, 0),
        Quad(0, 0, 255),     Quad(255, 0, 255), Quad(0, 255, 255), Quad(255, 255, 255)};
    // 256 distinct colours, so that every index survives a round trip: the sixteen, the
    // 6 x 6 x 6 cube without the eight corners the sixteen already hold, and 32 greys.
    static const std::vector<RGBQUAD> full = [] {
        std::vector<RGBQUAD> p = vga;
        // Cube levels are multiples of 51, so r % 5 is zero just for 0 and 255. A colour with all
        // three channels at those ends is a corner and is skipped, which leaves 216 - 8 = 208
        // entries.
        for (int r = 0; r < 6; ++r)
            for (int g = 0; g < 6; ++g)
                for (int b = 0; b < 6; ++b)
                    if ((r % 5) || (g % 5) || (b % 5)) p.push_back(Quad(r * 51, g * 51, b * 51));
        // The greys run 2, 10, 18 up to 250 and so miss both the cube's greys (51, 102, 153, 204)
        // and the 128 and 192 of the sixteen. The total is 16 + 208 + 32 = 256.
        for (int i = 0; i < 32; ++i) {
            int v = 2 + i * 8;
            p.push_back(Quad(v, v, v));
        }
        return p;
    }();
    return bitCount == 1 ? mono : bitCount == 4 ? vga : full;
}

// Linear search by squared RGB distance, at most 3 * 255 * 255 = 195075, which fits an int. An
// empty palette gives 0.
int NearestIndex(const std::vector<RGBQUAD>& palette, QRgb c) {
    int best = 0;
    int bestDist = INT32_MAX;
    for (size_t i = 0; i < palette.size(); ++i) {
        int dr = palette[i].rgbRed - qRed(c), dg = palette[i].rgbGreen - qGreen(c),
            db = palette[i].rgbBlue - qBlue(c);
        int d = dr * dr + dg * dg + db * db;
        // The strict comparison lets the lowest index win a tie, so of duplicate palette entries
        // the first is chosen.
        if (d < bestDist) {
            best = static_cast<int>(i);
            bestDist = d;
            if (d == 0) break;
        }
    }
    return best;
}

// Gatekeeper for headers supplied by callers: the functions that decode or encode DIB rows rely on
// its limits for their size arithmetic. Either output pointer may be null, and neither is written
// when the header is refused.
bool ValidDibHeader(const BITMAPINFOHEADER& h, int64_t* rowBytes, int* colours) {
    // INT32_MIN is refused because callers negate a top-down height as an int, and that value has
    // no positive counterpart.
    if (h.biSize < sizeof(BITMAPINFOHEADER) || h.biWidth <= 0 || h.biHeight == 0 ||
        h.biHeight == INT32_MIN || h.biCompression != BI_RGB)
        return false;
    int bits = h.biBitCount;
    if (bits != 1 && bits != 4 && bits != 8 && bits != 24 && bits != 32) return false;
    int64_t height = h.biHeight < 0 ? -int64_t(h.biHeight) : h.biHeight;
    if (int64_t(h.biWidth) * height > kMaxPixels) return false;
    int c = 0;
    if (bits <= 8) {
        // A count of 0 stands for the full table. At 4 bits per pixel, 0 gives 16 colours, 5 gives
        // 5, and 17 is refused. At 24 and 32 bits the count stays 0 and biClrUsed is ignored.
        if (h.biClrUsed > (1u << bits)) return false;
        c = h.biClrUsed ? static_cast<int>(h.biClrUsed) : 1 << bits;
    }
    if (rowBytes) *rowBytes = DibRowBytes(h.biWidth, bits);
    if (colours) *colours = c;
    return true;
}

// Expects a header that ValidDibHeader has accepted and the colour count it returned. The result
// is top row first whichever way the DIB is stored, and null if the image can't be allocated.
QImage DibToImage(const BITMAPINFO* info, const uint8_t* bits, int colours) {
    const BITMAPINFOHEADER& h = info->bmiHeader;
    int w = h.biWidth, ht = h.biHeight < 0 ? -h.biHeight : h.biHeight;
    QImage img(w, ht, QImage::Format_RGB32);
    if (img.isNull()) return img;
    std::vector<RGBQUAD> pal = PaletteOf(info, colours);
    int64_t stride = DibRowBytes(w, h.biBitCount);
    for (int y = 0; y < ht; ++y) {
        // In a bottom-up DIB of 2 rows, image row 0 is read from stored row 1 and image row 1 from
        // stored row 0.
        int src = h.biHeight < 0 ? y : ht - 1 - y;
        DecodeRow(bits + stride * src, w, h.biBitCount, pal,
                  reinterpret_cast<QRgb*>(img.scanLine(y)));
    }
    return img;
}

}  // namespace ordlwin

// Rebuilds the image from the DIB bytes. CreateDIBSection hands those bytes to the program, which
// can write to them without any call here, so the image may be stale and is refreshed before it is
// read.
void HBITMAP__::SyncFromDib() {
    int w = image.width(), h = image.height();
    int64_t stride = DibRowBytes(w, bitCount);
    for (int y = 0; y < h; ++y) {
        int src = topDown ? y : h - 1 - y;
        DecodeRow(dibBits.data() + stride * src, w, bitCount, palette,
                  reinterpret_cast<QRgb*>(image.scanLine(y)));
    }
}

// Writes the image back to the bytes the program sees. At indexed depths this can lose colour:
// each pixel becomes its nearest palette entry, and the next SyncFromDib brings that entry's
// colour into the image.
void HBITMAP__::SyncToDib() {
    int w = image.width(), h = image.height();
    int64_t stride = DibRowBytes(w, bitCount);
    Encoder enc(bitCount, palette);
    for (int y = 0; y < h; ++y) {
        int dst = topDown ? y : h - 1 - y;
        enc.Row(reinterpret_cast<const QRgb*>(image.constScanLine(y)), w,
                dibBits.data() + stride * dst);
    }
}

// To be called after the image has been changed. A DIB section passes the change on to its bytes,
// even at 1 bit, where its own two palette colours apply; other monochrome bitmaps are forced back
// to pure black and white.
void HBITMAP__::AfterDraw() {
    if (dib) {
        SyncToDib();
    } else if (bitCount == 1) {
        for (int y = 0; y < image.height(); ++y) {
            auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
            for (int x = 0; x < image.width(); ++x) line[x] = Quantize(line[x]);
        }
    }
}

HBITMAP CreateCompatibleBitmap(HDC dc, int width, int height) {
    if (width < 0 || height < 0 || int64_t(width) * height > kMaxPixels) return nullptr;
    // A zero dimension is not an error: it yields a 1 x 1 monochrome bitmap, whatever the context.
    if (width == 0 || height == 0) return NewBitmap(1, 1, 1);
    HDC d = Resolve(dc);
    // The new bitmap follows the context's depth, so one made for a monochrome context is
    // monochrome too. A handle that is not a context leads to 32 bits.
    bool mono = IsDc(d) && IsMonochrome(d);
    return NewBitmap(width, height, mono ? 1 : 32);
}

HBITMAP CreateBitmap(int width, int height, UINT planes, UINT bitCount, const void* bits) {
    if (width <= 0 || height <= 0 || planes != 1 || (bitCount != 1 && bitCount != 32) ||
        int64_t(width) * height > kMaxPixels)
        return nullptr;
    HBITMAP__* b = NewBitmap(width, height, static_cast<int>(bitCount));
    // Without initial bits the bitmap stays black as NewBitmap filled it.
    if (!b || !bits) return b;
    auto* src = static_cast<const uint8_t*>(bits);
    // Monochrome rows here are padded to 2 bytes, not to 4 as in a DIB: a width of 3 takes 2 bytes
    // and a width of 17 takes 4. Rows run top first, and a set bit is white.
    int64_t stride = bitCount == 1 ? ((width + 15) / 16) * 2 : int64_t(width) * 4;
    for (int y = 0; y < height; ++y) {
        const uint8_t* row = src + stride * y;
        auto* out = reinterpret_cast<QRgb*>(b->image.scanLine(y));
        for (int x = 0; x < width; ++x)
            out[x] = bitCount == 1 ? (PixelIndex(row, x, 1) ? 0xFFFFFFFFu : 0xFF000000u)
                                   : qRgb(row[4 * x + 2], row[4 * x + 1], row[4 * x]);
    }
    return b;
}

HBITMAP CreateDIBSection(HDC, const BITMAPINFO* info, UINT usage, void** bits, void* section,
                         DWORD) {
    int64_t rowBytes = 0;
    int colours = 0;
    // Cleared before any check, so that each failure leaves the caller with a null pointer.
    if (bits) *bits = nullptr;
    if (!info || usage != DIB_RGB_COLORS || section ||
        !ValidDibHeader(info->bmiHeader, &rowBytes, &colours))
        return nullptr;
    const BITMAPINFOHEADER& h = info->bmiHeader;
    int height = h.biHeight < 0 ? -h.biHeight : h.biHeight;
    HBITMAP__* b = NewBitmap(h.biWidth, height, h.biBitCount);
    if (!b) return nullptr;
    b->dib = true;
    b->topDown = h.biHeight < 0;
    b->palette = PaletteOf(info, colours);
    // The caller receives a pointer into this vector, so it must not be resized or reassigned
    // while the bitmap lives.
    b->dibBits.assign(static_cast<size_t>(rowBytes * height), 0);
    // Zeroed indices mean palette entry 0, which need not be black, so the image is decoded from
    // the bytes instead of keeping NewBitmap's black fill.
    b->SyncFromDib();
    if (bits) *bits = b->dibBits.data();
    return b;
}

// Works in three ways: null bits with a zero biBitCount describe the bitmap in the header; null
// bits with a depth fill in the header and colour table; otherwise the requested rows are
// converted to the caller's format. The first two return a height, the last the number of rows
// written.
int GetDIBits(HDC, HBITMAP bitmap, UINT start, UINT lines, void* bits, BITMAPINFO* info, UINT) {
    HBITMAP__* b = BitmapOf(bitmap);
    if (!b || !info || info->bmiHeader.biSize < sizeof(BITMAPINFOHEADER)) return 0;
    BITMAPINFOHEADER& h = info->bmiHeader;
    if (b->dib) b->SyncFromDib();
    const int bw = b->image.width(), bh = b->image.height();
    // The positive biHeight written here describes a bottom-up layout, so passing the same header
    // back asks for bottom-up rows.
    if (!bits && h.biBitCount == 0) {
        h.biWidth = bw;
        h.biHeight = bh;
        h.biPlanes = 1;
        h.biBitCount = static_cast<WORD>(b->bitCount);
        h.biCompression = BI_RGB;
        h.biSizeImage = static_cast<DWORD>(DibRowBytes(bw, b->bitCount) * bh);
        h.biClrUsed = 0;
        return bh;
    }
    int64_t stride = 0;
    int colours = 0;
    if (!ValidDibHeader(h, &stride, &colours)) return 0;
    const int hh = h.biHeight < 0 ? -h.biHeight : h.biHeight;
    h.biPlanes = 1;
    h.biSizeImage = static_cast<DWORD>(stride * hh);
    std::vector<RGBQUAD> pal;
    if (h.biBitCount <= 8) {
        // When the depths match, a DIB section's own table is used, so its colours come out
        // exactly; otherwise the standard table for the requested depth serves.
        pal = b->dib && b->bitCount == h.biBitCount ? b->palette : DefaultPalette(h.biBitCount);
        // The table is cut or padded with black to the count the header asks for. It must happen
        // before encoding, so that the indices refer only to entries the caller receives; the
        // caller's buffer needs room for all of them.
        pal.resize(static_cast<size_t>(colours), RGBQUAD{0, 0, 0, 0});
        std::memcpy(info->bmiColors, pal.data(), sizeof(RGBQUAD) * pal.size());
    }
    if (!bits) return hh;
    if (start >= static_cast<UINT>(hh)) return 0;
    // Clamping against hh - start, after start is known to be below hh, avoids the overflow that
    // start + lines could cause.
    UINT count = std::min<UINT>(lines, static_cast<UINT>(hh) - start);
    Encoder enc(h.biBitCount, pal);
    std::vector<QRgb> row(static_cast<size_t>(h.biWidth), 0xFF000000u);
    auto* out = static_cast<uint8_t*>(bits);
    for (UINT s = 0; s < count; ++s) {
        UINT scan = start + s;
        // Scan lines count in storage order, so scan 0 of a bottom-up request is the lowest row.
        // The height is the header's, not the bitmap's: with 10 rows requested from a bitmap of 8,
        // scan 0 is y = 9, which lies below the bitmap and comes out black.
        int y = h.biHeight < 0 ? static_cast<int>(scan) : hh - 1 - static_cast<int>(scan);
        // The buffer is reused for each row, so it is reset to keep the previous row out of the
        // parts the bitmap doesn't cover.
        std::fill(row.begin(), row.end(), 0xFF000000u);
        if (y < bh) {
            const auto* src = reinterpret_cast<const QRgb*>(b->image.constScanLine(y));
            std::copy(src, src + std::min(bw, static_cast<int>(h.biWidth)), row.begin());
        }
        uint8_t* dst = out + stride * s;
        // Clears the padding and spare bits, which the encoder leaves alone. Output starts at the
        // buffer's beginning for the first requested scan, not at the offset of start.
        std::memset(dst, 0, static_cast<size_t>(stride));
        enc.Row(row.data(), h.biWidth, dst);
    }
    return static_cast<int>(count);
}

int SetDIBits(HDC, HBITMAP bitmap, UINT start, UINT lines, const void* bits, const BITMAPINFO* info,
              UINT usage) {
    HBITMAP__* b = BitmapOf(bitmap);
    int64_t stride = 0;
    int colours = 0;
    if (!b || !bits || !info || usage != DIB_RGB_COLORS ||
        !ValidDibHeader(info->bmiHeader, &stride, &colours))
        return 0;
    const BITMAPINFOHEADER& h = info->bmiHeader;
    const int hh = h.biHeight < 0 ? -h.biHeight : h.biHeight;
    if (start >= static_cast<UINT>(hh)) return 0;
    // Only some rows or columns may be replaced below, yet AfterDraw encodes the whole image
    // again. Without this refresh, anything the program wrote straight into the section's bytes
    // would be overwritten with old pixels.
    if (b->dib) b->SyncFromDib();
    UINT count = std::min<UINT>(lines, static_cast<UINT>(hh) - start);
    std::vector<RGBQUAD> pal = PaletteOf(info, colours);
    std::vector<QRgb> row(static_cast<size_t>(h.biWidth));
    auto* in = static_cast<const uint8_t*>(bits);
    const int bw = b->image.width(), bh = b->image.height();
    for (UINT s = 0; s < count; ++s) {
        UINT scan = start + s;
        int y = h.biHeight < 0 ? static_cast<int>(scan) : hh - 1 - static_cast<int>(scan);
        // Rows below the bitmap are skipped but still count in the return value, which is the
        // number of scan lines consumed.
        if (y >= bh) continue;
        DecodeRow(in + stride * s, h.biWidth, h.biBitCount, pal, row.data());
        auto* dst = reinterpret_cast<QRgb*>(b->image.scanLine(y));
        // Clipped to the narrower of the two widths; where the DIB is narrower, the rest of the
        // bitmap's row keeps its pixels.
        std::copy(row.begin(), row.begin() + std::min(bw, static_cast<int>(h.biWidth)), dst);
    }
    b->AfterDraw();
    return static_cast<int>(count);
}

// ---- Block transfers --------------------------------------------------------------------
namespace {

// These are the operations that Transfer's switch implements, so the two lists must change
// together. StretchBlt passes other codes to PatBlt, while StretchDIBits refuses them.
bool NeedsSource(DWORD rop) {
    return rop == SRCCOPY || rop == SRCPAINT || rop == SRCAND || rop == SRCINVERT ||
           rop == NOTSRCCOPY;
}

QRgb Pixel(COLORREF c) { return qRgb(GetRValue(c), GetGValue(c), GetBValue(c)); }

// Copies src (device pixels, already converted to the destination's colours) into the
// destination's logical rectangle dst, stretching by nearest pixel.
BOOL Transfer(HDC dest, const QRect& dst, const QImage& src, DWORD rop) {
    // An empty destination counts as success, as there is nothing to draw.
    if (dst.width() <= 0 || dst.height() <= 0 || src.isNull()) return TRUE;
    HDC d = Resolve(dest);
    if (!IsDc(d)) return FALSE;
    if (d->target == Target::Device) {
        // On a device target only a plain copy is possible: the other operations combine with
        // existing pixels, which this path doesn't read.
        if (rop != SRCCOPY) return FALSE;
        Painter p(d);
        if (!p.Ok()) return FALSE;
        p->setCompositionMode(QPainter::CompositionMode_Source);
        p->drawImage(dst, src);
        return TRUE;
    }
    QImage* target = TargetImage(d);
    const bool keepAlpha = target && target->hasAlphaChannel();
    const int sw = src.width(), sh = src.height();
    return ForEachPixel(d, dst, [&](int x, int y, QRgb& px) {
        // Maps the offset in proportion and rounds down: 2 source columns over 4 destination
        // columns give 0, 0, 1, 1. The product is taken in 64 bits because two large extents can
        // overflow an int.
        int sx = static_cast<int>(int64_t(x - dst.left()) * sw / dst.width());
        int sy = static_cast<int>(int64_t(y - dst.top()) * sh / dst.height());
        QRgb s = reinterpret_cast<const QRgb*>(src.constScanLine(sy))[sx];
        // The bitwise operations act on colour alone. The destination's alpha is set aside here
        // and put back, or forced to opaque if the image has none; otherwise SRCINVERT of two
        // opaque pixels would give alpha 0.
        QRgb alpha = keepAlpha ? (px & 0xFF000000u) : 0xFF000000u;
        switch (rop) {
        case SRCCOPY: px = keepAlpha ? s : (s | 0xFF000000u); return;
        case SRCAND: px = (px & s & 0x00FFFFFF) | alpha; return;
        case SRCPAINT: px = ((px | s) & 0x00FFFFFF) | alpha; return;
        case SRCINVERT: px = ((px ^ s) & 0x00FFFFFF) | alpha; return;
        case NOTSRCCOPY: px = (~s & 0x00FFFFFF) | alpha; return;
        default: return;
        }
    });
}

// The source pixels of a logical rectangle of a context, converted as Windows converts
// between monochrome and colour: monochrome to colour gives the destination's text colour
// for black and its background colour for white; colour to monochrome gives white for the
// source's background colour and black for everything else.
QImage SourcePixels(HDC dest, HDC src, const QRect& logical) {
    // Failures return a null image, which StretchBlt reports as FALSE.
    src = Resolve(src);
    if (!IsDc(src)) return QImage();
    QImage* img = TargetImage(src);
    if (!img) return QImage();
    QRect r = logical.translated(src->Offset());
    QImage part(r.size(), QImage::Format_RGB32);
    if (part.isNull()) return part;
    // Parts of the rectangle outside the source image are never drawn over, so they keep this
    // black.
    part.fill(Qt::black);
    QRect inside = r.intersected(img->rect());
    if (!inside.isEmpty()) {
        QImage from = img->format() == QImage::Format_RGB32 ||
                              img->format() == QImage::Format_ARGB32_Premultiplied
                          ? *img
                          : img->convertToFormat(QImage::Format_ARGB32_Premultiplied);
        // The copy takes on an alpha channel when the source has one, so that Transfer can carry
        // the alpha into a destination that also keeps it.
        if (from.hasAlphaChannel())
            part = part.convertToFormat(QImage::Format_ARGB32_Premultiplied);
        QPainter p(&part);
        p.setCompositionMode(QPainter::CompositionMode_Source);
        // The target point allows for a rectangle that starts outside the image: if r begins at x
        // = -2, the visible part begins at 0 and is drawn at x = 2.
        p.drawImage(inside.topLeft() - r.topLeft(), from, inside);
    }
    HDC d = Resolve(dest);
    bool srcMono = IsMonochrome(src), dstMono = IsDc(d) && IsMonochrome(d);
    // Two monochrome or two colour surfaces need no translation, and the text and background
    // colours play no part.
    if (srcMono == dstMono) return part;
    QRgb fore = Pixel(d->s.textColour), back = Pixel(d->s.bkColour);
    QRgb key = Pixel(src->s.bkColour);
    for (int y = 0; y < part.height(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(part.scanLine(y));
        for (int x = 0; x < part.width(); ++x) {
            if (srcMono)
                line[x] = (line[x] & 0x00FFFFFF) ? back : fore;
            else
                line[x] = (line[x] | 0xFF000000u) == key ? 0xFFFFFFFFu : 0xFF000000u;
        }
    }
    return part;
}

}  // namespace

// A StretchBlt with equal source and destination sizes, for which Transfer's scaling maps each
// pixel to itself.
BOOL BitBlt(HDC dest, int x, int y, int width, int height, HDC src, int xSrc, int ySrc, DWORD rop) {
    return StretchBlt(dest, x, y, width, height, src, xSrc, ySrc, width, height, rop);
}

BOOL StretchBlt(HDC dest, int x, int y, int width, int height, HDC src, int xSrc, int ySrc,
                int wSrc, int hSrc, DWORD rop) {
    if (!NeedsSource(rop)) return PatBlt(dest, x, y, width, height, rop);
    if (width <= 0 || height <= 0 || wSrc <= 0 || hSrc <= 0)
        return width == 0 || height == 0 ? TRUE : FALSE;  // mirroring is not supported
    // Checked before SourcePixels allocates an image of the full source rectangle, however little
    // of it overlaps the source.
    if (int64_t(wSrc) * hSrc > kMaxPixels) return FALSE;
    QImage part = SourcePixels(dest, src, QRect(xSrc, ySrc, wSrc, hSrc));
    if (part.isNull()) return FALSE;
    return Transfer(dest, QRect(x, y, width, height), part, rop);
}

// Returns the source height on success and 0 on failure. The whole DIB is decoded first, even when
// only a small part of it is drawn.
int StretchDIBits(HDC dc, int xDest, int yDest, int wDest, int hDest, int xSrc, int ySrc, int wSrc,
                  int hSrc, const void* bits, const BITMAPINFO* info, UINT usage, DWORD rop) {
    int colours = 0;
    if (!bits || !info || usage != DIB_RGB_COLORS ||
        !ValidDibHeader(info->bmiHeader, nullptr, &colours) || !NeedsSource(rop))
        return 0;
    if (wDest <= 0 || hDest <= 0 || wSrc <= 0 || hSrc <= 0) return 0;
    QImage img = DibToImage(info, static_cast<const uint8_t*>(bits), colours);
    if (img.isNull()) return 0;
    // For a bottom-up DIB the source rectangle's y counts from the bottom row, as on Windows.
    int top = info->bmiHeader.biHeight > 0 ? img.height() - ySrc - hSrc : ySrc;
    // With 10 rows, ySrc = 0 and hSrc = 4, a bottom-up DIB gives top = 6, the lowest four rows of
    // the decoded image.
    QImage part = img.copy(xSrc, top, wSrc, hSrc);
    if (!Transfer(dc, QRect(xDest, yDest, wDest, hDest), part, rop)) return 0;
    return hSrc;
}

// Unlike NewBitmap, which makes RGB32 only, this keeps an alpha channel, in the premultiplied form
// that SourcePixels and Transfer handle directly.
HBITMAP CreateBitmapFromImage(const QImage& image) {
    if (image.isNull() || int64_t(image.width()) * image.height() > kMaxPixels) return nullptr;
    auto* b = new HBITMAP__;
    b->image = image.convertToFormat(image.hasAlphaChannel() ? QImage::Format_ARGB32_Premultiplied
                                                             : QImage::Format_RGB32);
    if (b->image.isNull()) {
        delete b;
        return nullptr;
    }
    Register(ToHandle(b));
    return b;
}

QImage BitmapToImage(HBITMAP bitmap) {
    HBITMAP__* b = BitmapOf(bitmap);
    if (!b) return QImage();
    if (b->dib) b->SyncFromDib();
    // A deep copy, so later drawing on the bitmap doesn't alter the caller's image, nor the
    // reverse.
    return b->image.copy();
}

// ---- Icons ------------------------------------------------------------------------------
HICON CreateIconFromImage(const QImage& image) {
    if (image.isNull() || int64_t(image.width()) * image.height() > kMaxPixels) return nullptr;
    auto* icon = new HICON__;
    icon->image = image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    Register(icon, HandleType::Icon);
    return icon;
}

BOOL DestroyIcon(HICON icon) {
    // The check comes before the pointer is used, so destroying the same icon twice returns FALSE
    // instead of freeing it again, unless a new icon has since taken that address.
    if (!IsLive(icon, HandleType::Icon)) return FALSE;
    Unregister(icon);
    delete icon;
    return TRUE;
}

// The three unnamed parameters have no effect.
BOOL DrawIconEx(HDC dc, int x, int y, HICON icon, int width, int height, UINT, HBRUSH, UINT) {
    if (!IsLive(icon, HandleType::Icon)) return FALSE;
    Painter p(dc);
    if (!p.Ok()) return FALSE;
    // A width or height of 0 or less falls back to the icon's own size, each on its own: width 32
    // and height 0 on a 16 x 16 icon draws 32 x 16.
    QSize size(width > 0 ? width : icon->image.width(), height > 0 ? height : icon->image.height());
    p->drawImage(QRect(QPoint(x, y), size), icon->image);
    return TRUE;
}
