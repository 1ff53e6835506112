// A receiver on a pseudo-terminal: the device opens the terminal's far end as
// its serial port, and the test writes sentences into the near end.
#pragma once

#include <QElapsedTimer>
#include <QString>
#include <QThread>

#include <gtest/gtest.h>

#include <pty.h>
#include <unistd.h>

#include <cstdio>
#include <string>

class PtyReceiver {
public:
    PtyReceiver() {
        if (openpty(&m_master, &m_slave, nullptr, nullptr, nullptr) != 0) return;
        m_name = QString::fromLocal8Bit(ttyname(m_slave));
    }
    ~PtyReceiver() {
        CloseMaster();
        if (m_slave >= 0) close(m_slave);
    }
    PtyReceiver(const PtyReceiver&) = delete;
    PtyReceiver& operator=(const PtyReceiver&) = delete;
    bool Ok() const { return !m_name.isEmpty(); }
    QString Name() const { return m_name; }
    void Send(const std::string& bytes) {
        ASSERT_EQ(write(m_master, bytes.data(), bytes.size()), ssize_t(bytes.size()));
    }
    // The receiver goes away (as an unplugged USB receiver does).
    void CloseMaster() {
        if (m_master >= 0) close(m_master);
        m_master = -1;
    }

private:
    int m_master = -1, m_slave = -1;
    QString m_name;
};

// A sentence with its checksum appended.
inline std::string WithChecksum(const std::string& body) {
    unsigned sum = 0;
    for (size_t i = 1; i < body.size(); ++i) sum ^= static_cast<unsigned char>(body[i]);
    char tail[8];
    std::snprintf(tail, sizeof tail, "*%02X", sum);
    return body + tail;
}

template <typename Pred>
bool WaitFor(Pred pred, int ms = 5000) {
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < ms) {
        if (pred()) return true;
        QThread::msleep(10);
    }
    return pred();
}
