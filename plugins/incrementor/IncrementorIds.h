// The Incrementor's class and the ids its tests and callers rely on.
#pragma once

#include "platform/com/Base.h"

namespace incrementor {

inline constexpr CLSID kClsid =
    ORDL_GUID(0xAB10ECCA, 0x675D, 0x4628, 0xB5, 0xCE, 0x7E, 0x1D, 0x78, 0x0B, 0x13, 0x0E);
inline constexpr char16_t kProgId[] = u"ORDL.Incrementor";
// The edit box the point puts on the page window.
inline constexpr int kEditId = 104;
// The icon at the right of the point, and the dialog's big icon.
inline constexpr UINT kIconId = 131;
inline constexpr UINT kBigIconId = 132;
// The profile section of the counters and the remembered names and formats.
inline constexpr char kSection[] = "Incrementor";
// A tap this soon after the edit box lost the focus ends the edit, nothing more.
inline constexpr DWORD kTapAfterEditMs = 250;

// Object names of the properties dialog's controls.
inline constexpr char kUniqueBox[] = "unique";
inline constexpr char kInitialBox[] = "initial";
inline constexpr char kIncrementBox[] = "increment";
inline constexpr char kFormatBox[] = "format";
inline constexpr char kSizeBox[] = "size";
inline constexpr char kReadOnlyBox[] = "readOnly";

}  // namespace incrementor
