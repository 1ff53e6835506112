// The running-object table of this process: objects registered as the
// running instance of a class, found again by that class's CLSID.
//
// A strong registration holds a reference until it is revoked. A weak one
// holds none: the object must revoke it before it goes away. When a class has
// several registrations GetActiveObject answers the oldest one still present.
#pragma once

#include "platform/com/Unknown.h"

constexpr DWORD ACTIVEOBJECT_STRONG = 0x0;
constexpr DWORD ACTIVEOBJECT_WEAK = 0x1;

// A success code: the class already had a running object (both stay registered).
constexpr HRESULT MK_S_MONIKERALREADYREGISTERED = 0x000401E7;

// The cookie is never 0.
HRESULT RegisterActiveObject(IUnknown* object, REFCLSID clsid, DWORD flags, DWORD* cookie) noexcept;
// E_INVALIDARG for a cookie that is not registered.
HRESULT RevokeActiveObject(DWORD cookie, void* reserved) noexcept;
// The running object AddRef'd, or MK_E_UNAVAILABLE (and *object NULL).
HRESULT GetActiveObject(REFCLSID clsid, void* reserved, IUnknown** object) noexcept;
