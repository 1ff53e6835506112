// A folder for a test that starts the program (COrdlApp): its own registry store and
// single-instance folder (mode 0700) inside a temporary folder, the Welcome dialog off. The
// registry store in use before comes back when the folder goes.
#pragma once

#include "core/QuartoProject.h"
#include "core/Session.h"
#include "core/SessionDatabase.h"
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
        QFile::setPermissions(
            RunFolder(), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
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

    // Starts app (a COrdlApp) with this run's single-instance folder on the project at path:
    // the project as the main frame holds it, NULL when the program did not start or open it.
    template <class App>
    CQuartoProject* Start(App& app, const QString& path) const {
        app.SetSingleInstanceFolderForTest(RunFolder());
        if (!app.InitInstance({path})) return nullptr;
        return app.GetMainFrame()->FindOpenProject(path);
    }

    // A new project saved in the folder under name with that title; with sessions, that many
    // sessions of unit stored in its database. Its path, empty when it could not be saved.
    QString SaveProject(const QString& name, const QString& title, int sessions = 0,
                        const QString& unit = QString()) const {
        const QString path = dir.filePath(name);
        auto* p = new CQuartoProject();
        p->InitNew(path);
        p->m_title = title;
        bool ok = p->Save();
        for (int i = 0; ok && i < sessions; ++i) {
            auto* s = new CSession(p, TRUE);
            s->SetUnitId(unit);
            ok = p->GetDatabase() && p->GetDatabase()->SaveSession(s);
            s->ExternalRelease();
        }
        if (ok && sessions > 0) p->GetDatabase()->Close();
        p->Detach();
        p->ExternalRelease();
        return ok ? path : QString();
    }

    // A new project saved in the folder under name with that title and project id, its pages
    // and points made by build (when given). Its path, empty when it could not be saved.
    template <class Build>
    QString SaveBuiltProject(const QString& name, const QString& title, uint32_t id,
                             Build build) const {
        const QString path = dir.filePath(name);
        auto* p = new CQuartoProject();
        p->InitNew(path);
        p->m_title = title;
        p->SetProjectId(id);
        build(p);
        const bool ok = p->Save();
        p->Detach();
        p->ExternalRelease();
        return ok ? path : QString();
    }

    // The wireless server on at start-up, on a port the system chooses.
    static void ServeWirelessOnAnyPort() {
        WriteProfileInt(QStringLiteral("Wireless"), QStringLiteral("Enabled"), 1);
        WriteProfileInt(QStringLiteral("Wireless"), QStringLiteral("Port"), 0);
    }

    QTemporaryDir dir;

private:
    QByteArray m_previous;
};
