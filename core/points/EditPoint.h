// CEditPoint (type code 3): a text or number entry in an edit control, with
// optional step arrows for numbers.
#pragma once

#include "core/BasePoint.h"
#include "core/NumericText.h"

inline constexpr UINT IDS_POINT_NOT_NUMERIC = 285;


class CEditPoint : public CBasePoint {
public:
    explicit CEditPoint(CPage* page);
    ~CEditPoint() override;

    void Serialize(CArchive& ar) override;
    void Show(CPageViewSite* view) override;
    BOOL Verify(BOOL validate) override;
    void SetValue(const QString& text) override;
    int GetHeight(HDC dc, int width) override;
    int Paint(HDC dc) override;
    void OnTap(int x, int y) override;
    void OnCommand(WPARAM wParam, LPARAM lParam) override;

    // Adds delta to the number in the control (read as decimal), within the range.
    void Step(int delta);
    HWND GetEditControl() const { return m_edit; }
    // The control's id: (the point's address AND 0x3FF) + 200.
    UINT ControlId() const;

    int32_t m_styleNumbers = 0;  // Style: 0 any text, 1 numbers only
    BOOL m_range = FALSE;
    int32_t m_rangeMin = 0;
    int32_t m_rangeMax = 100;
    BOOL m_upDownArrows = FALSE;
    // 1..16: lines of a box below the caption; 0..-15: a one-line box beside
    // the caption, 2 - 2 x PhysicalSize characters wide.
    int32_t m_physicalSize = 1;
    int32_t m_limit = 0;
    int32_t m_padTo = 0;

private:
    QString Padded(const QString& text) const;
    bool ArrowsInForce() const;
    void DestroyControl();

    HWND m_edit = nullptr;
};
