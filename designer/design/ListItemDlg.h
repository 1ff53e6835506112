// Edit List Item: one item of a Selection or Drop List point. For a code-based point the
// hint about the "code;item text" form shows; an empty text cannot be confirmed.
#pragma once

#include "platform/com/Base.h"

#include <QDialog>

class QLabel;
class QLineEdit;
class QPushButton;

class CListItemDlg : public QDialog {
public:
    explicit CListItemDlg(QWidget* parent = nullptr);
    // Set before showing (the initialisation reads them).
    QString m_text;
    BOOL m_codeBased = FALSE;

    QLineEdit* Edit() const { return m_edit; }
    QPushButton* OkButton() const { return m_ok; }
    QLabel* Hint() const { return m_hint; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    QLineEdit* m_edit;
    QLabel* m_hint;
    QPushButton* m_ok;
};
