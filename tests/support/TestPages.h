// What tests of pages and points share: a page view double that records what
// the page asks of it and the fixed-metrics test font for a project's style.
#pragma once

#include "core/Page.h"
#include "core/QuartoProject.h"
#include "core/VisualStyle.h"
#include "platform/win/Gdi.h"

// A page view without a window unless a test gives it one.
class CFakePageView : public CPageViewSite {
public:
    void ShowPage(CPage* page, BOOL validate) override {
        ++shows;
        lastValidate = validate;
        shown = page;
    }
    void ShowGuidance(const QString& caption, const QString& text) override {
        guidance = caption + "|" + text;
    }
    void InvalidateRect(const RECT*, BOOL) override { ++invalidations; }
    HWND GetHwnd() override { return hwnd; }

    int shows = 0;
    BOOL lastValidate = TRUE;
    CPage* shown = nullptr;
    QString guidance;
    int invalidations = 0;
    HWND hwnd = nullptr;
};

// The project's text in the test face: characters size high and size / 2 wide.
inline void UseTestFont(CQuartoProject* project, int32_t size = 10) {
    CVisualStyle* style = project->GetVisualStyle();
    style->m_textFace = QString::fromUtf16(kTestFixedFace);
    style->m_textSize = size;
    style->Build();
}
