// The system's random source, for secrets (login challenges) and GUIDs.
#pragma once

#include "platform/com/Base.h"

// Fills n bytes from getrandom(2); FALSE when the source fails (the bytes are
// then not to be used).
BOOL SystemRandomBytes(BYTE* out, size_t n) noexcept;
