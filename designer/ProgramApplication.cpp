/*
 * Starts the font reading before the application object is built and installs the Qt prompts after
 * it, then hands the object to the caller.
 */
#include "designer/ProgramApplication.h"

#include "designer/shell/FontConfiguration.h"
#include "designer/shell/UiServices.h"

std::unique_ptr<QApplication> MakeProgramApplication(int& argc, char** argv) {
    StartReadingFontConfiguration();
    auto app = std::make_unique<QApplication>(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Orrindale"));
    InstallQtPromptService();
    return app;
}
