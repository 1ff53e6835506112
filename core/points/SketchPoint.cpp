// CSketchPoint.
//
// Record after the base point record (little-endian DWORDs; text in the
// archive string form; count = WORD, or FFFF then DWORD):
//
//   field             width   read when the file's version is
//   CanvasSize        4       always (1..8 lines of 32 pixels)
//   Clearing          4       always (0 can't be cleared, 1 tap and hold)
//   ColourPalette     4       always (0 none, 1 four colours, 2 eight)
//   BackgroundPoint   text    >= 32
//   image length      count   >= 14
//   image bytes       length  >= 14
//
// Example (defaults, no background): 02 00 00 00  01 00 00 00  01 00 00 00
// 00  00 00
//
// The BMP files written for outputs: the 14-byte file header ("BM", file size,
// two reserved words, offset to the rows), the 40-byte info header (planes 1,
// the bit count, no compression, positive height: rows bottom-up, image size
// = padded row bytes x height), 2^bits colour-table entries for 4 and 8 bits
// (none for 24), then the rows, each padded to a multiple of 4 bytes. The
// offset to the rows is 54 + 4 x the colour-table entries.
#include "core/points/SketchPoint.h"

#include "core/ExportGlobals.h"
#include "core/FileBlob.h"
#include "core/Page.h"
#include "core/QuartoProject.h"
#include "core/Session.h"
#include "core/points/SketchCtrl.h"
#include "platform/mfc/Archive.h"
#include "platform/mfc/File.h"
#include "platform/win/Window.h"

#include <QHash>

#include <array>
#include <cstring>

namespace {

// The colour tables of the files, as RGB triples.
using Palette = std::vector<std::array<BYTE, 3>>;

const Palette& VgaColours() {
    // The 16 VGA colours in the order of the 4-bit screen palette; the eight
    // pen colours are among them exactly.
    static const Palette p = {
        {0, 0, 0},       {128, 0, 0},   {0, 128, 0},   {128, 128, 0},
        {0, 0, 128},     {128, 0, 128}, {0, 128, 128}, {192, 192, 192},
        {128, 128, 128}, {255, 0, 0},   {0, 255, 0},   {255, 255, 0},
        {0, 0, 255},     {255, 0, 255}, {0, 255, 255}, {255, 255, 255},
    };
    return p;
}

const Palette& EightBitColours() {
    static const Palette p = [] {
        Palette out = VgaColours();
        for (int r = 0; r < 6; ++r)
            for (int g = 0; g < 6; ++g)
                for (int b = 0; b < 6; ++b)
                    out.push_back({BYTE(r * 51), BYTE(g * 51), BYTE(b * 51)});
        for (int i = 0; out.size() < 256; ++i) {
            const BYTE v = BYTE(8 + i * 10);
            out.push_back({v, v, v});
        }
        return out;
    }();
    return p;
}

int Nearest(const Palette& palette, QRgb c) {
    int best = 0;
    int bestDistance = INT32_MAX;
    for (size_t i = 0; i < palette.size(); ++i) {
        const int dr = qRed(c) - palette[i][0], dg = qGreen(c) - palette[i][1],
                  db = qBlue(c) - palette[i][2];
        const int d = dr * dr + dg * dg + db * db;
        if (d < bestDistance) {
            bestDistance = d;
            best = int(i);
            if (d == 0) break;
        }
    }
    return best;
}

void Put16(std::vector<BYTE>& out, size_t at, uint16_t v) {
    out[at] = BYTE(v);
    out[at + 1] = BYTE(v >> 8);
}
void Put32(std::vector<BYTE>& out, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) out[at + size_t(i)] = BYTE(v >> (8 * i));
}

// The file part of an attachment whose name fits the array, else nullptr.
const BYTE* AttachmentFilePart(const VARIANT& value, DWORD* length) {
    if (!IsFileBlob(value)) return nullptr;
    const VARIANT* v = &value;
    if (v->vt == (VT_BYREF | VT_VARIANT) && v->pvarVal) v = v->pvarVal;
    SAFEARRAY* psa = v->vt == (VT_ARRAY | VT_UI1) ? v->parray : v->pparray ? *v->pparray : nullptr;
    if (!psa) return nullptr;
    const BYTE* b = static_cast<const BYTE*>(psa->pvData);
    const uint64_t size = psa->rgsabound[0].cElements;
    const uint64_t n =
        uint64_t(b[8]) | uint64_t(b[9]) << 8 | uint64_t(b[10]) << 16 | uint64_t(b[11]) << 24;
    const uint64_t skip = 12 + 2 * n;
    if (skip > size) return nullptr;
    *length = DWORD(size - skip);
    return b + skip;
}

}  // namespace

std::vector<BYTE> EncodeBmp(const QImage& source, int bits) {
    const QImage image = source.convertToFormat(QImage::Format_RGB32);
    const int w = image.width(), h = image.height();
    const Palette* palette = bits == 4 ? &VgaColours() : bits == 8 ? &EightBitColours() : nullptr;
    const size_t entries = palette ? palette->size() : 0;
    const size_t rowBytes = size_t(DibRowBytes(w, bits));
    const size_t offset = 54 + 4 * entries;
    std::vector<BYTE> out(offset + rowBytes * size_t(h), 0);
    out[0] = 'B';
    out[1] = 'M';
    Put32(out, 2, uint32_t(out.size()));
    Put32(out, 10, uint32_t(offset));
    Put32(out, 14, 40);
    Put32(out, 18, uint32_t(w));
    Put32(out, 22, uint32_t(h));
    Put16(out, 26, 1);
    Put16(out, 28, uint16_t(bits));
    Put32(out, 30, BI_RGB);
    Put32(out, 34, uint32_t(rowBytes * size_t(h)));
    for (size_t i = 0; i < entries; ++i) {
        out[54 + 4 * i] = (*palette)[i][2];
        out[55 + 4 * i] = (*palette)[i][1];
        out[56 + 4 * i] = (*palette)[i][0];
    }
    QHash<QRgb, int> seen;
    for (int y = 0; y < h; ++y) {
        const QRgb* line = reinterpret_cast<const QRgb*>(image.constScanLine(y));
        BYTE* row = out.data() + offset + rowBytes * size_t(h - 1 - y);
        for (int x = 0; x < w; ++x) {
            const QRgb c = line[x] | 0xFF000000u;
            if (!palette) {
                row[3 * x] = BYTE(qBlue(c));
                row[3 * x + 1] = BYTE(qGreen(c));
                row[3 * x + 2] = BYTE(qRed(c));
                continue;
            }
            auto it = seen.find(c);
            if (it == seen.end()) it = seen.insert(c, Nearest(*palette, c));
            const int index = it.value();
            if (bits == 8) {
                row[x] = BYTE(index);
            } else if (x % 2 == 0) {
                row[x / 2] = BYTE(index << 4);
            } else {
                row[x / 2] |= BYTE(index);
            }
        }
    }
    return out;
}

CSketchPoint::CSketchPoint(CPage* page) : CBasePoint(page) {
    m_typeCode = POINT_SKETCH;
    m_typeName = "Sketch";
}

CSketchPoint::~CSketchPoint() = default;

void CSketchPoint::Serialize(CArchive& ar) {
    CBasePoint::Serialize(ar);
    if (ar.IsStoring()) {
        ar << m_canvasSize << m_clearing << m_colourPalette << m_backgroundPoint;
        ar.WriteCount(DWORD(m_backgroundImage.size()));
        if (!m_backgroundImage.empty())
            ar.Write(m_backgroundImage.data(), UINT(m_backgroundImage.size()));
        return;
    }
    ar >> m_canvasSize >> m_clearing >> m_colourPalette;
    if (IsFormatVersionAtLeast(32)) ar >> m_backgroundPoint;
    if (IsFormatVersionAtLeast(14)) {
        const DWORD length = ar.ReadCount();
        if (length > ar.BytesRemaining()) throw CArchiveException(CArchiveException::endOfFile);
        m_backgroundImage.resize(length);
        if (length) ar.ReadExact(m_backgroundImage.data(), length);
    }
}

void CSketchPoint::Init() {
    CBasePoint::Init();
    if (m_backgroundPoint.isEmpty()) return;
    if (CQuartoProject* project = GetProject())
        if (CBasePoint* source = project->FindPointByName(m_backgroundPoint, this))
            source->AddDependent(this);
}

void CSketchPoint::Show(CPageViewSite* view) {
    CBasePoint::Show(view);
    m_ctrl.reset();
    HWND parent = view ? view->GetHwnd() : nullptr;
    if (!parent) return;
    auto ctrl = std::make_unique<CSketchCtrl>(this);
    if (!ctrl->Create(WS_CHILD | WS_BORDER, RECT{0, 0, 0, 0}, parent, 100)) return;
    ctrl->SetValue(m_value);
    LoadBackground(ctrl.get(), TRUE);
    ctrl->m_readOnly = IsReadOnlyRun();
    m_ctrl = std::move(ctrl);
}

BOOL CSketchPoint::Verify(BOOL validate) {
    if (!validate && m_ctrl) {
        // The drawing becomes the value as the page is left; dependents are
        // not told.
        VARIANT v;
        VariantInit(&v);
        m_ctrl->GetValue(&v);
        VariantClear(&m_value);
        m_value = v;
        m_ctrl.reset();
    }
    return CBasePoint::Verify(validate);
}

int CSketchPoint::GetHeight(HDC dc, int width) {
    int h = CBasePoint::GetHeight(dc, width);
    if (m_colourPalette > 0) h += 16;
    if (m_ctrl && m_ctrl->GetBackgroundHeight() > 0)
        h += m_ctrl->GetBackgroundHeight();
    else
        h += m_canvasSize * 32;
    return h + 2;
}

int CSketchPoint::Paint(HDC dc) {
    if (!dc) {
        if (m_ctrl && m_ctrl->GetHwnd()) ShowWindow(m_ctrl->GetHwnd(), SW_HIDE);
        return 0;
    }
    const int caption = CBasePoint::Paint(dc);
    const int bgWidth = m_ctrl ? m_ctrl->GetBackgroundWidth() : 0;
    const int width = bgWidth > 0 ? bgWidth + 2 : 222;
    HWND wnd = m_ctrl ? m_ctrl->GetHwnd() : nullptr;
    // Centred; one that would start at the view's left edge or before it starts at 1. That
    // holds for the page unscrolled: a view scrolled sideways moves it along with the page.
    const int side = wnd ? GetScrollPos(GetParent(wnd), SB_HORZ) : 0;
    int left = m_rect.left + (m_rect.right - m_rect.left - width) / 2;
    if (left + side <= 0) left = 1 - side;
    if (wnd) PlaceChildControl(wnd, RECT{left, m_rect.top + caption, left + width, m_rect.bottom});
    return m_rect.bottom - m_rect.top;
}

void CSketchPoint::OnDep(CBasePoint* precedent) {
    if (!precedent || !m_ctrl) return;
    if (precedent->m_name.compare(m_backgroundPoint, Qt::CaseInsensitive) != 0) return;
    LoadBackground(m_ctrl.get(), TRUE);
    // Sized to nothing, so that the next placement sizes it anew.
    if (HWND wnd = m_ctrl->GetHwnd())
        SetWindowPos(wnd, nullptr, 0, 0, 0, 0, SWP_NOZORDER | SWP_NOACTIVATE);
    if (CPage* page = GetPage()) page->Refresh();
}

BOOL CSketchPoint::LoadBackground(CSketchCtrl* ctrl, BOOL fromLive) {
    if (!ctrl) return FALSE;
    if (!m_backgroundPoint.isEmpty()) {
        VARIANT value;
        VariantInit(&value);
        if (fromLive) {
            CQuartoProject* project = GetProject();
            CBasePoint* source =
                project ? project->FindPointByName(m_backgroundPoint, this) : nullptr;
            if (source) VariantCopy(&value, &source->m_value);
        } else if (g_pOutputSession) {
            g_pOutputSession->GetValue(m_backgroundPoint, &value);
        }
        DWORD length = 0;
        const BYTE* file = AttachmentFilePart(value, &length);
        if (file) {
            ctrl->SetBackground(file, length);
            VariantClear(&value);
            return TRUE;
        }
        VariantClear(&value);
    }
    if (!m_backgroundImage.empty()) {
        ctrl->SetBackground(m_backgroundImage.data(), DWORD(m_backgroundImage.size()));
        return TRUE;
    }
    return FALSE;
}

BOOL CSketchPoint::SaveBitmap(const VARIANT& value, const QString& fileName, int bits) {
    CSketchCtrl ctrl(this);
    ctrl.SetValue(value);
    if (LoadBackground(&ctrl, FALSE)) bits = 24;
    const int w = ctrl.GetBackgroundWidth() > 0 ? ctrl.GetBackgroundWidth() : 220;
    const int h = ctrl.GetBackgroundHeight() > 0 ? ctrl.GetBackgroundHeight()
                                                 : std::clamp(m_canvasSize, 1, 8) * 32 + 2;
    QImage image(w, h, QImage::Format_RGB32);
    image.fill(Qt::white);
    HDC dc = CreateImageDC(&image);
    if (!dc) return FALSE;
    ctrl.Draw(dc, RECT{0, 0, w, h});
    DeleteDC(dc);
    const std::vector<BYTE> bytes = EncodeBmp(image, bits);
    // Beside outputs the name comes partly from a handheld: a link planted
    // under it must be replaced, not written through.
    return CReplacingFile::WriteWhole(fileName, bytes.data(), bytes.size());
}

BOOL CSketchPoint::GetOutputString(const VARIANT& value, const QString& baseFile, int index,
                                   QString& out) {
    const QString target = OutputFileBeside(baseFile, index, m_name + QStringLiteral(".bmp"));
    if (!SaveBitmap(value, target, g_bExcelExport ? 8 : 4)) {
        out.clear();
        return FALSE;
    }
    const qsizetype cut = std::max(target.lastIndexOf(u'/'), target.lastIndexOf(u'\\'));
    out = target.mid(cut + 1);
    return TRUE;
}

HRESULT CSketchPoint::WriteSketchImage(const VARIANT& value, const QString& fileName) {
    return SaveBitmap(value, fileName, 4) ? S_OK : E_FAIL;
}
