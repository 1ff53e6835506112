// A project with one page, a fixed-width test font and en-US pinned, for the
// Link, Layout, Timestamp, Math and Logic point tests.
#pragma once

#include "core/BasePoint.h"
#include "core/Page.h"
#include "core/QuartoProject.h"
#include "platform/mfc/Locale.h"
#include "tests/support/ProjectPtr.h"
#include "tests/support/TestPages.h"

#include <gtest/gtest.h>

using CountingSite = CFakePageView;

class PointTypesTest : public ::testing::Test {
protected:
    void SetUp() override {
        UseTestFont(p.get());  // characters 10 high, 5 wide
        page = p->AddPage();
    }
    template <class T = CBasePoint>
    T* Add(int32_t code, const QString& name = QString()) {
        auto* point = static_cast<T*>(page->CreatePoint(code));
        point->m_name = name;
        return point;
    }
    // A point of another type holding value, named name.
    CBasePoint* Source(const QString& name, const QString& value) {
        CBasePoint* point = Add(POINT_EDIT, name);
        point->StoreValue(value);
        return point;
    }
    // Starts a run: every point's Init.
    void Run() { p->BeginSession(nullptr); }

    CPinnedLocale locale;
    ProjectPtr p{new CQuartoProject()};
    CPage* page = nullptr;
};
