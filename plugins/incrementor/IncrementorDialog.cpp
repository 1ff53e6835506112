/*
 * Lets the user edit a counter's settings in a modal dialog and keeps the names and formats
 * entered before. The constructor builds the controls and fills the two editable lists from the
 * profile. Run then copies the settings into the controls, waits for the user, and on OK copies
 * them back before it adds a new name or format to the profile. The lists must not change in
 * between, because their entry count gives the number of the next profile entry.
 */
#include "plugins/incrementor/IncrementorDialog.h"

#include "plugins/base/PluginDialog.h"
#include "plugins/base/PluginModule.h"
#include "plugins/incrementor/IncrementorIds.h"
#include "platform/mfc/Profile.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPixmap>
#include <QSpinBox>

namespace incrementor {

namespace {

// A remembered list in the profile: "<name>.Count" entries "<name>.1" ... "<name>.n".
QStringList RememberedList(const QString& name) {
    const QString section = QString::fromLatin1(kSection);
    const int count = int(GetProfileInt(section, name + QStringLiteral(".Count"), 0));
    QStringList items;
    for (int i = 1; i <= count; ++i)
        items << GetProfileString(section, QStringLiteral("%1.%2").arg(name).arg(i));
    return items;
}

// Appends text to the remembered list unless the list holds it already
// (without regard to case).
void Remember(const QString& name, const QComboBox* box, const QString& text) {
    if (box->findText(text, Qt::MatchFixedString) >= 0) return;
    const QString section = QString::fromLatin1(kSection);
    // The box was filled from the same list, so its count is the number of stored entries: with 3
    // entries the new text becomes "<name>.4" and the count 4.
    const int n = box->count() + 1;
    WriteProfileString(section, QStringLiteral("%1.%2").arg(name).arg(n), text);
    WriteProfileInt(section, name + QStringLiteral(".Count"), n);
}

QSpinBox* NumberBox(const char* objectName) {
    auto* box = new QSpinBox;
    box->setObjectName(QString::fromLatin1(objectName));
    // A setting outside this range is clamped by setValue, so OK then returns the clamped number.
    box->setRange(-32000, 32000);
    return box;
}

QComboBox* ListBox(const char* objectName, const QStringList& items) {
    auto* box = new QComboBox;
    box->setObjectName(QString::fromLatin1(objectName));
    box->setEditable(true);
    // NoInsert keeps typed text out of the items. Otherwise Remember could find a new text already
    // listed and not store it.
    box->setInsertPolicy(QComboBox::NoInsert);
    box->addItems(items);
    return box;
}

}  // namespace

CIncrementorDialog::CIncrementorDialog(QWidget* parent) : QDialog(parent) {
    setWindowTitle(QStringLiteral("Incrementor Properties"));
    m_unique = ListBox(kUniqueBox, RememberedList(QStringLiteral("Unique")));
    m_initial = NumberBox(kInitialBox);
    m_increment = NumberBox(kIncrementBox);
    m_format = ListBox(kFormatBox, RememberedList(QStringLiteral("Format")));
    m_size = new QComboBox;
    m_size->setObjectName(QString::fromLatin1(kSizeBox));
    m_size->addItem(QStringLiteral("Full Width"));
    // The index is what gets stored as the size: 0 is the full width and index i stands for 2 * i
    // characters, so 5 is "10 characters".
    for (int chars = 2; chars <= 20; chars += 2)
        m_size->addItem(QStringLiteral("%1 characters").arg(chars));
    m_readOnly = new QCheckBox(QStringLiteral("&Read Only: value cannot be adjusted."));
    m_readOnly->setObjectName(QString::fromLatin1(kReadOnlyBox));

    auto* form = new QFormLayout;
    form->addRow(QStringLiteral("&Unique Identifier:"), m_unique);
    form->addRow(QStringLiteral("Initial V&alue:"), m_initial);
    form->addRow(QStringLiteral("Increment &By:"), m_increment);
    form->addRow(QStringLiteral("Output &Format:"), m_format);
    form->addRow(QStringLiteral("Output Si&ze:"), m_size);
    form->addRow(m_readOnly);

    auto* icon = new QLabel;
    icon->setPixmap(QPixmap::fromImage(ordlplugin::LoadModuleImage(kBigIconId)));
    icon->setAlignment(Qt::AlignTop);
    auto* top = new QHBoxLayout;
    top->addWidget(icon);
    top->addLayout(form, 1);

    ordlplugin::LayOutSettingsDialog(this, top);
}

bool CIncrementorDialog::Run(CIncrementorSettings& settings) {
    m_unique->setEditText(settings.unique);
    m_initial->setValue(settings.initial);
    m_increment->setValue(settings.increment);
    m_format->setEditText(settings.format);
    // The 11 entries accept indexes 0 to 10. Another stored size shows as Full Width and comes
    // back as 0 on OK unless the user picks a different one.
    m_size->setCurrentIndex(settings.size >= 0 && settings.size < m_size->count() ? settings.size
                                                                                  : 0);
    m_readOnly->setChecked(settings.readOnly);
    // A cancelled dialog leaves settings and the remembered lists as they were.
    if (exec() != QDialog::Accepted) return false;

    settings.unique = m_unique->currentText();
    settings.initial = m_initial->value();
    settings.increment = m_increment->value();
    settings.format = m_format->currentText();
    settings.size = m_size->currentIndex();
    settings.readOnly = m_readOnly->isChecked();
    Remember(QStringLiteral("Unique"), m_unique, settings.unique);
    Remember(QStringLiteral("Format"), m_format, settings.format);
    return true;
}

}  // namespace incrementor
