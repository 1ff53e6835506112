// Image lists: masked adds, transparent and background drawing, overlays and blending.
#include "tests/win/TestGdi.h"

#include <gtest/gtest.h>

namespace {

// The key colour for the masked add. Strip paints the same value as qRgb(255, 0, 255), so the two
// have to change together.
constexpr COLORREF kMagenta = RGB(255, 0, 255);

// Three 4 x 4 images side by side: red with a magenta corner, blue, and a green centre on
// magenta (for the overlay).
HBITMAP Strip() {
    QImage img(12, 4, QImage::Format_RGB32);
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 12; ++x) {
            QRgb c = x < 4 ? qRgb(255, 0, 0) : x < 8 ? qRgb(0, 0, 255) : qRgb(255, 0, 255);
            // The third image starts at x = 8, so this 2 x 2 block lies at (1, 1) to (2, 2) within
            // it.
            if (x >= 9 && x <= 10 && y >= 1 && y <= 2) c = qRgb(0, 255, 0);
            img.setPixel(x, y, c);
        }
    // Set after the loop, which would otherwise paint the corner red again.
    img.setPixel(0, 0, qRgb(255, 0, 255));
    return CreateBitmapFromImage(img);
}

// Each test gets a fresh list and a white canvas with room for two images, the second drawn at x =
// 4.
class ImageListTest : public ::testing::Test {
protected:
    void SetUp() override {
        list = ImageList_Create(4, 4, ILC_COLOR24 | ILC_MASK, 3, 1);
        ASSERT_NE(list, nullptr);
        HBITMAP strip = Strip();
        // The answer is the index of the first image added; a strip 12 wide in a list of width 4
        // gives images 0 to 2.
        ASSERT_EQ(ImageList_AddMasked(list, strip, kMagenta), 0);
        DeleteObject(strip);
    }
    void TearDown() override { ImageList_Destroy(list); }
    HIMAGELIST list = nullptr;
    Canvas canvas{8, 4};
};

TEST_F(ImageListTest, MaskedImagesDrawTransparently) {
    EXPECT_EQ(ImageList_GetImageCount(list), 3);
    ASSERT_TRUE(ImageList_Draw(list, 0, canvas.dc, 0, 0, ILD_TRANSPARENT));
    EXPECT_EQ(canvas(0, 0), kWhite);  // the magenta corner lets the ground through
    EXPECT_EQ(canvas(1, 1), kRed);
    EXPECT_EQ(canvas(4, 0), kWhite);  // nothing outside the image
    // ILD_NORMAL fills the transparent part with the list's background colour, if any.
    ASSERT_TRUE(ImageList_Draw(list, 0, canvas.dc, 4, 0, ILD_NORMAL));
    EXPECT_EQ(canvas(4, 0), kWhite);
    // The same cell is drawn again, so only the background colour can turn its corner from white
    // to black.
    ImageList_SetBkColor(list, kBlack);
    ASSERT_TRUE(ImageList_Draw(list, 0, canvas.dc, 4, 0, ILD_NORMAL));
    EXPECT_EQ(canvas(4, 0), kBlack);
    EXPECT_EQ(canvas(5, 1), kRed);
    EXPECT_FALSE(ImageList_Draw(list, 3, canvas.dc, 0, 0, ILD_NORMAL));
    EXPECT_FALSE(ImageList_Draw(list, -1, canvas.dc, 0, 0, ILD_NORMAL));
}

TEST_F(ImageListTest, OverlayIsDrawnOverTheImage) {
    ASSERT_TRUE(ImageList_SetOverlayImage(list, 2, 1));
    // Refused for the overlay number; the next call is refused for the image index, as the list
    // holds only 0 to 2.
    EXPECT_FALSE(ImageList_SetOverlayImage(list, 2, 16));
    EXPECT_FALSE(ImageList_SetOverlayImage(list, 7, 2));
    ASSERT_TRUE(ImageList_Draw(list, 1, canvas.dc, 0, 0, ILD_TRANSPARENT | INDEXTOOVERLAYMASK(1)));
    EXPECT_EQ(canvas(0, 0), kBlue);
    EXPECT_EQ(canvas(1, 1), kGreen);
    EXPECT_EQ(canvas(2, 2), kGreen);
    EXPECT_EQ(canvas(3, 3), kBlue);
    // An overlay number nobody set draws the plain image.
    ASSERT_TRUE(ImageList_Draw(list, 1, canvas.dc, 4, 0, ILD_TRANSPARENT | INDEXTOOVERLAYMASK(3)));
    EXPECT_EQ(canvas(5, 1), kBlue);
}

TEST_F(ImageListTest, BlendAndMask) {
    ASSERT_TRUE(ImageList_DrawEx(list, 1, canvas.dc, 0, 0, 0, 0, CLR_NONE, kWhite,
                                 ILD_TRANSPARENT | ILD_BLEND50));
    // Half blue and half white: (0 + 255) / 2 is 127, rounded down, and blue stays 255.
    EXPECT_EQ(canvas(1, 1), RGB(127, 127, 255));
    ASSERT_TRUE(ImageList_DrawEx(list, 0, canvas.dc, 4, 0, 0, 0, CLR_NONE, CLR_NONE, ILD_MASK));
    EXPECT_EQ(canvas(4, 0), kWhite);  // transparent
    EXPECT_EQ(canvas(5, 1), kBlack);  // opaque
    QImage composed = ImageList_GetImage(list, 0, ILD_NORMAL);
    ASSERT_EQ(composed.size(), QSize(4, 4));
    EXPECT_EQ(qAlpha(composed.pixel(0, 0)), 0);
    EXPECT_EQ(composed.pixel(1, 1), qRgb(255, 0, 0));
}

TEST(ImageListMask, MaskBitmapAndIcons) {
    HIMAGELIST list = ImageList_Create(2, 1, ILC_COLOR32 | ILC_MASK, 1, 1);
    QImage img(2, 1, QImage::Format_RGB32);
    img.setPixel(0, 0, qRgb(255, 0, 0));
    img.setPixel(1, 0, qRgb(0, 0, 255));
    HBITMAP image = CreateBitmapFromImage(img);
    // The leftmost pixel is the top bit, so 0x40 (01000000) marks pixel 1. Rows are padded to 16
    // bits, hence the second byte.
    const uint8_t maskBits[2] = {0x40, 0};  // the second pixel is transparent
    HBITMAP mask = CreateBitmap(2, 1, 1, 1, maskBits);
    EXPECT_EQ(ImageList_Add(list, image, mask), 0);
    QImage iconImage(2, 1, QImage::Format_ARGB32);
    // A new QImage holds undefined pixels, so it is cleared before the one opaque pixel is set.
    iconImage.fill(Qt::transparent);
    iconImage.setPixel(1, 0, qRgb(0, 255, 0));
    HICON icon = CreateIconFromImage(iconImage);
    // The list was created with room for one image, so this add also makes it grow.
    EXPECT_EQ(ImageList_AddIcon(list, icon), 1);
    Canvas c(2, 2);
    ImageList_Draw(list, 0, c.dc, 0, 0, ILD_TRANSPARENT);
    ImageList_Draw(list, 1, c.dc, 0, 1, ILD_TRANSPARENT);
    EXPECT_EQ(c(0, 0), kRed);
    // White, not blue: the mask hides the image's second pixel.
    EXPECT_EQ(c(1, 0), kWhite);
    EXPECT_EQ(c(0, 1), kWhite);
    EXPECT_EQ(c(1, 1), kGreen);
    EXPECT_TRUE(ImageList_Remove(list, 0));
    EXPECT_EQ(ImageList_GetImageCount(list), 1);
    DestroyIcon(icon);
    DeleteObject(image);
    DeleteObject(mask);
    ImageList_Destroy(list);
    // The handle is already destroyed, and a second destroy has to report failure.
    EXPECT_FALSE(ImageList_Destroy(list));
}

}  // namespace
