// The numeric-text rule shared by the Edit point, the Math and Logic points and
// the designer.
#pragma once

#include "platform/com/Base.h"

#include <QString>

// A text made only of digits, ".", ",", ";", blanks and a leading "-" (an
// empty text passes).
BOOL IsNumericText(const QString& text);

// Reads the number at the start of text as the C library's "%lf" (and "%f",
// single precision) read it, after leading blanks, in the C locale whatever the
// user's: FALSE when no number stands there. Later characters are ignored.
BOOL ScanDouble(const QString& text, double* out);
BOOL ScanFloat(const QString& text, float* out);
