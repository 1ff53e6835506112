// Image lists: equal-sized images with transparency, overlays and blended drawing.
#include "platform/win/GdiObjects.h"
#include "platform/win/Painter.h"

#include <QPainter>

#include <array>

using namespace ordlwin;

// Keeps lists of equal-sized images and draws them into device contexts with optional overlay,
// blending or mask output. Bitmaps are cut into cells by AddImages and icons are scaled into one,
// and both are stored with premultiplied alpha, so transparency is settled when an image is added.
// Drawing and image retrieval both go through Compose, which works on a copy and leaves the stored
// image alone. A list must be created first and is found again through the live set, so calls on a
// destroyed handle fail; the creator ends its life with ImageList_Destroy.
struct HIMAGELIST__ {
    int cx = 16, cy = 16;
    UINT flags = 0;
    // CLR_NONE means that normal drawing fills no background behind the image.
    COLORREF bk = CLR_NONE;
    std::vector<QImage> images;      // ARGB32 premultiplied, cx x cy
    std::array<int, 16> overlays{};  // overlay n -> image index, -1 when unset
};

namespace {

// The public calls reach a list through this check and must not dereference the handle before it.
HIMAGELIST__* ListOf(HIMAGELIST h) { return IsLive(h, HandleType::ImageList) ? h : nullptr; }

// Splits a bitmap into images of the list's size; mask (same layout) marks white pixels as
// transparent, or key marks pixels of that colour as transparent.
int AddImages(HIMAGELIST__* list, HBITMAP bitmap, const QImage* mask, const COLORREF* key) {
    // Returns the index of the first image added, or -1. Columns that do not fill a whole cell are
    // dropped: a bitmap 40 wide with 16-wide cells gives two images. Rows beyond the cell height
    // are ignored, and missing rows stay transparent.
    QImage src = BitmapToImage(bitmap);
    if (src.isNull() || src.width() < list->cx) return -1;
    // Gives every source one 32-bit word per pixel, which the QRgb scan line access below relies
    // on.
    src = src.convertToFormat(QImage::Format_ARGB32);
    // The mask leaves the ILC_MASK bit out of the comparison. Lists of any other colour depth
    // store their visible pixels as fully opaque.
    const bool useAlpha = (list->flags & 0xFE) == ILC_COLOR32 && src.hasAlphaChannel();
    int first = static_cast<int>(list->images.size());
    int n = src.width() / list->cx;
    QRgb keyRgb = key ? qRgb(GetRValue(*key), GetGValue(*key), GetBValue(*key)) : 0;
    for (int i = 0; i < n; ++i) {
        QImage img(list->cx, list->cy, QImage::Format_ARGB32);
        img.fill(Qt::transparent);
        for (int y = 0; y < list->cy && y < src.height(); ++y) {
            const auto* in = reinterpret_cast<const QRgb*>(src.constScanLine(y));
            // The mask is read as 32-bit pixels too, so the caller converts it beforehand. Pixels
            // outside a smaller mask count as visible.
            const QRgb* m = mask && y < mask->height()
                                ? reinterpret_cast<const QRgb*>(mask->constScanLine(y))
                                : nullptr;
            auto* out = reinterpret_cast<QRgb*>(img.scanLine(y));
            for (int x = 0; x < list->cx; ++x) {
                int sx = i * list->cx + x;
                QRgb c = in[sx];
                bool transparent = false;
                if ((list->flags & ILC_MASK) && m && sx < mask->width())
                    transparent = (m[sx] & 0x00FFFFFF) == 0x00FFFFFF;
                // Alpha is forced on both sides so that only the colours are compared. Neither
                // mask nor key has any effect on a list created without ILC_MASK.
                if ((list->flags & ILC_MASK) && key)
                    transparent = (c | 0xFF000000u) == (keyRgb | 0xFF000000u);
                out[x] = transparent ? 0u : useAlpha ? c : (c | 0xFF000000u);
            }
        }
        list->images.push_back(img.convertToFormat(QImage::Format_ARGB32_Premultiplied));
    }
    return n > 0 ? first : -1;
}

QRgb Blend(QRgb c, QRgb with, int percent) {
    // Premultiplied: mix the colour and keep the pixel's coverage.
    int a = qAlpha(c);
    auto mix = [&](int v, int w) { return (v * (100 - percent) + w * a / 255 * percent) / 100; };
    return qRgba(mix(qRed(c), qRed(with)), mix(qGreen(c), qGreen(with)), mix(qBlue(c), qBlue(with)),
                 a);
}

// The caller checks index. QImage copies share their pixels until one is written to, so the
// painting and scan line writes below detach this copy from the list.
QImage Compose(HIMAGELIST__* list, int index, COLORREF fg, UINT style) {
    QImage img = list->images[static_cast<size_t>(index)];
    // The overlay number sits in bits 8 to 11 of the style: 0x0200 selects overlay 2, and 0 means
    // none.
    int overlay = static_cast<int>((style & ILD_OVERLAYMASK) >> 8);
    if (overlay > 0 && list->overlays[static_cast<size_t>(overlay)] >= 0) {
        int oi = list->overlays[static_cast<size_t>(overlay)];
        // Images may have been removed since the overlay was set, so its index is checked again
        // here.
        if (oi < static_cast<int>(list->images.size())) {
            QPainter p(&img);
            p.drawImage(0, 0, list->images[static_cast<size_t>(oi)]);
        }
    }
    // Made after the overlay is painted, so the overlay's pixels count as part of the shape;
    // blending is skipped.
    if (style & ILD_MASK) {
        // The mask: black where the image shows, white where it is transparent.
        for (int y = 0; y < img.height(); ++y) {
            auto* line = reinterpret_cast<QRgb*>(img.scanLine(y));
            for (int x = 0; x < img.width(); ++x)
                line[x] = qAlpha(line[x]) >= 128 ? 0xFF000000u : 0xFFFFFFFFu;
        }
        return img;
    }
    // The stronger blend wins if both bits are set.
    int percent = (style & ILD_BLEND50) ? 50 : (style & ILD_BLEND25) ? 25 : 0;
    if (percent) {
        COLORREF c = fg == CLR_DEFAULT || fg == CLR_NONE ? GetSysColor(COLOR_HIGHLIGHT) : fg;
        QRgb with = qRgb(GetRValue(c), GetGValue(c), GetBValue(c));
        for (int y = 0; y < img.height(); ++y) {
            auto* line = reinterpret_cast<QRgb*>(img.scanLine(y));
            for (int x = 0; x < img.width(); ++x) line[x] = Blend(line[x], with, percent);
        }
    }
    return img;
}

}  // namespace

HIMAGELIST ImageList_Create(int cx, int cy, UINT flags, int initial, int) {
    // Bounds each image's memory and keeps the width usable as a divisor in AddImages.
    if (cx <= 0 || cy <= 0 || cx > 4096 || cy > 4096) return nullptr;
    auto* list = new HIMAGELIST__;
    list->cx = cx;
    list->cy = cy;
    list->flags = flags;
    // The array starts as zeros, and 0 is a valid image index, so unset entries need -1.
    list->overlays.fill(-1);
    // The initial count only reserves room, within limits; the list starts empty and can grow
    // beyond it.
    list->images.reserve(static_cast<size_t>(std::clamp(initial, 0, 1024)));
    Register(list, HandleType::ImageList);
    return list;
}

BOOL ImageList_Destroy(HIMAGELIST h) {
    HIMAGELIST__* list = ListOf(h);
    if (!list) return FALSE;
    // Taken out of the live set before the memory is freed, so the set never holds the address of
    // a deleted list.
    Unregister(list);
    delete list;
    return TRUE;
}

int ImageList_GetImageCount(HIMAGELIST h) {
    HIMAGELIST__* list = ListOf(h);
    return list ? static_cast<int>(list->images.size()) : 0;
}

BOOL ImageList_GetIconSize(HIMAGELIST h, int* cx, int* cy) {
    HIMAGELIST__* list = ListOf(h);
    if (!list || !cx || !cy) return FALSE;
    *cx = list->cx;
    *cy = list->cy;
    return TRUE;
}

int ImageList_Add(HIMAGELIST h, HBITMAP image, HBITMAP mask) {
    HIMAGELIST__* list = ListOf(h);
    if (!list) return -1;
    QImage m;
    if (mask) {
        m = BitmapToImage(mask);
        // A mask that cannot be read fails the whole call instead of adding the images unmasked.
        if (m.isNull()) return -1;
        m = m.convertToFormat(QImage::Format_RGB32);
    }
    return AddImages(list, image, mask ? &m : nullptr, nullptr);
}

int ImageList_AddMasked(HIMAGELIST h, HBITMAP image, COLORREF maskColour) {
    HIMAGELIST__* list = ListOf(h);
    if (!list) return -1;
    return AddImages(list, image, nullptr, &maskColour);
}

// Replaces the image at index, or appends when index is -1, and returns the index used. The icon
// is stretched to the cell size without keeping its proportions.
int ImageList_ReplaceIcon(HIMAGELIST h, int index, HICON icon) {
    HIMAGELIST__* list = ListOf(h);
    if (!list || !IsLive(icon, HandleType::Icon)) return -1;
    if (index < -1 || index >= static_cast<int>(list->images.size())) return -1;
    QImage img(list->cx, list->cy, QImage::Format_ARGB32_Premultiplied);
    img.fill(Qt::transparent);
    {
        QPainter p(&img);
        p.setRenderHint(QPainter::SmoothPixmapTransform, true);
        p.drawImage(img.rect(), icon->image);
    }
    if (index == -1) {
        list->images.push_back(img);
        return static_cast<int>(list->images.size()) - 1;
    }
    list->images[static_cast<size_t>(index)] = img;
    return index;
}

BOOL ImageList_Remove(HIMAGELIST h, int index) {
    HIMAGELIST__* list = ListOf(h);
    if (!list) return FALSE;
    // An index of -1 empties the list. Removing a single image moves the later ones down by one,
    // so indexes a caller has stored for them change.
    if (index == -1) {
        list->images.clear();
        return TRUE;
    }
    if (index < 0 || index >= static_cast<int>(list->images.size())) return FALSE;
    list->images.erase(list->images.begin() + index);
    return TRUE;
}

BOOL ImageList_SetOverlayImage(HIMAGELIST h, int image, int overlay) {
    HIMAGELIST__* list = ListOf(h);
    // Overlay 0 is refused because a style with 0 in those bits means no overlay.
    if (!list || overlay < 1 || overlay > 15 || image < 0 ||
        image >= static_cast<int>(list->images.size()))
        return FALSE;
    list->overlays[static_cast<size_t>(overlay)] = image;
    return TRUE;
}

COLORREF ImageList_SetBkColor(HIMAGELIST h, COLORREF colour) {
    HIMAGELIST__* list = ListOf(h);
    if (!list) return CLR_NONE;
    // Hands back the previous colour, so a caller can restore it later.
    return std::exchange(list->bk, colour);
}

COLORREF ImageList_GetBkColor(HIMAGELIST h) {
    HIMAGELIST__* list = ListOf(h);
    return list ? list->bk : CLR_NONE;
}

BOOL ImageList_DrawEx(HIMAGELIST h, int index, HDC dc, int x, int y, int dx, int dy, COLORREF rgbBk,
                      COLORREF rgbFg, UINT style) {
    HIMAGELIST__* list = ListOf(h);
    if (!list || index < 0 || index >= static_cast<int>(list->images.size())) return FALSE;
    Painter p(dc);
    if (!p.Ok()) return FALSE;
    QImage img = Compose(list, index, rgbFg, style);
    // The size crops and never scales: with 16-wide images, dx 10 draws the left 10 columns and dx
    // 40 draws 16. Zero or less means the full size.
    int w = dx > 0 ? std::min(dx, list->cx) : list->cx;
    int hgt = dy > 0 ? std::min(dy, list->cy) : list->cy;
    // ILD_NORMAL draws over the background colour unless it is CLR_NONE; ILD_TRANSPARENT
    // and the mask itself never fill.
    COLORREF bk = rgbBk == CLR_DEFAULT ? list->bk : rgbBk;
    if (!(style & (ILD_TRANSPARENT | ILD_MASK)) && bk != CLR_NONE)
        p->fillRect(QRect(x, y, w, hgt), p.Colour(bk));
    if (style & ILD_MASK) p->setCompositionMode(QPainter::CompositionMode_Source);
    p->drawImage(QPoint(x, y), img, QRect(0, 0, w, hgt));
    return TRUE;
}

BOOL ImageList_Draw(HIMAGELIST h, int index, HDC dc, int x, int y, UINT style) {
    // Zero sizes ask for the whole image, and the two CLR_DEFAULT values select the list's own
    // background and the highlight colour for blending.
    return ImageList_DrawEx(h, index, dc, x, y, 0, 0, CLR_DEFAULT, CLR_DEFAULT, style);
}

// Returns the composed image without any background fill, so transparent pixels stay transparent
// unless ILD_MASK is given; a bad handle or index gives a null image.
QImage ImageList_GetImage(HIMAGELIST h, int index, UINT style) {
    HIMAGELIST__* list = ListOf(h);
    if (!list || index < 0 || index >= static_cast<int>(list->images.size())) return QImage();
    return Compose(list, index, CLR_DEFAULT, style);
}
