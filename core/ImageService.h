// CImageServices: the program's own image service, an in-process class under
// CLSID_CImageServices implementing IImageService over Qt's image readers.
//
// Pictures come from files other people send, so the decoder refuses any
// picture whose decoded size (its own or the size asked for) would pass
// kMaxImagePixels, before anything of that size is allocated.
#pragma once

#include "core/interfaces/IImageService.h"

// 64 megapixels.
inline constexpr int64_t kMaxImagePixels = 64LL * 1024 * 1024;

// Makes a new service object (one reference, the caller's).
HRESULT CreateImageService(IImageService** out) noexcept;

// Registers the class object in this process so that CoCreateInstance of
// CLSID_CImageServices finds it. Idempotent; the program calls it at start-up.
HRESULT RegisterImageServiceClass() noexcept;
