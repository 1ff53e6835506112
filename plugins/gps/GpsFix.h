// One position from the receiver, with the coordinates derived from it.
#pragma once

#include <QString>

#include <utility>
#include <vector>

namespace ordlgps {

class CGPSFix {
public:
    CGPSFix() = default;
    CGPSFix(const CGPSFix&) = default;
    CGPSFix& operator=(const CGPSFix&) = default;
    virtual ~CGPSFix() = default;

    // Raw values as the receiver sends them (ddmm.mmmm / dddmm.mmmm, signed by hemisphere).
    bool m_valid = false;
    int m_time = 0;  // hhmmss
    int m_satellites = 0;
    float m_latitude = 0;
    float m_longitude = 0;
    float m_altitude = 0;
    float m_pdop = 0, m_hdop = 0, m_vdop = 0;

    // Decimal degrees, degrees, minutes, seconds, decimal minutes, hemisphere, raw.
    float LatDecimal() const { return Decimal(m_latitude); }
    float LongDecimal() const { return Decimal(m_longitude); }
    static float Decimal(float raw);
    static int Degrees(float raw);
    static int Minutes(float raw);
    static float Seconds(float raw);
    static float DecimalMinutes(float raw);
    char LatHemisphere() const { return m_latitude >= 0 ? 'N' : 'S'; }
    char LongHemisphere() const { return m_longitude >= 0 ? 'E' : 'W'; }

    // UTM, computed the first time one of these is asked for.
    float UtmEasting();
    float UtmNorthing();
    int UtmZone();
    char16_t UtmLetter();
    void ComputeUtm();

    // Spherical Albers equal-area conic; parallels and meridian in degrees.
    void ComputeAlbers(float parallel1, float parallel2, float meridian);
    float AlbersX() const { return m_albersX; }
    float AlbersY() const { return m_albersY; }

    // The text with every "%token%" replaced by the fix's values.
    QString FormatCoordinates(const QString& format);
    // The values a point expands into its child points: each child's name
    // suffix (".Lat", ".LatD", ... ".VDOP") with the value printed for it.
    std::vector<std::pair<QString, QString>> ChildPointValues();

private:
    float m_easting = 0, m_northing = 0;
    int m_zone = 0;
    char16_t m_letter = 0;  // 0: UTM not computed yet
    float m_albersX = 0, m_albersY = 0;
};

}  // namespace ordlgps
