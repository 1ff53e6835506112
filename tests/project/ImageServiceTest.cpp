// The image service and DecodeImageBytes.
#include "core/ImageService.h"
#include "core/VisualStyle.h"
#include "platform/com/ComRuntime.h"
#include "platform/win/Gdi.h"

#include <QBuffer>
#include <QImage>

#include <gtest/gtest.h>

namespace {

// Makes the test pictures in memory, so the tests need no image files; format is a Qt format name
// such as PNG.
QByteArray Encode(const QImage& image, const char* format) {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, format);
    return bytes;
}

// Red on the left and blue on the right, so a decode that swaps the colour channels or mirrors the
// picture shows up.
QImage Sample() {
    QImage image(64, 32, QImage::Format_RGB32);
    image.fill(qRgb(0, 0, 255));
    for (int x = 0; x < 32; ++x)
        for (int y = 0; y < 32; ++y) image.setPixel(x, y, qRgb(255, 0, 0));
    return image;
}

// A width and height of 0 ask for the picture's own size. The service is released before
// returning, but the bitmap stays valid and the caller must delete it.
HRESULT Load(const QByteArray& bytes, int w, int h, HBITMAP* out) {
    IImageService* service = nullptr;
    // EXPECT rather than ASSERT, which cannot be used in a function that returns a value.
    EXPECT_EQ(CreateImageService(&service), S_OK);
    HRESULT hr = service->LoadImage(reinterpret_cast<const BYTE*>(bytes.data()),
                                    DWORD(bytes.size()), w, h, 0, out);
    service->Release();
    return hr;
}

TEST(ImageService, DecodesEachFormatAtItsOwnSizeOrTheOneAskedFor) {
    for (const char* format : {"BMP", "PNG", "JPG"}) {
        SCOPED_TRACE(format);
        QByteArray bytes = Encode(Sample(), format);
        HBITMAP bitmap = nullptr;
        ASSERT_EQ(Load(bytes, 0, 0, &bitmap), S_OK);
        QImage own = BitmapToImage(bitmap);
        EXPECT_EQ(own.size(), QSize(64, 32));
        // JPG is lossy, so the colours are checked against a threshold, at points well away from
        // the edge at x = 32.
        EXPECT_GT(qRed(own.pixel(5, 5)), 200);
        EXPECT_GT(qBlue(own.pixel(60, 5)), 200);
        // Deleted before the next Load overwrites the only handle to it.
        DeleteObject(bitmap);
        ASSERT_EQ(Load(bytes, 16, 8, &bitmap), S_OK);
        EXPECT_EQ(BitmapToImage(bitmap).size(), QSize(16, 8));
        DeleteObject(bitmap);
    }
}

TEST(ImageService, RefusesGarbageAndPicturesPastTheCap) {
    // A non-null start value, never used as a handle, shows that a failed load sets the result to
    // null itself.
    HBITMAP bitmap = reinterpret_cast<HBITMAP>(1);
    EXPECT_TRUE(FAILED(Load(QByteArray("not a picture at all"), 0, 0, &bitmap)));
    EXPECT_EQ(bitmap, nullptr);
    // A BMP header claiming 20000 x 20000 pixels (400 megapixels) with no data.
    QByteArray bmp = Encode(QImage(4, 4, QImage::Format_RGB32), "BMP");
    // Writes low byte first, as BMP stores its numbers: 20000 is 0x4E20 and becomes 20 4E 00 00.
    // Width sits at byte 18 and height at byte 22.
    auto put32 = [&](int at, int32_t v) {
        for (int i = 0; i < 4; ++i) bmp[at + i] = char((v >> (8 * i)) & 0xFF);
    };
    put32(18, 20000);
    put32(22, 20000);
    EXPECT_TRUE(FAILED(Load(bmp, 0, 0, &bitmap)));
    EXPECT_EQ(bitmap, nullptr);
    // A small picture asked for at a size past the cap.
    EXPECT_TRUE(FAILED(Load(Encode(Sample(), "PNG"), 10000, 10000, &bitmap)));
    // The cap covers the size asked for too: 64 x 32 is a small source, but 10000 x 10000 would be
    // 100 megapixels.
    EXPECT_EQ(bitmap, nullptr);
}

TEST(ImageService, IsFoundUnderItsClassIdAndBehindDecodeImageBytes) {
    // Registration has to come first, as CoCreateInstance finds the class by its id.
    ASSERT_EQ(RegisterImageServiceClass(), S_OK);
    IImageService* service = nullptr;
    ASSERT_EQ(CoCreateInstance(CLSID_CImageServices, nullptr, CLSCTX_INPROC_SERVER,
                               IID_IImageService, reinterpret_cast<void**>(&service)),
              S_OK);
    service->Release();

    QByteArray png = Encode(Sample(), "PNG");
    SIZE size{0, 0};
    HBITMAP bitmap = nullptr;
    HDC dc = nullptr;
    ASSERT_TRUE(DecodeImageBytes(reinterpret_cast<const BYTE*>(png.data()), LONG(png.size()), &size,
                                 &dc, &bitmap));
    EXPECT_EQ(size.cx, 64);
    EXPECT_EQ(size.cy, 32);
    EXPECT_NE(dc, nullptr);
    // The device context goes before the bitmap, because GDI does not delete a bitmap that is
    // still selected into one.
    DeleteDC(dc);
    DeleteObject(bitmap);
    // A length of 0 is refused even with a good pointer, and below a null pointer is refused even
    // with a length.
    EXPECT_FALSE(
        DecodeImageBytes(reinterpret_cast<const BYTE*>(png.data()), 0, &size, nullptr, &bitmap));
    EXPECT_FALSE(DecodeImageBytes(nullptr, 10, nullptr, nullptr, &bitmap));
}

TEST(VisualStyle, BuildFallsBackToTheDefaultTitle) {
    CVisualStyle style;
    // Four bytes that are no picture, so Build has to put the 480 x 43 default in their place.
    style.SetTitleImage({1, 2, 3, 4});
    style.Build();
    EXPECT_EQ(style.m_titleSize.cx, 480);
    EXPECT_EQ(style.m_titleSize.cy, 43);
    ASSERT_NE(style.m_titleImage, nullptr);
    EXPECT_EQ(BitmapToImage(style.m_titleImage).size(), QSize(480, 43));
    ASSERT_NE(style.m_glyphs, nullptr);
    EXPECT_EQ(BitmapToImage(style.m_glyphs).size(), QSize(46, 64));
    // No background was given, and unlike the title it has no default.
    EXPECT_EQ(style.m_backgroundImage, nullptr);
    EXPECT_NE(style.m_normalFont, nullptr);
    EXPECT_NE(style.m_captionFont, nullptr);
}

}  // namespace
