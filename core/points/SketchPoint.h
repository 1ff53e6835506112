// CSketchPoint (type code 11): freehand lines in a small canvas, in colours
// picked from a palette bar, over a background picture taken from another
// point's file attachment or from the point's own image. Outputs receive the
// drawing as a BMP file written next to their own file.
#pragma once

#include "core/BasePoint.h"

#include <QImage>

#include <memory>
#include <vector>

class CSketchCtrl;

class CSketchPoint : public CBasePoint {
public:
    explicit CSketchPoint(CPage* page);
    ~CSketchPoint() override;

    void Serialize(CArchive& ar) override;
    void Init() override;
    void Show(CPageViewSite* view) override;
    BOOL Verify(BOOL validate) override;
    int GetHeight(HDC dc, int width) override;
    int Paint(HDC dc) override;
    void OnDep(CBasePoint* precedent) override;
    BOOL GetOutputString(const VARIANT& value, const QString& baseFile, int index,
                         QString& out) override;
    HRESULT WriteSketchImage(const VARIANT& value, const QString& fileName) override;

    // Writes a drawing as a BMP file of 4 or 8 bits per pixel (24 with a
    // background picture); FALSE when the file cannot be written.
    BOOL SaveBitmap(const VARIANT& value, const QString& fileName, int bits);
    // Gives the control the background picture: the file part of the
    // background point's attachment (the live point's value, or the exported
    // session's when fromLive is FALSE), else BackgroundImage. FALSE for none.
    BOOL LoadBackground(CSketchCtrl* ctrl, BOOL fromLive);
    CSketchCtrl* GetControl() const { return m_ctrl.get(); }

    int32_t m_canvasSize = 2;     // 1..8 lines of 32 pixels
    int32_t m_clearing = 1;       // 0 can't be cleared, 1 tap and hold
    int32_t m_colourPalette = 1;  // 0 none (black), 1 four colours, 2 eight colours
    QString m_backgroundPoint;
    std::vector<BYTE> m_backgroundImage;

private:
    std::unique_ptr<CSketchCtrl> m_ctrl;
};

// A BMP file of an image: 4 bits (the 16 VGA colours), 8 bits (those, a
// 6 x 6 x 6 colour cube and a grey ramp) or 24 bits per pixel, rows bottom-up.
std::vector<BYTE> EncodeBmp(const QImage& image, int bits);
