// libFuzzer target: the project file reader on arbitrary bytes.
#include "core/QuartoProject.h"
#include "platform/mfc/Archive.h"
#include "platform/mfc/Services.h"

#include <QGuiApplication>

#include <cstddef>
#include <cstdint>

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
    CMemFile file(data, size);
    try {
        CArchive ar(&file, CArchive::load);
        project->Serialize(ar);
    } catch (const CException&) {
    } catch (const std::bad_alloc&) {
    }
    project->Detach();
    project->ExternalRelease();
    return 0;
}
