/*
 * Shows the live position, the port settings and the format settings in three dialogs. The
 * coordinates dialog opens the shared device, polls it once a second and copies each fix into its
 * own m_fix, which its labels and status colour are drawn from. When the connection fails it leads
 * to the setup dialog, which writes the port to the settings store; the device must then be closed
 * and reopened to pick that up. The properties dialog edits a caller's settings and changes them
 * only on OK, with a preview formatted from a fixed sample position. Closing the coordinates
 * dialog also closes the device unless the settings keep it alive.
 */
#include "plugins/gps/GpsDialogs.h"

#include "plugins/gps/GpsDevice.h"
#include "platform/mfc/Services.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QPainter>
#include <QPushButton>
#include <QSerialPortInfo>
#include <QStyledItemDelegate>
#include <QTimer>
#include <QVBoxLayout>

#include <charconv>
#include <optional>

namespace ordlgps {

namespace {

QString Text(const char16_t* text) { return QString::fromUtf16(text); }

QFont BoldFont() {
    QFont font(QStringLiteral("DejaVu Sans"));
    font.setPixelSize(11);
    font.setBold(true);
    return font;
}

// The banner at the top of the Coordinates dialog: icon and title in a thin frame.
class CBanner final : public QWidget {
public:
    CBanner(const QIcon& icon, const QString& title) {
        setObjectName(QString::fromLatin1(kBanner));
        auto* layout = new QHBoxLayout(this);
        layout->setContentsMargins(6, 4, 6, 4);
        auto* picture = new QLabel;
        picture->setPixmap(icon.pixmap(32, 32));
        auto* caption = new QLabel(title);
        caption->setFont(BoldFont());
        layout->addWidget(picture);
        layout->addWidget(caption, 1);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setPen(QColor::fromRgb(kBannerColour));
        // A one-pixel outline is drawn one pixel beyond the rectangle's width and height, so
        // without the adjustment its right and bottom edges would fall outside the widget.
        painter.drawRect(rect().adjusted(0, 0, -1, -1));
    }
};

// A whole number from 1 to kMaxBaud, nothing else.
std::optional<int> ReadBaud(const QString& text) {
    // Spaces around the number are trimmed, but a sign "+", a fraction or trailing text is
    // refused: " 9600 " gives 9600 and "9600 baud" gives nothing. A number too large for int is
    // reported by from_chars and fails too.
    const std::string t = text.trimmed().toStdString();
    int value = 0;
    const auto r = std::from_chars(t.data(), t.data() + t.size(), value);
    if (t.empty() || r.ec != std::errc() || r.ptr != t.data() + t.size() || value < 1 ||
        value > kMaxBaud)
        return std::nullopt;
    return value;
}

// Reads in the C locale, so "." is the decimal character whatever the user's locale is. Run writes
// the boxes in the same form.
std::optional<float> ReadFloat(const QString& text) {
    bool ok = false;
    const float v = QLocale::c().toFloat(text.trimmed(), &ok);
    if (!ok) return std::nullopt;
    return v;
}

// The token list's rows: the description at the left, the token at the right, and a line
// across the middle of an empty (separator) row.
class CTokenDelegate final : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        // A fixed height keeps separator rows, which have no text, as tall as the others.
        return {QStyledItemDelegate::sizeHint(option, index).width(), 18};
    }
    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override {
        const QString entry = index.data().toString();
        const QRect r = option.rect;
        const bool selected = option.state & QStyle::State_Selected;
        const QPalette& p = option.palette;
        painter->fillRect(r, selected ? p.highlight() : p.base());
        painter->setPen(selected ? p.highlightedText().color() : p.text().color());
        if (entry.isEmpty()) {
            painter->drawLine(r.left(), r.center().y(), r.right(), r.center().y());
            return;
        }
        // Splits at the first blank, so descriptions may contain blanks but tokens may not:
        // "%lat-hem% N or S" draws "N or S" at the left and "%lat-hem%" at the right.
        const qsizetype blank = entry.indexOf(QLatin1Char(' '));
        const QRect inner = r.adjusted(2, 0, -2, 0);
        painter->drawText(inner, Qt::AlignLeft | Qt::AlignVCenter, entry.mid(blank + 1));
        painter->drawText(inner, Qt::AlignRight | Qt::AlignVCenter, entry.left(blank));
    }
};

}  // namespace

QString CGPSSettings::DefaultFormat() {
    return QStringLiteral(
        "%lat-d%°%lat-m%'%lat-s%\" %lat-hem% %long-d%°%long-m%'%long-s%\" "
        "%long-hem%");
}

QString LatitudeText(CGPSFix& fix) {
    return fix.FormatCoordinates(QStringLiteral("%lat-d%°%lat-m%'%lat-s%\" %lat-hem%"));
}

QString LongitudeText(CGPSFix& fix) {
    return fix.FormatCoordinates(QStringLiteral("%long-d%°%long-m%'%long-s%\" %long-hem%"));
}

// ---- GPS Coordinates ----

CGPSCoordinatesDlg::CGPSCoordinatesDlg(QWidget* parent, CGPSDevice& device,
                                       const CGPSSettings& settings, const QIcon& icon)
    : QDialog(parent), m_device(device), m_settings(settings), m_timer(new QTimer(this)) {
    setWindowTitle(QStringLiteral("GPS Coordinates"));
    setWindowIcon(icon);
    // The timer is only connected here; Start sets it going once the device is open.
    connect(m_timer, &QTimer::timeout, this, &CGPSCoordinatesDlg::OnTimer);
    auto label = [](const char* name) {
        auto* l = new QLabel;
        l->setObjectName(QString::fromLatin1(name));
        return l;
    };
    m_latitude = label(kLatitudeText);
    m_longitude = label(kLongitudeText);
    m_altitude = label(kAltitudeText);
    m_satellites = label(kSatellitesText);
    m_status = label(kStatusText);
    m_status->setFont(BoldFont());
    m_status->setAlignment(Qt::AlignCenter);

    auto* form = new QFormLayout;
    form->addRow(QStringLiteral("Latitude:"), m_latitude);
    form->addRow(QStringLiteral("Longitude:"), m_longitude);
    form->addRow(QStringLiteral("Altitude:"), m_altitude);
    form->addRow(QStringLiteral("Satellites Detected:"), m_satellites);

    m_save = new QPushButton(QStringLiteral("Save"));
    m_save->setObjectName(QString::fromLatin1(kSaveButton));
    m_save->setDefault(true);
    // Disabled until Refresh is called with a fix, so the dialog cannot be saved before there is a
    // position to save.
    m_save->setEnabled(false);
    auto* cancel = new QPushButton(QStringLiteral("Cancel"));
    auto* setup = new QPushButton(QStringLiteral("Setup"));
    setup->setObjectName(QString::fromLatin1(kSetupButton));
    auto* off = new QPushButton(QStringLiteral("GPS OFF"));
    off->setObjectName(QString::fromLatin1(kOffButton));
    // Without this, a focused button would take over from Save as the one that Enter presses.
    for (QPushButton* b : {cancel, setup, off}) b->setAutoDefault(false);
    connect(m_save, &QPushButton::clicked, this, &QDialog::accept);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(setup, &QPushButton::clicked, this, &CGPSCoordinatesDlg::Setup);
    connect(off, &QPushButton::clicked, this, &CGPSCoordinatesDlg::Off);
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(setup);
    buttons->addWidget(off);
    buttons->addStretch(1);
    buttons->addWidget(m_save);
    buttons->addWidget(cancel);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(new CBanner(icon, windowTitle()));
    layout->addLayout(form);
    layout->addWidget(m_status);
    layout->addLayout(buttons);
    // Comes last because it writes to the labels and the Save button, which must exist by then. It
    // fills the labels from the still empty m_fix.
    Refresh(false);
}

CGPSCoordinatesDlg::~CGPSCoordinatesDlg() = default;

bool CGPSCoordinatesDlg::Run() {
    // Runs before exec, so opening the port, and any search for a receiver, blocks before the
    // dialog appears.
    StartOrOffer();
    return exec() == QDialog::Accepted;
}

void CGPSCoordinatesDlg::StartOrOffer() {
    if (Start()) return;
    if (Prompts().MessageBox(Text(kReviewSettingsText), windowTitle(),
                             MB_YESNO | MB_ICONQUESTION) == IDYES)
        QTimer::singleShot(0, this, &CGPSCoordinatesDlg::Setup);
}

// Gets the device running and the polling started, or returns false with the timer stopped and the
// reason in the status tooltip.
bool CGPSCoordinatesDlg::Start() {
    m_timer->stop();
    if (m_device.IsOpen()) {
        // A device kept alive may hold a fix from long ago. Dropping it means the next one shown
        // was received after this point, which matters above all when the dialog closes on the
        // first fix.
        m_device.DropFix();
        SetStatus(Text(kWaitingText));
    } else {
        SetStatus(Text(kConnectingText));
        if (!m_device.Open()) {
            SetStatus(Text(kNoConnectionText));
            m_status->setToolTip(m_device.LastError());
            return false;
        }
    }
    m_status->setToolTip(QString());
    Refresh(false);
    m_timer->start(1000);
    return true;
}

// Each tick has three outcomes: a fix is shown, an open device without one is left to wait, and a
// closed device ends the polling and leads to Setup.
void CGPSCoordinatesDlg::OnTimer() {
    if (m_device.GetFix(&m_fix)) {
        Refresh(true);
        // Needs a valid fix, not just a received one. The accept is deferred so that the dialog is
        // closed after this handler has returned.
        if (m_settings.closeOnFix && m_fix.m_valid) QTimer::singleShot(0, this, &QDialog::accept);
        return;
    }
    if (m_device.IsOpen()) return;  // no sentence yet
    SetStatus(Text(kNoConnectionText));
    m_status->setToolTip(m_device.LastError());
    Refresh(false);
    // Must be stopped before Setup, whose own event loop would otherwise deliver further ticks,
    // each of them opening another setup dialog. If Setup is cancelled the dialog stays open
    // without polling.
    m_timer->stop();
    Setup();
}

void CGPSCoordinatesDlg::Refresh(bool withFix) {
    if (withFix) SetStatus(Text(m_fix.m_valid ? kFixedText : kFixingText));
    // The labels always show m_fix, so when the connection is lost the last position read stays
    // visible while Save is disabled.
    m_latitude->setText(LatitudeText(m_fix));
    m_longitude->setText(LongitudeText(m_fix));
    m_altitude->setText(m_fix.FormatCoordinates(QStringLiteral("%alt% m")));
    m_satellites->setText(m_fix.FormatCoordinates(QStringLiteral("%sats%")));
    // Follows the presence of a fix, not its validity: a position from a receiver that is still
    // fixing can be saved by hand.
    m_save->setEnabled(withFix);
    SetStatus(m_status->text());
}

void CGPSCoordinatesDlg::SetStatus(const QString& text) {
    m_status->setText(text);
    QPalette palette = m_status->palette();
    // The colour comes from m_fix and not from the text, so m_fix must be up to date before this
    // is called.
    palette.setColor(QPalette::WindowText,
                     QColor::fromRgb(m_fix.m_valid ? kFixedColour : kNoFixColour));
    m_status->setPalette(palette);
}

void CGPSCoordinatesDlg::Setup() {
    CGPSSetupDlg setup(this);
    if (!setup.Run()) return;
    // Start keeps using a device that is already open, so without this the newly stored port would
    // not be used. A cancelled setup returns above and leaves the device as it was.
    m_device.Close();
    StartOrOffer();
}

void CGPSCoordinatesDlg::Off() {
    // Closes the device even when the settings would keep it alive, which done alone would not do.
    m_device.Close();
    m_timer->stop();
    reject();
}

// Save, Cancel, the close on a fix and the window's close button all end here, so the timer and
// the device are dealt with in one place.
void CGPSCoordinatesDlg::done(int result) {
    m_timer->stop();
    if (!m_settings.keepAlive) m_device.Close();
    QDialog::done(result);
}

// ---- GPS Setup ----

CGPSSetupDlg::CGPSSetupDlg(QWidget* parent) : QDialog(parent) {
    setWindowTitle(QStringLiteral("GPS Setup"));
    m_port = new QComboBox;
    m_port->setObjectName(QString::fromLatin1(kPortBox));
    m_port->setEditable(true);
    // A typed port name is used as text only and does not become an entry of the list.
    m_port->setInsertPolicy(QComboBox::NoInsert);
    // "Auto" finds the receiver; then the serial devices this machine has.
    QStringList ports = CGPSDevice::ReceiverCandidates();
    // Ports are compared by their full device path, so a receiver already listed under "/dev" does
    // not appear twice.
    for (const QSerialPortInfo& info : QSerialPortInfo::availablePorts())
        if (!ports.contains(info.systemLocation())) ports << info.systemLocation();
    m_port->addItem(QStringLiteral("Auto"));
    m_port->addItems(ports);
    m_baud = new QComboBox;
    m_baud->setObjectName(QString::fromLatin1(kBaudBox));
    m_baud->setEditable(true);
    m_baud->setInsertPolicy(QComboBox::NoInsert);
    for (int baud : {115200, 57600, 38400, 28800, 19200, 9600, 4800, 2400, 1200})
        m_baud->addItem(QString::number(baud));

    // Shows the raw stored values, not those of ReadPortSettings, so that a stored "Auto" or a
    // speed it would refuse is still seen and can be corrected.
    const CStoredPort stored = CGPSDevice::ReadStoredPort();
    m_port->setEditText(stored.name.value_or(QStringLiteral("Auto")));
    m_baud->setEditText(stored.baud ? QString::number(*stored.baud) : QStringLiteral("57600"));
    connect(m_port, &QComboBox::editTextChanged, this, &CGPSSetupDlg::EnableBaud);
    // The signal is connected after the texts are set, so the starting state has to be worked out
    // by hand.
    EnableBaud();

    auto* form = new QFormLayout;
    form->addRow(QStringLiteral("Port Name:"), m_port);
    form->addRow(QStringLiteral("Baud Rate:"), m_baud);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(form);
    layout->addWidget(buttons);
}

void CGPSSetupDlg::EnableBaud() {
    const QString port = m_port->currentText();
    // An empty name counts as "Auto", just as ReadPortSettings treats both as a request to search.
    m_baud->setEnabled(!port.isEmpty() && port != QLatin1String("Auto"));
}

void CGPSSetupDlg::accept() {
    CPortSettings port;
    port.name = m_port->currentText();
    const std::optional<int> baud = ReadBaud(m_baud->currentText());
    if (baud) {
        port.baud = *baud;
    } else if (m_baud->isEnabled()) {
        // Only an enabled speed box can refuse the OK. With "Auto" an unreadable speed is passed
        // over and the default from CPortSettings is stored instead.
        Prompts().MessageBox(Text(kBaudNotANumberText), windowTitle(), MB_OK | MB_ICONWARNING);
        m_baud->setFocus();
        return;
    }  // with "Auto" the speed is not used: the search runs at the default speed
    if (!CGPSDevice::WritePortSettings(port)) {
        Prompts().MessageBox(Text(kSaveSettingsFailedText), windowTitle(), MB_OK | MB_ICONWARNING);
        // The dialog stays open when the store cannot be written, so the input is not lost and
        // Accepted means that the settings were saved.
        return;
    }
    QDialog::accept();
}

// ---- GPS Properties ----

namespace {

// Each entry is a token, one blank and its description; the delegate and InsertToken both cut at
// that first blank. An empty entry is a separator row.
const char* const kTokens[] = {
    "%lat% Latitude Decimal",
    "%lat-d% Latitude Degrees",
    "%lat-m% Latitude Minutes",
    "%lat-s% Latitude Seconds",
    "%lat-ms% Latitude Min & Sec",
    "%lat-hem% N or S",
    "%lat-raw% Raw Latitude",
    "",
    "%long% Longitude Decimal",
    "%long-d% Longitude Degrees",
    "%long-m% Longitude Minutes",
    "%long-s% Longitude Seconds",
    "%long-ms% Longitude Min & Sec",
    "%long-hem% E or W",
    "%long-raw% Raw Longitude",
    "",
    "%zone% UTM Zone",
    "%easting% UTM Easting",
    "%northing% UTM Northing",
    "",
    "%time% UTC Time",
    "%alt% Altitude",
    "%pdop% Position Dilution of Precision",
    "%hdop% Horizontal Dilution of Precision",
    "%vdop% Vertical Dilution of Precision",
};

// The order is that of settings.albers, since the same index is used for the name, the box and the
// stored value.
const char* const kAlbersNames[7] = {
    "First Parallel:",      "Second Parallel:", "Central Meridian:", "Latitude of Origin:",
    "Longitude of Origin:", "False Easting:",   "False Northing:"};

}  // namespace

CGPSPropertiesDlg::CGPSPropertiesDlg(QWidget* parent, const QIcon& icon) : QDialog(parent) {
    setWindowTitle(QStringLiteral("GPS Properties"));
    setWindowIcon(icon);
    m_format = new QComboBox;
    m_format->setObjectName(QString::fromLatin1(kFormatBox));
    m_format->setEditable(true);
    m_format->setInsertPolicy(QComboBox::NoInsert);
    m_format->addItems({QStringLiteral("%lat-d%°%lat-ms%' %lat-hem% %long-d%°%long-ms%' "
                                       "%long-hem%"),
                        CGPSSettings::DefaultFormat(),
                        QStringLiteral("%zone% %easting% %northing%")});
    // The entries end up in text order, so no code may rely on the position at which a format was
    // added.
    m_format->model()->sort(0);
    m_token = new QComboBox;
    m_token->setObjectName(QString::fromLatin1(kTokenBox));
    for (const char* entry : kTokens) m_token->addItem(QString::fromLatin1(entry));
    m_token->setItemDelegate(new CTokenDelegate(m_token));
    // No row is current at first, as the box acts as a menu of tokens and does not hold a setting.
    m_token->setCurrentIndex(-1);
    m_preview = new QLineEdit;
    m_preview->setObjectName(QString::fromLatin1(kPreviewBox));
    m_preview->setReadOnly(true);
    auto check = [](const char* name, const char* text) {
        auto* box = new QCheckBox(QString::fromLatin1(text));
        box->setObjectName(QString::fromLatin1(name));
        return box;
    };
    m_write = check(kWriteBox, "Allow coordinates to be changed once set.");
    m_expand = check(kExpandBox, "Expand coordinates to child points.");
    m_keepAlive = check(kKeepAliveBox, "Keep GPS device active while project is open");
    m_closeOnFix = check(kCloseOnFixBox, "Close GPS window as soon as a fix is obtained");

    auto* albers = new QGroupBox(QStringLiteral("Albers Equal Area Conic"));
    auto* albersForm = new QFormLayout(albers);
    for (int i = 0; i < 7; ++i) {
        m_albers[i] = new QLineEdit;
        m_albers[i]->setObjectName(QStringLiteral("albers%1").arg(i));
        albersForm->addRow(QString::fromLatin1(kAlbersNames[i]), m_albers[i]);
        connect(m_albers[i], &QLineEdit::textChanged, this, &CGPSPropertiesDlg::UpdatePreview);
    }
    connect(m_format, &QComboBox::editTextChanged, this, &CGPSPropertiesDlg::UpdatePreview);
    // activated is sent for a user's choice only, so the reset of the index in InsertToken does
    // not call it again.
    connect(m_token, &QComboBox::activated, this, &CGPSPropertiesDlg::InsertToken);

    auto* form = new QFormLayout;
    form->addRow(QStringLiteral("Format:"), m_format);
    form->addRow(QStringLiteral("Insert Token:"), m_token);
    form->addRow(QStringLiteral("Preview:"), m_preview);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(form);
    for (QCheckBox* box : {m_write, m_expand, m_keepAlive, m_closeOnFix}) layout->addWidget(box);
    layout->addWidget(albers);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(buttons);
}

// Copies the settings into the boxes, runs the dialog and copies them back only on OK; after
// Cancel the caller's settings are unchanged.
bool CGPSPropertiesDlg::Run(CGPSSettings& settings) {
    m_format->setEditText(settings.format);
    m_write->setChecked(settings.write);
    m_expand->setChecked(settings.expand);
    m_keepAlive->setChecked(settings.keepAlive);
    m_closeOnFix->setChecked(settings.closeOnFix);
    for (int i = 0; i < 7; ++i)
        m_albers[i]->setText(QString::number(double(settings.albers[i]), 'g', 7));
    // Setting a text that a box already has sends no signal, so the preview is brought up to date
    // explicitly.
    UpdatePreview();
    if (exec() != QDialog::Accepted) return false;
    settings.format = m_format->currentText();
    settings.write = m_write->isChecked();
    settings.expand = m_expand->isChecked();
    settings.keepAlive = m_keepAlive->isChecked();
    settings.closeOnFix = m_closeOnFix->isChecked();
    // The fallback to 0 is a formality: accept has already refused any box that does not read as a
    // number.
    for (int i = 0; i < 7; ++i) settings.albers[i] = ReadFloat(m_albers[i]->text()).value_or(0);
    return true;
}

void CGPSPropertiesDlg::accept() {
    // Stops at the first box that is not a number and selects its text for retyping; an empty box
    // counts as unreadable, so 0 has to be entered.
    for (QLineEdit* box : m_albers) {
        if (!ReadFloat(box->text())) {
            Prompts().MessageBox(QStringLiteral("Please enter a number."), windowTitle(),
                                 MB_OK | MB_ICONWARNING);
            box->setFocus();
            box->selectAll();
            return;
        }
    }
    QDialog::accept();
}

void CGPSPropertiesDlg::InsertToken(int index) {
    const QString entry = m_token->itemText(index);
    if (!entry.isEmpty()) {
        // Appends to the end of the format, not at the cursor. Choosing "%lat-d% Latitude Degrees"
        // adds just "%lat-d%".
        m_format->setEditText(m_format->currentText() +
                              entry.left(entry.indexOf(QLatin1Char(' '))));
        UpdatePreview();
        m_format->setFocus();
    }
    // Cleared after separators too, so that the box never keeps a choice and the same token can be
    // inserted twice in a row.
    m_token->setCurrentIndex(-1);
}

void CGPSPropertiesDlg::UpdatePreview() {
    // The sample uses the form the parser stores: 1517.6887 is 15 degrees 17.6887 minutes north,
    // 12157.0088 is 121 degrees 57.0088 minutes east, and 41408 is 04:14:08.
    CGPSFix sample;
    sample.m_valid = true;
    sample.m_latitude = 1517.6887f;
    sample.m_longitude = 12157.0088f;
    sample.m_altitude = 31.0f;
    sample.m_satellites = 7;
    sample.m_time = 41408;
    // Only the first three boxes enter the preview. One that is half typed, such as "-", counts as
    // 0 here, because the preview runs on each change while accept does the real check.
    sample.ComputeAlbers(ReadFloat(m_albers[0]->text()).value_or(0),
                         ReadFloat(m_albers[1]->text()).value_or(0),
                         ReadFloat(m_albers[2]->text()).value_or(0));
    const QString text = sample.FormatCoordinates(m_format->currentText());
    // An unchanged preview is not set again, which would reset its cursor and selection.
    if (m_preview->text() != text) m_preview->setText(text);
}

}  // namespace ordlgps
