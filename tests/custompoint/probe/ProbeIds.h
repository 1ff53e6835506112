// The probe plug-in's class, for the tests that load it.
#pragma once

#include "platform/com/Base.h"

inline constexpr CLSID kProbeClsid =
    ORDL_GUID(0x7F3A1C52, 0x3B9E, 0x4D27, 0xA5, 0xC1, 0x2E, 0x6B, 0x8F, 0x0D, 0x9A, 0x44);
inline constexpr char16_t kProbeProgId[] = u"ORDL.Probe";
// Where the probe writes what its site answered during its last Release.
inline constexpr char16_t kProbeRegistryKey[] = u"Software\\Tallowfen\\Orrindale\\Probe";
// The colour of the band the probe draws (its image resource 130).
inline constexpr uint32_t kProbeBandRgb = 0x2080E0;
// The id of the edit control the probe puts on the page window.
inline constexpr int kProbeEditId = 100;
