// A folder for a test that starts the program (COrdlApp): its own registry store and
// single-instance folder (mode 0700) inside a temporary folder, the Welcome dialog off. The
// registry store in use before comes back when the folder goes.
#pragma once

#include "platform/com/Registry.h"
#include "platform/mfc/Profile.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

class CProgramRun {
public:
    CProgramRun() : m_previous(qgetenv("ORDL_REGISTRY_DIR")) {
        qputenv("ORDL_REGISTRY_DIR", (dir.path() + "/registry").toLocal8Bit());
        RegistryResetForTest();
        QDir(dir.path()).mkdir("run");
        QFile::setPermissions(RunFolder(), QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                               QFileDevice::ExeOwner);
        WriteProfileInt(QString(), "Show Welcome", 0);
    }
    ~CProgramRun() {
        qputenv("ORDL_REGISTRY_DIR", m_previous);
        RegistryResetForTest();
    }
    CProgramRun(const CProgramRun&) = delete;
    CProgramRun& operator=(const CProgramRun&) = delete;

    // For COrdlApp::SetSingleInstanceFolderForTest.
    QString RunFolder() const { return dir.path() + "/run"; }

    QTemporaryDir dir;

private:
    QByteArray m_previous;
};
