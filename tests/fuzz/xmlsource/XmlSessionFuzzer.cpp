// Reads the input as a session document dropped into the watched folder. The
// reader must neither crash nor touch any file but the document's own
// attachments; a document it accepts must hold what it read.
#include "core/QuartoProject.h"
#include "exchange/pathway/DataPathway.h"
#include "exchange/pathway/PathwayParts.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("doc.xml"));
    {
        QFile f(path);
        if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate)) return 0;
        f.write(reinterpret_cast<const char*>(data), qint64(size));
    }
    auto* project = new CQuartoProject();
    {
        CDataPathway pathway(project);
        CXmlSource source(&pathway);
        source.m_folder = dir.path();
        source.LoadDocument(path);
    }
    project->Detach();
    project->ExternalRelease();
    return 0;
}
