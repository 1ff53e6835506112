/*
 * Implements events as a flag guarded by a mutex, with a condition variable to wake waiters. A
 * handle is the object's own address: creation hands it out, the calls turn it back into an
 * object, and closing deletes it. Waiting goes through the virtual Wait, so it works for other
 * kernel objects too.
 */
#include "platform/com/Handle.h"

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace {

class CEvent : public CKernelObject {
public:
    CEvent(bool manual, bool state) : m_manual(manual), m_state(state) {}
    bool Wait(DWORD ms) override {
        std::unique_lock<std::mutex> lock(m_mutex);
        // Tested before sleeping and after each wake-up, so a wait of 0 ms merely polls.
        auto ready = [this] { return m_state; };
        // Passed on as a number, INFINITE would end after about 49.7 days.
        if (ms == INFINITE)
            m_changed.wait(lock, ready);
        else if (!m_changed.wait_for(lock, std::chrono::milliseconds(ms), ready))
            return false;
        // Still under the mutex, so one Set releases at most one waiter of an auto-reset event.
        if (!m_manual) m_state = false;
        return true;
    }
    void Set(bool state) {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_state = state;
        }
        // Wakes all waiters even for auto-reset; the first to get the mutex clears the flag and
        // the others sleep on.
        if (state) m_changed.notify_all();
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_manual;
    bool m_state;
};

}  // namespace

HANDLE CreateEvent(void*, BOOL manualReset, BOOL initialState, const OLECHAR*) noexcept {
    try {
        return ToHandle(new CEvent(manualReset != FALSE, initialState != FALSE));
    } catch (...) {
        return nullptr;
    }
}

BOOL SetEvent(HANDLE event) noexcept {
    // A handle to another kind of kernel object gives null here.
    auto* e = dynamic_cast<CEvent*>(FromHandle(event));
    if (!e) return FALSE;
    e->Set(true);
    return TRUE;
}

BOOL ResetEvent(HANDLE event) noexcept {
    auto* e = dynamic_cast<CEvent*>(FromHandle(event));
    if (!e) return FALSE;
    e->Set(false);
    return TRUE;
}

DWORD WaitForSingleObject(HANDLE handle, DWORD ms) noexcept {
    CKernelObject* o = FromHandle(handle);
    if (!o) return WAIT_FAILED;
    try {
        return o->Wait(ms) ? WAIT_OBJECT_0 : WAIT_TIMEOUT;
    } catch (...) {
        return WAIT_FAILED;
    }
}

BOOL CloseHandle(HANDLE handle) noexcept {
    CKernelObject* o = FromHandle(handle);
    if (!o) return FALSE;
    // Nothing counts references, so no thread may still be using the handle.
    delete o;
    return TRUE;
}
