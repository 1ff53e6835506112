// The keypad point's dialogs: "Cifrel Properties" (display size, decimal
// character, range) and the "Numeric Keypad" that enters a number.
#pragma once

#include "plugins/cifrel/CifrelRange.h"

#include <QDialog>
#include <QString>

class QCheckBox;
class QComboBox;
class QLineEdit;

namespace cifrel {

// Object names of the controls (tests find them by these).
inline constexpr char kSizeBox[] = "size";
inline constexpr char kDecimalBox[] = "decimal";
inline constexpr char kRangeBox[] = "range";
inline constexpr char kMinimumBox[] = "minimum";
inline constexpr char kMaximumBox[] = "maximum";
inline constexpr char kNumberBox[] = "number";
inline constexpr char kBackButton[] = "back";
inline constexpr char kSaveButton[] = "save";
// Keys are named "key<id>".

class CCifrelPropertiesDialog final : public QDialog {
public:
    explicit CCifrelPropertiesDialog(QWidget* parent);
    // Shows the settings and runs modally; true (settings updated) on OK.
    bool Run(int32_t& size, CRangeRule& range);

private:
    QComboBox* m_size;
    QComboBox* m_decimal;
    QCheckBox* m_range;
    QLineEdit* m_minimum;
    QLineEdit* m_maximum;
};

class CKeypadDialog final : public QDialog {
public:
    CKeypadDialog(QWidget* parent, const CRangeRule& range);
    // Runs modally starting at value; true on Save, with the number in value.
    bool Run(QString& value);
    void accept() override;

private:
    void AddKey(int id, const QString& caption);
    void resizeEvent(QResizeEvent* event) override;
    void Arrange();

    const CRangeRule& m_rule;
    QLineEdit* m_number;
    class QPushButton* m_back;
    class QPushButton* m_save;
    class QPushButton* m_cancel;
    QList<class QPushButton*> m_keys;
};

}  // namespace cifrel
