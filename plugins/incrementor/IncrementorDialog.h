// "Incrementor Properties": the counter's name, its first number and step,
// the output pattern, the box's size and whether it can be typed into. The
// name and pattern lists hold what the user entered before (kept in the
// profile, never shortened).
#pragma once

#include <QDialog>
#include <QString>

#include "plugins/incrementor/IncrementorIds.h"

class QCheckBox;
class QComboBox;
class QSpinBox;

namespace incrementor {

struct CIncrementorSettings {
    QString unique;
    int32_t initial;
    int32_t increment;
    QString format;
    int32_t size;
    bool readOnly;
};

class CIncrementorDialog final : public QDialog {
public:
    explicit CIncrementorDialog(QWidget* parent);
    // Shows settings and runs modally; on OK the controls' values are in
    // settings, the new name and pattern remembered, and the answer is true.
    bool Run(CIncrementorSettings& settings);

private:
    QComboBox* m_unique;
    QSpinBox* m_initial;
    QSpinBox* m_increment;
    QComboBox* m_format;
    QComboBox* m_size;
    QCheckBox* m_readOnly;
};

}  // namespace incrementor
