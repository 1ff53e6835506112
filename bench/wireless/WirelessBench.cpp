// Frames per second through one loopback connection with compression and
// encryption on, 2 KB payloads of form-like text, in each direction. The
// handheld's end is the tests' C++ peer codec; its work is counted in the
// desktop-to-handheld figure (it must read what is sent) but its encoding is
// left out of the handheld-to-desktop one.
#include "tests/wireless/FakeLink.h"

#include <benchmark/benchmark.h>

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <string>

namespace {

using peer::Bytes;

// The tests' server with encryption on and no idle timer; it only counts the
// frames (the tests' one keeps a copy of each and answers telegrams).
class Link : public wtest::FakeLink {
public:
    size_t count = 0;
    Link() {
        encryption = TRUE;
        idleTimeout = 0xFFFFFFFF;
        idlePing = 0xFFFFFFFF;
        programVersion = QString();
        programFolder = QStringLiteral("/nonexistent");
    }
    BOOL OnPacket(CWirelessClient&, CPacket&) override {
        ++count;
        return TRUE;
    }
};

// Kind 0: varied answers (a vocabulary of a few hundred made-up words,
// numbers, UTF-16 text as the archive stores it). Kind 1: six words over and
// over, which makes level-9 deflate walk long match chains (its slow case).
Bytes Payload(unsigned seed, int kind) {
    static const char* words[] = {"north ", "field ", "17.5 ", "yes ", "pump station ", "no "};
    static const char* syllables[] = {"ka", "ro", "mi",  "te",  "lun", "sa", "vor", "en",
                                      "di", "pa", "qua", "zel", "ost", "ri", "bu",  "nai"};
    Bytes b;
    unsigned x = seed;
    while (b.size() < 2048) {
        x = x * 1103515245u + 12345u;
        if (kind == 1) {
            const char* w = words[(x >> 16) % 6];
            b.insert(b.end(), w, w + strlen(w));
            b.push_back(uint8_t(x >> 8));
            continue;
        }
        std::string w;
        const unsigned n = 1 + (x >> 28) % 3;
        for (unsigned i = 0; i < n; ++i) w += syllables[(x >> (4 * i + 8)) % 16];
        if ((x >> 20) % 4 == 0) w += " " + std::to_string((x >> 3) % 100000);
        for (char ch : w + " ") {  // UTF-16LE, as the archive's wide strings
            b.push_back(uint8_t(ch));
            b.push_back(0);
        }
    }
    b.resize(2048);
    return b;
}

struct Connection {
    Link link;
    std::unique_ptr<CWirelessClient> client;
    peer::Codec codec;
    int peerFd = -1;
    Bytes rx;

    Connection() {
        const wtest::LoopbackSockets s = wtest::OpenLoopback();
        peerFd = s.peerFd;
        client = std::make_unique<CWirelessClient>(&link, s.deskFd, s.from);

        Write(codec.Encode(2, peer::Hello2(u"Bench", u"1.0", 1)));
        peer::Frame challenge = Next();
        uint8_t key[32];
        Write(codec.Encode(7, peer::Proof(challenge.payload, u"secret", key)));
        peer::Frame result = Next();
        codec.Agree(key, challenge.payload[0] == 1, peer::GetU16(result.payload, 2) != 0);
    }
    ~Connection() {
        client.reset();
        ::close(peerFd);
    }

    void Write(const Bytes& bytes) {
        size_t done = 0;
        while (done < bytes.size()) {
            const ssize_t r = ::send(peerFd, bytes.data() + done, bytes.size() - done, 0);
            if (r > 0)
                done += size_t(r);
            else
                client->Poll();  // the socket is full: let the desktop read
        }
        pollfd p{client->GetSocket(), POLLIN, 0};
        ::poll(&p, 1, 1000);
        client->Poll();
    }
    // Reads whatever the desktop sent and decodes it.
    size_t Drain() {
        uint8_t chunk[65536];
        for (;;) {
            const ssize_t r = ::recv(peerFd, chunk, sizeof chunk, 0);
            if (r <= 0) break;
            rx.insert(rx.end(), chunk, chunk + r);
        }
        return codec.Decode(rx).size();
    }
    peer::Frame Next() {
        for (;;) {
            pollfd p{peerFd, POLLIN, 0};
            ::poll(&p, 1, 1000);
            uint8_t chunk[4096];
            const ssize_t r = ::recv(peerFd, chunk, sizeof chunk, 0);
            if (r > 0) rx.insert(rx.end(), chunk, chunk + r);
            std::vector<peer::Frame> f = codec.Decode(rx);
            if (!f.empty()) return f.front();
        }
    }
};

constexpr int kBatch = 64;

// Distinct payloads, more than deflate's 32 KB window holds, so that no frame
// compresses to a back-reference to the previous one.
const std::vector<Bytes>& Payloads(int kind) {
    static std::vector<Bytes> all[2];
    if (all[kind].empty())
        for (unsigned i = 0; i < 256; ++i) all[kind].push_back(Payload(i * 2654435761u + 1, kind));
    return all[kind];
}

void BM_DesktopToHandheld(benchmark::State& state) {
    Connection c;
    size_t frames = 0, next = 0;
    for (auto _ : state) {
        for (int i = 0; i < kBatch; ++i) {
            const Bytes& payload = Payloads(int(state.range(0)))[next++ % 256];
            auto* p = new CPacket(42);
            p->WriteBytes(payload.data(), UINT(payload.size()));
            c.client->Send(p);
        }
        size_t got = 0;
        while (got < size_t(kBatch)) {
            c.client->Poll();
            pollfd p{c.peerFd, POLLIN, 0};
            ::poll(&p, 1, 1000);
            got += c.Drain();
        }
        frames += got;
    }
    state.counters["frames/s"] = benchmark::Counter(double(frames), benchmark::Counter::kIsRate);
    state.SetBytesProcessed(int64_t(frames * 2048));
}
BENCHMARK(BM_DesktopToHandheld)->Arg(0)->Arg(1)->UseRealTime();

void BM_HandheldToDesktop(benchmark::State& state) {
    Connection c;
    size_t frames = 0, next = 0;
    for (auto _ : state) {
        state.PauseTiming();
        Bytes stream;
        for (int i = 0; i < kBatch; ++i) {
            const Bytes f = c.codec.Encode(41, Payloads(int(state.range(0)))[next++ % 256]);
            stream.insert(stream.end(), f.begin(), f.end());
        }
        const size_t before = c.link.count;
        state.ResumeTiming();
        c.Write(stream);
        while (c.link.count - before < size_t(kBatch)) {
            pollfd p{c.client->GetSocket(), POLLIN, 0};
            ::poll(&p, 1, 1000);
            c.client->Poll();
        }
        frames += kBatch;
    }
    state.counters["frames/s"] = benchmark::Counter(double(frames), benchmark::Counter::kIsRate);
    state.SetBytesProcessed(int64_t(frames * 2048));
}
BENCHMARK(BM_HandheldToDesktop)->Arg(0)->Arg(1)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
