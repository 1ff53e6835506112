// The frame of a plug-in's settings dialog: its controls above an OK / Cancel
// row wired to accept and reject.
#pragma once

class QDialog;
class QLayout;

namespace ordlplugin {

// Lays out dialog: content (taken over by the dialog) above the OK / Cancel row.
void LayOutSettingsDialog(QDialog* dialog, QLayout* content);

}  // namespace ordlplugin
