// CIncrementorPoint: a counter point. Each new session takes the next number
// of a named counter kept in the user's profile (section "Incrementor", value
// "<name>.Next"), formats it with a pattern that may also hold the unit's
// Unit ID, and shows it in a small edit box beside an icon. Tapping the icon
// takes a further number; a number typed into the box (when it is not
// read-only) becomes the value and the counter continues from it.
#pragma once

#include "plugins/base/CustomPoint.h"

#include <optional>

namespace incrementor {

// The output for number n: every "%value%" replaced by n, then every
// "%unitid%" by unitId; text a replacement inserts is not searched again.
QString FormatValue(const QString& format, int n, const QString& unitId);
// A typed number: decimal, whole text (spaces around allowed), in range.
std::optional<int> ParseTypedNumber(const QString& text);

class CIncrementorPoint final : public ordlplugin::CCustomPoint {
public:
    CIncrementorPoint();
    ~CIncrementorPoint() override;

    std::vector<ordlplugin::CPointProperty> Properties() override;
    BOOL Configure() override;
    void Show() override;
    void Hide() override;
    void SetValue(const QString& text) override;
    int GetHeight(HDC dc, UINT width) override;
    void Paint(HDC dc, RECT* rect) override;
    void OnTap(UINT x, UINT y) override;
    void OnCommand(WPARAM wParam, LPARAM lParam) override;

    // Takes the next number of the counter (or starts it at explicitNumber)
    // and makes the formatted output the value; "Error" when the settings
    // cannot number anything or the counter cannot go on.
    void AssignNextValue(std::optional<int> explicitNumber = std::nullopt);

    QString m_unique = QStringLiteral("Unnamed");
    int32_t m_initial = 1;
    int32_t m_increment = 1;
    QString m_format = QStringLiteral("%value%");
    int32_t m_size = 5;
    int32_t m_readOnly = 1;

private:
    QString NextKey() const;
    int StoredNext() const;
    bool SettingsUsable() const;
    void DestroyEdit();

    HWND m_edit = nullptr;
    bool m_editReadOnly = false;
    HICON m_icon = nullptr;
    bool m_inSetValue = false;
    // The box's text when it got the focus, and the bare number it showed then.
    std::optional<QString> m_textBeforeEdit;
    QString m_shownOnFocus;
    // When the box last lost the focus (only once it has).
    std::optional<DWORD> m_endOfEdit;
};

}  // namespace incrementor
