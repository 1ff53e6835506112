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
        temp_ = base;
        std::filesystem::create_directories(temp_ / "registry");
        setenv("ORDL_REGISTRY_DIR", (temp_ / "registry").c_str(), 1);
        RegistryResetForTest();
        program_ = temp_ / "program";
        std::filesystem::create_directories(program_);
        SetTrustedLibraryFolders({program_.string()});
    }
    void TearDown() override {
        SetTrustedLibraryFolders({});
        RegistryResetForTest();
        std::error_code ec;
        std::filesystem::remove_all(temp_, ec);
    }
    QString Program() const { return QString::fromStdString(program_.string()); }

    std::filesystem::path temp_;
    std::filesystem::path program_;
};
