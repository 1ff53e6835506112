// Shared set-up of the custom point tests: project bytes in memory, and a
// private registry store with a program folder of the test's own as the
// only folder plug-in objects load from.
#pragma once

#include "core/QuartoProject.h"
#include "platform/com/ComRuntime.h"
#include "platform/com/Registry.h"
#include "platform/mfc/Archive.h"
#include "platform/mfc/File.h"
#include "tests/support/PointFile.h"

#include <QString>

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <vector>

class ProgramFolderTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string base = std::filesystem::temp_directory_path() / "ordl-custompoint-XXXXXX";
        ASSERT_NE(mkdtemp(base.data()), nullptr);
        m_temp = base;
        std::filesystem::create_directories(m_temp / "registry");
        setenv("ORDL_REGISTRY_DIR", (m_temp / "registry").c_str(), 1);
        RegistryResetForTest();
        m_program = m_temp / "program";
        std::filesystem::create_directories(m_program);
        SetTrustedLibraryFolders({m_program.string()});
    }
    void TearDown() override {
        SetTrustedLibraryFolders({});
        RegistryResetForTest();
        std::error_code ec;
        std::filesystem::remove_all(m_temp, ec);
    }
    QString Program() const { return QString::fromStdString(m_program.string()); }

    std::filesystem::path m_temp;
    std::filesystem::path m_program;
};
