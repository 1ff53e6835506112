// The user's regional settings as the program reads them: separators, the
// currency sign, month and day names, and the date and time pictures. One
// service for every place that formats or parses in the user's locale (the
// Timestamp and Math points, the script engine's conversions); numbers in
// files stay in the C locale and never come here.
//
// The default is read once from the desktop's locale (QLocale::system());
// tests pin a locale with CPinnedLocale so that results do not depend on the
// machine.
#pragma once

#include "platform/com/Variant.h"

#include <QString>

struct CLocaleInfo {
    QString decimal;   // decimal separator, "." in en-US
    QString thousand;  // thousands separator, ","
    QString currency;  // currency sign, "$"
    QString monthNames[12];
    QString monthAbbrev[12];
    QString dayNames[7];  // Sunday first
    QString dayAbbrev[7];
    QString am;          // "AM"
    QString pm;          // "PM"
    QString shortDate;   // date picture, "M/d/yyyy"
    QString longDate;    // "dddd, MMMM d, yyyy"
    QString timeFormat;  // "h:mm:ss tt"

    // The United States English settings, the ones tests pin.
    static CLocaleInfo EnUs();
    // The settings of the desktop's locale.
    static CLocaleInfo FromSystem();
};

// The locale in use: the pinned one, else the desktop's.
const CLocaleInfo& UserLocale() noexcept;
#ifdef ORDL_TEST_HOOKS
// Pins a locale (not owned); nullptr restores the desktop's.
void SetUserLocaleForTest(const CLocaleInfo* info) noexcept;
#endif

// Pins a locale for its lifetime (a copy is kept), restoring the previous one after.
class CPinnedLocale {
public:
    explicit CPinnedLocale(const CLocaleInfo& info = CLocaleInfo::EnUs());
    ~CPinnedLocale();
    CPinnedLocale(const CPinnedLocale&) = delete;
    CPinnedLocale& operator=(const CPinnedLocale&) = delete;

private:
    CLocaleInfo m_info;
    const CLocaleInfo* m_previous;
};

// Date and time pictures as the handheld's formatting calls take them:
//   d dd ddd dddd   day, two-digit day, day abbreviation, day name
//   M MM MMM MMMM   month, two-digit month, month abbreviation, month name
//   y yy yyyy       year within the century (no leading zero), two digits, four digits
//   h hh H HH       hour on the 12-hour clock, two digits; 24-hour clock
//   m mm s ss       minutes, seconds
//   t tt            first letter of the AM/PM text, the whole text
//   'text'          literal text ('' is one quote); any other character is copied
// The date picture takes only date elements and the time picture only time
// elements; the other kind is copied as text, as the formatting calls do.
QString FormatDatePicture(const SYSTEMTIME& t, const QString& picture,
                          const CLocaleInfo& locale = UserLocale());
QString FormatTimePicture(const SYSTEMTIME& t, const QString& picture,
                          const CLocaleInfo& locale = UserLocale());

// A date and time in the user's locale, as text that reads back to the same
// moment: the short date picture with its year widened to four digits (a
// two-digit year would lose the century), a blank, then the time picture.
// Under en-US "12/17/2026 6:33:54 PM", under de-DE "17.12.2026 18:33:54".
QString FormatUserDateTime(const SYSTEMTIME& t, const CLocaleInfo& locale = UserLocale());
// The date picture with every year element made "yyyy" (quoted text kept).
QString FourDigitYearPicture(const QString& picture);
