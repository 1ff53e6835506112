// CTimestampPoint.
//
// Record after the base point record (little-endian DWORDs):
//
//   field        read when the file's version is
//   DateFormat   always
//   TimeFormat   >= 4
//   AutoSet      always
//   NoChange     >= 6
//   DisplaySize  >= 19; multiplied by 5 below 21
//
// Example (DateFormat 4, TimeFormat 2, AutoSet, full width): 04000000 02000000
// 01000000 00000000 00000000
#include "core/points/TimestampPoint.h"

#include "core/NumericText.h"
#include "core/VisualStyle.h"
#include "core/points/BoxLayout.h"
#include "platform/mfc/Archive.h"
#include "platform/mfc/Locale.h"
#include "platform/mfc/Services.h"

#include <QRegularExpression>

#include <cmath>

namespace {

constexpr const char* kDatePictures[] = {"yyyy-M-d", "d-M-yyyy", "M-d-yyyy", "d-MMM-yyyy"};
constexpr const char* kTimePictures[] = {"HH:mm", "HH:mm:ss", "HH:mm:ss"};
// The days from the automation date's day 0 (1899-12-30) to 1970-01-01.
constexpr double kUnixEpochDate = 25569.0;

BOOL ParseDateText(const QString& text, DATE* out) {
    BSTR b = QStringToBstr(text);
    if (!b) return FALSE;
    VARIANT in, date;
    VariantInit(&in);
    VariantInit(&date);
    in.vt = VT_BSTR;
    in.bstrVal = b;
    HRESULT hr = VariantChangeType(&date, &in, 0, VT_DATE);
    VariantClear(&in);
    if (FAILED(hr)) return FALSE;
    *out = date.date;
    return TRUE;
}

// The locale's month, day and AM/PM words turned into the English ones the
// automation parse knows; full names before abbreviations.
QString EnglishWords(const QString& text, const CLocaleInfo& l) {
    static const CLocaleInfo en = CLocaleInfo::EnUs();
    QString out;
    static const QRegularExpression word(QStringLiteral("[^\\W\\d_]+"));
    qsizetype at = 0;
    for (auto it = word.globalMatch(text); it.hasNext();) {
        QRegularExpressionMatch m = it.next();
        out += text.mid(at, m.capturedStart() - at);
        QString w = m.captured();
        QString replacement = w;
        auto match = [&](const QString* names, const QString* english, int count) {
            for (int i = 0; i < count; ++i)
                if (!names[i].isEmpty() && w.compare(names[i], Qt::CaseInsensitive) == 0) {
                    replacement = english[i];
                    return true;
                }
            return false;
        };
        if (!match(l.monthNames, en.monthNames, 12) && !match(l.monthAbbrev, en.monthNames, 12) &&
            !match(l.dayNames, en.dayNames, 7) && !match(l.dayAbbrev, en.dayNames, 7)) {
            if (!l.am.isEmpty() && w.compare(l.am, Qt::CaseInsensitive) == 0) replacement = en.am;
            if (!l.pm.isEmpty() && w.compare(l.pm, Qt::CaseInsensitive) == 0) replacement = en.pm;
        }
        out += replacement;
        at = m.capturedEnd();
    }
    return out + text.mid(at);
}

// The text with its first two numbers swapped when it opens with a numeric
// day and month ("20-4-2002" <-> "4-20-2002"); empty when it does not.
QString SwapDayAndMonth(const QString& text) {
    static const QRegularExpression lead(
        QStringLiteral("^(\\s*)(\\d{1,2})([-/. ]+)(\\d{1,2})(?=[-/. ])"));
    QRegularExpressionMatch m = lead.match(text);
    if (!m.hasMatch()) return QString();
    return m.captured(1) + m.captured(4) + m.captured(3) + m.captured(2) +
           text.mid(m.capturedEnd());
}

}  // namespace

BOOL ParseUserDate(const QString& text, DATE* out) {
    const CLocaleInfo& l = UserLocale();
    QString english = EnglishWords(text, l);
    // The automation parse reads numeric dates month first; a locale whose
    // short date puts the day first has its order tried first.
    bool dayFirst =
        l.shortDate.indexOf(u'd') >= 0 && l.shortDate.indexOf(u'd') < l.shortDate.indexOf(u'M');
    QString swapped = SwapDayAndMonth(english);
    if (dayFirst && !swapped.isEmpty() && ParseDateText(swapped, out)) return TRUE;
    if (ParseDateText(english, out)) return TRUE;
    return !dayFirst && !swapped.isEmpty() && ParseDateText(swapped, out);
}

double ParseTimestampMinutes(const QString& text) {
    QString date = text;
    int milliseconds = 0;
    qsizetype dot = text.indexOf(u'.');
    if (dot >= 0 && dot == text.size() - 4) {
        date = text.left(dot);
        double ms = 0;
        if (ScanDouble(text.mid(dot + 1), &ms)) milliseconds = int(ms);
    }
    DATE d = 0;
    if (!ParseUserDate(date, &d)) return 0;
    SYSTEMTIME st{};
    if (!VariantTimeToSystemTime(d, &st)) return 0;
    double minutes = 0;
    if (st.wYear >= 1900) {
        double days = d - kUnixEpochDate;
        days += days < 0 ? -0.5 / 86400 : 0.5 / 86400;
        minutes = std::trunc(days * 1440);
    } else {
        minutes = st.wHour * 60.0 + st.wMinute + st.wSecond / 60.0;
    }
    if (milliseconds > 0) minutes += milliseconds / 60000.0;
    return minutes;
}

CTimestampPoint::CTimestampPoint(CPage* page) : CBasePoint(page) {
    m_typeCode = POINT_TIMESTAMP;
    m_typeName = "Timestamp";
}

void CTimestampPoint::Serialize(CArchive& ar) {
    CBasePoint::Serialize(ar);
    if (ar.IsStoring()) {
        ar << m_dateFormat << m_timeFormat << m_autoSet << m_noChange << m_displaySize;
        return;
    }
    ar >> m_dateFormat;
    if (IsFormatVersionAtLeast(4)) ar >> m_timeFormat;
    ar >> m_autoSet;
    if (IsFormatVersionAtLeast(6)) ar >> m_noChange;
    if (IsFormatVersionAtLeast(19)) {
        ar >> m_displaySize;
        if (!IsFormatVersionAtLeast(21)) m_displaySize = SizeFromSteps(m_displaySize);
    }
}

void CTimestampPoint::Show(CPageViewSite* view) {
    CBasePoint::Show(view);
    if (m_autoSet && GetValueText().isEmpty()) OnTap(0, 0);
}

int CTimestampPoint::GetHeight(HDC dc, int width) {
    return BoxPointHeight(*this, dc, width, m_displaySize);
}

int CTimestampPoint::Paint(HDC dc) {
    if (!dc) return 0;
    RECT box = PaintCaptionAndBox(*this, dc, m_displaySize);
    Rectangle(dc, box.left, box.top, box.right, box.bottom);
    CVisualStyle* style = GetVisualStyle();
    int oldMode = SetBkMode(dc, TRANSPARENT);
    COLORREF oldColour = SetTextColor(dc, 0);
    HGDIOBJ oldFont = SelectObject(dc, style ? style->m_normalFont : nullptr);
    DrawText(dc, GetValueText(), &box, DT_CENTER | DT_VCENTER | DT_SINGLELINE | DT_NOPREFIX);
    SelectObject(dc, oldFont);
    SetTextColor(dc, oldColour);
    SetBkMode(dc, oldMode);
    return m_rect.bottom - m_rect.top;
}

void CTimestampPoint::OnTap(int x, int y) {
    // Taps on the caption show help; taps in the box stamp.
    bool onCaption = m_displaySize > 0 ? x > 0 && x < m_rect.right - 15 * m_displaySize - 10
                                       : y < m_rect.bottom - 20 && x > 0;
    if (onCaption) {
        CBasePoint::OnTap(x, y);
        return;
    }
    if (IsReadOnlyRun()) return;
    if (m_noChange && !GetValueText().isEmpty()) return;
    SYSTEMTIME now;
    GetLocalTime(&now);
    SetValue(StampText(now));
}

QString CTimestampPoint::StampText(const SYSTEMTIME& t) const {
    // Pictures past the known ones (never written by the property pages)
    // stamp no date or no time.
    QString date, time;
    if (m_dateFormat >= 1 && m_dateFormat <= 4)
        date = FormatDatePicture(t, QString::fromLatin1(kDatePictures[m_dateFormat - 1])).left(32);
    if (m_timeFormat >= 1 && m_timeFormat <= 3) {
        time = FormatTimePicture(t, QString::fromLatin1(kTimePictures[m_timeFormat - 1])).left(32);
        if (m_timeFormat == 3) time += QString::asprintf(".%.3i", int(t.wMilliseconds));
    }
    if (!date.isEmpty() && !time.isEmpty()) return date + u' ' + time;
    return date + time;
}
