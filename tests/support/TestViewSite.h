// A page view for points shown without one: its window (the parent of the points'
// controls) is whatever the test gives, and it counts what it is asked to repaint.
#pragma once

#include "core/Page.h"

class CTestViewSite : public CPageViewSite {
public:
    explicit CTestViewSite(HWND wnd = nullptr) : m_wnd(wnd) {}
    void ShowPage(CPage*, BOOL) override {}
    void ShowGuidance(const QString&, const QString&) override {}
    void InvalidateRect(const RECT*, BOOL) override { ++invalidations; }
    HWND GetHwnd() override { return m_wnd; }
    HWND m_wnd;
    int invalidations = 0;
};
