// libFuzzer target: the strings file import on arbitrary bytes, into a small
// project of two pages (Edit, Drop List, Layout and unnamed points). Whatever
// the bytes, the import changes texts only: the pages and points stay, and the
// project still writes out its strings.
#include "core/BasePoint.h"
#include "core/Page.h"
#include "core/QuartoProject.h"
#include "designer/design/ProjectStrings.h"
#include "platform/mfc/Services.h"
#include "tests/fuzz/FuzzGui.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::StartGuiOnce();
    auto* project = new CQuartoProject();
    for (int p = 0; p < 2; ++p) {
        CPage* page = project->AddPage(-1);
        page->m_caption = QStringLiteral("Page");
        CBasePoint* edit = page->CreatePoint(POINT_EDIT, -1, nullptr);
        edit->m_name = QStringLiteral("Name");
        page->CreatePoint(POINT_DROPLIST, -1, nullptr)->m_name = QStringLiteral("Town");
        page->CreatePoint(POINT_LAYOUT, -1, nullptr);
    }
    CStringsImport import(project);
    import.ReadAll(QByteArray(reinterpret_cast<const char*>(data), qsizetype(size)));
    if (project->GetPageCount() != 2) std::abort();
    for (int p = 0; p < 2; ++p)
        if (project->GetPage(p)->GetPointCount() != 3) std::abort();
    if (ExportProjectStrings(project).isEmpty()) std::abort();
    project->Detach();
    project->ExternalRelease();
    return 0;
}
