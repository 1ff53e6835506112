// CLogicPoint (type code 10): tests another point's value against a text or a
// number; while the test holds it shows its controlled points, which are
// otherwise hidden, and it records a True, False or indeterminate text. It
// takes no room on the page.
#pragma once

#include "core/BasePoint.h"

#include <vector>

class CLogicPoint : public CBasePoint {
public:
    // Results of Evaluate.
    enum : int { kIndeterminate = 0, kFalse = 1, kTrue = 2 };

    explicit CLogicPoint(CPage* page);

    void Serialize(CArchive& ar) override;
    void Init() override;
    void Show(CPageViewSite* view) override;
    int GetHeight(HDC dc, int width) override;
    void OnDep(CBasePoint* precedent) override;
    void GetDisplayName(QString& out, BOOL captionForm) override;

    int Evaluate();
    void SetOutputValue();
    // Gives every controlled point whose run-time shown flag differs the value;
    // with notify, tells controlled Logic and Link points. TRUE when a flag changed.
    BOOL ShowControlled(BOOL value, BOOL notify);

    int GetLastResult() const { return m_lastResult; }
    BOOL ArePointsShown() const { return m_pointsShown; }

    QString m_conditionPoint;
    // 0 =, 1 !=, 2 <, 3 >, 4 <=, 5 >=, 6 contains, 7 doesn't contain.
    int32_t m_test = 0;
    QString m_testValue;
    QString m_indeterminateValue;
    QString m_falseValue = QStringLiteral("False");
    QString m_trueValue = QStringLiteral("True");
    // Unique ids of the controlled points.
    std::vector<uint32_t> m_showPoints;

private:
    CBasePoint* FindCondition() const;

    int m_lastResult = kIndeterminate;
    BOOL m_pointsShown = FALSE;
};
