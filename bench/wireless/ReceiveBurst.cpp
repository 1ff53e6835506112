// The cost per frame of a burst: one peer whose 20,000 uncompressed 2 KB frames all sit in
// its receive buffer at once (the pump reads until the socket would block, so a fast peer
// piles up megabytes), against 16 peers with 1,250 frames each. Handling a frame must cost
// the same in both, whatever else waits behind it in the buffer; the driver prints the two
// rates and their ratio (the goal: within 2x).
//
// The frames are protocol-1 pings of a peer that never logged in, the case that could hold
// the desktop's only thread.
#include "tests/wireless/FakeLink.h"

#include <chrono>
#include <cstdio>
#include <memory>
#include <vector>

namespace {

using peer::Bytes;

constexpr int kFrames = 20000;
constexpr size_t kPayload = 2048;

Bytes Burst(int frames) {
    peer::Codec codec;
    Bytes payload(kPayload);
    for (size_t i = 0; i < kPayload; ++i) payload[i] = uint8_t("form data "[i % 10]);
    const Bytes one = codec.Encode(0, payload);
    Bytes stream;
    stream.reserve(one.size() * size_t(frames));
    for (int i = 0; i < frames; ++i) stream.insert(stream.end(), one.begin(), one.end());
    return stream;
}

// Seconds to handle every peer's burst, each already in its client's receive buffer.
double HandleBursts(int peers) {
    wtest::FakeLink link;
    const Bytes stream = Burst(kFrames / peers);
    std::vector<std::unique_ptr<CWirelessClient>> clients;
    sockaddr_in from{};
    from.sin_family = AF_INET;
    for (int i = 0; i < peers; ++i) {
        clients.push_back(std::make_unique<CWirelessClient>(&link, -1, from));
        clients.back()->ReceiveBuffer().Append(stream.data(), stream.size());
    }
    const auto start = std::chrono::steady_clock::now();
    for (auto& client : clients)
        if (!client->HandleReceived() || !client->ReceiveBuffer().Empty())
            std::fprintf(stderr, "a burst was not handled whole\n");
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

double Best(int peers, int rounds) {
    double best = 1e9;
    for (int i = 0; i < rounds; ++i) best = std::min(best, HandleBursts(peers));
    return best;
}

}  // namespace

int main() {
    HandleBursts(16);  // warm up
    const double one = Best(1, 5);
    const double sixteen = Best(16, 5);
    std::printf("1 peer x %d frames:   %8.0f frames/s (%.3f us/frame)\n", kFrames, kFrames / one,
                one * 1e6 / kFrames);
    std::printf("16 peers x %d frames: %8.0f frames/s (%.3f us/frame)\n", kFrames / 16,
                kFrames / sixteen, sixteen * 1e6 / kFrames);
    std::printf("ratio (1 peer / 16 peers, time per frame): %.2f (goal: at most 2)\n",
                one / sixteen);
    return 0;
}
