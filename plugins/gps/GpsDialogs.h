// The GPS point's dialogs: "GPS Coordinates" (the live position from the
// shared receiver, saved into the point), "GPS Setup" (the receiver's port)
// and "GPS Properties" (the point's settings).
#pragma once

#include "plugins/gps/GpsFix.h"

#include <QDialog>
#include <QIcon>
#include <QString>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QTimer;

namespace ordlgps {

class CGPSDevice;

// The texts of the dialogs (the module's string table under these ids).
inline constexpr char16_t kWaitingText[] = u"Waiting for GPS data...";     // 16000
inline constexpr char16_t kConnectingText[] = u"Connecting to GPS...";     // 16001
inline constexpr char16_t kNoConnectionText[] = u"Can't connect to GPS.";  // 16002
inline constexpr char16_t kFixedText[] = u"Position fixed!";               // 16003
inline constexpr char16_t kFixingText[] = u"Fixing position...";           // 16004
inline constexpr char16_t kReviewSettingsText[] =
    u"Unable to connect to GPS device.\n\nReview GPS settings?";                        // 17000
inline constexpr char16_t kSaveSettingsFailedText[] = u"Unable to save GPS settings.";  // 17001
inline constexpr char16_t kBaudNotANumberText[] =
    u"The baud rate must be a whole number "
    u"from 1 to 4000000.";

// Object names of the controls (tests find them by these).
inline constexpr char kLatitudeText[] = "latitude";
inline constexpr char kLongitudeText[] = "longitude";
inline constexpr char kAltitudeText[] = "altitude";
inline constexpr char kSatellitesText[] = "satellites";
inline constexpr char kStatusText[] = "status";
inline constexpr char kBanner[] = "banner";
inline constexpr char kSaveButton[] = "save";
inline constexpr char kSetupButton[] = "setup";
inline constexpr char kOffButton[] = "off";
inline constexpr char kPortBox[] = "port";
inline constexpr char kBaudBox[] = "baud";
inline constexpr char kFormatBox[] = "format";
inline constexpr char kTokenBox[] = "token";
inline constexpr char kPreviewBox[] = "preview";
inline constexpr char kWriteBox[] = "write";
inline constexpr char kExpandBox[] = "expand";
inline constexpr char kKeepAliveBox[] = "keepalive";
inline constexpr char kCloseOnFixBox[] = "closeonfix";
// The Albers boxes are "albers0" to "albers6", in the order of CGPSSettings::albers.

// The colours of the status line and the banner's frame.
inline constexpr unsigned kFixedColour = 0x008000;   // RGB 0, 128, 0
inline constexpr unsigned kNoFixColour = 0xFF0000;   // RGB 255, 0, 0
inline constexpr unsigned kBannerColour = 0x006896;  // RGB 0, 104, 150

// A GPS point's settings, with their defaults.
struct CGPSSettings {
    static QString DefaultFormat();
    QString format = DefaultFormat();
    bool write = true;        // the coordinates may be changed once set
    bool expand = true;       // the position also goes into the child points
    bool keepAlive = true;    // the receiver stays open after the Coordinates dialog
    bool closeOnFix = false;  // the Coordinates dialog saves at the first valid fix
    // First and second parallel, central meridian, latitude and longitude of
    // origin, false easting and northing.
    float albers[7] = {-18, -36, 132, 0, 132, 0, 0};
};

// The latitude and longitude as the dialogs show them (degrees, minutes, seconds).
QString LatitudeText(CGPSFix& fix);
QString LongitudeText(CGPSFix& fix);

class CGPSCoordinatesDlg final : public QDialog {
public:
    CGPSCoordinatesDlg(QWidget* parent, CGPSDevice& device, const CGPSSettings& settings,
                       const QIcon& icon);
    ~CGPSCoordinatesDlg() override;
    // Runs modally; true on Save, with the fix saved in Fix().
    bool Run();
    const CGPSFix& Fix() const { return m_fix; }
    void done(int result) override;

private:
    bool Start();
    void StartOrOffer();
    void OnTimer();
    void Refresh(bool withFix);
    void SetStatus(const QString& text);
    void Setup();
    void Off();

    CGPSDevice& m_device;
    const CGPSSettings& m_settings;
    CGPSFix m_fix;
    QTimer* m_timer;
    QLabel* m_latitude;
    QLabel* m_longitude;
    QLabel* m_altitude;
    QLabel* m_satellites;
    QLabel* m_status;
    QPushButton* m_save;
};

class CGPSSetupDlg final : public QDialog {
public:
    explicit CGPSSetupDlg(QWidget* parent);
    // Runs modally; true when the settings were saved.
    bool Run() { return exec() == QDialog::Accepted; }
    void accept() override;

private:
    void EnableBaud();

    QComboBox* m_port;
    QComboBox* m_baud;
};

class CGPSPropertiesDlg final : public QDialog {
public:
    CGPSPropertiesDlg(QWidget* parent, const QIcon& icon);
    // Shows the settings and runs modally; true (settings updated) on OK.
    bool Run(CGPSSettings& settings);
    void accept() override;

private:
    void InsertToken(int index);
    void UpdatePreview();

    QComboBox* m_format;
    QComboBox* m_token;
    QLineEdit* m_preview;
    QCheckBox* m_write;
    QCheckBox* m_expand;
    QCheckBox* m_keepAlive;
    QCheckBox* m_closeOnFix;
    QLineEdit* m_albers[7];
};

}  // namespace ordlgps
