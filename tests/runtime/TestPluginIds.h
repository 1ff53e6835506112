// Identities shared by the runtime tests and their test plug-in.
#pragma once

#include "platform/com/Base.h"

// The plug-in's one class, its ProgID and the category it registers in.
inline const CLSID kTestPointClsid =
    ORDL_GUID(0x5B3C2A41, 0x7D10, 0x4E6F, 0x9A, 0x21, 0x3C, 0x55, 0x0E, 0x8D, 0x41, 0x7A);
inline constexpr char16_t kTestPointProgId[] = u"ORDL.TestPoint";
inline const CATID kTestCategory =
    ORDL_GUID(0x1E6A9F03, 0x52B8, 0x4C1D, 0xB7, 0x40, 0x6D, 0x0F, 0x93, 0x2E, 0x15, 0xC8);
