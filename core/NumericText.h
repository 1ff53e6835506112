// The numeric-text rule shared by the Edit point, the Math and Logic points and
// the designer.
#pragma once

#include "platform/com/Base.h"

#include <QString>

// A text made only of digits, ".", ",", ";", blanks and a leading "-" (an
// empty text passes).
BOOL IsNumericText(const QString& text);
