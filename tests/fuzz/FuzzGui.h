// What the fuzz targets that build projects need once per process: a GUI
// application (points measure text and pictures) and a prompt service that
// answers every box with its default button, so that no box waits for a user.
#pragma once

#include "platform/mfc/Services.h"

#include <QGuiApplication>

namespace fuzz {

class SilentPrompts : public CPromptService {
public:
    int MessageBox(const QString&, const QString&, UINT type) override {
        return DefaultButtonFor(type);
    }
};

inline void StartGuiOnce() {
    static int argc = 1;
    static char name[] = "fuzz";
    static char* argv[] = {name, nullptr};
    static QGuiApplication* app = new QGuiApplication(argc, argv);
    static SilentPrompts silent;
    (void)app;
    SetPromptService(&silent);
}

}  // namespace fuzz
