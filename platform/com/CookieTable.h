// A process-wide list of registrations handed out by cookie (class objects,
// running objects): the entries in registration order under one mutex, and
// the cookie counter.
#pragma once

#include "platform/com/Base.h"

#include <mutex>
#include <vector>

template <class Entry>
struct CCookieTable {
    std::mutex mutex;
    std::vector<Entry> entries;

    // The next cookie, never 0 (0 means "no registration" to callers). Call
    // with the mutex held.
    DWORD NextCookie() noexcept {
        DWORD c = ++m_lastCookie;
        if (c == 0) c = ++m_lastCookie;
        return c;
    }

    // The one table of its kind, never destroyed: registrations may be
    // revoked from static destructors at exit.
    static CCookieTable& Instance() {
        static CCookieTable* t = new CCookieTable;
        return *t;
    }

private:
    DWORD m_lastCookie = 0;
};
