// CBooleanPoint (type code 1): up to three buttons (tick, cross, NA) at the
// right of the caption; a tap on a button gives its text as the value.
#pragma once

#include "core/BasePoint.h"

class CBooleanPoint : public CBasePoint {
public:
    explicit CBooleanPoint(CPage* page);

    void Serialize(CArchive& ar) override;
    int GetHeight(HDC dc, int width) override;
    int Paint(HDC dc) override;
    void OnTap(int x, int y) override;

    QString m_tick = QStringLiteral("True");
    QString m_cross = QStringLiteral("False");
    QString m_na = QStringLiteral("NA");
    // 0 tick only, 1 tick and cross, 2 tick, cross and NA, 3 cross only.
    int32_t m_style = 1;
};
