// The designer's entry point.
#include "designer/ProgramParts.h"
#include "designer/shell/ExitSignals.h"
#include "designer/shell/FontConfiguration.h"
#include "designer/shell/OrdlApp.h"
#include "designer/shell/UiServices.h"

#include <QApplication>

int main(int argc, char** argv) {
    StartReadingFontConfiguration();
    QApplication qapp(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Orrindale"));
    InstallQtPromptService();
    CProgramParts parts;
    COrdlApp app(&parts);
    QStringList args = QApplication::arguments();
    args.removeFirst();
    if (!app.InitInstance(args)) return 0;
    InstallExitSignals();
    const int rc = QApplication::exec();
    app.ExitInstance();
    return rc;
}
