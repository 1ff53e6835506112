/*
 * Turns a receiver's raw degree-and-minute readings into decimal degrees, separate degrees,
 * minutes and seconds, UTM and Albers coordinates, and prints them as text. FormatCoordinates and
 * ChildPointValues both draw on NamedValues, which pairs each value with its token and child name
 * suffix. UTM is worked out on first request and kept in the fix, with m_letter as the marker.
 * Albers is not worked out on request: ComputeAlbers has to run before the text is made, or both
 * values print as zero.
 */
#include "plugins/gps/GpsFix.h"

#include <cmath>
#include <cstdio>
#include <string>

namespace ordlgps {
namespace {

// Both constants are held at single precision, as the handhelds hold them.
constexpr double kA = 6378137.0;
constexpr double kE2 = static_cast<double>(0.00669438f);
constexpr double kK0 = static_cast<double>(0.9996f);
// pi at single precision over 180.
constexpr double kDegToRad = static_cast<double>(3.14159265358979f) / 180.0;

// The first two tests keep the index within the 19 letters, since anything from -80 up to 72 gives
// 0 to 18. Latitude -33.9 gives 46.1 / 8 = 5.76, so index 5, 'H'. X is tested apart because it
// spans 12 degrees instead of 8. The result is never 0, which ComputeUtm's caching relies on.
char16_t ZoneLetter(double lat) {
    if (lat > 84 || lat < -80) return u'Z';
    if (lat >= 72) return u'X';
    static const char16_t bands[] = u"CDEFGHJKLMNPQRSTUVW";  // [-80,-72) ... [64,72)
    return bands[static_cast<int>(std::floor((lat + 80) / 8))];
}

// printf into a buffer of 32 characters; a longer value is cut at 31.
template <typename... Args>
QString Print(const char* format, Args... args) {
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, format, args...);
    return QString::fromLatin1(buffer);
}

// One value of a fix: its "%token%" in a format, its child point's name suffix, and its text.
struct CNamedValue {
    QString token;
    QString suffix;
    QString text;
};

// Every value of the fix, in the order a format's tokens are replaced; the UTM ones only
// when asked for, as they are worked out on first use. The child points print the
// longitude's decimal and raw values zero-padded to their widths, unlike the "%long%" and
// "%long-raw%" tokens.
std::vector<CNamedValue> NamedValues(CGPSFix& fix, bool forChildren, bool withUtm) {
    std::vector<CNamedValue> values;
    // Adds the decoration both callers need: "lat-d" becomes "%lat-d%" and "LatD" becomes ".LatD".
    auto add = [&values](const std::string& token, const std::string& suffix, QString text) {
        values.push_back({QString::fromLatin1("%" + token + "%"), QString::fromLatin1("." + suffix),
                          std::move(text)});
    };
    // The same seven values for either axis, under its own names and widths.
    struct Axis {
        std::string token;
        std::string suffix;
        float raw;
        float decimal;
        char hemisphere;
        const char* decimalFormat;
        const char* rawFormat;
    };
    // Longitude 15.5 prints as " 15.500000" for the token but "015.500000" for a child. Raw 1530
    // prints as "01530.0000" for the token but "1530.0000" for a child.
    const Axis axes[] = {
        {"lat", "Lat", fix.m_latitude, fix.LatDecimal(), fix.LatHemisphere(), "%09.6f", "%09.4f"},
        {"long", "Long", fix.m_longitude, fix.LongDecimal(), fix.LongHemisphere(),
         forChildren ? "%010.6f" : "%10.6f", forChildren ? "%09.4f" : "%010.4f"},
    };
    for (const Axis& a : axes) {
        add(a.token, a.suffix, Print(a.decimalFormat, double(a.decimal)));
        add(a.token + "-d", a.suffix + "D", Print("%i", CGPSFix::Degrees(a.raw)));
        add(a.token + "-m", a.suffix + "M", Print("%i", CGPSFix::Minutes(a.raw)));
        add(a.token + "-s", a.suffix + "S", Print("%.2f", double(CGPSFix::Seconds(a.raw))));
        add(a.token + "-ms", a.suffix + "MS",
            Print("%.4f", double(CGPSFix::DecimalMinutes(a.raw))));
        add(a.token + "-hem", a.suffix + "Hem", Print("%c", a.hemisphere));
        // The raw text drops the sign, so -3351.5 prints as "3351.5000" and needs the hemisphere
        // letter beside it; the decimal text keeps its minus.
        add(a.token + "-raw", a.suffix + "Raw", Print(a.rawFormat, double(std::fabs(a.raw))));
    }
    if (withUtm) {
        add("easting", "Easting", Print("%07.0f", double(fix.UtmEasting())));
        add("northing", "Northing", Print("%07.0f", double(fix.UtmNorthing())));
        add("zone", "Zone", Print("%i%c", fix.UtmZone(), static_cast<char>(fix.UtmLetter())));
    }
    add("alb-x", "AlbX", Print("%07.0f", double(fix.AlbersX())));
    add("alb-y", "AlbY", Print("%07.0f", double(fix.AlbersY())));
    add("alt", "Alt", Print("%.1f", double(fix.m_altitude)));
    // Padding to six digits restores the leading zero an integer loses: 93005 prints as "093005".
    add("time", "Time", Print("%.6i", fix.m_time));
    add("sats", "Sats", Print("%i", fix.m_satellites));
    add("pdop", "PDOP", Print("%.1f", double(fix.m_pdop)));
    add("hdop", "HDOP", Print("%.1f", double(fix.m_hdop)));
    add("vdop", "VDOP", Print("%.1f", double(fix.m_vdop)));
    return values;
}

}  // namespace

float CGPSFix::Decimal(float raw) {
    const float r = std::fabs(raw);
    const float d = std::trunc(r / 100);
    const float v = d + (r - 100 * d) / 60;
    return raw < 0 ? -v : v;
}
// The whole-number parts ignore the sign: -3351.5 gives 33 degrees and 51 minutes.
int CGPSFix::Degrees(float raw) { return static_cast<int>(std::fabs(raw) / 100); }
int CGPSFix::Minutes(float raw) { return static_cast<int>(std::fabs(raw)) - 100 * Degrees(raw); }
// The fraction of a minute times 60, so 3351.5 gives 30. A float near 15112 moves in steps of
// about 0.001, which limits the seconds there to steps of about 0.06.
float CGPSFix::Seconds(float raw) {
    const float r = std::fabs(raw);
    return (r - std::trunc(r)) * 60;
}
float CGPSFix::DecimalMinutes(float raw) {
    return std::fabs(raw) - 100 * static_cast<float>(Degrees(raw));
}

// Recomputes from the current raw position on each call, while the getters below call it just when
// m_letter is 0. After a change to m_latitude or m_longitude on a fix that already has its UTM
// values, call this directly; copies carry the cached values along.
void CGPSFix::ComputeUtm() {
    const double lat = LatDecimal();
    const double lon = LongDecimal();
    // Wraps 180 to -180, so that the date line falls in zone 1 and not in a zone 61.
    const double L = (lon + 180) - 360 * std::trunc((lon + 180) / 360) - 180;
    int zone = 1 + static_cast<int>(std::trunc((L + 180) / 6));
    // The zone grid is irregular here: latitude 60, longitude 5 would fall in zone 31 but belongs
    // to 32. In the far north zones 32, 34 and 36 are not used, so latitude 78, longitude 10 goes
    // to 33.
    if (lat >= 56 && lat < 64 && L >= 3 && L < 12) zone = 32;
    if (lat >= 72 && lat < 84) {
        if (L >= 0 && L < 9)
            zone = 31;
        else if (L >= 9 && L < 21)
            zone = 33;
        else if (L >= 21 && L < 33)
            zone = 35;
        else if (L >= 33 && L < 42)
            zone = 37;
    }
    // The zone's central meridian, taken after the exceptions so that it matches the final zone:
    // 56 gives 153.
    const double lon0 = zone * 6 - 183;
    const double ep2 = kE2 / (1 - kE2);
    const double phi = lat * kDegToRad;
    const double s = std::sin(phi), c = std::cos(phi), t = std::tan(phi);
    const double N
    = kA / std::sqrt(1 - kE2 * s * s);
    const double T = t * t;
    const double C = ep2 * c * c;
    const double A = c * (L - lon0) * kDegToRad;
    const double e4 = kE2 * kE2, e6 = e4 * kE2;
    // Length of the meridian arc from the equator to the latitude, as a series in the squared
    // eccentricity.
    const double M = kA * ((1 - kE2 / 4 - 3 * e4 / 64 - 5 * e6 / 256) * phi -
                           (3 * kE2 / 8 + 3 * e4 / 32 + 45 * e6 / 1024) * std::sin(2 * phi) +
                           (15 * e4 / 256 + 45 * e6 / 1024) * std::sin(4 * phi) -
                           (35 * e6 / 3072) * std::sin(6 * phi));
    // The 500000 offset keeps eastings positive west of the central meridian.
    const double easting = kK0 * N
    *(A + (1 - T + C) * A * A * A / 6 +
      (5 - 18 * T + T * T + 72 * C - 58 * ep2) * std::pow(A, 5) / 120) +
        500000.0;
    double northing =
        kK0 * (M + N * t *
                       (A * A / 2 + (5 - T + 9 * C + 4 * C * C) * std::pow(A, 4) / 24 +
                        (61 - 58 * T + T * T + 600 * C - 330 * ep2) * std::pow(A, 6) / 720));
    // Southern northings count down from 10000000 at the equator: 1000 m south of it gives
    // 9999000.
    if (lat < 0) northing += 10000000.0;
    m_easting = static_cast<float>(easting);
    m_northing = static_cast<float>(northing);
    m_zone = zone;
    m_letter = ZoneLetter(lat);
}

float CGPSFix::UtmEasting() {
    if (!m_letter) ComputeUtm();
    return m_easting;
}
float CGPSFix::UtmNorthing() {
    if (!m_letter) ComputeUtm();
    return m_northing;
}
int CGPSFix::UtmZone() {
    if (!m_letter) ComputeUtm();
    return m_zone;
}
char16_t CGPSFix::UtmLetter() {
    if (!m_letter) ComputeUtm();
    return m_letter;
}

void CGPSFix::ComputeAlbers(float parallel1, float parallel2, float meridian) {
    // Latitude of origin 0, sphere of radius R (thousands of kilometres), on the
    // absolute latitude and longitude; stored sessions hold values computed so.
    const double R = 6.371003;
    const double phi = std::fabs(LatDecimal()) * kDegToRad;
    const double lambda = std::fabs(LongDecimal()) * kDegToRad;
    const double phi1 = parallel1 * kDegToRad;
    const double phi2 = parallel2 * kDegToRad;
    const double lambda0 = static_cast<double>(static_cast<float>(meridian * kDegToRad));
    // The parallels must not cancel out: 20 and -20 make n zero, and both radii are divided by it.
    const double n = (std::sin(phi1) + std::sin(phi2)) / 2;
    const double C = std::cos(phi1) * std::cos(phi1) + 2 * n * std::sin(phi1);
    const double rho0 = R * std::sqrt(C) / n;
    const double rho = R * std::sqrt(C - 2 * n * std::sin(phi)) / n;
    const double theta = n * (lambda - lambda0);
    // R is in thousands of kilometres, so the factor of 1000000 gives metres. On the equator at
    // the central meridian theta is 0 and rho equals rho0, so both results are zero.
    m_albersX = static_cast<float>(1000000.0 * rho * std::sin(theta));
    m_albersY = static_cast<float>(-1000000.0 * (rho0 - rho * std::cos(theta)));
}

QString CGPSFix::FormatCoordinates(const QString& format) {
    QString text = format;
    // Looks for the UTM tokens first, so a format without them never triggers ComputeUtm.
    const bool utm = text.contains(QLatin1String("%easting%")) ||
                     text.contains(QLatin1String("%northing%")) ||
                     text.contains(QLatin1String("%zone%"));
    // The closing percent sign is part of the token, so "%lat%" does not match inside "%lat-d%".
    // Text that matches no token stays as typed. With raw latitude -3351.5, "%lat-d% %lat-hem%"
    // becomes "33 S".
    for (const CNamedValue& v : NamedValues(*this, false, utm))
        if (text.contains(v.token)) text.replace(v.token, v.text);
    return text;
}

// Asks for the UTM values unconditionally, so this call fills the cache if it is still empty.
std::vector<std::pair<QString, QString>> CGPSFix::ChildPointValues() {
    std::vector<std::pair<QString, QString>> out;
    for (const CNamedValue& v : NamedValues(*this, true, true)) out.emplace_back(v.suffix, v.text);
    return out;
}

}  // namespace ordlgps
