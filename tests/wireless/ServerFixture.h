// The tests of the whole server: the registry in a folder of each test's own, the random
// source fixed, and the server enabled on a port the system picks.
#pragma once

#include "WirelessFixture.h"

#include "platform/com/Registry.h"
#include "platform/mfc/Profile.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace wtest {

class ServerFixture : public ::testing::Test {
protected:
    void SetUp() override {
        App();
        qputenv("ORDL_REGISTRY_DIR", registry.path().toLocal8Bit());
        RegistryResetForTest();
        SetSystemRandomForTest(FixedRandom);
        Enable();
    }
    void TearDown() override {
        SetSystemRandomForTest(nullptr);
        RegistryResetForTest();
    }
    // Enabled on a port the system picks.
    static void Enable(int enabled = 1) {
        WriteProfileInt(QStringLiteral("Wireless"), QStringLiteral("Enabled"), enabled);
        WriteProfileInt(QStringLiteral("Wireless"), QStringLiteral("Port"), 0);
    }
    QTemporaryDir registry;
};

}  // namespace wtest
