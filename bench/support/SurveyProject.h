// The project the scale benchmarks measure: pages x 40 points of every type, each named,
// captioned and given a default, as a large survey would be. The caller releases it
// (Detach, then ExternalRelease).
#pragma once

#include "core/BasePoint.h"
#include "core/Page.h"
#include "core/QuartoProject.h"

#include <QString>

inline CQuartoProject* MakeSurveyProject(const QString& path, int pages) {
    auto* project = new CQuartoProject();
    project->InitNew(path);
    for (int p = 0; p < pages; ++p) {
        CPage* page = project->AddPage();
        page->m_caption = QString("Page %1").arg(p);
        page->m_text = "Please answer the questions on this page.";
        for (int i = 0; i < 40; ++i) {
            CBasePoint* pt = page->CreatePoint(1 + i % 13);
            pt->m_name = QString("P%1_%2").arg(p).arg(i);
            pt->m_caption = "A question that a surveyor asks";
            pt->m_default = "default";
        }
    }
    return project;
}
