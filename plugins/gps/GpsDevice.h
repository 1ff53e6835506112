// The receiver shared by every GPS point of the process: port choice, the
// reader thread over a serial port, and the NMEA 0183 sentences it reads.
#pragma once

#include "plugins/gps/GpsFix.h"

#include <QString>
#include <QStringList>

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>

class QThread;

namespace ordlgps {

// Longest sentence NMEA 0183 allows, "$" to the checksum, without CR LF.
constexpr int kMaxSentence = 80;
// Speed used when the port is searched for (and the default of a named port).
constexpr int kDefaultBaud = 57600;
// The fastest speed a port is set to; stored or typed speeds above it are refused.
constexpr int kMaxBaud = 4000000;

struct CPortSettings {
    QString name;  // device path or name, e.g. "/dev/ttyUSB0"
    int baud = kDefaultBaud;
};

// The port settings as stored, each where it can be read.
struct CStoredPort {
    std::optional<QString> name;
    std::optional<uint32_t> baud;
};

// The NMEA checksum check: a "*hh" after the fields must match the XOR of the
// characters between "$" and "*". A sentence without one passes.
bool NmeaChecksumOk(std::string_view sentence);

class CGPSDevice {
public:
    CGPSDevice();
    ~CGPSDevice();
    CGPSDevice(const CGPSDevice&) = delete;
    CGPSDevice& operator=(const CGPSDevice&) = delete;

    // Closes, chooses the port, opens it and starts the reader. false (device
    // closed, LastError() set) when any step fails.
    bool Open();
    // Opens the given port directly.
    bool OpenPort(const CPortSettings& port);
    bool IsOpen() const { return m_open.load(); }
    bool GetFix(CGPSFix* fix) const;
    // The last fix whether or not the port is open (what the parser kept).
    bool PeekFix(CGPSFix* fix) const;
    void DropFix();
    // Stops the reader (stop flag, then join) and closes the port.
    void Close();
    void ChangeUseCount(bool add);
    int UseCount() const { return m_useCount; }
    QString LastError() const { return m_lastError; }

    // The port from the settings store: "PortName" and "PortBaud" under the
    // GPS key; empty or "Auto" (or no settings) finds the receiver.
    static std::optional<CPortSettings> ReadPortSettings();
    static bool WritePortSettings(const CPortSettings& port);
    static CStoredPort ReadStoredPort();
    CPortSettings ChoosePort();
    // The first of the candidates that sends an NMEA sentence with a good
    // checksum within the wait; the default candidates are the serial devices
    // receivers appear as (USB, ACM and Bluetooth serial).
    static std::optional<QString> FindReceiverPort(const QStringList& candidates, int waitMs);
    static QStringList ReceiverCandidates();

    // One sentence as read from the port (without CR LF). Malformed or
    // untrusted sentences leave the fix as it was.
    void ParseNmeaSentence(std::string_view sentence);

    // Dilutions last read (the reader's own copy).
    float Pdop() const { return m_pdop; }
    float Hdop() const { return m_hdop; }
    float Vdop() const { return m_vdop; }

private:
    friend class CGPSReader;
    void ParseGga(const std::vector<std::string_view>& fields);
    void ParseGsa(const std::vector<std::string_view>& fields);

    mutable std::mutex m_lock;  // guards m_fix
    std::unique_ptr<CGPSFix> m_fix;
    std::atomic<bool> m_open{false};
    std::atomic<bool> m_stop{false};
    std::unique_ptr<QThread> m_reader;
    int m_useCount = 0;
    float m_pdop = 0, m_hdop = 0, m_vdop = 0;
    QString m_lastError;
};

}  // namespace ordlgps
