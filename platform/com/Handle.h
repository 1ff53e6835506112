// Kernel handles as the program's callers see them: an opaque HANDLE, events
// that can be tested without waiting, and CloseHandle. Other layers (the
// handheld link) hand out objects of their own behind the same handle type by
// deriving from CKernelObject.
#pragma once

#include "platform/com/Base.h"

using HANDLE = void*;
inline HANDLE const INVALID_HANDLE_VALUE = reinterpret_cast<HANDLE>(~uintptr_t{0});

constexpr DWORD INFINITE = 0xFFFFFFFF;
constexpr DWORD WAIT_OBJECT_0 = 0;
constexpr DWORD WAIT_TIMEOUT = 258;
constexpr DWORD WAIT_FAILED = 0xFFFFFFFF;

class CKernelObject {
public:
    virtual ~CKernelObject() = default;
    // TRUE when the object is signalled; waits up to ms milliseconds for it.
    virtual bool Wait(DWORD ms) = 0;
};

// A manual- or auto-reset event.
HANDLE CreateEvent(void* security, BOOL manualReset, BOOL initialState,
                   const OLECHAR* name) noexcept;
BOOL SetEvent(HANDLE event) noexcept;
BOOL ResetEvent(HANDLE event) noexcept;
// WAIT_OBJECT_0 when signalled, WAIT_TIMEOUT when not within ms, WAIT_FAILED for a bad handle.
DWORD WaitForSingleObject(HANDLE handle, DWORD ms) noexcept;
// Frees a handle made by CreateEvent or any CKernelObject handed out as a HANDLE.
BOOL CloseHandle(HANDLE handle) noexcept;

inline HANDLE ToHandle(CKernelObject* object) { return static_cast<HANDLE>(object); }
inline CKernelObject* FromHandle(HANDLE h) {
    return h && h != INVALID_HANDLE_VALUE ? static_cast<CKernelObject*>(h) : nullptr;
}
