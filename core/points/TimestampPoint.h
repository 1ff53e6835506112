// CTimestampPoint (type code 6): stamps the local date and time in chosen
// pictures when tapped (or when its page opens); ParseTimestampMinutes reads
// such texts back as minutes for the Math point.
#pragma once

#include "core/BasePoint.h"

class CTimestampPoint : public CBasePoint {
public:
    explicit CTimestampPoint(CPage* page);

    void Serialize(CArchive& ar) override;
    void Show(CPageViewSite* view) override;
    int GetHeight(HDC dc, int width) override;
    int Paint(HDC dc) override;
    void OnTap(int x, int y) override;

    // The value a stamp at t gives.
    QString StampText(const SYSTEMTIME& t) const;

    // 0 no date; 1 "yyyy-M-d", 2 "d-M-yyyy", 3 "M-d-yyyy", 4 "d-MMM-yyyy".
    int32_t m_dateFormat = 1;
    // 0 no time; 1 "HH:mm", 2 "HH:mm:ss", 3 "HH:mm:ss" and milliseconds.
    int32_t m_timeFormat = 1;
    int32_t m_autoSet = FALSE;
    int32_t m_noChange = FALSE;
    // 0 full width below the caption; n > 0 beside it, 15 x n + 10 pixels wide.
    int32_t m_displaySize = 0;
};

// A date and/or time text (as the Timestamp point writes them, read in the
// user's locale) as minutes: whole minutes since 1970-01-01 00:00 local time
// for a date from 1900 on, else hours x 60 + minutes + seconds / 60 of a time
// alone; milliseconds after a "." four characters before the end add their
// share. 0 when the text is no date or time.
double ParseTimestampMinutes(const QString& text);

// The user-locale date parse behind it: numeric dates in the order of the
// locale's short date picture (the other day/month order when that one is no
// date), month and day names in the locale's language or in English.
BOOL ParseUserDate(const QString& text, DATE* out);
