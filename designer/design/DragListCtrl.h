// CDragListCtrl: a list whose one selected item the user drags onto another to move it. The
// target under the pointer is highlighted (not the dragged item itself nor the one right
// after it, where a drop changes nothing visible); releasing reports (from, to), with -1 for
// a release inside the list below the last item. A release outside the list, or Escape
// during the drag, cancels it: the order stays as it was.
#pragma once

#include <QListWidget>

class CDragListCtrl : public QListWidget {
public:
    explicit CDragListCtrl(QWidget* parent = nullptr);

    bool IsDragging() const { return m_dragging; }
    int DropTarget() const { return m_target; }

protected:
    // Does nothing here: a derived list reorders what it shows.
    virtual void OnItemMoved(int from, int to);

    void mousePressEvent(QMouseEvent* e) override;
    void mouseMoveEvent(QMouseEvent* e) override;
    void mouseReleaseEvent(QMouseEvent* e) override;
    void keyPressEvent(QKeyEvent* e) override;

private:
    void SetTarget(int index);
    void EndDrag();

    bool m_dragging = false;
    int m_dragged = -1;
    int m_target = -1;
    QPoint m_pressPos;
    bool m_pressed = false;
};
