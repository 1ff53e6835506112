/*
 * Stacks a plug-in's settings controls above an OK / Cancel row; both buttons only end the dialog
 * through accept or reject, so the caller applies the settings.
 */
#include "plugins/base/PluginDialog.h"

#include <QDialog>
#include <QDialogButtonBox>
#include <QVBoxLayout>

namespace ordlplugin {

void LayOutSettingsDialog(QDialog* dialog, QLayout* content) {
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
    QObject::connect(buttons, &QDialogButtonBox::accepted, dialog, &QDialog::accept);
    QObject::connect(buttons, &QDialogButtonBox::rejected, dialog, &QDialog::reject);
    auto* layout = new QVBoxLayout(dialog);
    layout->addLayout(content);
    layout->addWidget(buttons);
}

}  // namespace ordlplugin
