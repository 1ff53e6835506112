// The Timestamp point: stamping through the clock and the locale, its tap
// zones, and reading timestamps back as minutes.
#include "core/points/TimestampPoint.h"
#include "platform/mfc/Services.h"
#include "tests/pointtypes/PointTypesFixture.h"

#include <cstdlib>
#include <ctime>

namespace {

// Minutes since 1970 of a local date and time, counted by hand.
double Minutes(int days, int h, int m) { return days * 1440.0 + h * 60 + m; }

// The days from 1970-01-01 to 2002-04-20.
constexpr int kApril20 = 11797;

struct MinutesCase {
    const char* text;
    double minutes;
};

// The time zone must not matter: the minutes count in local time.
class TimeZone {
public:
    // TZ belongs to the whole process, so the value found here is kept for the destructor to put
    // back.
    explicit TimeZone(const char* tz) {
        const char* old = std::getenv("TZ");
        m_had = old != nullptr;
        // Copied before setenv runs, since that call may change the storage getenv pointed into.
        if (m_had) m_old = old;
        setenv("TZ", tz, 1);
        tzset();
    }
    ~TimeZone() {
        if (m_had)
            setenv("TZ", m_old.c_str(), 1);
        else
            unsetenv("TZ");
        // The C library keeps the zone it last read, so restoring the variable needs a tzset as
        // well.
        tzset();
    }

private:
    // Tells a TZ that was absent from one that was set but empty; the first must be removed again,
    // not set.
    bool m_had = false;
    std::string m_old;
};

TEST(ParseTimestampMinutes, ReadsWhatTheTimestampPointWrites) {
    // With a full date the seconds go but a written fraction stays: 2002-4-20 14:52:32.500 gives
    // 11797 x 1440 + 892 = 16988572, plus 500/60000. The minute before 1970 gives -1440 + 1439 =
    // -1. Unreadable text gives 0, the same as midnight.
    const MinutesCase cases[] = {
        {"14:52:32", 14 * 60 + 52 + 32 / 60.0},  // a time alone keeps its seconds
        {"14:52", 14 * 60 + 52},
        {"00:00:00", 0},
        {"2002-4-20 14:52:32", Minutes(kApril20, 14, 52)},  // a full date drops them
        {"20-4-2002 14:52", Minutes(kApril20, 14, 52)},     // day first: no month 20
        {"4-20-2002 14:52", Minutes(kApril20, 14, 52)},
        {"20-Apr-2002 14:52:32", Minutes(kApril20, 14, 52)},
        {"2002-4-20", Minutes(kApril20, 0, 0)},
        {"1969-12-31 23:59", -1},
        {"14:52:32.250", 14 * 60 + 52 + 32 / 60.0 + 250 / 60000.0},
        {"2002-4-20 14:52:32.500", Minutes(kApril20, 14, 52) + 500 / 60000.0},
        {"abc", 0},
        {"", 0},
        {"25:00", 0},
    };
    CPinnedLocale locale;
    for (const char* tz : {"UTC", "Europe/Berlin", "America/New_York"}) {
        // Made anew in each pass, so the zone is undone before the next one is set. On 2002-04-20
        // Berlin was two hours ahead of UTC and New York four behind, so a conversion through UTC
        // would shift the dated cases by 120 or 240 minutes.
        TimeZone zone(tz);
        for (const MinutesCase& c : cases) {
            SCOPED_TRACE(testing::Message() << tz << " " << c.text);
            // Doubles near 17 million lie about 4e-9 apart, so for the dated cases of 2002 this
            // tolerance asks for the very same double.
            EXPECT_NEAR(ParseTimestampMinutes(QString::fromUtf8(c.text)), c.minutes, 1e-9);
        }
    }
}

TEST(ParseTimestampMinutes, FollowsTheUsersDayOrderAndMonthNames) {
    CLocaleInfo german = CLocaleInfo::EnUs();
    // Day before month makes 4-3-2002 the fourth of March; month first would make it the third of
    // April.
    german.shortDate = "dd.MM.yyyy";
    // The month arrays count from 0, so index 2 is March.
    german.monthAbbrev[2] = "Mrz";
    german.monthNames[2] = "M\u00e4rz";
    CPinnedLocale locale(german);
    // 2002-03-04 is 11750 days after 1970-01-01.
    EXPECT_EQ(ParseTimestampMinutes("4-3-2002 10:00"), Minutes(11750, 10, 0));
    EXPECT_EQ(ParseTimestampMinutes("4-Mrz-2002 10:00"), Minutes(11750, 10, 0));
    // The English abbreviation is still read when the locale has another one.
    EXPECT_EQ(ParseTimestampMinutes("4-Mar-2002 10:00"), Minutes(11750, 10, 0));
    EXPECT_EQ(ParseTimestampMinutes("13-3-2002 10:00"), Minutes(11759, 10, 0));
    EXPECT_EQ(ParseTimestampMinutes("3-13-2002 10:00"), Minutes(11759, 10, 0))
        << "no month 13: the other order";
}

class TimestampTest : public PointTypesTest {
protected:
    // The base SetUp comes first because it makes the page that Add puts the point on.
    void SetUp() override {
        PointTypesTest::SetUp();
        // SYSTEMTIME puts the weekday third, before the day: 6 is Saturday, 20 the day, and the
        // last 7 is milliseconds.
        clock.SetLocalTime(SYSTEMTIME{2002, 4, 6, 20, 14, 52, 32, 7});
        t = Add<CTimestampPoint>(POINT_TIMESTAMP, "t");
        t->m_help = "Help text";
        t->m_rect = RECT{0, 0, 200, 40};
        page->SetPageView(&site);
    }
    // The site is a member of this class and is destroyed before the base's project, so the page
    // must let go of it first.
    void TearDown() override { page->SetPageView(nullptr); }

    CFakeClock clock;
    CountingSite site;
    CTimestampPoint* t = nullptr;
};

TEST_F(TimestampTest, StampsInTheChosenPictures) {
    struct Case {
        int32_t date, time;
        const char* value;
    };
    // Picture 0 leaves its half out, and the blank appears only when both halves are there. Months
    // have no leading zero, while milliseconds are padded to three digits.
    const Case cases[] = {
        {1, 1, "2002-4-20 14:52"},
        {2, 2, "20-4-2002 14:52:32"},
        {3, 0, "4-20-2002"},
        {4, 2, "20-Apr-2002 14:52:32"},
        {0, 3, "14:52:32.007"},
        {0, 0, ""},
        {5, 4, ""},  // pictures no page writes: nothing
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.date << " " << c.time);
        t->m_dateFormat = c.date;
        t->m_timeFormat = c.time;
        EXPECT_EQ(t->StampText(SYSTEMTIME{2002, 4, 6, 20, 14, 52, 32, 7}), c.value);
    }
    CLocaleInfo french = CLocaleInfo::EnUs();
    french.monthAbbrev[3] = "avr.";
    // Pinned over the fixture's locale until the test body ends. The abbreviation is used as it
    // stands, dot included.
    CPinnedLocale pinned(french);
    t->m_dateFormat = 4;
    t->m_timeFormat = 0;
    EXPECT_EQ(t->StampText(SYSTEMTIME{2002, 4, 6, 20, 14, 52, 32, 7}), "20-avr.-2002");
}

TEST_F(TimestampTest, CaptionTapsShowHelpAndBoxTapsStamp) {
    // Full width: the box is the bottom 20 pixels.
    t->OnTap(10, 10);
    EXPECT_EQ(site.guidance, "|Help text");
    EXPECT_EQ(t->GetValueText(), "");
    t->OnTap(10, 25);
    EXPECT_EQ(t->GetValueText(), "2002-4-20 14:52");
    // Beside the caption: the box is the right 15 x 2 + 10 pixels.
    t->m_displaySize = 2;
    // Emptied so that the next check can pass only through the tap at 159, the last pixel left of
    // the box: 200 - 40 = 160.
    site.guidance.clear();
    clock.SetLocalTime(SYSTEMTIME{2002, 4, 6, 20, 15, 0, 0, 0});
    t->OnTap(159, 5);
    EXPECT_EQ(site.guidance, "|Help text");
    // Without m_noChange a tap in the box replaces a value already there.
    t->OnTap(165, 5);
    EXPECT_EQ(t->GetValueText(), "2002-4-20 15:00");
    t->m_noChange = TRUE;
    clock.SetLocalTime(SYSTEMTIME{2003, 1, 6, 1, 8, 0, 0, 0});
    t->OnTap(165, 5);
    EXPECT_EQ(t->GetValueText(), "2002-4-20 15:00") << "kept once set";
}

TEST_F(TimestampTest, AutoSetStampsAnEmptyValueWhenShown) {
    t->m_autoSet = TRUE;
    // With m_noChange off, the second Show can keep the old stamp only because the value is no
    // longer empty.
    t->m_noChange = FALSE;
    t->Show(&site);
    EXPECT_EQ(t->GetValueText(), "2002-4-20 14:52");
    clock.SetLocalTime(SYSTEMTIME{2003, 1, 6, 1, 8, 0, 0, 0});
    t->Show(&site);
    EXPECT_EQ(t->GetValueText(), "2002-4-20 14:52") << "a value is kept";
}

}  // namespace
