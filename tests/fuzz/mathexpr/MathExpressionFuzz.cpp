// libFuzzer target: a Math point's expression (it comes from a project file)
// parsed and evaluated over a point whose value is the same bytes, which also
// reach the timestamp reader.
#include "core/Page.h"
#include "core/QuartoProject.h"
#include "core/points/MathPoint.h"
#include "core/points/TimestampPoint.h"
#include "platform/mfc/Locale.h"

#include <QGuiApplication>

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static int argc = 1;
    static char name[] = "fuzz";
    static char* argv[] = {name, nullptr};
    static QGuiApplication* app = new QGuiApplication(argc, argv);
    static CPinnedLocale locale;
    (void)app;
    QString text = QString::fromUtf8(reinterpret_cast<const char*>(data), qsizetype(size));
    auto* project = new CQuartoProject();
    CPage* page = project->AddPage();
    CBasePoint* x = page->CreatePoint(POINT_EDIT);
    x->m_name = "x";
    x->StoreValue(text);
    auto* m = static_cast<CMathPoint*>(page->CreatePoint(POINT_MATH));
    m->m_name = "m";
    m->m_expression = text;
    project->BeginSession(nullptr);
    m->Recalculate();
    m->m_expression = "x + m";
    project->BeginSession(nullptr);
    m->Recalculate();
    ParseTimestampMinutes(text);
    project->Detach();
    project->ExternalRelease();
    return 0;
}
