// The screen frame decoder against frames built by the test's own encoder and
// the images the test expects from them.
#include "FrameEncoder.h"

#include "exchange/wireless/Packet.h"
#include "exchange/wireless/RemoteScreen.h"

#include <gtest/gtest.h>

#include <string>

using screen::Bytes;
using screen::Picture;
using screen::Rgb;

namespace {

CPacket Packet(uint32_t type, const Bytes& b) { return CPacket(type, b.data(), b.size()); }

// The shown pixel (top row first) of the decoded image.
Rgb Shown(const QImage& image, int x, int top) {
    const QRgb p = image.pixel(x, top);
    return {uint8_t(qRed(p)), uint8_t(qGreen(p)), uint8_t(qBlue(p))};
}

// Compares the whole shown image with the picture (row 0 at the bottom).
::testing::AssertionResult ShowsPicture(const CScreenFrame& frame, const Picture& p, int format) {
    QImage image;
    if (!frame.PaintToBitmap(&image)) return ::testing::AssertionFailure() << "no image";
    if (image.width() != p.width || image.height() != p.height)
        return ::testing::AssertionFailure() << "size " << image.width() << "x" << image.height();
    for (int y = 0; y < p.height; ++y)
        for (int x = 0; x < p.width; ++x) {
            const Rgb want = screen::ColourOf(format, p.At(x, y));
            const Rgb got = Shown(image, x, p.height - 1 - y);
            if (!(want == got))
                return ::testing::AssertionFailure()
                       << "pixel " << x << "," << y << " is " << int(got.r) << "," << int(got.g)
                       << "," << int(got.b) << " not " << int(want.r) << "," << int(want.g) << ","
                       << int(want.b);
        }
    return ::testing::AssertionSuccess();
}

Bytes FullFrame(int format, const Picture& p, int block, unsigned maxRun = 255) {
    Bytes b = screen::FullHeader(format, p.width, p.height, block);
    screen::PutRuns(b, format, p.codes, maxRun);
    return b;
}

// Every block size and pixel format: a full frame, then one delta frame with
// a rectangle at each edge of the image, then a rectangle one block too
// large at the right and at the top edge, refused.
TEST(ScreenFrameTest, EveryBlockSizeAndFormat) {
    for (int format = 1; format <= 3; ++format)
        for (int block = CScreenFrame::kMinBlock; block <= CScreenFrame::kMaxBlock; block += 2) {
            SCOPED_TRACE("format " + std::to_string(format) + " block " + std::to_string(block));
            const int width = std::min(640, block * ((63 + block) / block));
            const int height = std::min(480, block * ((95 + block) / block));
            const int bw = width / block, bh = height / block;
            Picture p = screen::TestPicture(format, width, height, unsigned(block));
            CScreenFrame frame;
            CPacket full = Packet(66, FullFrame(format, p, block, format == 1 ? 200 : 255));
            ASSERT_TRUE(frame.DecodeFullFrame(full));
            EXPECT_EQ(frame.GetBlockSize(), block);
            EXPECT_EQ(frame.GetPixelFormat(), format);
            ASSERT_TRUE(ShowsPicture(frame, p, format));

            // Left column, right column, bottom row and top row of blocks.
            struct Rect {
                int x, y, w, h;
            };
            const Rect edges[] = {
                {0, 0, 1, bh}, {bw - 1, 0, 1, bh}, {0, 0, bw, 1}, {0, bh - 1, bw, 1}};
            Bytes delta;
            const Picture next = screen::TestPicture(format, width, height, unsigned(block) + 7);
            for (const Rect& r : edges) {
                screen::PutRect(delta, r.x, r.y, r.w, r.h);
                const int px = r.x * block, py = r.y * block, pw = r.w * block, ph = r.h * block;
                screen::PutRuns(delta, format, screen::RectCodes(next, px, py, pw, ph));
                for (int y = py; y < py + ph; ++y)
                    for (int x = px; x < px + pw; ++x) p.At(x, y) = next.At(x, y);
            }
            CPacket d = Packet(67, delta);
            ASSERT_TRUE(frame.DecodeDelta(d));
            EXPECT_EQ(d.Remaining(), 0u);
            ASSERT_TRUE(ShowsPicture(frame, p, format));

            // One block too many: refused before any of its pixels is written.
            for (const Rect& r : {Rect{1, 0, bw, 1}, Rect{0, 1, 1, bh}}) {
                Bytes bad;
                screen::PutRect(bad, r.x, r.y, r.w, r.h);
                screen::PutRuns(
                    bad, format,
                    std::vector<uint32_t>(size_t(r.w * r.h) * size_t(block * block), 1));
                CPacket b = Packet(67, bad);
                EXPECT_FALSE(frame.DecodeDelta(b));
                EXPECT_TRUE(ShowsPicture(frame, p, format));
            }
        }
}

// Header values at and past their limits.
TEST(ScreenFrameTest, FullFrameHeaderLimits) {
    struct Case {
        const char* name;
        int version, format, width, height, block;
        bool ok;
    };
    const Case cases[] = {
        {"240 x 320 in blocks of 16", 1, 2, 240, 320, 16, true},
        {"odd block", 1, 2, 240, 320, 15, false},
        {"too wide", 1, 2, 650, 320, 10, false},
        {"widest and highest", 1, 3, 640, 480, 32, true},
        {"too high", 1, 3, 640, 482, 2, false},
        {"narrowest", 1, 1, 32, 32, 2, true},
        {"too narrow", 1, 1, 30, 32, 2, false},
        {"width not a multiple", 1, 1, 36, 32, 8, false},
        {"height not a multiple", 1, 1, 32, 36, 8, false},
        {"block 128", 1, 1, 256, 384, 128, true},
        {"block 130", 1, 1, 260, 390, 130, false},
        {"block 0", 1, 1, 32, 32, 0, false},
        {"version 2", 2, 1, 32, 32, 2, false},
        {"version 0", 0, 1, 32, 32, 2, false},
        {"format 0", 1, 0, 32, 32, 2, false},
        {"format 4", 1, 4, 32, 32, 2, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes b = screen::FullHeader(c.format, c.width, c.height, c.block, c.version);
        const int pixels = c.width * c.height;
        for (int left = pixels; left > 0; left -= 255)
            screen::PutRun(b, c.format >= 1 && c.format <= 3 ? c.format : 3, 5,
                           unsigned(std::min(left, 255)));
        CScreenFrame frame;
        CPacket packet = Packet(66, b);
        EXPECT_EQ(bool(frame.DecodeFullFrame(packet)), c.ok);
        EXPECT_EQ(bool(frame.HasImage()), c.ok);
    }
}

// The 240 x 320 frame in format 2 whose runs cover exactly its 76,800 pixels.
TEST(ScreenFrameTest, ExactlyCoveredFrame) {
    Picture p = screen::TestPicture(2, 240, 320);
    CScreenFrame frame;
    CPacket packet = Packet(66, FullFrame(2, p, 16));
    ASSERT_TRUE(frame.DecodeFullFrame(packet));
    EXPECT_EQ(packet.Remaining(), 0u);
    EXPECT_TRUE(ShowsPicture(frame, p, 2));
}

// What ends the pixel data in each format, and what does not.
TEST(ScreenFrameTest, EndOfPixelData) {
    struct Case {
        const char* name;
        int format;
        Bytes runs;
        int whitePixels;  // from the start; every other pixel stays black
    };
    const Case cases[] = {
        {"format 1: count 0 ends", 1, {0xFF, 0x7F, 3, 0xFF, 0x7F, 0, 0xFF, 0x7F, 9}, 3},
        {"format 2: nibble 0 takes the count byte", 2, {0xF0, 0xFF, 20, 0xF2, 0xFF}, 22},
        {"format 2: count byte 0 ends", 2, {0xF1, 0xFF, 0xF0, 0xFF, 0, 0xF5, 0xFF}, 1},
        {"format 3: nibble 0 takes the count byte", 3, {0xF0, 200, 0xF1}, 201},
        {"format 3: count byte 0 ends", 3, {0xF2, 0xF0, 0, 0xF4}, 2},
        {"bytes run out", 3, {0xF7}, 7},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes b = screen::FullHeader(c.format, 32, 32, 2);
        b.insert(b.end(), c.runs.begin(), c.runs.end());
        // A white screen before: what the runs do not reach turns black again.
        CScreenFrame frame;
        Bytes white = screen::FullHeader(c.format, 32, 32, 2);
        for (int i = 0; i < 4; ++i)
            screen::PutRun(white, c.format, c.format == 3 ? 15 : 0x7FFF, 255);
        screen::PutRun(white, c.format, c.format == 3 ? 15 : 0x7FFF, 4);
        CPacket before = Packet(66, white);
        ASSERT_TRUE(frame.DecodeFullFrame(before));
        CPacket packet = Packet(66, b);
        ASSERT_TRUE(frame.DecodeFullFrame(packet));
        QImage image;
        ASSERT_TRUE(frame.PaintToBitmap(&image));
        for (int i = 0; i < 32 * 32; ++i) {
            // Pixel i counts from the bottom row, which is shown last.
            const Rgb got = Shown(image, i % 32, 31 - i / 32);
            const Rgb want = i < c.whitePixels ? Rgb{255, 255, 255} : Rgb{0, 0, 0};
            ASSERT_EQ(got, want) << "pixel " << i;
        }
    }
}

// Frames cut short and deltas that cannot be applied.
TEST(ScreenFrameTest, Refusals) {
    Picture p = screen::TestPicture(1, 32, 32);
    const Bytes good = FullFrame(1, p, 2);
    {
        SCOPED_TRACE("header cut short");
        CScreenFrame frame;
        CPacket packet = Packet(66, Bytes(good.begin(), good.begin() + 7));
        EXPECT_FALSE(frame.DecodeFullFrame(packet));
        EXPECT_FALSE(frame.HasImage());
    }
    {
        SCOPED_TRACE("run cut short drops the image, even the one before");
        CScreenFrame frame;
        CPacket first = Packet(66, good);
        ASSERT_TRUE(frame.DecodeFullFrame(first));
        Bytes cut = screen::FullHeader(1, 32, 32, 2);
        cut.push_back(0xFF);
        cut.push_back(0x7F);
        CPacket packet = Packet(66, cut);
        EXPECT_FALSE(frame.DecodeFullFrame(packet));
        EXPECT_FALSE(frame.HasImage());
        CPacket delta = Packet(67, {0, 0, 1, 1, 0xFF, 0x7F, 4});
        EXPECT_FALSE(frame.DecodeDelta(delta));
    }
    {
        SCOPED_TRACE("delta without a full frame");
        CScreenFrame frame;
        CPacket delta = Packet(67, {0, 0, 1, 1, 0xFF, 0x7F, 4});
        EXPECT_FALSE(frame.DecodeDelta(delta));
        QImage image(8, 8, QImage::Format_RGB32);
        EXPECT_FALSE(frame.PaintToBitmap(&image));
        EXPECT_TRUE(image.isNull());
    }
    {
        SCOPED_TRACE("x 14 and width 2 on an image 15 blocks wide");
        CScreenFrame frame;
        Picture wide = screen::TestPicture(3, 240, 32);
        CPacket first = Packet(66, FullFrame(3, wide, 16));
        ASSERT_TRUE(frame.DecodeFullFrame(first));
        Bytes d;
        screen::PutRect(d, 14, 0, 2, 1);
        screen::PutRun(d, 3, 9, 255);
        CPacket delta = Packet(67, d);
        EXPECT_FALSE(frame.DecodeDelta(delta));
        EXPECT_TRUE(ShowsPicture(frame, wide, 3));
        Bytes fits;
        screen::PutRect(fits, 14, 0, 1, 1);
        screen::PutRun(fits, 3, 9, 255);
        CPacket ok = Packet(67, fits);
        EXPECT_TRUE(frame.DecodeDelta(ok));
    }
    {
        SCOPED_TRACE("a rectangle header cut short is left unread");
        CScreenFrame frame;
        CPacket first = Packet(66, good);
        ASSERT_TRUE(frame.DecodeFullFrame(first));
        CPacket delta = Packet(67, {0, 0, 1});
        EXPECT_TRUE(frame.DecodeDelta(delta));
        EXPECT_TRUE(ShowsPicture(frame, p, 1));
    }
}

// A run longer than the rest of its rectangle fills it and the rest of the
// run is dropped; an empty rectangle has no pixel data.
TEST(ScreenFrameTest, RectangleRules) {
    Picture p = screen::TestPicture(3, 32, 32);
    CScreenFrame frame;
    CPacket first = Packet(66, FullFrame(3, p, 2));
    ASSERT_TRUE(frame.DecodeFullFrame(first));
    Bytes d;
    screen::PutRect(d, 1, 1, 2, 1);  // pixels 2-5 of rows 2 and 3: 8 pixels
    screen::PutRun(d, 3, 12, 3);
    screen::PutRun(d, 3, 14, 200);   // only 5 of them are used
    screen::PutRect(d, 5, 5, 3, 0);  // no pixel data
    screen::PutRect(d, 0, 15, 0, 1);
    screen::PutRect(d, 15, 15, 1, 1);  // the top right block
    screen::PutRun(d, 3, 9, 4);
    CPacket delta = Packet(67, d);
    ASSERT_TRUE(frame.DecodeDelta(delta));
    EXPECT_EQ(delta.Remaining(), 0u);
    const int order[8][2] = {{2, 2}, {3, 2}, {4, 2}, {5, 2}, {2, 3}, {3, 3}, {4, 3}, {5, 3}};
    for (int i = 0; i < 8; ++i) p.At(order[i][0], order[i][1]) = i < 3 ? 12 : 14;
    for (int y = 30; y < 32; ++y)
        for (int x = 30; x < 32; ++x) p.At(x, y) = 9;
    EXPECT_TRUE(ShowsPicture(frame, p, 3));
}

// Row 0 is the bottom row: the first run of a frame shows at the bottom left.
TEST(ScreenFrameTest, BottomRowFirst) {
    Bytes b = screen::FullHeader(2, 32, 32, 2);
    screen::PutRun(b, 2, 0xF00, 1);  // red
    CScreenFrame frame;
    CPacket packet = Packet(66, b);
    ASSERT_TRUE(frame.DecodeFullFrame(packet));
    EXPECT_EQ(frame.GetImage()[0], 0);  // blue, green, red in memory
    EXPECT_EQ(frame.GetImage()[2], 255);
    QImage image;
    ASSERT_TRUE(frame.PaintToBitmap(&image));
    EXPECT_EQ(Shown(image, 0, 31), (Rgb{255, 0, 0}));
    EXPECT_EQ(Shown(image, 0, 0), (Rgb{0, 0, 0}));
}

// Every colour code of formats 2 and 3 and the extremes of format 1.
TEST(ScreenFrameTest, ColourExpansion) {
    struct Case {
        int format;
        std::vector<uint32_t> codes;
    };
    std::vector<uint32_t> all12(4096), all4(16);
    for (uint32_t i = 0; i < 4096; ++i) all12[i] = i;
    for (uint32_t i = 0; i < 16; ++i) all4[i] = i;
    const Case cases[] = {
        {1, {0, 0x7FFF, 0x7C00, 0x03E0, 0x001F, 0x0421, 0x4210, 0x3DEF}},
        {2, all12},
        {3, all4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.format);
        Picture p{64, 64, std::vector<uint32_t>(64 * 64, 0)};
        for (size_t i = 0; i < c.codes.size(); ++i) p.codes[i] = c.codes[i];
        CScreenFrame frame;
        CPacket packet = Packet(66, FullFrame(c.format, p, 2));
        ASSERT_TRUE(frame.DecodeFullFrame(packet));
        EXPECT_TRUE(ShowsPicture(frame, p, c.format));
    }
    EXPECT_EQ(screen::ColourOf(1, 0x7FFF), (Rgb{255, 255, 255}));
    EXPECT_EQ(screen::ColourOf(1, 0x4210), (Rgb{132, 132, 132}));
}

}  // namespace
