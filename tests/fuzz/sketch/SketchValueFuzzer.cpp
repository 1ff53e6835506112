// Reads a drawing from the input in both value forms (the first byte picks the
// form): the byte-array form as it stands, the text form as Latin-1 text.
// Whatever is read must keep its colours within the palette and its points
// within 0..255, and its byte-array form must read back to the same strokes.
#include "core/points/SketchCtrl.h"
#include "platform/com/Variant.h"

#include <QString>

#include <cstdlib>
#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    CSketchCtrl ctrl(nullptr);
    if (data[0] & 1) {
        ctrl.LoadFromBytes(data + 1, size - 1);
    } else {
        ctrl.LoadFromText(
            QString::fromLatin1(reinterpret_cast<const char*>(data + 1), qsizetype(size - 1)));
    }
    for (const auto& s : ctrl.GetStrokes()) {
        if (s->m_colour < 0 || s->m_colour > 7) abort();
        for (const POINT& p : s->m_points)
            if (p.x < 0 || p.x > 255 || p.y < 0 || p.y > 255) abort();
    }
    VARIANT v;
    VariantInit(&v);
    ctrl.GetValue(&v);
    CSketchCtrl back(nullptr);
    back.SetValue(v);
    VariantClear(&v);
    if (back.GetStrokes().size() != ctrl.GetStrokes().size()) abort();
    for (size_t i = 0; i < back.GetStrokes().size(); ++i)
        if (back.GetStrokes()[i]->m_points.size() != ctrl.GetStrokes()[i]->m_points.size() ||
            back.GetStrokes()[i]->m_colour != ctrl.GetStrokes()[i]->m_colour)
            abort();
    return 0;
}
