// CFlatBar: the flat command bar of the main frame and of the design, results and session
// windows: a row of text and icon buttons and embedded child controls, drawn in the menus'
// colours and updated through the command-update handlers. CFlatBarItem is one entry.
#pragma once

#include "designer/shell/CmdUI.h"

#include <QWidget>

#include <memory>
#include <vector>

class CCoolMenu;
class CCommandTarget;

class CFlatBarItem : public CCmdUI {
public:
    CFlatBarItem(UINT id, int image, int width);

    void Enable(BOOL on = TRUE) override;
    void SetCheck(int state = 1) override;
    void SetText(const QString& text) override;
    void SetVisible(BOOL on);
    void SetTooltip(const QString& text);
    void SetTextColour(COLORREF colour);

    int m_image;
    int m_controlId = 0;  // an embedded control's object (child of the bar)
    QWidget* m_control = nullptr;
    QString m_caption, m_tooltip;
    BOOL m_visible = TRUE;
    COLORREF m_textColour = COLORREF(-1);
    BOOL m_changed = FALSE;
    int m_width;
};

class CFlatBar : public QWidget {
public:
    static constexpr int kHeight = 30;

    // owner receives the buttons' commands; images (not owned) may be null.
    CFlatBar(QWidget* parent, CCommandTarget* owner, const CCoolMenu* images);
    ~CFlatBar() override;

    BOOL AddButtonsFromToolBar(UINT resourceId);
    CFlatBarItem* AddButton(UINT id, const QString& caption = QString());
    CFlatBarItem* AddSeparator();
    CFlatBarItem* AddControl(QWidget* control, int width);
    CFlatBarItem* FindItem(UINT id) const;
    CFlatBarItem* GetItem(int position) const;
    int IndexOf(UINT id) const;
    int GetCount() const { return int(m_items.size()); }
    void RemoveAll();

    // Runs every button's update handler through the owner (disabled when none).
    void UpdateCommands();
    // The rectangle of item position (empty when hidden).
    QRect ItemRect(int position) const;
    // The item under a point, -1 for none.
    int HitTest(QPoint pos) const;
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent*) override;
    void mouseMoveEvent(QMouseEvent*) override;
    void mousePressEvent(QMouseEvent*) override;
    void mouseReleaseEvent(QMouseEvent*) override;
    void leaveEvent(QEvent*) override;
    void timerEvent(QTimerEvent*) override;
    bool event(QEvent*) override;

private:
    void Layout();
    void DrawItem(QPainter& p, const CFlatBarItem& item, QRect r, bool hot, bool pressed);
    void SetHot(int item);

    CCommandTarget* m_owner;
    const CCoolMenu* m_imageSource;
    std::vector<std::unique_ptr<CFlatBarItem>> m_items;
    int m_pressed = -1;
    int m_hot = -1;
    int m_updateTimer = 0;
};
