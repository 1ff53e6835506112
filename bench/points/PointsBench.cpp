// A change to one point with n Math points depending on it ("src * 2 + i"):
// the time per change at n = 100 and n = 1,000, the ratio of the two (10 when
// the work is linear in the dependents), and the same arithmetic and result
// formatting done in a plain loop, as the floor.
#include "core/BasePoint.h"
#include "core/Page.h"
#include "core/QuartoProject.h"
#include "core/points/MathPoint.h"
#include "platform/mfc/Locale.h"

#include <QGuiApplication>

#include <chrono>
#include <cstdio>
#include <string>

namespace {

using Clock = std::chrono::steady_clock;

struct Result {
    double perChange;  // microseconds
    double perLoop;    // microseconds, the plain loop
};

Result Measure(int n, int changes) {
    auto* project = new CQuartoProject();
    CPage* page = project->AddPage();
    CBasePoint* src = page->CreatePoint(POINT_EDIT);
    src->m_name = "src";
    src->StoreValue("1");
    std::vector<CMathPoint*> maths;
    for (int i = 0; i < n; ++i) {
        auto* m = static_cast<CMathPoint*>(page->CreatePoint(POINT_MATH));
        m->m_name = QString("m%1").arg(i);
        m->m_expression = QString("src * 2 + %1").arg(i);
        m->m_decimalAccuracy = 2;
        maths.push_back(m);
    }
    project->BeginSession(nullptr);
    auto start = Clock::now();
    for (int c = 0; c < changes; ++c) src->StoreValue(QString::number(c));
    double elapsed = std::chrono::duration<double, std::micro>(Clock::now() - start).count();
    if (maths.back()->GetValueText() != FormatMathResult((changes - 1) * 2.0 + n - 1, 2))
        std::fprintf(stderr, "unexpected result %s\n", qPrintable(maths.back()->GetValueText()));

    std::vector<QString> texts(static_cast<size_t>(n));
    auto loopStart = Clock::now();
    for (int c = 0; c < changes; ++c) {
        double v = QString::number(c).toDouble();
        for (int i = 0; i < n; ++i) texts[size_t(i)] = FormatMathResult(v * 2 + i, 2);
    }
    double loop = std::chrono::duration<double, std::micro>(Clock::now() - loopStart).count();
    project->Detach();
    project->ExternalRelease();
    return {elapsed / changes, loop / changes};
}

}  // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    CPinnedLocale locale;
    Measure(100, 20);  // warm up
    Result small = Measure(100, 2000);
    Result large = Measure(1000, 200);
    std::printf("%-28s %12s %12s %8s\n", "dependents", "us/change", "plain loop", "ratio");
    std::printf("%-28s %12.1f %12.1f %8.2f\n", "100", small.perChange, small.perLoop,
                small.perChange / small.perLoop);
    std::printf("%-28s %12.1f %12.1f %8.2f\n", "1000", large.perChange, large.perLoop,
                large.perChange / large.perLoop);
    std::printf("1000 / 100 (10 is linear): %.2f\n", large.perChange / small.perChange);
    return 0;
}
