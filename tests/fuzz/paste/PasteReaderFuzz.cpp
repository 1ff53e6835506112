// libFuzzer target: the design window's paste reader on arbitrary clipboard bytes. Whatever
// the bytes, a paste either adds records or leaves the project exactly as it was.
#include "core/Page.h"
#include "core/QuartoProject.h"
#include "designer/design/ClipboardBlock.h"
#include "platform/mfc/Services.h"
#include "tests/fuzz/FuzzGui.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::StartGuiOnce();
    auto* project = new CQuartoProject();
    CPage* page = project->AddPage(-1);
    page->CreatePoint(3, -1, nullptr);
    page->CreatePoint(1, -1, nullptr);
    const QByteArray block(reinterpret_cast<const char*>(data), qsizetype(size));
    const PasteResult r = PasteBlock(block, project, page, size % 4);
    const int pages = project->GetPageCount(), points = page->GetPointCount();
    if (r.status != PasteStatus::kPasted && (pages != 1 || points != 2)) std::abort();
    if (r.status == PasteStatus::kPasted && pages != 1 + int(r.pages.size())) std::abort();
    project->Detach();
    project->ExternalRelease();
    return 0;
}
