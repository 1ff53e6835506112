// Shared by the VARIANT lifetime and conversion code of the runtime.
#pragma once

#include "platform/com/Variant.h"

// Types a VARIANT may hold by value (VT_VARIANT only by reference or as an
// array element type).
bool IsVariantValueType(VARTYPE t) noexcept;
