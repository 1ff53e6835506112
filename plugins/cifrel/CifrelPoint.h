// CCifrelPoint: a number point. The value shows in an edit box beside or
// below the caption; a tap on the box (or, full size, on the keypad icon
// below the caption) opens a numeric keypad; with Range set the value must
// lie between RangeMin and RangeMax.
#pragma once

#include "plugins/base/CustomPoint.h"
#include "plugins/cifrel/CifrelRange.h"

namespace cifrel {

class CCifrelPoint final : public ordlplugin::CCustomPoint {
public:
    CCifrelPoint();
    ~CCifrelPoint() override;

    std::vector<ordlplugin::CPointProperty> Properties() override;
    BOOL Configure() override;
    void Show() override;
    int Verify() override;
    void Hide() override;
    void SetValue(const QString& text) override;
    int GetHeight(HDC dc, UINT width) override;
    void Paint(HDC dc, RECT* rect) override;
    void OnTap(UINT x, UINT y) override;
    void OnCommand(WPARAM wParam, LPARAM lParam) override;

    BOOL CheckRange(const QString& value) const { return m_range.Check(value); }

    int32_t m_size = 0;
    CRangeRule m_range;

protected:
    // The host receives VARIANT_TRUE (-1) for a valid value, VARIANT_FALSE otherwise.
    VARIANT_BOOL VerifyAnswer(int result) override { return result ? VARIANT_TRUE : VARIANT_FALSE; }

private:
    QString SiteValue() const;
    bool SessionReadOnly() const;
    void DestroyEdit();

    HWND m_edit = nullptr;
    HICON m_icon = nullptr;
    bool m_inSetValue = false;
};

}  // namespace cifrel
