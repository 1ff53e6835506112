// Welcome: shown at start-up. New and Open buttons (Open offers the recent projects), a
// Close button and "Show this dialog at startup", which takes effect at once.
#pragma once

#include "platform/com/Base.h"

#include <QDialog>

#include <memory>

class CCoolMenu;
class CIconButton;
class QCheckBox;

class CWelcomeDlg : public QDialog {
public:
    explicit CWelcomeDlg(QWidget* parent = nullptr);
    ~CWelcomeDlg() override;

    CIconButton* NewButton() const { return m_new; }
    CIconButton* OpenButton() const { return m_open; }
    CIconButton* CloseButton() const { return m_close; }
    QCheckBox* ShowAtStartup() const { return m_show; }
    // The text in the lower right corner.
    const QString& VersionText() const { return m_version; }
    void OnNew();
    void OnOpen();

protected:
    void paintEvent(QPaintEvent*) override;

private:
    std::unique_ptr<CCoolMenu> m_menus;
    CIconButton* m_new;
    CIconButton* m_open;
    CIconButton* m_close;
    QCheckBox* m_show;
    QString m_version;
    COLORREF m_background;
};
