/*
 * Checks what a fix derives from its raw coordinates: decimal degrees, the parts of a position,
 * UTM, Albers and the text that FormatCoordinates puts in place of its tokens. No device takes
 * part; the fields are filled by hand in the receiver's form. UTM values are worked out on
 * request, while the Albers ones need a call to ComputeAlbers first.
 */
#include "plugins/gps/GpsFix.h"

#include <gtest/gtest.h>

using ordlgps::CGPSFix;

namespace {

// Raw means degrees times 100 plus minutes, with south and west negative: 33°54' S is -3354.
CGPSFix FixAt(float rawLat, float rawLong) {
    CGPSFix fix;
    fix.m_latitude = rawLat;
    fix.m_longitude = rawLong;
    return fix;
}

}  // namespace

// Minutes 7.0381 divided by 60 give .117302, and .0381 times 60 gives 2.29 seconds. The last
// digits come from single precision, which holds 4807.038 as 4807.0381. %long% is padded with a
// space to ten characters, %long-raw% with a zero.
TEST(GpsFix, FormatsTheReceiversExamplePosition) {
    CGPSFix fix = FixAt(4807.038f, 1131.000f);
    fix.m_time = 123519;
    fix.m_satellites = 8;
    fix.m_altitude = 545.4f;
    fix.m_hdop = 0.9f;
    EXPECT_EQ(fix.FormatCoordinates("%lat% %lat-d% %lat-m% %lat-s% %lat-ms% %lat-hem% %lat-raw%"),
              "48.117302 48 7 2.29 7.0381 N 4807.0381");
    EXPECT_EQ(fix.FormatCoordinates("[%long%] %long-d% %long-m% %long-s% %long-hem% %long-raw%"),
              "[ 11.516666] 11 31 0.00 E 01131.0000");
    EXPECT_EQ(fix.FormatCoordinates("%time% %sats% %alt% %hdop% %pdop% %vdop%"),
              "123519 8 545.4 0.9 0.0 0.0");
    // Every occurrence is replaced; unknown tokens stay.
    EXPECT_EQ(fix.FormatCoordinates("%lat-d%/%lat-d% %what%"), "48/48 %what%");
}

TEST(GpsFix, SouthernAndWesternValuesAndShortTimes) {
    CGPSFix fix = FixAt(-3354.0f, -7030.5f);
    fix.m_time = 83012;
    EXPECT_EQ(fix.FormatCoordinates("%lat% %lat-hem% %long% %long-hem% %time%"),
              "-33.900002 S -70.508331 W 083012");
    EXPECT_FLOAT_EQ(fix.LatDecimal(), -33.9f);
}

TEST(GpsFix, UtmZonesLettersAndCoordinates) {
    struct Row {
        float lat, lon;  // raw
        int zone;
        char16_t letter;
        float easting, northing;  // worked out from the series; 0 = not checked
    } rows[] = {
        {6000.0f, 500.0f, 32, u'V', 276979.94f, 6658157.5f},     // Norway exception
        {-3354.0f, 15112.0f, 56, u'H', 333568.66f, 6247473.0f},  // false northing
        {7500.0f, 1000.0f, 33, u'X', 0, 0},                      // Svalbard band
        {8500.0f, 0.0f, 31, u'Z', 0, 0},                         // outside the bands
        {-100.0f, -17959.0f, 1, u'M', 0, 0},
    };
    // By the six-degree rule 5° E is zone 31 and 10° E is zone 32; the Norway and Svalbard
    // exceptions move them to 32 and 33. The southern northing counts down from 10,000,000 m.
    for (const Row& r : rows) {
        CGPSFix fix = FixAt(r.lat, r.lon);
        SCOPED_TRACE(r.lat);
        EXPECT_EQ(fix.UtmZone(), r.zone);
        EXPECT_EQ(fix.UtmLetter(), r.letter);
        if (r.easting != 0) {
            EXPECT_NEAR(fix.UtmEasting(), r.easting, 0.1);
            EXPECT_NEAR(fix.UtmNorthing(), r.northing, 0.5);
        }
    }
    CGPSFix fix = FixAt(6000.0f, 500.0f);
    EXPECT_EQ(fix.FormatCoordinates("%easting% %northing% %zone%"), "0276980 6658158 32V");
    // A copy carries the computed values.
    CGPSFix copy = fix;
    EXPECT_EQ(copy.UtmLetter(), u'V');
}

TEST(GpsFix, AlbersOnAbsoluteValues) {
    // The spherical conic with origin latitude 0 on |lat| and |long|, as
    // stored sessions hold it: at the central meridian X is 0.
    CGPSFix fix = FixAt(4500.0f, -9600.0f);
    fix.ComputeAlbers(29.5f, 45.5f, 96.0f);
    EXPECT_NEAR(fix.AlbersX(), 0.0, 0.5);
    EXPECT_NEAR(fix.AlbersY(), -4821785.5, 1.0);
    // At 100° W the absolute longitude lies 4° beyond the meridian of 96, so X is positive
    // although the place is west of it.
    fix = FixAt(4000.0f, -10000.0f);
    fix.ComputeAlbers(29.5f, 45.5f, 96.0f);
    EXPECT_NEAR(fix.AlbersX(), 337531.66, 1.0);
    EXPECT_NEAR(fix.AlbersY(), -4269569.0, 1.0);
    EXPECT_EQ(fix.FormatCoordinates("%alb-x% %alb-y%"), "0337532 -4269569");
}

TEST(GpsFix, HugeValuesAreCutNotOverrun) {
    CGPSFix fix;
    fix.m_altitude = 3.0e38f;
    const QString text = fix.FormatCoordinates("%alt%");
    // Written out, 3.0e38 has 39 digits before the decimal point, so the text has to be cut.
    EXPECT_EQ(text.size(), 31);
}
