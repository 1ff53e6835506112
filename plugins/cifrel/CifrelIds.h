// The Cifrel's class and the ids its tests and callers rely on.
#pragma once

#include "platform/com/Base.h"

namespace cifrel {

inline constexpr CLSID kClsid =
    ORDL_GUID(0x4087CCCB, 0xF036, 0x408C, 0x86, 0xC0, 0xB0, 0x32, 0x16, 0x3F, 0x37, 0x95);
inline constexpr char16_t kProgId[] = u"ORDL.Cifrel";
// The edit box the point puts on the page window.
inline constexpr int kEditId = 100;
// The keypad icon.
inline constexpr UINT kIconId = 130;
// The keypad's keys: row r holds ids kFirstKey + 10 r to kFirstKey + 10 r + 2.
inline constexpr int kFirstKey = 300;

}  // namespace cifrel
