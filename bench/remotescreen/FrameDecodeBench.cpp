// The decoder's worst case per byte: a full 240 x 320 frame whose every run is
// one pixel long, in each pixel format, against a plain loop that writes the
// same 76,800 pixels into an image of the same layout, each colour looked up
// from the pixel's code. The driver prints both
// times and their ratio (the goal: at most 3x).
#include "FrameEncoder.h"

#include "exchange/wireless/Packet.h"
#include "exchange/wireless/RemoteScreen.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <vector>

namespace {

constexpr int kWidth = 240, kHeight = 320, kRounds = 200;

// Neighbours always differ, so that no two pixels share a run.
screen::Picture OnePixelRuns(int format) {
    screen::Picture p{kWidth, kHeight, std::vector<uint32_t>(size_t(kWidth) * kHeight)};
    const uint32_t n = screen::CodeCount(format);
    for (size_t i = 0; i < p.codes.size(); ++i) p.codes[i] = uint32_t((i * 7 + i / kWidth) % n);
    for (size_t i = 1; i < p.codes.size(); ++i)
        if (p.codes[i] == p.codes[i - 1]) p.codes[i] = (p.codes[i] + 1) % n;
    return p;
}

template <class F>
double Best(F&& f) {
    double best = 1e9;
    for (int i = 0; i < kRounds; ++i) {
        const auto start = std::chrono::steady_clock::now();
        f();
        best = std::min(
            best, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    return best;
}

}  // namespace

int main() {
    bool ok = true;
    for (int format = 1; format <= 3; ++format) {
        const screen::Picture p = OnePixelRuns(format);
        screen::Bytes frame = screen::FullHeader(format, kWidth, kHeight, 16);
        screen::PutRuns(frame, format, p.codes, 1);
        CPacket packet(66, frame.data(), frame.size());
        CScreenFrame decoder;
        const double decode = Best([&] {
            packet.Seek(0, CFile::begin);
            if (!decoder.DecodeFullFrame(packet)) ok = false;
        });

        // The same pixels written one by one, each colour looked up from its code in a
        // table made beforehand: what any decoder must do, without reading runs.
        std::vector<uint8_t> table(size_t(screen::CodeCount(format)) * 3);
        for (uint32_t c = 0; c < screen::CodeCount(format); ++c) {
            const screen::Rgb rgb = screen::ColourOf(format, c);
            table[c * 3] = rgb.b;
            table[c * 3 + 1] = rgb.g;
            table[c * 3 + 2] = rgb.r;
        }
        std::vector<uint8_t> image(p.codes.size() * 3);
        const double plain = Best([&] {
            std::memset(image.data(), 0, image.size());
            uint8_t* out = image.data();
            for (const uint32_t code : p.codes) {
                const uint8_t* in = &table[size_t(code) * 3];
                out[0] = in[0];
                out[1] = in[1];
                out[2] = in[2];
                out += 3;
            }
            // Keeps the loop from being dropped.
            asm volatile("" : : "r"(image.data()) : "memory");
        });
        if (std::memcmp(decoder.GetImage(), image.data(), image.size()) != 0) ok = false;
        std::printf("format %d: %zu bytes, decode %.1f us, plain loop %.1f us, ratio %.2f\n",
                    format, frame.size(), decode * 1e6, plain * 1e6, decode / plain);
    }
    if (!ok) std::printf("the decoded image differs from the plain loop's\n");
    return ok ? 0 : 1;
}
