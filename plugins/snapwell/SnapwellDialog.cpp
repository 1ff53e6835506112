/*
 * Shows the camera point's settings in a modal dialog and writes them back on OK. The constructor
 * builds the controls; Run fills them, waits, and reads them again. The thumbnail list holds only
 * text, so Run translates between its index and the sizes in kSizes.
 */
#include "plugins/snapwell/SnapwellDialog.h"

#include "plugins/base/PluginDialog.h"
#include "plugins/base/PluginModule.h"
#include "plugins/snapwell/SnapwellIds.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QIcon>
#include <QLineEdit>
#include <QPixmap>

namespace snapwell {

namespace {

struct ThumbSize {
    int width, height;
};
// Indexed by the position in the thumbnail list, so the order must match the texts the constructor
// adds to m_thumb; Run also counts on exactly three entries.
constexpr ThumbSize kSizes[] = {{220, 160}, {160, 120}, {80, 60}};

}  // namespace

CSnapwellDialog::CSnapwellDialog(QWidget* parent) : QDialog(parent) {
    setWindowTitle(QStringLiteral("Camera Point Properties"));
    setWindowIcon(QIcon(QPixmap::fromImage(ordlplugin::LoadModuleImage(kIconId))));
    m_folder = new QLineEdit;
    m_folder->setObjectName(QString::fromLatin1(kFolderBox));
    m_shell = new QCheckBox(QStringLiteral(
        "Take a photo automatically with a built-in camera, if supported (WM 5.0+)"));
    m_shell->setObjectName(QString::fromLatin1(kShellBox));
    m_delete = new QCheckBox(QStringLiteral("Delete original file after attaching"));
    m_delete->setObjectName(QString::fromLatin1(kDeleteBox));
    m_remove = new QCheckBox(QStringLiteral("Tap again to remove image"));
    m_remove->setObjectName(QString::fromLatin1(kRemoveBox));
    m_thumb = new QComboBox;
    m_thumb->setObjectName(QString::fromLatin1(kThumbBox));
    m_thumb->addItems(
        {QStringLiteral("220 x 160"), QStringLiteral("160 x 120 "), QStringLiteral("80 x 60")});

    auto* form = new QFormLayout;
    form->addRow(QStringLiteral("&Folder:"), m_folder);
    form->addRow(m_shell);
    form->addRow(m_delete);
    form->addRow(m_remove);
    form->addRow(QStringLiteral("Thumbnail:"), m_thumb);
    ordlplugin::LayOutSettingsDialog(this, form);
}

bool CSnapwellDialog::Run(CSnapwellSettings& settings) {
    m_folder->setText(settings.path);
    m_shell->setChecked(settings.shell);
    m_delete->setChecked(settings.deleteSource);
    m_remove->setChecked(settings.remove);
    // Only the height is compared, which is enough as the three heights differ: 120 selects index
    // 1. A height such as 100 matches none, and -1 leaves the list without a selection.
    int selected = -1;
    for (int i = 0; i < 3; ++i)
        if (kSizes[i].height == settings.thumbHeight) selected = i;
    m_thumb->setCurrentIndex(selected);
    if (exec() != QDialog::Accepted) return false;
    settings.path = m_folder->text();
    settings.shell = m_shell->isChecked();
    settings.deleteSource = m_delete->isChecked();
    settings.remove = m_remove->isChecked();
    const int chosen = m_thumb->currentIndex();
    // With nothing selected the width and height stay as they came in.
    if (chosen >= 0 && chosen < 3) {
        settings.thumbWidth = kSizes[chosen].width;
        settings.thumbHeight = kSizes[chosen].height;
    }
    return true;
}

}  // namespace snapwell
