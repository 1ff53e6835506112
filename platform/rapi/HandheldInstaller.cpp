// The handheld software installer of the simulated handheld: what the desktop's application
// manager does for a real one. It takes the information file's path, records the run in the
// handheld's call log and writes the handheld software's Version value: the simulated
// handheld's "installer_version" switch, else the "Version=" line of the information file.
// Exit code 0 when it installed, 2 when there is no handheld or nothing to install.
#include "platform/rapi/SimulatedHandheld.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>

#include <cstdio>

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const QStringList args = QCoreApplication::arguments().mid(1);
    const QString info = args.value(0);
    const QString folder = CSimulatedHandheld::ConfiguredFolder();
    if (folder.isEmpty() || !QFileInfo(folder).isDir()) {
        std::fprintf(stderr, "no simulated handheld is set up\n");
        return 2;
    }
    CSimulatedHandheld handheld(folder);
    handheld.Log(QStringLiteral("Installer ") + info);
    QString version = handheld.Fault(QStringLiteral("installer_version"));
    if (version.isEmpty()) {
        QFile f(info);
        if (f.open(QIODevice::ReadOnly | QIODevice::Text)) {
            while (!f.atEnd()) {
                const QString line = QString::fromUtf8(f.readLine()).trimmed();
                if (line.startsWith(QStringLiteral("Version="), Qt::CaseInsensitive))
                    version = line.mid(8).trimmed();
            }
        }
    }
    if (version.isEmpty()) {
        std::fprintf(stderr, "nothing to install: no version in %s\n", qPrintable(info));
        return 2;
    }
    return handheld.WriteString(QStringLiteral("Software\\Tallowfen\\Orrindale\\Unit\\Version"),
                                version)
               ? 0
               : 2;
}
