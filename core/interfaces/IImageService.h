// IImageService: decodes the encoded bytes of a picture file into a bitmap
// (IUnknown-based; called through its virtual table only).
#pragma once

#include "core/interfaces/TypeLibrary.h"
#include "platform/com/TypeInfo.h"

struct HBITMAP__;

struct IImageService : IUnknown {
    // source: the whole encoded file (BMP, JPEG, PNG, GIF). width and height 0
    // ask for the picture's own size, both non-zero for the picture scaled to
    // them. flags: 0. On success *bitmap is a new bitmap the caller deletes
    // (DeleteObject); on failure it is NULL.
    virtual HRESULT LoadImage(const BYTE* source, DWORD count, int32_t width, int32_t height,
                              DWORD flags, HBITMAP__** bitmap) noexcept = 0;
};

template <>
inline constexpr const IID* kInterfaceId<IImageService> = &IID_IImageService;
