// The GPS point's class and the names its tests rely on.
#pragma once

#include "platform/com/Base.h"

namespace ordlgps {

inline constexpr CLSID kClsid =
    ORDL_GUID(0x828EDD96, 0x892C, 0x4D7E, 0xB6, 0xFE, 0xD2, 0xF4, 0xF5, 0x27, 0xA8, 0x70);
inline constexpr char16_t kProgId[] = u"ORDL.GPS";
inline constexpr UINT kIconId = 14;

// The point's geometry: what it adds to the caption's height, the part of it
// that opens the Coordinates dialog, and the hint's line below the value box.
inline constexpr int kExtraHeight = 42;
inline constexpr int kTapZone = 52;
inline constexpr int kHintHeight = 18;
inline constexpr char16_t kHintText[] = u"(Tap to Update GPS Coordinates)";

}  // namespace ordlgps
