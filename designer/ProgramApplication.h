// The application object as the designer's main makes it, so that whatever else starts the
// program (the start-up benchmark) starts it the same way.
#pragma once

#include <QApplication>

#include <memory>

// Starts reading the desktop's font configuration beside the application object's
// construction (FontConfiguration.h), makes the object, names it and installs the program's
// prompts. argc must outlive the object.
std::unique_ptr<QApplication> MakeProgramApplication(int& argc, char** argv);
