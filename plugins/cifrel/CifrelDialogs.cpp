/*
 * Builds two modal dialogs, one that edits the display size and range settings and one that enters
 * a number by keys or typing. In both, Run copies the caller's values into the controls, executes
 * the dialog and writes back only after acceptance, so cancelling leaves the caller's values
 * alone. The keypad places its controls by hand in Arrange, on construction and on every resize,
 * and its accept override holds the dialog open while the range rule rejects the number.
 */
#include "plugins/cifrel/CifrelDialogs.h"

#include "plugins/base/PluginDialog.h"
#include "plugins/base/PluginModule.h"
#include "plugins/cifrel/CifrelIds.h"
#include "platform/mfc/Services.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFont>
#include <QFormLayout>
#include <QIcon>
#include <QLineEdit>
#include <QPixmap>
#include <QPushButton>

namespace cifrel {

namespace {

QIcon KeypadIcon() { return QIcon(QPixmap::fromImage(ordlplugin::LoadModuleImage(kIconId))); }

}  // namespace

// ---- properties ----

CCifrelPropertiesDialog::CCifrelPropertiesDialog(QWidget* parent) : QDialog(parent) {
    setWindowTitle(QStringLiteral("Cifrel Properties"));
    setWindowIcon(KeypadIcon());
    m_size = new QComboBox;
    m_size->setObjectName(QString::fromLatin1(kSizeBox));
    m_size->addItem(QStringLiteral("Full Size"));
    // The setting is the list index, not the number of characters: index 0 is full size, index 1
    // means 2 characters and index 11 means 12.
    for (int chars = 2; chars <= 12; ++chars)
        m_size->addItem(QStringLiteral("%1 characters").arg(chars));
    m_decimal = new QComboBox;
    m_decimal->setObjectName(QString::fromLatin1(kDecimalBox));
    m_decimal->addItems({QStringLiteral("Auto"), QStringLiteral("."), QStringLiteral(",")});
    m_range = new QCheckBox(QStringLiteral("Check the range of the number:"));
    m_range->setObjectName(QString::fromLatin1(kRangeBox));
    m_minimum = new QLineEdit;
    m_minimum->setObjectName(QString::fromLatin1(kMinimumBox));
    m_maximum = new QLineEdit;
    m_maximum->setObjectName(QString::fromLatin1(kMaximumBox));
    // Follows the user's clicks while the dialog is open; Run sets the starting state itself.
    connect(m_range, &QCheckBox::toggled, this, [this](bool on) {
        m_minimum->setEnabled(on);
        m_maximum->setEnabled(on);
    });

    auto* form = new QFormLayout;
    form->addRow(QStringLiteral("Display si&ze:"), m_size);
    form->addRow(QStringLiteral("Decimal character:"), m_decimal);
    form->addRow(m_range);
    form->addRow(QStringLiteral("Minimum:"), m_minimum);
    form->addRow(QStringLiteral("Maximum:"), m_maximum);
    ordlplugin::LayOutSettingsDialog(this, form);
}

bool CCifrelPropertiesDialog::Run(int32_t& size, CRangeRule& range) {
    // An index outside the list falls back to full size, and OK then stores that 0.
    m_size->setCurrentIndex(size >= 0 && size < m_size->count() ? size : 0);
    // The decimal setting is kept as the entry's text. One that matches no entry shows as "Auto"
    // and is replaced by it on OK.
    const int decimal = m_decimal->findText(range.decimal);
    if (decimal >= 0)
        m_decimal->setCurrentIndex(decimal);
    else
        m_decimal->setCurrentIndex(0);
    m_range->setChecked(range.enabled);
    m_minimum->setText(range.minimum);
    m_maximum->setText(range.maximum);
    // Needed besides the toggled handler: setChecked(false) on a box that is already clear sends
    // no signal, and the fields would stay enabled.
    m_minimum->setEnabled(range.enabled);
    m_maximum->setEnabled(range.enabled);
    if (exec() != QDialog::Accepted) return false;
    size = m_size->currentIndex();
    range.decimal = m_decimal->currentText();
    range.enabled = m_range->isChecked();
    // The limits are stored even with the check switched off, so they are there again when it is
    // switched on.
    range.minimum = m_minimum->text();
    range.maximum = m_maximum->text();
    return true;
}

// ---- keypad ----

namespace {

// Sized in pixels because Arrange gives the line and the buttons fixed pixel heights.
QFont KeyFont() {
    QFont font(QStringLiteral("DejaVu Sans"));
    font.setPixelSize(20);
    font.setBold(true);
    return font;
}

}  // namespace

// The rule is held by reference, so range has to outlive the dialog; accept reads it when the
// number is saved.
CKeypadDialog::CKeypadDialog(QWidget* parent, const CRangeRule& range)
    : QDialog(parent), m_rule(range) {
    setWindowTitle(QStringLiteral("Numeric Keypad"));
    setWindowIcon(KeypadIcon());
    const QFont font = KeyFont();
    m_number = new QLineEdit(this);
    m_number->setObjectName(QString::fromLatin1(kNumberBox));
    m_back = new QPushButton(QStringLiteral("<"), this);
    m_back->setObjectName(QString::fromLatin1(kBackButton));
    m_save = new QPushButton(QStringLiteral("Save"), this);
    m_save->setObjectName(QString::fromLatin1(kSaveButton));
    // Enter saves, from the number line as well.
    m_save->setDefault(true);
    m_cancel = new QPushButton(QStringLiteral("Cancel"), this);
    for (QWidget* w : {static_cast<QWidget*>(m_number), static_cast<QWidget*>(m_back),
                       static_cast<QWidget*>(m_save), static_cast<QWidget*>(m_cancel)})
        w->setFont(font);
    connect(m_back, &QPushButton::clicked, this, [this] {
        QString text = m_number->text();
        // Removes the last character wherever the cursor stands, matching the keys, which append
        // at the end.
        if (!text.isEmpty()) m_number->setText(text.left(text.size() - 1));
    });
    connect(m_save, &QPushButton::clicked, this, &CKeypadDialog::accept);
    connect(m_cancel, &QPushButton::clicked, this, &QDialog::reject);

    // The "." key shows the decimal character the number is read with.
    const QString decimal = range.DecimalCharacter();
    const QString captions[12] = {"1", "2", "3", "4", "5", "6", "7", "8", "9", "0", decimal, "-"};
    // Ids step by 10 per row and 1 per column: "6" is row 1, column 2, so kFirstKey + 12. Keys are
    // added row by row, an order Arrange relies on to find each cell.
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 3; ++c) AddKey(kFirstKey + 10 * r + c, captions[r * 3 + c]);
    resize(220, 280);
    // A hidden widget gets its resize event only when it is shown, so the controls are placed here
    // directly.
    Arrange();
}

void CKeypadDialog::AddKey(int id, const QString& caption) {
    auto* key = new QPushButton(caption, this);
    key->setObjectName(QStringLiteral("key%1").arg(id));
    // The font is taken from the back button, which must already have its own before the first key
    // is added.
    key->setFont(m_back->font());
    // Otherwise a focused key would take over as default button, and Enter would type its
    // character instead of saving.
    key->setAutoDefault(false);
    connect(key, &QPushButton::clicked, this, [this, caption] {
        // Moves to the end and drops any selection, which insert would otherwise replace.
        m_number->end(false);
        m_number->insert(caption);
    });
    m_keys.append(key);
}

void CKeypadDialog::resizeEvent(QResizeEvent* event) {
    QDialog::resizeEvent(event);
    Arrange();
}

// Works from the current size alone. At 220 x 280 the number line is 164 wide, and the back button
// starts at 174, leaving a gap of 4; Cancel and Save are 101 wide each and start at y 242.
void CKeypadDialog::Arrange() {
    const int w = width(), h = height();
    const int backWidth = 40;
    m_number->setGeometry(6, 6, w - 12 - backWidth - 4, 34);
    m_back->setGeometry(w - 6 - backWidth, 6, backWidth, 34);
    m_cancel->setGeometry(6, h - 38, (w - 18) / 2, 32);
    m_save->setGeometry(w - 6 - (w - 18) / 2, h - 38, (w - 18) / 2, 32);
    // The keys fill what is left: 4 rows of 3 cells, each key inset by 3.
    const int left = 6, top = 46, cellW = (w - 12) / 3, cellH = (h - 46 - 42) / 4;
    for (int i = 0; i < m_keys.size(); ++i) {
        // The "5" key has index 4, so row 1, column 1, and lands at x 78, y 97.
        const int r = i / 3, c = i % 3;
        m_keys[i]->setGeometry(left + c * cellW + 3, top + r * cellH + 3, cellW - 6, cellH - 6);
    }
}

bool CKeypadDialog::Run(QString& value) {
    m_number->setText(value);
    if (exec() != QDialog::Accepted) return false;
    value = m_number->text();
    return true;
}

// Save and Enter both arrive here. Returning without QDialog::accept keeps exec running, so the
// number stays in place for correction.
void CKeypadDialog::accept() {
    const QString text = m_number->text();
    // An empty text skips the check, which lets the user clear the value even when a range is set.
    if (!text.isEmpty() && !m_rule.Check(text)) {
        Prompts().MessageBox(QStringLiteral("The value is out of range.\r\n\r\nMinimum: %1"
                                            "\r\nMaximum: %2")
                                 .arg(m_rule.minimum, m_rule.maximum),
                             QString(), MB_OK);
        return;
    }
    QDialog::accept();
}

}  // namespace cifrel
