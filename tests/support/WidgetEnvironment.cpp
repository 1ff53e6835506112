// Widgets need a QApplication: one for the whole run. Windows destroyed by a
// test are deleted by Qt once the events pending for them are delivered.
#include "platform/win/Window.h"
#include "tests/support/ThreadsEnd.h"

#include <QApplication>

#include <gtest/gtest.h>

namespace {

class WidgetEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        static int argc = 1;
        static char name[] = "tests";
        static char* argv[] = {name, nullptr};
        if (!QApplication::instance()) m_app = new QApplication(argc, argv);
    }
    void TearDown() override {
        PumpMessages();
        delete m_app;
        m_app = nullptr;
    }

private:
    QApplication* m_app = nullptr;
};

const auto* const g_env = ::testing::AddGlobalTestEnvironment(new WidgetEnvironment);

}  // namespace
