// The small pieces every page of the point sheet builds its controls with: the edited
// point as the page's type, controls named by resource number, labels with buddies, and the
// combos whose index is what the point stores.
#pragma once

#include "designer/shell/PropertiesSheet.h"

#include <QComboBox>
#include <QLabel>
#include <QStringList>

namespace pointsheet {

// The sheet's point as T (NULL when it is of another type or there is none).
template <class T>
T* Point(const CPropertiesPage* page) {
    CPropertiesSheet* sheet = page->Sheet();
    return sheet ? dynamic_cast<T*>(sheet->m_point) : nullptr;
}

// w, named by its resource number.
template <class W>
W* Made(W* w, UINT id) {
    SetDlgCtrlID(w, id);
    return w;
}

inline QComboBox* Combo(QWidget* parent, UINT id, const QStringList& items, bool editable = false) {
    auto* c = Made(new QComboBox(parent), id);
    c->setEditable(editable);
    c->addItems(items);
    return c;
}

inline QLabel* Buddy(const QString& text, QWidget* buddy, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setBuddy(buddy);
    return label;
}

// "Full Width", "2 characters" ... (2 x last) characters.
inline QStringList WidthChoices(int last) {
    QStringList out{QStringLiteral("Full Width")};
    for (int n = 1; n <= last; ++n) out << QStringLiteral("%1 characters").arg(2 * n);
    return out;
}

// A stored index shown in a combo; one the combo has no entry for shows nothing.
inline void ShowIndex(QComboBox* combo, int index) {
    combo->setCurrentIndex(index >= 0 && index < combo->count() ? index : -1);
}
// What OK writes for a combo's choice: the choice, or the stored value when none is shown
// (a value a newer file gave that this sheet has no entry for survives).
inline int32_t ChosenIndex(const QComboBox* combo, int32_t stored) {
    return combo->currentIndex() >= 0 ? combo->currentIndex() : stored;
}

}  // namespace pointsheet
