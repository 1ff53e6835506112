// The handheld software installer of the simulated handheld: what the desktop's application
// manager does for a real one. It takes the information file's path, records the run in the
// handheld's call log and writes the handheld software's Version value: the simulated
// handheld's "installer_version" switch, else the "Version=" line of the information file.
// Exit code 0 when it installed, 2 when there is no handheld or nothing to install.
//
// With --register it installs nothing: it records itself as the desktop's application
// manager (the per-user application path the device dialogs read), as the install and run
// steps do; exit code 0 when the value is written.
#include "platform/com/Registry.h"
#include "platform/rapi/SimulatedHandheld.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>

#include <cstdio>

namespace {

// Where the desktop's device dialogs look for the application manager (its default value).
constexpr char16_t kApplicationManagerPath[] =
    u"Software\\Microsoft\\Windows\\CurrentVersion\\App Paths\\CEAPPMGR.EXE";

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const QStringList args = QCoreApplication::arguments().mid(1);
    if (args.value(0) == QLatin1String("--register")) {
        const QString self = QFileInfo(QCoreApplication::applicationFilePath()).canonicalFilePath();
        if (!RegWriteString(HKEY_CURRENT_USER, kApplicationManagerPath, u"",
                            self.toStdU16String())) {
            std::fprintf(stderr, "cannot register %s\n", qPrintable(self));
            return 1;
        }
        return 0;
    }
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
