// Add New Point: the type of a new point, the custom point plug-ins included. The advanced
// types show on request; the choice is kept for the next time only when a point is inserted.
#pragma once

#include "platform/com/Base.h"

#include <QDialog>

class QCheckBox;
class QListWidget;
class QPushButton;

class CAddPointDlg : public QDialog {
public:
    explicit CAddPointDlg(QWidget* parent = nullptr);

    BOOL m_showAdvanced = FALSE;
    int m_typeCode = 0;
    CLSID m_pluginClass{};

    QListWidget* List() const { return m_list; }
    QCheckBox* Advanced() const { return m_advanced; }
    QPushButton* InsertButton() const { return m_insert; }
    void Fill();
    void Insert();

private:
    QListWidget* m_list;
    QCheckBox* m_advanced;
    QPushButton* m_insert;
};
