// File-system faults for tests: writes that fail part-way, and names planted
// where a program might write.
#pragma once

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QString>
#include <QStringList>

#include <csignal>
#include <functional>

#include <sys/wait.h>

#include <sys/resource.h>
#include <unistd.h>

namespace ordltest {

// While it lives, no write of this process may take a file past maxBytes: the
// write fails with EFBIG (the signal that would end the process is ignored),
// as a full disk would make it fail. Files already larger stay readable and
// can be renamed or removed.
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t maxBytes) {
        getrlimit(RLIMIT_FSIZE, &m_saved);
        m_previous = std::signal(SIGXFSZ, SIG_IGN);
        rlimit lower = m_saved;
        lower.rlim_cur = maxBytes;
        setrlimit(RLIMIT_FSIZE, &lower);
    }
    ~FileSizeLimit() {
        setrlimit(RLIMIT_FSIZE, &m_saved);
        std::signal(SIGXFSZ, m_previous);
    }
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;

private:
    rlimit m_saved{};
    void (*m_previous)(int) = SIG_DFL;
};

// The entries of folder other than those named in keep (hidden ones too):
// what a write left behind.
inline QStringList LeftOver(const QString& folder, const QStringList& keep) {
    QStringList out;
    for (const QString& name : QDir(folder).entryList(QDir::AllEntries | QDir::Hidden |
                                                      QDir::System | QDir::NoDotAndDotDot))
        if (!keep.contains(name)) out << name;
    return out;
}

// Plants a link at link pointing to target; TRUE when it was made.
inline bool PlantLink(const QString& target, const QString& link) {
    return ::symlink(QFile::encodeName(target).constData(), QFile::encodeName(link).constData()) ==
           0;
}

// Runs fn in a child process given seconds to finish: what fn returns (0 to
// 255), or -1 when it did not end in time (a reader waiting on a FIFO) or
// died. The test goes on either way.
inline int InChild(unsigned seconds, const std::function<int()>& fn) {
    const pid_t pid = fork();
    if (pid < 0) return -1;
    if (pid == 0) {
        alarm(seconds);
        _exit(fn() & 0xFF);
    }
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace ordltest
