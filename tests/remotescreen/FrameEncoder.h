// The handheld's side of the screen frames for the tests, the benchmark and
// the fuzzer's seeds: pictures in a pixel format's own colour codes, the
// runs that encode them and the colours a viewer must show for them, written
// from the frame layout apart from the desktop's decoder.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace screen {

using std::size_t;
using Bytes = std::vector<uint8_t>;

struct Rgb {
    uint8_t r, g, b;
    bool operator==(const Rgb&) const = default;
};

inline void PutU16(Bytes& out, unsigned v) {
    out.push_back(uint8_t(v));
    out.push_back(uint8_t(v >> 8));
}

// The colour of a code: format 1 a 15-bit 0RRRRRGGGGGBBBBB, format 2 a 12-bit
// RRRRGGGGBBBB, format 3 an index into the 16 standard colours.
inline Rgb ColourOf(int format, uint32_t code) {
    if (format == 1) {
        auto five = [](uint32_t v) { return uint8_t((v << 3) | (v >> 2)); };
        return {five((code >> 10) & 31), five((code >> 5) & 31), five(code & 31)};
    }
    if (format == 2) {
        auto four = [](uint32_t v) { return uint8_t((v << 4) | v); };
        return {four((code >> 8) & 15), four((code >> 4) & 15), four(code & 15)};
    }
    static const Rgb kStandard[16] = {
        {0, 0, 0},       {0, 0, 128},   {0, 128, 0},   {0, 128, 128},
        {128, 0, 0},     {128, 0, 128}, {128, 128, 0}, {192, 192, 192},
        {128, 128, 128}, {0, 0, 255},   {0, 255, 0},   {0, 255, 255},
        {255, 0, 0},     {255, 0, 255}, {255, 255, 0}, {255, 255, 255},
    };
    return kStandard[code & 15];
}

// The number of codes of a format.
inline uint32_t CodeCount(int format) { return format == 1 ? 32768 : format == 2 ? 4096 : 16; }

// One run of code repeated count (1 to 255) times.
inline void PutRun(Bytes& out, int format, uint32_t code, unsigned count) {
    if (format == 1) {
        PutU16(out, code & 0x7FFF);
        out.push_back(uint8_t(count));
    } else if (format == 2) {
        if (count < 16) {
            PutU16(out, ((code & 0xFFF) << 4) | count);
        } else {
            PutU16(out, (code & 0xFFF) << 4);
            out.push_back(uint8_t(count));
        }
    } else {
        if (count < 16) {
            out.push_back(uint8_t(((code & 15) << 4) | count));
        } else {
            out.push_back(uint8_t((code & 15) << 4));
            out.push_back(uint8_t(count));
        }
    }
}

// The end of the pixel data.
inline void PutEnd(Bytes& out, int format) {
    if (format == 1) {
        PutU16(out, 0);
        out.push_back(0);
    } else if (format == 2) {
        PutU16(out, 0);
        out.push_back(0);
    } else {
        out.push_back(0);
        out.push_back(0);
    }
}

// Equal neighbours joined into runs of at most maxRun.
inline void PutRuns(Bytes& out, int format, const std::vector<uint32_t>& codes,
                    unsigned maxRun = 255) {
    size_t i = 0;
    while (i < codes.size()) {
        unsigned n = 1;
        while (i + n < codes.size() && n < maxRun && codes[i + n] == codes[i]) ++n;
        PutRun(out, format, codes[i], n);
        i += n;
    }
}

inline Bytes FullHeader(int format, int width, int height, int block, int version = 1) {
    Bytes out{uint8_t(version), uint8_t(format)};
    PutU16(out, unsigned(width));
    PutU16(out, unsigned(height));
    PutU16(out, unsigned(block));
    return out;
}

inline void PutRect(Bytes& out, int x, int y, int w, int h) {
    out.push_back(uint8_t(x));
    out.push_back(uint8_t(y));
    out.push_back(uint8_t(w));
    out.push_back(uint8_t(h));
}

// A picture in codes; row 0 is the bottom row of the screen.
struct Picture {
    int width = 0, height = 0;
    std::vector<uint32_t> codes;
    uint32_t& At(int x, int y) { return codes[size_t(y) * size_t(width) + size_t(x)]; }
    uint32_t At(int x, int y) const { return codes[size_t(y) * size_t(width) + size_t(x)]; }
};

// Stripes and blocks of colour that give long runs and short ones.
inline Picture TestPicture(int format, int width, int height, unsigned seed = 1) {
    Picture p{width, height, std::vector<uint32_t>(size_t(width) * size_t(height))};
    const uint32_t n = CodeCount(format);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            uint32_t c = (x / 7 + y / 5 + seed) % n;
            if ((x + y * 3 + int(seed)) % 11 == 0) c = (c * 2654435761u + seed) % n;
            p.At(x, y) = c;
        }
    return p;
}

// The codes of a rectangle of the picture, row after row from its first row.
inline std::vector<uint32_t> RectCodes(const Picture& p, int x, int y, int w, int h) {
    std::vector<uint32_t> out;
    for (int r = y; r < y + h; ++r)
        for (int c = x; c < x + w; ++c) out.push_back(p.At(c, r));
    return out;
}

}  // namespace screen
