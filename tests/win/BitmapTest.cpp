// Bitmaps, DIBs and block transfers: round trips at every depth, the DIB row layout, drawing
// into DIB sections, monochrome conversions, raster operations and refused headers.
#include "tests/win/TestGdi.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// A BITMAPINFO with room for a full colour table.
struct Info {
    BITMAPINFOHEADER h{};
    RGBQUAD colours[256]{};
    BITMAPINFO* get() { return reinterpret_cast<BITMAPINFO*>(this); }
};

Info MakeInfo(int w, int h, int bits) {
    Info i;
    i.h.biSize = sizeof(BITMAPINFOHEADER);
    i.h.biWidth = w;
    i.h.biHeight = h;
    i.h.biPlanes = 1;
    i.h.biBitCount = static_cast<WORD>(bits);
    i.h.biCompression = BI_RGB;
    return i;
}

// A pattern of valid pixels for the depth, zero in the row padding.
std::vector<uint8_t> Pattern(int w, int h, int bits) {
    LONG stride = DibRowBytes(w, bits);
    std::vector<uint8_t> out(static_cast<size_t>(stride * h), 0);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            uint8_t* row = out.data() + stride * y;
            int v = x * 3 + y * 5 + 1;
            switch (bits) {
            case 1: row[x / 8] |= static_cast<uint8_t>((v & 1) << (7 - x % 8)); break;
            case 4: row[x / 2] |= static_cast<uint8_t>((v & 15) << (x % 2 ? 0 : 4)); break;
            case 8: row[x] = static_cast<uint8_t>(v * 7); break;
            default: {
                int n = bits / 8;
                row[n * x] = static_cast<uint8_t>(v * 11);
                row[n * x + 1] = static_cast<uint8_t>(v * 29);
                row[n * x + 2] = static_cast<uint8_t>(v * 53);
            }
            }
        }
    }
    return out;
}

class DibDepth : public ::testing::TestWithParam<int> {};

// Bits written at a depth and read back at the same depth come back byte for byte, through a
// screen-compatible bitmap and through a DIB section blitted onto one.
TEST_P(DibDepth, RoundTrips) {
    const int bits = GetParam(), w = 7, h = 5;
    HDC screen = GetDC(nullptr);
    HBITMAP colour = CreateCompatibleBitmap(screen, w, h);
    ASSERT_NE(colour, nullptr);
    Info info = MakeInfo(w, h, bits);
    // The colour table that the conversion supplies.
    ASSERT_EQ(GetDIBits(screen, colour, 0, h, nullptr, info.get(), DIB_RGB_COLORS), h);
    EXPECT_EQ(info.h.biSizeImage, static_cast<DWORD>(DibRowBytes(w, bits) * h));
    std::vector<uint8_t> in = Pattern(w, h, bits);
    ASSERT_EQ(SetDIBits(screen, colour, 0, h, in.data(), info.get(), DIB_RGB_COLORS), h);
    std::vector<uint8_t> out(in.size(), 0xEE);
    ASSERT_EQ(GetDIBits(screen, colour, 0, h, out.data(), info.get(), DIB_RGB_COLORS), h);
    EXPECT_EQ(out, in);

    // The same pixels through a DIB section and a blit.
    void* mem = nullptr;
    HBITMAP section = CreateDIBSection(screen, info.get(), DIB_RGB_COLORS, &mem, nullptr, 0);
    ASSERT_NE(section, nullptr);
    ASSERT_NE(mem, nullptr);
    std::memcpy(mem, in.data(), in.size());
    HBITMAP target = CreateCompatibleBitmap(screen, w, h);
    HDC src = CreateCompatibleDC(screen), dst = CreateCompatibleDC(screen);
    HGDIOBJ oldSrc = SelectObject(src, section);
    HGDIOBJ oldDst = SelectObject(dst, target);
    ASSERT_TRUE(BitBlt(dst, 0, 0, w, h, src, 0, 0, SRCCOPY));
    // The first row in memory is the bottom row of the picture.
    COLORREF bottomLeft = GetPixel(dst, 0, h - 1);
    if (bits <= 8) {
        int index = bits == 1 ? in[0] >> 7 : bits == 4 ? in[0] >> 4 : in[0];
        const RGBQUAD& q = info.colours[index];
        EXPECT_EQ(bottomLeft, RGB(q.rgbRed, q.rgbGreen, q.rgbBlue));
    } else {
        EXPECT_EQ(bottomLeft, RGB(in[2], in[1], in[0]));
    }
    SelectObject(dst, oldDst);
    std::fill(out.begin(), out.end(), 0xEE);
    ASSERT_EQ(GetDIBits(screen, target, 0, h, out.data(), info.get(), DIB_RGB_COLORS), h);
    EXPECT_EQ(out, in);

    SelectObject(src, oldSrc);
    DeleteDC(src);
    DeleteDC(dst);
    DeleteObject(section);
    DeleteObject(target);
    DeleteObject(colour);
    ReleaseDC(nullptr, screen);
}

INSTANTIATE_TEST_SUITE_P(Depths, DibDepth, ::testing::Values(1, 4, 8, 24, 32));

TEST(DibSection, DrawingIsSeenInTheBitsBottomUpAndTopDown) {
    for (int sign : {1, -1}) {
        Info info = MakeInfo(5, 2 * sign, 8);
        info.colours[0] = RGBQUAD{0, 0, 0, 0};
        info.colours[1] = RGBQUAD{255, 255, 255, 0};
        info.colours[2] = RGBQUAD{0, 0, 255, 0};  // red
        info.h.biClrUsed = 3;
        void* mem = nullptr;
        HBITMAP b = CreateDIBSection(nullptr, info.get(), DIB_RGB_COLORS, &mem, nullptr, 0);
        ASSERT_NE(b, nullptr);
        HDC dc = CreateCompatibleDC(nullptr);
        HGDIOBJ old = SelectObject(dc, b);
        HBRUSH red = CreateSolidBrush(RGB(250, 10, 10));  // nearest entry: red
        RECT top{0, 0, 5, 1};
        FillRect(dc, &top, red);
        auto* bytes = static_cast<uint8_t*>(mem);
        const int topRow = sign > 0 ? 8 : 0, bottomRow = sign > 0 ? 0 : 8;  // rows of 8 bytes
        for (int x = 0; x < 5; ++x) {
            EXPECT_EQ(bytes[topRow + x], 2) << sign;
            EXPECT_EQ(bytes[bottomRow + x], 0) << sign;
        }
        // Writing the bytes is seen by the next drawing operation.
        bytes[bottomRow] = 1;
        EXPECT_EQ(GetPixel(dc, 0, 1), RGB(255, 255, 255));
        BITMAP bm{};
        ASSERT_EQ(GetObject(b, sizeof bm, &bm), static_cast<int>(sizeof bm));
        EXPECT_EQ(bm.bmWidth, 5);
        EXPECT_EQ(bm.bmHeight, 2);
        EXPECT_EQ(bm.bmBitsPixel, 8);
        EXPECT_EQ(bm.bmWidthBytes, 8);
        EXPECT_EQ(bm.bmBits, mem);
        SelectObject(dc, old);
        DeleteDC(dc);
        DeleteObject(red);
        DeleteObject(b);
    }
}

TEST(DibSection, RefusesHeadersItCannotHonour) {
    struct Case {
        int w, h, bits;
        DWORD clrUsed, compression;
    } cases[] = {
        {4, 4, 16, 0, BI_RGB},  // no 16-bit DIBs
        {4, 4, 8, 0, 3},        // bit fields
        {0, 4, 8, 0, BI_RGB},
        {4, 0, 8, 0, BI_RGB},
        {100000, 100000, 24, 0, BI_RGB},  // 10^10 pixels: refused, not allocated
        {4, 4, 8, 300, BI_RGB},           // more colours than the depth holds
    };
    for (const Case& c : cases) {
        Info info = MakeInfo(c.w, c.h, c.bits);
        info.h.biClrUsed = c.clrUsed;
        info.h.biCompression = c.compression;
        void* mem = reinterpret_cast<void*>(1);
        EXPECT_EQ(CreateDIBSection(nullptr, info.get(), DIB_RGB_COLORS, &mem, nullptr, 0), nullptr)
            << c.w << "x" << c.h << "@" << c.bits;
        EXPECT_EQ(mem, nullptr);
        HBITMAP b = CreateCompatibleBitmap(nullptr, 4, 4);
        std::vector<uint8_t> buf(64);
        EXPECT_EQ(GetDIBits(nullptr, b, 0, 4, buf.data(), info.get(), DIB_RGB_COLORS), 0);
        DeleteObject(b);
    }
    EXPECT_EQ(CreateCompatibleBitmap(nullptr, 1 << 20, 1 << 20), nullptr);
}

TEST(MemoryDc, MonochromeConversionsFollowTheColours) {
    HDC screen = GetDC(nullptr);
    // A fresh memory context makes monochrome bitmaps; the screen makes colour ones.
    HDC mem = CreateCompatibleDC(screen);
    HBITMAP fromMem = CreateCompatibleBitmap(mem, 4, 1);
    HBITMAP fromScreen = CreateCompatibleBitmap(screen, 4, 1);
    BITMAP bm{};
    GetObject(fromMem, sizeof bm, &bm);
    EXPECT_EQ(bm.bmBitsPixel, 1);
    GetObject(fromScreen, sizeof bm, &bm);
    EXPECT_EQ(bm.bmBitsPixel, 32);

    const uint8_t bits[2] = {0xA0, 0};  // white, black, white, black
    HBITMAP mono = CreateBitmap(4, 1, 1, 1, bits);
    HGDIOBJ oldMem = SelectObject(mem, mono);
    HDC colour = CreateCompatibleDC(screen);
    HGDIOBJ oldColour = SelectObject(colour, fromScreen);
    SetTextColor(colour, kRed);
    SetBkColor(colour, kBlue);
    ASSERT_TRUE(BitBlt(colour, 0, 0, 4, 1, mem, 0, 0, SRCCOPY));
    EXPECT_EQ(GetPixel(colour, 0, 0), kBlue);  // white -> background colour
    EXPECT_EQ(GetPixel(colour, 1, 0), kRed);   // black -> text colour
    EXPECT_EQ(GetPixel(colour, 2, 0), kBlue);

    // Colour to monochrome: the source's background colour becomes white.
    SetPixel(colour, 0, 0, kGreen);
    SetPixel(colour, 1, 0, kRed);
    SetPixel(colour, 2, 0, kGreen);
    SetPixel(colour, 3, 0, kWhite);
    SetBkColor(colour, kGreen);
    ASSERT_TRUE(BitBlt(mem, 0, 0, 4, 1, colour, 0, 0, SRCCOPY));
    EXPECT_EQ(GetPixel(mem, 0, 0), kWhite);
    EXPECT_EQ(GetPixel(mem, 1, 0), kBlack);
    EXPECT_EQ(GetPixel(mem, 2, 0), kWhite);
    EXPECT_EQ(GetPixel(mem, 3, 0), kBlack);

    // A bitmap is selected into one context at a time.
    EXPECT_EQ(SelectObject(mem, fromScreen), nullptr);
    SelectObject(colour, oldColour);
    SelectObject(mem, oldMem);
    DeleteDC(colour);
    DeleteDC(mem);
    DeleteObject(mono);
    DeleteObject(fromMem);
    DeleteObject(fromScreen);
    ReleaseDC(nullptr, screen);
}

TEST(MemoryDc, RasterOperationsAndStretch) {
    HDC screen = GetDC(nullptr);
    HDC a = CreateCompatibleDC(screen), b = CreateCompatibleDC(screen);
    HBITMAP ba = CreateCompatibleBitmap(screen, 4, 2), bb = CreateCompatibleBitmap(screen, 4, 2);
    SelectObject(a, ba);
    SelectObject(b, bb);
    const COLORREF src = RGB(0xF0, 0x0F, 0x55), dst = RGB(0x3C, 0x3C, 0xFF);
    struct Case {
        DWORD rop;
        COLORREF expect;
    } cases[] = {
        {SRCCOPY, src},
        {SRCAND, RGB(0x30, 0x0C, 0x55)},
        {SRCPAINT, RGB(0xFC, 0x3F, 0xFF)},
        {SRCINVERT, RGB(0xCC, 0x33, 0xAA)},
        {NOTSRCCOPY, RGB(0x0F, 0xF0, 0xAA)},
    };
    for (const Case& c : cases) {
        SetPixel(a, 0, 0, src);
        SetPixel(b, 0, 0, dst);
        ASSERT_TRUE(BitBlt(b, 0, 0, 1, 1, a, 0, 0, c.rop));
        EXPECT_EQ(GetPixel(b, 0, 0), c.expect) << std::hex << c.rop;
    }
    SetPixel(a, 0, 0, kRed);
    SetPixel(a, 1, 0, kBlue);
    ASSERT_TRUE(StretchBlt(b, 0, 0, 4, 2, a, 0, 0, 2, 1, SRCCOPY));
    EXPECT_EQ(GetPixel(b, 0, 0), kRed);
    EXPECT_EQ(GetPixel(b, 1, 1), kRed);
    EXPECT_EQ(GetPixel(b, 2, 0), kBlue);
    EXPECT_EQ(GetPixel(b, 3, 1), kBlue);
    // Deleting a selected bitmap keeps the context drawing until it lets the bitmap go.
    EXPECT_TRUE(DeleteObject(bb));
    EXPECT_TRUE(PatBlt(b, 0, 0, 4, 2, WHITENESS));
    EXPECT_EQ(GetPixel(b, 3, 1), kWhite);
    DeleteDC(a);
    DeleteDC(b);
    EXPECT_FALSE(DeleteObject(bb));
    DeleteObject(ba);
    ReleaseDC(nullptr, screen);
}

}  // namespace
