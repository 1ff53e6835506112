// "Camera Point Properties": the folder searched for pictures, whether a
// picture is picked first, what happens to the source file and to a second
// tap, and the thumbnail's size.
#pragma once

#include <QDialog>
#include <QString>

class QCheckBox;
class QComboBox;
class QLineEdit;

namespace snapwell {

struct CSnapwellSettings {
    QString path;
    bool shell;
    bool deleteSource;
    bool remove;
    int32_t thumbWidth;
    int32_t thumbHeight;
};

class CSnapwellDialog final : public QDialog {
public:
    explicit CSnapwellDialog(QWidget* parent);
    // Shows settings and runs modally; true (settings updated) on OK.
    bool Run(CSnapwellSettings& settings);

private:
    QLineEdit* m_folder;
    QCheckBox* m_shell;
    QCheckBox* m_delete;
    QCheckBox* m_remove;
    QComboBox* m_thumb;
};

}  // namespace snapwell
