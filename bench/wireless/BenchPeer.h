// What the wireless benchmarks' handhelds share: the desktop with its one open project, the
// blocking socket helpers of a peer thread, its login, the upload streams of many handhelds
// over a few driver threads, a session's record as a packet carries it, and an event loop
// run as the program runs it.
#pragma once

#include "core/BasePoint.h"
#include "core/Page.h"
#include "core/QuartoProject.h"
#include "core/Session.h"
#include "exchange/pathway/DataPathway.h"
#include "exchange/wireless/Wireless.h"
#include "platform/mfc/Archive.h"
#include "platform/mfc/File.h"
#include "tests/wireless/FakeLink.h"

#include <QEventLoop>
#include <QTimer>

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace bench {

using peer::Bytes;

// The one open project, whatever name a handheld gives.
class Desktop : public CWirelessDesktop, public CProjectHost {
public:
    CQuartoProject* open = nullptr;
    CQuartoProject* FindOpenProject(const QString&) override { return open; }
    BOOL IsMainWindowDisabled() override { return FALSE; }
    CPathwayLink* CreateDataPathway(CQuartoProject* p) override { return new CDataPathway(p); }
};

// The server on a free port of 127.0.0.1, encryption required, serving the desktop; false
// when it did not start.
inline bool StartServer(CWireless& server, Desktop* desktop) {
    server.SetListenAddress(INADDR_LOOPBACK);
    server.SetDesktop(desktop);
    server.SetConfigureHook([](CWirelessSettings& s) {
        s.enabled = TRUE;
        s.port = 0;
        s.encryption = TRUE;
        return TRUE;
    });
    return server.Configure();
}

inline bool SendAll(int fd, const Bytes& b) {
    size_t done = 0;
    while (done < b.size()) {
        const ssize_t r = ::send(fd, b.data() + done, b.size() - done, MSG_NOSIGNAL);
        if (r <= 0) return false;
        done += size_t(r);
    }
    return true;
}

// The next frame from the desktop on a blocking socket; false when the connection ended.
inline bool NextFrame(int fd, peer::Codec& codec, Bytes& rx, peer::Frame* out) {
    for (;;) {
        std::vector<peer::Frame> one = codec.Decode(rx, 1);
        if (!one.empty()) {
            *out = std::move(one.front());
            return true;
        }
        uint8_t b[65536];
        const ssize_t r = ::recv(fd, b, sizeof b, 0);
        if (r <= 0) return false;
        rx.insert(rx.end(), b, b + r);
    }
}

// The session's record; the session is released.
inline Bytes Record(CSession* s) {
    CMemFile file;
    {
        CArchive ar(&file, CArchive::store);
        s->Serialize(ar);
        ar.Close();
    }
    s->ExternalRelease();
    return Bytes(file.GetData(), file.GetData() + file.GetLength());
}

// A protocol-2 login (encrypted; compressed when the desktop agrees); false when it failed.
inline bool Login(int fd, peer::Codec& codec, Bytes& rx, const std::u16string& unit, int flags,
                  bool encrypt) {
    SendAll(fd, codec.Encode(2, peer::Hello2(unit, u"9.9", flags)));
    peer::Frame f;
    if (!NextFrame(fd, codec, rx, &f) || f.type != 6) return false;
    uint8_t key[32];
    SendAll(fd, codec.Encode(7, peer::Proof(f.payload, u"", key)));
    if (!NextFrame(fd, codec, rx, &f) || f.type != 3 || peer::GetU16(f.payload, 0) != 0)
        return false;
    codec.Agree(key, encrypt, peer::GetU16(f.payload, 2) != 0);
    return true;
}

// A session of about 2 KB: form-like answers in the values answer0 to answer4.
inline constexpr int kFormAnswers = 5;
inline CSession* FormSession(CQuartoProject* project, int unit, int n) {
    auto* s = new CSession(project, TRUE);
    s->SetUnitId(QStringLiteral("Unit%1").arg(unit));
    QString text;
    unsigned x = unsigned(unit * 7919 + n);
    while (text.size() < 180) {
        x = x * 1103515245u + 12345u;
        static const char* words[] = {"north ", "field ", "17.5 ", "yes ",
                                      "pump ",  "no ",    "gate ", "river "};
        text += QString::fromLatin1(words[(x >> 16) % 8]) + QString::number(x % 1000) + u' ';
    }
    for (int v = 0; v < kFormAnswers; ++v) s->SetValueText(QStringLiteral("answer%1").arg(v), text);
    return s;
}

// A project of one page whose Edit points answer0 to answer4 hold FormSession's values,
// saved at path under id.
inline CQuartoProject* FormProject(const QString& path, uint32_t id, const QString& title) {
    auto* project = new CQuartoProject();
    project->SetPathName(path);
    project->SetProjectId(id);
    project->m_title = title;
    CPage* page = project->AddPage();
    page->m_caption = QStringLiteral("Answers");
    for (int v = 0; v < kFormAnswers; ++v)
        page->CreatePoint(POINT_EDIT)->m_name = QStringLiteral("answer%1").arg(v);
    return project;
}

// Many handhelds driven by one thread: "Unit<first>" onwards, one per entry of uploads,
// log in one after the other (compression and encryption on), then each uploads its
// sessions one after another, each waiting for its answer, all of them at once through
// poll(). A few such threads give the load of many handhelds without a thread each, so
// that the load generator's own thread switching does not slow the server's disk syncs on
// the same machine (separate devices would not). The uploads come already through each
// handheld's deflate stream (peer::DeflateInOrder), made before the clock starts: level-9
// compression is most of what a handheld spends, on its own processor, and here it would
// take the machine from the server. Returns the sessions acknowledged with status 0;
// latencyMs[i], when given, gets the milliseconds from each upload of handheld i to its
// answer.
inline long UploadStreams(uint16_t port, int first,
                          const std::vector<const std::vector<Bytes>*>& uploads,
                          size_t projectChars, const std::vector<std::vector<float>*>& latencyMs) {
    struct Handheld {
        int fd = -1;
        peer::Codec codec;
        Bytes rx;
        size_t next = 0;
        std::chrono::steady_clock::time_point sent;
    };
    std::vector<Handheld> hs(uploads.size());
    const size_t at = 1 + 2 * projectChars + 4;
    long acknowledged = 0;
    auto close = [](Handheld& h) {
        if (h.fd >= 0) ::close(h.fd);
        h.fd = -1;
    };
    auto send = [&](size_t i) {
        Handheld& h = hs[i];
        if (h.next >= uploads[i]->size()) {
            close(h);
            return;
        }
        h.sent = std::chrono::steady_clock::now();
        if (!SendAll(h.fd, h.codec.EncodePacked(21, (*uploads[i])[h.next]))) close(h);
    };
    for (size_t i = 0; i < hs.size(); ++i) {
        Handheld& h = hs[i];
        for (int attempt = 0; (h.fd = wtest::ConnectLoopback(port)) < 0; ++attempt) {
            if (attempt > 200) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        if (h.fd < 0) continue;
        const std::u16string unit = u"Unit" + QString::number(first + int(i)).toStdU16String();
        if (!Login(h.fd, h.codec, h.rx, unit, 1, true)) close(h);
    }
    // Every one logged in before the first upload, so that no answer waits for a login.
    for (size_t i = 0; i < hs.size(); ++i)
        if (hs[i].fd >= 0) send(i);
    std::vector<pollfd> fds;
    std::vector<size_t> who;
    for (;;) {
        fds.clear();
        who.clear();
        for (size_t i = 0; i < hs.size(); ++i) {
            if (hs[i].fd < 0) continue;
            fds.push_back({hs[i].fd, POLLIN, 0});
            who.push_back(i);
        }
        if (fds.empty()) break;
        if (::poll(fds.data(), nfds_t(fds.size()), 10000) <= 0) break;
        for (size_t k = 0; k < fds.size(); ++k) {
            if (!fds[k].revents) continue;
            const size_t i = who[k];
            Handheld& h = hs[i];
            uint8_t b[65536];
            const ssize_t r = ::recv(h.fd, b, sizeof b, MSG_DONTWAIT);
            if (r <= 0) {
                close(h);
                continue;
            }
            h.rx.insert(h.rx.end(), b, b + r);
            for (;;) {
                std::vector<peer::Frame> one = h.codec.Decode(h.rx, 1);
                if (one.empty()) break;
                const peer::Frame& f = one.front();
                if (f.type != 22) continue;
                if (i < latencyMs.size() && latencyMs[i])
                    latencyMs[i]->push_back(std::chrono::duration<float, std::milli>(
                                                std::chrono::steady_clock::now() - h.sent)
                                                .count());
                if (f.payload.size() >= at + 2 && peer::GetU16(f.payload, at) == 0) ++acknowledged;
                ++h.next;
                send(i);
                if (h.fd < 0) break;
            }
        }
    }
    for (Handheld& h : hs) close(h);
    return acknowledged;
}

// The handhelds "Unit0" onwards, one per entry of packed (uploads as UploadStreams takes
// them), spread over a few driver threads, started at once. The caller runs the event loop
// until Done(), then Join() answers the sessions acknowledged with status 0.
class HandheldDrivers {
public:
    HandheldDrivers(uint16_t port, const std::vector<std::vector<Bytes>>& packed, int drivers,
                    size_t projectChars, std::vector<std::vector<float>>* latencyMs = nullptr)
        : m_count(int(packed.size())) {
        for (int d = 0; d < drivers; ++d) {
            const int first = d * m_count / drivers, end = (d + 1) * m_count / drivers;
            std::vector<const std::vector<Bytes>*> mine;
            std::vector<std::vector<float>*> latency;
            for (int p = first; p < end; ++p) {
                mine.push_back(&packed[size_t(p)]);
                if (latencyMs) latency.push_back(&(*latencyMs)[size_t(p)]);
            }
            m_threads.emplace_back([this, port, first, mine, latency, projectChars] {
                m_acknowledged += UploadStreams(port, first, mine, projectChars, latency);
                m_done += int(mine.size());
            });
        }
    }
    ~HandheldDrivers() { Join(); }
    bool Done() const { return m_done.load() == m_count; }
    long Join() {
        for (std::thread& t : m_threads)
            if (t.joinable()) t.join();
        return m_acknowledged.load();
    }

private:
    const int m_count;
    std::atomic<int> m_done{0};
    std::atomic<long> m_acknowledged{0};
    std::vector<std::thread> m_threads;
};

// Runs the event loop as the program does, asleep until something wakes it, until done()
// holds (looked at every 5 ms); pump, when given, runs every second as the main frame's
// timer does.
template <class F>
void LoopUntil(F&& done, const std::function<void()>& pump = {}) {
    if (done()) return;
    QEventLoop loop;
    QTimer look, second;
    QObject::connect(&look, &QTimer::timeout, [&] {
        if (done()) loop.quit();
    });
    if (pump) {
        QObject::connect(&second, &QTimer::timeout, pump);
        second.start(1000);
    }
    look.start(5);
    loop.exec();
}

}  // namespace bench
