// Auto Load Projects: the projects opened at start-up, whether their windows start
// minimized, and whether the Welcome dialog shows.
#pragma once

#include "platform/com/Base.h"

#include <QDialog>

class QCheckBox;
class QListWidget;
class QPushButton;

class CAutoLoadDlg : public QDialog {
public:
    explicit CAutoLoadDlg(QWidget* parent = nullptr);

    QListWidget* List() const { return m_list; }
    QCheckBox* Minimize() const { return m_minimize; }
    QCheckBox* ShowWelcome() const { return m_welcome; }
    QPushButton* RemoveButton() const { return m_remove; }
    void Add();
    void Remove();
    // OK: writes the list and both options.
    void accept() override;

private:
    QListWidget* m_list;
    QCheckBox* m_minimize;
    QCheckBox* m_welcome;
    QPushButton* m_remove;
};
