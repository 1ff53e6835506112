// libFuzzer target: the project file reader on arbitrary bytes.
#include "core/QuartoProject.h"
#include "platform/mfc/Archive.h"
#include "platform/mfc/Services.h"
#include "tests/fuzz/FuzzGui.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::StartGuiOnce();
    auto* project = new CQuartoProject();
    CMemFile file(data, size);
    try {
        // Scoped to the try block, so the archive is destroyed before the file it reads, even on a
        // throw.
        CArchive ar(&file, CArchive::load);
        project->Serialize(ar);
    } catch (const CException&) {
    } catch (const std::bad_alloc&) {
    }
    // Both handlers fall through to here, so a half-read project is released too.
    project->Detach();
    project->ExternalRelease();
    return 0;
}
