/*
 * Reads position sentences from a serial GPS receiver in a thread of its own and keeps the latest
 * fix for other threads to copy. OpenPort starts the reader and waits until it reports whether the
 * port opened; from then on bytes pass through the line buffer to ParseNmeaSentence, which updates
 * the fix under m_lock. GGA sentences create or replace the fix, while GSA sentences only supply
 * dilutions to it. Close sets the stop flag and joins the reader before it clears any results, so
 * nothing can be written after the clearing. Without stored settings, the port is found by
 * listening to each candidate in turn.
 */
#include "plugins/gps/GpsDevice.h"

#include "platform/com/Registry.h"

#include <QDir>
#include <QElapsedTimer>
#include <QSerialPort>
#include <QThread>

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <future>
#include <string>
#include <vector>

namespace ordlgps {
namespace {

constexpr char16_t kSettingsKey[] = u"Software\\Tallowfen\\Orrindale\\GPS";

// Keeps empty fields, so a field's index is its position in the sentence: "a,,b" gives three
// fields. Even empty input gives one empty field, so fields[0] exists for the caller.
std::vector<std::string_view> SplitFields(std::string_view s) {
    std::vector<std::string_view> fields;
    size_t start = 0;
    for (;;) {
        const size_t comma = s.find(',', start);
        fields.push_back(s.substr(start, comma == std::string_view::npos ? comma : comma - start));
        if (comma == std::string_view::npos) break;
        start = comma + 1;
    }
    return fields;
}

// A whole field as a number; nothing else in it.
bool ToDouble(std::string_view f, double* out) {
    if (f.empty() || f.size() > 31) return false;
    // strtod needs a terminated string and a view has no terminator, hence the copy. The end check
    // refuses trailing text such as "12x", and the finite check refuses "inf" and "nan".
    const std::string text(f);
    char* end = nullptr;
    const double v = std::strtod(text.c_str(), &end);
    if (end != text.c_str() + text.size() || !std::isfinite(v)) return false;
    *out = v;
    return true;
}

bool ToInt(std::string_view f, int* out) {
    // The time carries fractions of a second: the integer part counts.
    const size_t dot = f.find('.');
    // "123519.50" is first checked as a whole number with its fraction and then cut to 123519, so
    // "123519.x" is refused rather than cut. A field such as ".5" leaves nothing before the dot
    // and fails.
    if (dot != std::string_view::npos) {
        double ignored;
        if (!ToDouble(f, &ignored)) return false;
        f = f.substr(0, dot);
    }
    if (f.empty()) return false;
    const auto r = std::from_chars(f.data(), f.data() + f.size(), *out);
    return r.ec == std::errc() && r.ptr == f.data() + f.size();
}

// ddmm.mmmm with the degrees up to maxDegrees and the minutes below 60.
bool GoodAngle(double raw, int maxDegrees) {
    // With a limit of 90, 4807.038 splits into 48 degrees and 7.038 minutes and passes, 4860 fails
    // on its minutes, and 9000 is the largest value accepted: 9001 passes the first two tests but
    // not the last.
    if (raw < 0) return false;
    const double degrees = std::trunc(raw / 100);
    return degrees <= maxDegrees && raw - 100 * degrees < 60 && raw <= maxDegrees * 100.0;
}

bool GoodDop(double v) { return v >= 0 && v < 100; }

bool ConfigurePort(QSerialPort& port, int baud) {
    // Raw 8N1 without flow control; DTR and RTS raised for receivers that
    // take their power or enable from them (a pseudo-terminal has neither).
    if (!port.setBaudRate(baud) || !port.setDataBits(QSerialPort::Data8) ||
        !port.setParity(QSerialPort::NoParity) || !port.setStopBits(QSerialPort::OneStop) ||
        !port.setFlowControl(QSerialPort::NoFlowControl))
        return false;
    port.setDataTerminalReady(true);
    port.setRequestToSend(true);
    // The results of raising the lines are ignored, so an error they leave is cleared here;
    // otherwise the reader's loop could take it for a lost device.
    port.clearError();
    return true;
}

// Collects bytes into sentences: CR ends one, LF is dropped, and a line longer
// than NMEA allows is dropped whole.
class CLineBuffer {
public:
    // The unfinished line is kept between calls, so a sentence split over two reads still arrives
    // whole. The view given to sink is valid only during the call, since the line is cleared right
    // after it.
    template <typename Sink>
    void Feed(const QByteArray& bytes, Sink&& sink) {
        for (const char c : bytes) {
            if (c == '\r') {
                if (!m_overlong) sink(std::string_view(m_line));
                m_line.clear();
                m_overlong = false;
            } else if (c == '\n') {
                continue;
            } else if (m_line.size() < kMaxSentence) {
                // The 80th character is still stored; the 81st marks the line as overlong, and it
                // is then dropped at its CR.
                m_line.push_back(c);
            } else {
                m_overlong = true;
            }
        }
    }

private:
    std::string m_line;
    bool m_overlong = false;
};

}  // namespace

bool NmeaChecksumOk(std::string_view s) {
    const size_t star = s.find('*');
    if (star == std::string_view::npos) return true;
    // The "*" must be followed by exactly two characters, which puts it three before the end. A
    // sum over text that does not start with "$" would have no defined beginning, so that fails as
    // well.
    if (s.empty() || s[0] != '$' || star + 3 != s.size()) return false;
    unsigned sum = 0;
    for (size_t i = 1; i < star; ++i) sum ^= static_cast<unsigned char>(s[i]);
    unsigned given = 0;
    const auto r = std::from_chars(s.data() + star + 1, s.data() + s.size(), given, 16);
    return r.ec == std::errc() && r.ptr == s.data() + s.size() && given == sum;
}

// The reader: owns the serial port for its whole life in its own thread.
class CGPSReader : public QThread {
public:
    CGPSReader(CGPSDevice* device, CPortSettings port)
        : m_device(device), m_port(std::move(port)) {}
    // May be called once per reader, as a promise gives out its future only once. OpenPort takes
    // it before starting the thread.
    std::future<QString> Started() { return m_started.get_future(); }

protected:
    void run() override {
        // Created inside run so that the port belongs to the reader's thread, where all its reads
        // and waits happen.
        QSerialPort port;
        port.setPortName(m_port.name);
        if (!port.open(QIODevice::ReadWrite)) {
            // Every path through run must set the promise exactly once: OpenPort blocks on it, and
            // an empty string is what it takes for success.
            m_started.set_value(QStringLiteral("The GPS port %1 cannot be opened: %2")
                                    .arg(m_port.name, port.errorString()));
            return;
        }
        if (!ConfigurePort(port, m_port.baud)) {
            m_started.set_value(QStringLiteral("The GPS port %1 cannot be set up: %2")
                                    .arg(m_port.name, port.errorString()));
            return;
        }
        m_started.set_value(QString());
        CLineBuffer lines;
        while (!m_device->m_stop.load()) {
            // The wait is short so that a stop is seen promptly.
            if (port.bytesAvailable() == 0 && !port.waitForReadyRead(100)) {
                if (port.error() != QSerialPort::NoError &&
                    port.error() != QSerialPort::TimeoutError) {
                    // Only the flag changes here. The finished thread and the last fix stay until
                    // Close, so GetFix fails while PeekFix can still return the fix.
                    m_device->m_open = false;  // the device went away
                    break;
                }
                port.clearError();
                continue;
            }
            lines.Feed(port.readAll(),
                       [this](std::string_view s) { m_device->ParseNmeaSentence(s); });
        }
        port.close();
    }

private:
    CGPSDevice* m_device;
    CPortSettings m_port;
    std::promise<QString> m_started;
};

CGPSDevice::CGPSDevice() = default;

CGPSDevice::~CGPSDevice() { Close(); }

bool CGPSDevice::Open() { return OpenPort(ChoosePort()); }

bool CGPSDevice::OpenPort(const CPortSettings& port) {
    // Ends any earlier reader first. Close also leaves the stop flag set, so it must be lowered
    // below before the new reader starts, or that reader would quit at once.
    Close();
    m_lastError.clear();
    m_stop = false;
    auto reader = std::make_unique<CGPSReader>(this, port);
    auto started = reader->Started();
    m_open = true;  // before the reader runs: it clears the flag when the port goes away
    reader->start();
    // Blocks the caller until the port is open and configured, or has failed.
    const QString error = started.get();
    if (!error.isEmpty()) {
        // The reader has reported its failure but may still be leaving run, and destroying a
        // running QThread is fatal.
        reader->wait();
        m_open = false;
        m_lastError = error;
        return false;
    }
    m_reader = std::move(reader);
    return true;
}

bool CGPSDevice::GetFix(CGPSFix* fix) const {
    // The flag and the fix are tested under the same lock that guards the copy, so the fix cannot
    // be replaced halfway. On false, *fix is left untouched.
    std::lock_guard lock(m_lock);
    if (!m_open.load() || !m_fix) return false;
    *fix = *m_fix;
    return true;
}

bool CGPSDevice::PeekFix(CGPSFix* fix) const {
    std::lock_guard lock(m_lock);
    if (!m_fix) return false;
    *fix = *m_fix;
    return true;
}

void CGPSDevice::DropFix() {
    std::lock_guard lock(m_lock);
    m_fix.reset();
}

void CGPSDevice::Close() {
    m_open = false;
    m_stop = true;
    // No reader exists before the first open or after a failed one, so Close may be called
    // repeatedly. The join must come before the resets below, or a last sentence could bring back
    // an old fix.
    if (m_reader) {
        m_reader->wait();  // the reader sees the stop within its short wait
        m_reader.reset();
    }
    {
        std::lock_guard lock(m_lock);
        m_fix.reset();
    }
    m_pdop = m_hdop = m_vdop = 0;
}

// Adding a user does not open the port; taking away the last one closes it.
void CGPSDevice::ChangeUseCount(bool add) {
    m_useCount += add ? 1 : -1;
    if (m_useCount <= 0) Close();
}

CStoredPort CGPSDevice::ReadStoredPort() {
    CStoredPort stored;
    HKEY key = nullptr;
    if (RegOpenKeyEx(HKEY_CURRENT_USER, reinterpret_cast<LPCOLESTR>(kSettingsKey), 0,
                     KEY_ALL_ACCESS, &key) != ERROR_SUCCESS)
        return stored;
    // The two values are read independently: one that is missing or of the wrong type stays unset
    // and does not affect the other.
    DWORD baud = 0, type = 0, size = sizeof baud;
    if (RegQueryValueEx(key, reinterpret_cast<LPCOLESTR>(u"PortBaud"), nullptr, &type,
                        reinterpret_cast<BYTE*>(&baud), &size) == ERROR_SUCCESS &&
        type == REG_DWORD && size == sizeof baud)
        stored.baud = baud;
    char16_t name[128] = {};
    // 256 bytes less one character leaves 254, so at most 127 characters are read and the zeroed
    // buffer still ends the string. A longer name fails the query and stays unset.
    size = sizeof name - sizeof name[0];  // always leaves a terminating zero
    if (RegQueryValueEx(key, reinterpret_cast<LPCOLESTR>(u"PortName"), nullptr, &type,
                        reinterpret_cast<BYTE*>(name), &size) == ERROR_SUCCESS &&
        type == REG_SZ)
        stored.name = QString::fromUtf16(name);
    RegCloseKey(key);
    return stored;
}

std::optional<CPortSettings> CGPSDevice::ReadPortSettings() {
    const CStoredPort stored = ReadStoredPort();
    // Both values must be usable, or neither is. The range test comes before the cast to int, so a
    // large stored number cannot turn negative.
    if (!stored.name || !stored.baud || *stored.baud == 0 || *stored.baud > uint32_t(kMaxBaud))
        return std::nullopt;
    if (stored.name->isEmpty() || *stored.name == QLatin1String("Auto")) return std::nullopt;
    return CPortSettings{*stored.name, static_cast<int>(*stored.baud)};
}

bool CGPSDevice::WritePortSettings(const CPortSettings& port) {
    HKEY key = nullptr;
    if (RegCreateKeyEx(HKEY_CURRENT_USER, reinterpret_cast<LPCOLESTR>(kSettingsKey), 0, nullptr,
                       REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS, nullptr, &key,
                       nullptr) != ERROR_SUCCESS)
        return false;
    const DWORD baud = static_cast<DWORD>(port.baud);
    const std::u16string name = port.name.toStdU16String();
    // The speed is written first, and a failure there skips the name. The name's size counts its
    // terminator in bytes: 12 characters take 26.
    const bool ok =
        RegSetValueEx(key, reinterpret_cast<LPCOLESTR>(u"PortBaud"), 0, REG_DWORD,
                      reinterpret_cast<const BYTE*>(&baud), sizeof baud) == ERROR_SUCCESS &&
        RegSetValueEx(key, reinterpret_cast<LPCOLESTR>(u"PortName"), 0, REG_SZ,
                      reinterpret_cast<const BYTE*>(name.c_str()),
                      static_cast<DWORD>((name.size() + 1) * sizeof(char16_t))) == ERROR_SUCCESS;
    RegCloseKey(key);
    return ok;
}

CPortSettings CGPSDevice::ChoosePort() {
    if (auto settings = ReadPortSettings()) return *settings;
    CPortSettings port;
    port.baud = kDefaultBaud;
    const QStringList candidates = ReceiverCandidates();
    auto found = FindReceiverPort(candidates, 2000);
    // If no candidate speaks, the first is used anyway at the default speed; with no candidates
    // the name stays empty and opening it reports the error.
    port.name = found ? *found : (candidates.isEmpty() ? QString() : candidates.first());
    return port;
}

// Candidates come grouped by pattern in this order and sorted by name within each group, which
// decides the port tried first. QDir::System is needed because device nodes are not regular files.
QStringList CGPSDevice::ReceiverCandidates() {
    QStringList out;
    const QDir dev(QStringLiteral("/dev"));
    for (const char* pattern : {"ttyUSB*", "ttyACM*", "rfcomm*"})
        for (const QString& name :
             dev.entryList({QString::fromLatin1(pattern)}, QDir::System | QDir::Files, QDir::Name))
            out << dev.filePath(name);
    return out;
}

// Blocks for up to about waitMs on each silent port, so three silent candidates at 2000 take some
// six seconds.
std::optional<QString> CGPSDevice::FindReceiverPort(const QStringList& candidates, int waitMs) {
    for (const QString& name : candidates) {
        QSerialPort port;
        port.setPortName(name);
        if (!port.open(QIODevice::ReadWrite) || !ConfigurePort(port, kDefaultBaud)) continue;
        bool speaks = false;
        CLineBuffer lines;
        QElapsedTimer timer;
        timer.start();
        while (!speaks && timer.elapsed() < waitMs) {
            if (!port.waitForReadyRead(100)) continue;
            lines.Feed(port.readAll(), [&speaks](std::string_view s) {
                // NmeaChecksumOk passes a sentence without a checksum, so the "*" is required
                // separately: noise at a wrong speed must not count as a receiver.
                speaks = speaks || (s.size() > 6 && s[0] == '$' && s.find('*') != s.npos &&
                                    NmeaChecksumOk(s));
            });
        }
        port.close();
        if (speaks) return name;
    }
    return std::nullopt;
}

void CGPSDevice::ParseNmeaSentence(std::string_view s) {
    if (s.size() > kMaxSentence || s.size() < 6 || s[0] != '$' || !NmeaChecksumOk(s)) return;
    const size_t star = s.find('*');
    // The checksum is cut off before the split; otherwise it would stick to the last field and
    // spoil its number.
    if (star != std::string_view::npos) s = s.substr(0, star);
    const auto fields = SplitFields(s);
    if (fields[0] == "$GPGGA")
        ParseGga(fields);
    else if (fields[0] == "$GPGSA")
        ParseGsa(fields);
}

void CGPSDevice::ParseGga(const std::vector<std::string_view>& f) {
    // Fields 1 to 9 must all be there: an empty one means no position.
    if (f.size() < 10) return;
    for (int i = 1; i <= 9; ++i)
        if (f[i].empty()) return;
    CGPSFix fix;
    double lat, lon, hdop, alt;
    int time, sats;
    // The time is hhmmss as one integer: 123519 is 12:35:19. A second of 60 is allowed for leap
    // seconds, while 126000 fails on its minute of 60.
    if (!ToInt(f[1], &time) || time < 0 || time > 235960 || time % 100 > 60 ||
        time / 100 % 100 > 59)
        return;
    if (!ToDouble(f[2], &lat) || !GoodAngle(lat, 90) || !ToDouble(f[4], &lon) ||
        !GoodAngle(lon, 180))
        return;
    if (f[3] != "N" && f[3] != "S") return;
    if (f[5] != "E" && f[5] != "W") return;
    if (f[6].size() != 1 || f[6][0] < '0' || f[6][0] > '9') return;
    if (!ToInt(f[7], &sats) || sats < 0 || sats > 99) return;
    if (!ToDouble(f[8], &hdop) || !GoodDop(hdop)) return;
    if (!ToDouble(f[9], &alt) || alt < -20000 || alt > 1000000) return;
    fix.m_time = time;
    // The hemisphere becomes the sign while the ddmm.mmmm form is kept: 4807.038 with "S" is
    // stored as about -4807.038, not as decimal degrees.
    fix.m_latitude = static_cast<float>(f[3] == "S" ? -lat : lat);
    fix.m_longitude = static_cast<float>(f[5] == "W" ? -lon : lon);
    // A sentence with another quality digit still stores a fix, marked not valid, so callers can
    // tell a receiver that is searching from one that is silent.
    fix.m_valid = f[6][0] == '1' || f[6][0] == '2';
    fix.m_satellites = sats;
    fix.m_altitude = static_cast<float>(alt);
    m_hdop = static_cast<float>(hdop);
    fix.m_hdop = m_hdop;
    // GGA carries only the horizontal dilution; the other two come from the last GSA sentence, or
    // are 0 before one arrives.
    fix.m_pdop = m_pdop;
    fix.m_vdop = m_vdop;
    // The lock is taken only after all fields have passed, so a refused sentence never touches the
    // shared fix.
    std::lock_guard lock(m_lock);
    if (m_fix)
        *m_fix = fix;
    else
        m_fix = std::make_unique<CGPSFix>(fix);
}

void CGPSDevice::ParseGsa(const std::vector<std::string_view>& f) {
    // Fields by position: the unused satellite slots 3 to 14 are empty.
    if (f.size() < 18) return;
    double pdop, hdop, vdop;
    if (!ToDouble(f[15], &pdop) || !ToDouble(f[16], &hdop) || !ToDouble(f[17], &vdop) ||
        !GoodDop(pdop) || !GoodDop(hdop) || !GoodDop(vdop))
        return;
    m_pdop = static_cast<float>(pdop);
    m_hdop = static_cast<float>(hdop);
    m_vdop = static_cast<float>(vdop);
    std::lock_guard lock(m_lock);
    // Without a fix no new one is made, since GSA has no position; the dilutions kept above go
    // into the next GGA fix.
    if (m_fix) {
        m_fix->m_pdop = m_pdop;
        m_fix->m_hdop = m_hdop;
        m_fix->m_vdop = m_vdop;
    }
}

}  // namespace ordlgps
