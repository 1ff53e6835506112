// The About dialog: the program's picture, name and version.
#pragma once

#include <QDialog>

class QLabel;

class CAboutDlg : public QDialog {
public:
    explicit CAboutDlg(QWidget* parent = nullptr);
    QLabel* VersionLabel() const { return m_version; }

private:
    QLabel* m_version;
};
