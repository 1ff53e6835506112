// CSelectionPoint (type code 2): a grid of cells of which one or several are
// chosen by tapping.
#pragma once

#include "core/BasePoint.h"

#include <memory>
#include <vector>

class CSelectionPoint;

// One cell, owned by its point.
class CSelectionItem {
public:
    CSelectionItem(CSelectionPoint* owner, const QString& text);
    virtual ~CSelectionItem();

    // 0 the whole text, 1 the display text, 2 the recorded value.
    QString GetText(int mode) const;

    CSelectionPoint* m_owner;
    QString m_text;
    int m_width = 0;
    BOOL m_selected = FALSE;
    RECT m_rect{0, 0, 0, 0};  // relative to the point's rectangle
};

class CSelectionPoint : public CBasePoint {
public:
    explicit CSelectionPoint(CPage* page);
    ~CSelectionPoint() override;

    void Serialize(CArchive& ar) override;
    void Show(CPageViewSite* view) override;
    void SetValue(const QString& text) override;
    int GetHeight(HDC dc, int width) override;
    int Paint(HDC dc) override;
    void OnTap(int x, int y) override;

    // Throws CInvalidArgException outside the items.
    CSelectionItem* GetItem(int index) const;
    int GetItemCount() const { return int(m_items.size()); }
    void AddItem(const QString& text);
    void RemoveAllItems();
    void ReplaceInItems(const QString& search, const QString& replacement);

    BOOL m_single = TRUE;
    BOOL m_codeBased = FALSE;
    int m_columns = 0;  // as last measured; 0 until measured after Show

private:
    std::vector<std::unique_ptr<CSelectionItem>> m_items;
};

// Replaces every occurrence of search in text, going on after each replacement.
QString ReplaceAllOccurrences(const QString& text, const QString& search,
                              const QString& replacement);
// An item text read in mode 0 (whole), 1 (display) or 2 (recorded value):
// with codeBased and a ";" the display text follows the first ";" and the
// recorded value precedes it.
QString ItemTextInMode(const QString& text, BOOL codeBased, int mode);
