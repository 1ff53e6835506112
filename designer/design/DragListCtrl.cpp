/*
 * Moves one selected list row onto another with plain mouse events, Qt's own drag and drop being
 * switched off. A press notes where it began, the first move beyond the start distance begins the
 * drag, further moves pass the row under the pointer to SetTarget, and the release calls
 * OnItemMoved. Release and Escape both go through EndDrag, which puts the shared drag state back
 * to idle.
 */
#include "designer/design/DragListCtrl.h"

#include <QApplication>
#include <QKeyEvent>
#include <QMouseEvent>

CDragListCtrl::CDragListCtrl(QWidget* parent) : QListWidget(parent) {
    setDragDropMode(QAbstractItemView::NoDragDrop);
}

void CDragListCtrl::OnItemMoved(int, int) {}

void CDragListCtrl::SetTarget(int index) {
    if (index == m_target) return;
    // item() gives null for -1 or a row out of range, hence the guards. An empty brush gives the
    // row its normal background back.
    if (QListWidgetItem* old = item(m_target)) old->setBackground(QBrush());
    m_target = index;
    // No highlight on the dragged item or the one right after it.
    if (index >= 0 && index != m_dragged && index != m_dragged + 1)
        if (QListWidgetItem* now = item(index))
            now->setBackground(palette().color(QPalette::Highlight).lighter(150));
}

void CDragListCtrl::mousePressEvent(QMouseEvent* e) {
    // The base class updates the selection first; the move handler counts the selected items.
    QListWidget::mousePressEvent(e);
    m_pressed = e->button() == Qt::LeftButton;
    m_pressPos = e->position().toPoint();
}

void CDragListCtrl::mouseMoveEvent(QMouseEvent* e) {
    const QPoint pos = e->position().toPoint();
    if (!m_dragging) {
        if (!m_pressed || (pos - m_pressPos).manhattanLength() < QApplication::startDragDistance())
            return QListWidget::mouseMoveEvent(e);
        // Only a single selected item is dragged.
        const QModelIndex at = indexAt(m_pressPos);
        if (selectedItems().size() != 1 || !at.isValid()) return;
        m_dragging = true;
        m_dragged = at.row();
        m_target = -1;
        setCursor(Qt::DragMoveCursor);
    }
    const QModelIndex under = indexAt(pos);
    SetTarget(under.isValid() ? under.row() : -1);
}

void CDragListCtrl::EndDrag() {
    m_dragging = false;
    m_pressed = false;
    unsetCursor();
    SetTarget(-1);
    m_dragged = -1;
}

void CDragListCtrl::mouseReleaseEvent(QMouseEvent* e) {
    m_pressed = false;
    if (!m_dragging) return QListWidget::mouseReleaseEvent(e);
    // EndDrag resets m_dragged to -1, so the row is kept first.
    const int from = m_dragged;
    const QPoint pos = e->position().toPoint();
    EndDrag();
    // Outside the list's window the drop goes nowhere.
    if (!viewport()->rect().contains(pos)) return;
    const QModelIndex under = indexAt(pos);
    const int to = under.isValid() ? under.row() : -1;
    if (to != from) OnItemMoved(from, to);
}

void CDragListCtrl::keyPressEvent(QKeyEvent* e) {
    if (m_dragging && e->key() == Qt::Key_Escape) {
        EndDrag();
        e->accept();
        return;
    }
    QListWidget::keyPressEvent(e);
}
