/*
 * Checks how dates and times are formatted from picture strings, and how the locale used by
 * default is replaced. With a locale argument the formatters use that one; without it they follow
 * UserLocale(), which a CPinnedLocale overrides for as long as it lives. The last test depends on
 * the machine's settings, so it asserts only what should hold under different ones.
 */
#include "platform/mfc/Locale.h"

#include <gtest/gtest.h>

namespace {

// Saturday 2024-03-09 14:05:07.250
constexpr SYSTEMTIME kAfternoon{2024, 3, 6, 9, 14, 5, 7, 250};
// Sunday 2007-12-02 00:09:03
constexpr SYSTEMTIME kMidnight{2007, 12, 0, 2, 0, 9, 3, 0};

struct PictureCase {
    const SYSTEMTIME* time;
    bool date;
    const char16_t* picture;
    const char16_t* expected;
};

TEST(LocaleTest, PicturesInUnitedStatesEnglish) {
    const CLocaleInfo us = CLocaleInfo::EnUs();
    // Hour 0 shows as 12 with h and as 0 with H. The picture y gives 7 for 2007, and a doubled
    // quote outside quoted text gives one literal quote.
    const PictureCase cases[] = {
        {&kAfternoon, true, u"M/d/yyyy", u"3/9/2024"},
        {&kAfternoon, true, u"MM/dd/yy", u"03/09/24"},
        {&kAfternoon, true, u"dddd, MMMM d, yyyy", u"Saturday, March 9, 2024"},
        {&kAfternoon, true, u"ddd MMM", u"Sat Mar"},
        {&kMidnight, true, u"y", u"7"},
        {&kMidnight, true, u"dddd", u"Sunday"},
        {&kAfternoon, true, u"'day' d 'of' MMMM", u"day 9 of March"},
        {&kAfternoon, true, u"d''M", u"9'3"},
        // Time elements in a date picture stay text, and the other way round.
        {&kAfternoon, true, u"d hh", u"9 hh"},
        {&kAfternoon, false, u"hh:mm d", u"02:05 d"},
        {&kAfternoon, false, u"h:mm:ss tt", u"2:05:07 PM"},
        {&kAfternoon, false, u"HH:mm:ss", u"14:05:07"},
        {&kAfternoon, false, u"h t", u"2 P"},
        {&kMidnight, false, u"h:mm:ss tt", u"12:09:03 AM"},
        {&kMidnight, false, u"H:m:s", u"0:9:3"},
        {&kMidnight, false, u"'at' HH", u"at 00"},
        // An unclosed quote takes the rest as text.
        {&kMidnight, false, u"HH 'o clock", u"00 o clock"},
    };
    for (const PictureCase& c : cases) {
        const QString picture = QString::fromUtf16(c.picture);
        const QString got = c.date ? FormatDatePicture(*c.time, picture, us)
                                   : FormatTimePicture(*c.time, picture, us);
        EXPECT_EQ(got, QString::fromUtf16(c.expected)) << picture.toStdString();
    }
}

TEST(LocaleTest, PinningReplacesTheUserLocaleAndRestoresIt) {
    const QString before = UserLocale().decimal;
    {
        CLocaleInfo german = CLocaleInfo::EnUs();
        german.decimal = u","_qs;
        // Month names are indexed from zero while SYSTEMTIME months start at 1, so March is entry
        // 2.
        german.monthNames[2] = u"März"_qs;
        CPinnedLocale pin(german);
        EXPECT_EQ(UserLocale().decimal, u","_qs);
        EXPECT_EQ(FormatDatePicture(kAfternoon, u"MMMM"_qs), u"März"_qs);
        {
            // A pin made without an argument has "." as its decimal sign here, even inside the
            // German one. Pins nest: each scope's end brings back the locale that was in force
            // before it.
            CPinnedLocale inner;
            EXPECT_EQ(UserLocale().decimal, u"."_qs);
        }
        EXPECT_EQ(UserLocale().decimal, u","_qs);
    }
    EXPECT_EQ(UserLocale().decimal, before);
}

TEST(LocaleTest, SystemLocaleHasUsablePictures) {
    const CLocaleInfo sys = CLocaleInfo::FromSystem();
    EXPECT_FALSE(sys.decimal.isEmpty());
    EXPECT_FALSE(FormatDatePicture(kAfternoon, sys.shortDate, sys).isEmpty());
    // The minutes are checked because the hour may read 14 or 2 depending on the system's clock
    // style.
    EXPECT_TRUE(FormatTimePicture(kAfternoon, sys.timeFormat, sys).contains(u"05"_qs));
}

}  // namespace
