// CDropListPoint (type code 4): a combo box with single, editable or multiple
// (check-list) selection.
#pragma once

#include "core/BasePoint.h"

#include <memory>
#include <vector>

class CCheckCombo;

class CDropListPoint : public CBasePoint {
public:
    explicit CDropListPoint(CPage* page);
    ~CDropListPoint() override;

    void Serialize(CArchive& ar) override;
    void Show(CPageViewSite* view) override;
    BOOL Verify(BOOL validate) override;
    void SetValue(const QString& text) override;
    int GetHeight(HDC dc, int width) override;
    int Paint(HDC dc) override;
    void OnCommand(WPARAM wParam, LPARAM lParam) override;

    // 0 whole, 1 display, 2 recorded value; throws CInvalidArgException outside.
    QString GetItemText(int index, int mode) const;
    int GetItemCount() const { return int(m_items.size()); }
    void RemoveAllItems() { m_items.clear(); }
    void ReplaceInItems(const QString& search, const QString& replacement);
    HWND GetComboControl() const;

    BOOL m_multiple = FALSE;
    BOOL m_editable = FALSE;
    BOOL m_editAndSave = FALSE;
    BOOL m_codeBased = FALSE;
    // 0 full width below the caption; n > 0 beside it, 15 x n + 10 pixels wide.
    int32_t m_size = 0;
    std::vector<QString> m_items;

private:
    void DestroyControl();

    HWND m_combo = nullptr;
    std::unique_ptr<CCheckCombo> m_checkCombo;
};

// The entries of a multiple-selection value: the parts between ";" without
// their surrounding blanks, empty parts skipped.
std::vector<QString> SplitMultipleValue(const QString& value);
