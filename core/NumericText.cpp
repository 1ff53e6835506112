#include "core/NumericText.h"

#include <charconv>

BOOL IsNumericText(const QString& text) {
    for (qsizetype i = 0; i < text.size(); ++i) {
        QChar c = text.at(i);
        if (c.isDigit() && c.unicode() < 128) continue;
        if (c == u'.' || c == u',' || c == u';' || c == u' ') continue;
        if (c == u'-' && i == 0) continue;
        return FALSE;
    }
    return TRUE;
}

namespace {

template <class Real>
BOOL ScanReal(const QString& text, Real* out) {
    QByteArray bytes = text.toUtf8();
    const char* p = bytes.constData();
    const char* end = p + bytes.size();
    while (p < end && (*p == ' ' || (*p >= '\t' && *p <= '\r'))) ++p;
    bool negative = false;
    if (p < end && (*p == '+' || *p == '-')) {
        negative = *p == '-';
        ++p;
    }
    // A second sign is no number ("--1"), as for the C library.
    if (p < end && (*p == '+' || *p == '-')) return FALSE;
    Real value = 0;
    auto r = std::from_chars(p, end, value, std::chars_format::general);
    if (r.ec == std::errc::invalid_argument) return FALSE;
    // Out of range: the C library gives the infinity or the zero that from_chars leaves out.
    if (r.ec == std::errc::result_out_of_range) {
        long double wide = 0;
        std::from_chars(p, r.ptr, wide, std::chars_format::general);
        value = Real(wide);
    }
    *out = negative ? -value : value;
    return TRUE;
}

}  // namespace

BOOL ScanDouble(const QString& text, double* out) { return ScanReal(text, out); }
BOOL ScanFloat(const QString& text, float* out) { return ScanReal(text, out); }
