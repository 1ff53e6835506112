// CIconButton: a flat push button showing one 32 x 32 icon that lights up under the mouse.
// Disabled, it shows the icon's grey silhouette and ignores clicks.
#pragma once

#include "platform/com/Base.h"

#include <QAbstractButton>
#include <QImage>

class CIconButton : public QAbstractButton {
public:
    explicit CIconButton(QWidget* parent = nullptr);

    // The button shows the first icon it was given.
    void SetIcon(const QImage& icon);
    void SetIcon(UINT iconResource);
    QSize sizeHint() const override { return QSize(48, 48); }
    bool IsHovering() const { return m_hover; }

protected:
    void paintEvent(QPaintEvent*) override;
    void enterEvent(QEnterEvent*) override;
    void leaveEvent(QEvent*) override;
    void changeEvent(QEvent*) override;

private:
    QImage m_icon;
    UINT m_resource = 0;  // the icon resource m_icon was drawn from, if any
    bool m_hover = false;
    COLORREF m_face, m_hoverColour, m_pressed, m_border, m_shadow;
};
