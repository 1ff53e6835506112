// Windows need a widget application: one for the whole run, with a private runtime folder
// for the single-instance lock.
#include "tests/support/ThreadsEnd.h"

#include <QApplication>
#include <QDir>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

// Registers a global test environment while statics are initialised. googletest runs its set-up
// before the first test and its tear-down after the last, so the application made here exists only
// between them.
class GuiEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        // QApplication keeps references to argc and argv, so they are static and outlive this
        // call.
        static int argc = 1;
        static char name[] = "designer_tests";
        static char* argv[] = {name, nullptr};
        m_runtime = std::make_unique<QTemporaryDir>();
        QFile::setPermissions(m_runtime->path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                                     QFileDevice::ExeOwner);
        qputenv("XDG_RUNTIME_DIR", m_runtime->path().toLocal8Bit());
        if (!QApplication::instance()) m_app = new QApplication(argc, argv);
    }
    void TearDown() override {
        // Null when an application already existed, which is then left alone.
        delete m_app;
        m_app = nullptr;
        m_runtime.reset();
    }

private:
    QApplication* m_app = nullptr;
    std::unique_ptr<QTemporaryDir> m_runtime;
};

const auto* const g_env = ::testing::AddGlobalTestEnvironment(new GuiEnvironment);

}  // namespace
