/*
 * Supplies locale data (names, separators, date and time pictures) and turns a SYSTEMTIME into
 * text by walking a picture. FromSystem translates Qt's patterns into the program's picture
 * letters once, so the formatter handles a single dialect. UserLocale answers the pinned locale if
 * there is one and the cached system locale otherwise; that pin is process-wide state which
 * CPinnedLocale swaps and restores. The date and time entry points share one formatter that
 * differs only in which letters it expands.
 */
#include "platform/mfc/Locale.h"

#include <QLocale>

#include <atomic>

namespace {

// Borrowed, not owned: the object pointed to must outlive its time here. Null means that the
// system locale applies.
std::atomic<const CLocaleInfo*> g_pinned{nullptr};

// Qt's date and time patterns use the program's letters for the date and time elements, with
// three differences: "AP"/"ap"/"A"/"a" is the AM/PM text ("tt" here), "t" is the time zone and
// "z" the milliseconds, which the program's pictures do not have ("t" is the AM/PM text's first
// letter here). The zone goes with the blanks before it, the milliseconds with the separator
// before them; quoted text passes unchanged.
QString PictureFromQt(const QString& pattern) {
    QString out;
    out.reserve(pattern.size());
    const qsizetype n = pattern.size();
    for (qsizetype i = 0; i < n; ++i) {
        const QChar c = pattern[i];
        if (c == u'\'') {
            qsizetype j = pattern.indexOf(u'\'', i + 1);
            // An unclosed quote takes the rest of the pattern as quoted text.
            if (j < 0) j = n - 1;
            out += pattern.mid(i, j - i + 1);
            i = j;
        } else if (c == u'A' || c == u'a') {
            if (i + 1 < n && (pattern[i + 1] == u'P' || pattern[i + 1] == u'p')) ++i;
            out += u"tt";
        } else if (c == u't' || c == u'z') {
            while (i + 1 < n && pattern[i + 1] == c) ++i;
            // The run of equal letters is already consumed, so "h:mm:ss.zzz" loses ".zzz" whole
            // and "h:mm:ss AP t" becomes "h:mm:ss tt".
            if (c == u't') {
                while (!out.isEmpty() && out.back().isSpace()) out.chop(1);
            } else if (!out.isEmpty() && (out.back() == u'.' || out.back() == u',')) {
                out.chop(1);
            }
        } else {
            out += c;
        }
    }
    // A zone at the front has no blank before it to drop and leaves the one after it, which is
    // trimmed here.
    return out.trimmed();
}

QString Two(int v) { return QString::number(v).rightJustified(2, u'0'); }

enum class Kind { Date, Time };

// Letters of the other kind are copied as they stand, so a date picture never expands "mm" and a
// time picture never expands "MM".
QString Format(const SYSTEMTIME& t, const QString& picture, const CLocaleInfo& l, Kind kind) {
    QString out;
    const int n = picture.size();
    for (int i = 0; i < n;) {
        QChar c = picture[i];
        if (c == u'\'') {
            // Quoted text up to the closing quote; '' inside or outside stands for one quote.
            if (i + 1 < n && picture[i + 1] == u'\'') {
                out += u'\'';
                i += 2;
                continue;
            }
            // Inside the quotes nothing is expanded. Without a closing quote the text runs to the
            // end of the picture.
            ++i;
            while (i < n) {
                if (picture[i] == u'\'') {
                    if (i + 1 < n && picture[i + 1] == u'\'') {
                        out += u'\'';
                        i += 2;
                        continue;
                    }
                    ++i;
                    break;
                }
                out += picture[i++];
            }
            continue;
        }
        // The length of the run picks the form: for March, "M" gives 3, "MM" 03, "MMM" the short
        // name, and four or more the full name.
        int run = 1;
        while (i + run < n && picture[i + run] == c) ++run;
        const bool date = c == u'd' || c == u'M' || c == u'y';
        const bool time = c == u'h' || c == u'H' || c == u'm' || c == u's' || c == u't';
        if ((kind == Kind::Date && !date) || (kind == Kind::Time && !time)) {
            out += picture.mid(i, run);
            i += run;
            continue;
        }
        // Month and weekday index the name arrays, so a value out of range falls back to entry 0
        // instead of reading past them. The numeric forms still print the value as given.
        const int month = t.wMonth >= 1 && t.wMonth <= 12 ? t.wMonth - 1 : 0;
        const int day = t.wDayOfWeek <= 6 ? t.wDayOfWeek : 0;
        // Hours 0 and 12 both show as 12, and 13 shows as 1.
        const int hour12 = t.wHour % 12 == 0 ? 12 : t.wHour % 12;
        const QString& ampm = t.wHour < 12 ? l.am : l.pm;
        switch (c.unicode()) {
        case u'd':
            out += run == 1   ? QString::number(t.wDay)
                   : run == 2 ? Two(t.wDay)
                   : run == 3 ? l.dayAbbrev[day]
                              : l.dayNames[day];
            break;
        case u'M':
            out += run == 1   ? QString::number(t.wMonth)
                   : run == 2 ? Two(t.wMonth)
                   : run == 3 ? l.monthAbbrev[month]
                              : l.monthNames[month];
            break;
        case u'y':
            // For 2005, "y" gives 5, "yy" gives 05, and three or more letters give 2005.
            out += run == 1   ? QString::number(t.wYear % 100)
                   : run == 2 ? Two(t.wYear % 100)
                              : QString::number(t.wYear).rightJustified(4, u'0');
            break;
        case u'h': out += run == 1 ? QString::number(hour12) : Two(hour12); break;
        case u'H': out += run == 1 ? QString::number(t.wHour) : Two(t.wHour); break;
        case u'm': out += run == 1 ? QString::number(t.wMinute) : Two(t.wMinute); break;
        case u's': out += run == 1 ? QString::number(t.wSecond) : Two(t.wSecond); break;
        case u't': out += run == 1 ? ampm.left(1) : ampm; break;
        }
        i += run;
    }
    return out;
}

}  // namespace

CLocaleInfo CLocaleInfo::EnUs() {
    static const char16_t* const months[12] = {u"January",   u"February", u"March",    u"April",
                                               u"May",       u"June",     u"July",     u"August",
                                               u"September", u"October",  u"November", u"December"};
    static const char16_t* const days[7] = {u"Sunday",   u"Monday", u"Tuesday", u"Wednesday",
                                            u"Thursday", u"Friday", u"Saturday"};
    CLocaleInfo l;
    l.decimal = u"."_qs;
    l.thousand = u","_qs;
    l.currency = u"$"_qs;
    for (int i = 0; i < 12; ++i) {
        l.monthNames[i] = QString::fromUtf16(months[i]);
        // Three letters are the usual English short form: "September" gives "Sep", and "May" stays
        // whole.
        l.monthAbbrev[i] = l.monthNames[i].left(3);
    }
    for (int i = 0; i < 7; ++i) {
        l.dayNames[i] = QString::fromUtf16(days[i]);
        l.dayAbbrev[i] = l.dayNames[i].left(3);
    }
    l.am = u"AM"_qs;
    l.pm = u"PM"_qs;
    l.shortDate = u"M/d/yyyy"_qs;
    l.longDate = u"dddd, MMMM d, yyyy"_qs;
    l.timeFormat = u"h:mm:ss tt"_qs;
    return l;
}

CLocaleInfo CLocaleInfo::FromSystem() {
    const QLocale q = QLocale::system();
    CLocaleInfo l;
    l.decimal = q.decimalPoint();
    l.thousand = q.groupSeparator();
    l.currency = q.currencySymbol(QLocale::CurrencySymbol);
    for (int i = 0; i < 12; ++i) {
        // Qt numbers months from 1, the arrays here from 0.
        l.monthNames[i] = q.standaloneMonthName(i + 1, QLocale::LongFormat);
        l.monthAbbrev[i] = q.standaloneMonthName(i + 1, QLocale::ShortFormat);
    }
    for (int i = 0; i < 7; ++i) {
        const int qtDay = i == 0 ? 7 : i;  // Qt counts Monday as 1 and Sunday as 7
        l.dayNames[i] = q.dayName(qtDay, QLocale::LongFormat);
        l.dayAbbrev[i] = q.dayName(qtDay, QLocale::ShortFormat);
    }
    l.am = q.amText();
    l.pm = q.pmText();
    l.shortDate = PictureFromQt(q.dateFormat(QLocale::ShortFormat));
    l.longDate = PictureFromQt(q.dateFormat(QLocale::LongFormat));
    l.timeFormat = PictureFromQt(q.timeFormat(QLocale::LongFormat));
    // Numbers and amounts get a fallback sign when the system names none; an empty thousands
    // separator is kept as it is.
    if (l.decimal.isEmpty()) l.decimal = u"."_qs;
    if (l.currency.isEmpty()) l.currency = u"$"_qs;
    return l;
}

// The pin is looked up on each call, so a reference obtained while a locale is pinned must not be
// kept beyond that pin.
const CLocaleInfo& UserLocale() noexcept {
    if (const CLocaleInfo* p = g_pinned.load()) return *p;
    // Built once, on the first call made without a pin; later changes to the system's settings are
    // not picked up.
    static const CLocaleInfo system = CLocaleInfo::FromSystem();
    return system;
}

#ifdef ORDL_TEST_HOOKS
// Null goes back to the system locale. The caller keeps *info alive while it is set.
void SetUserLocaleForTest(const CLocaleInfo* info) noexcept { g_pinned.store(info); }
#endif

// The earlier pin is read before the new one is stored, which lets pins nest.
CPinnedLocale::CPinnedLocale(const CLocaleInfo& info) : m_info(info), m_previous(g_pinned.load()) {
    g_pinned.store(&m_info);
}

// Pins must end in the reverse order of their making: with A then B, ending B brings back A, and
// ending A brings back what was there before.
CPinnedLocale::~CPinnedLocale() { g_pinned.store(m_previous); }

QString FormatDatePicture(const SYSTEMTIME& t, const QString& picture, const CLocaleInfo& locale) {
    return Format(t, picture, locale, Kind::Date);
}

QString FormatTimePicture(const SYSTEMTIME& t, const QString& picture, const CLocaleInfo& locale) {
    return Format(t, picture, locale, Kind::Time);
}

// Widens each unquoted run of y to four, so "M/d/yy" becomes "M/d/yyyy"; a y within quotes is text
// and stays.
QString FourDigitYearPicture(const QString& picture) {
    QString out;
    out.reserve(picture.size() + 2);
    const qsizetype n = picture.size();
    bool quoted = false;
    for (qsizetype i = 0; i < n;) {
        const QChar c = picture[i];
        if (c == u'\'') {
            quoted = !quoted;  // '' inside or outside quotes toggles twice: one quote
            out += c;
            ++i;
            continue;
        }
        if (!quoted && c == u'y') {
            while (i < n && picture[i] == u'y') ++i;
            out += u"yyyy";
            continue;
        }
        out += c;
        ++i;
    }
    return out;
}

// Date and time are formatted apart because each pass treats the other's letters as plain text.
// With the EnUs data, 5 March 2024 at 14:07:09 gives "3/5/2024 2:07:09 PM".
QString FormatUserDateTime(const SYSTEMTIME& t, const CLocaleInfo& locale) {
    return FormatDatePicture(t, FourDigitYearPicture(locale.shortDate), locale) + u' ' +
           FormatTimePicture(t, locale.timeFormat, locale);
}
