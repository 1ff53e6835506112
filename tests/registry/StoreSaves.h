// Counts the saves of the settings store in a folder as the file system sees them: every
// save renames a finished file over a hive's file ("*.reg"), one IN_MOVED_TO event each.
#pragma once

#include <string>

#include <sys/inotify.h>
#include <unistd.h>

class CStoreSaves {
public:
    explicit CStoreSaves(const std::string& folder) {
        m_fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        if (m_fd >= 0 && inotify_add_watch(m_fd, folder.c_str(), IN_MOVED_TO) < 0) {
            close(m_fd);
            m_fd = -1;
        }
    }
    ~CStoreSaves() {
        if (m_fd >= 0) close(m_fd);
    }
    CStoreSaves(const CStoreSaves&) = delete;
    CStoreSaves& operator=(const CStoreSaves&) = delete;

    bool Watching() const { return m_fd >= 0; }

    // The saves since the last call (or since the watch began). The events of a finished
    // rename are queued when rename() returns, so nothing is waited for.
    int Take() {
        int saves = 0;
        alignas(inotify_event) char buf[8192];
        for (;;) {
            const ssize_t n = m_fd >= 0 ? read(m_fd, buf, sizeof buf) : -1;
            if (n <= 0) break;
            for (ssize_t at = 0; at < n;) {
                const auto* e = reinterpret_cast<const inotify_event*>(buf + at);
                const std::string name = e->len ? std::string(e->name) : std::string();
                if ((e->mask & IN_MOVED_TO) && name.size() > 4 &&
                    name.compare(name.size() - 4, 4, ".reg") == 0)
                    ++saves;
                at += ssize_t(sizeof(inotify_event) + e->len);
            }
        }
        return saves;
    }

private:
    int m_fd = -1;
};
