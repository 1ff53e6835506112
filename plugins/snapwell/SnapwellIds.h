// The camera point's class and the names its tests rely on.
#pragma once

#include "platform/com/Base.h"

namespace snapwell {

inline constexpr CLSID kClsid =
    ORDL_GUID(0x6722D125, 0x9222, 0x40E2, 0xAE, 0xE2, 0xB0, 0xA5, 0xB8, 0x6A, 0x4E, 0xC6);
inline constexpr char16_t kProgId[] = u"ORDL.Snapwell";
inline constexpr UINT kIconId = 1;

// Object names of the properties dialog's controls.
inline constexpr char kFolderBox[] = "folder";
inline constexpr char kShellBox[] = "shell";
inline constexpr char kDeleteBox[] = "delete";
inline constexpr char kRemoveBox[] = "remove";
inline constexpr char kThumbBox[] = "thumbnail";

}  // namespace snapwell
