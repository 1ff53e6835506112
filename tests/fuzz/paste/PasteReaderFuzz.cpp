// libFuzzer target: the design window's paste reader on arbitrary clipboard bytes. Whatever
// the bytes, a paste either adds records or leaves the project exactly as it was.
#include "core/Page.h"
#include "core/QuartoProject.h"
#include "designer/ClipboardBlock.h"
#include "platform/mfc/Services.h"

#include <QGuiApplication>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

namespace {
class Silent : public CPromptService {
public:
    int MessageBox(const QString&, const QString&, UINT type) override {
        return DefaultButtonFor(type);
    }
};
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static int argc = 1;
    static char name[] = "fuzz";
    static char* argv[] = {name, nullptr};
    static QGuiApplication* app = new QGuiApplication(argc, argv);
    static Silent silent;
    (void)app;
    SetPromptService(&silent);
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
