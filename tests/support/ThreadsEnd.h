// Qt ends its pool threads (the painter's among them) from static destructors at exit, and a
// pool's wait returns once a thread has said it finished, while the thread itself may still be
// on its way out. The leak checker stops every thread at the very end and can fail on one that
// vanishes under it. This waits, at exit after those destructors, until the main thread is the
// only one left (at most two seconds).
#pragma once

#include <QDir>

#include <chrono>
#include <cstdlib>
#include <thread>

namespace testsupport {

inline void WaitForOtherThreadsToEnd() {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    while (QDir(QStringLiteral("/proc/self/task"))
                   .entryList(QDir::Dirs | QDir::NoDotAndDotDot)
                   .size() > 1 &&
           std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
}

// Registered while the program starts, before Qt makes its pools, so that it runs after their
// destructors (exit handlers run in the reverse order of registration).
inline const bool kWaitForThreadsAtExit = [] {
    std::atexit(WaitForOtherThreadsToEnd);
    return true;
}();

}  // namespace testsupport
