// Helpers shared by the drawing tests.
#pragma once

#include "platform/win/Gdi.h"

#include <QImage>

#include <cstring>

// Builds fonts from a height and a face name, and gives a drawing test a 32-bit image with a
// device context painting into it. The test draws through the context, then reads pixels back as
// COLORREF values.
inline HFONT MakeFont(int height, const char16_t* face, int weight = FW_NORMAL) {
    LOGFONT lf{};
    lf.lfHeight = height;
    lf.lfWeight = weight;
    lf.lfCharSet = DEFAULT_CHARSET;
    // The copy stops at LF_FACESIZE - 1, so a longer face name is cut and the zeroed structure
    // still supplies the terminator.
    for (int i = 0; face[i] && i < LF_FACESIZE - 1; ++i) lf.lfFaceName[i] = face[i];
    return CreateFontIndirect(&lf);
}

inline HFONT FixedFont(int height) { return MakeFont(height, kTestFixedFace); }

inline COLORREF At(const QImage& img, int x, int y) {
    QRgb c = img.pixel(x, y);
    return RGB(qRed(c), qGreen(c), qBlue(c));
}

// A white image with a context drawing into it; the context is deleted with the fixture.
struct Canvas {
    QImage image;
    HDC dc = nullptr;
    Canvas(int w, int h) : image(w, h, QImage::Format_RGB32) {
        image.fill(Qt::white);
        dc = CreateImageDC(&image);
    }
    ~Canvas() { DeleteDC(dc); }
    Canvas(const Canvas&) = delete;
    Canvas& operator=(const Canvas&) = delete;
    COLORREF operator()(int x, int y) const { return At(image, x, y); }
};

constexpr COLORREF kWhite = RGB(255, 255, 255);
constexpr COLORREF kBlack = RGB(0, 0, 0);
constexpr COLORREF kRed = RGB(255, 0, 0);
constexpr COLORREF kBlue = RGB(0, 0, 255);
constexpr COLORREF kGreen = RGB(0, 255, 0);
