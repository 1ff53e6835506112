// The range rule of the keypad point, shared by its point and keypad.
#pragma once

#include <QString>

#include <optional>

namespace cifrel {

struct CRangeRule {
    bool enabled = false;
    QString decimal = QStringLiteral("Auto");  // "Auto", "." or ","
    QString minimum;
    QString maximum;

    // The decimal character in use: the setting, or for "Auto" the user's
    // locale separator ("." when the locale gives none).
    QString DecimalCharacter() const;
    // text as a number: the first decimal character read as ".", the whole
    // text a number in the C locale (spaces around allowed); nothing otherwise.
    std::optional<double> Read(const QString& text) const;
    // Whether value passes: always without a range; an empty value or bound
    // sets no limit; any other text that is not a number fails.
    bool Check(const QString& value) const;
};

}  // namespace cifrel
