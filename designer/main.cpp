// The designer's entry point.
#include "designer/ProgramApplication.h"
#include "designer/ProgramParts.h"
#include "designer/shell/ExitSignals.h"
#include "designer/shell/OrdlApp.h"

int main(int argc, char** argv) {
    const std::unique_ptr<QApplication> qapp = MakeProgramApplication(argc, argv);
    CProgramParts parts;
    // Locals are destroyed in reverse order: app goes before the parts it points to, and both go
    // before the QApplication.
    COrdlApp app(&parts);
    QStringList args = QApplication::arguments();
    args.removeFirst();
    // A refused start returns 0 without calling ExitInstance.
    if (!app.InitInstance(args)) return 0;
    InstallExitSignals();
    const int rc = QApplication::exec();
    app.ExitInstance();
    return rc;
}
