// Shared set-up of the runtime tests: a private, empty registry store per test
// and the build folder of the test plug-in as the only trusted folder.
#pragma once

#include "platform/com/ComRuntime.h"
#include "platform/com/Registry.h"
#include "platform/com/UnknownImpl.h"
#include "tests/runtime/TestPluginIds.h"

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace fs = std::filesystem;

inline const std::string kPluginPath = ORDL_TEST_PLUGIN;
inline const std::string kBareModulePath = ORDL_BARE_MODULE;

// Whether the shared object at path is loaded in this process (without
// loading it).
inline bool IsLoaded(const std::string& path) {
    void* h = dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
    if (h) dlclose(h);
    return h != nullptr;
}

inline std::u16string U16(const std::string& s) { return std::u16string(s.begin(), s.end()); }

// Writes HKCR\CLSID\{clsid}\InprocServer32 = path.
inline void RegisterServerPath(REFCLSID clsid, const std::string& path) {
    ASSERT_TRUE(RegWriteString(
        HKEY_CLASSES_ROOT, u"CLSID\\" + GuidToString(clsid) + u"\\InprocServer32", u"", U16(path)));
}

class RuntimeTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string base = fs::temp_directory_path() / "ordl-runtime-XXXXXX";
        ASSERT_NE(mkdtemp(base.data()), nullptr);
        m_temp = base;
        fs::create_directory(m_temp / "registry");
        setenv("ORDL_REGISTRY_DIR", (m_temp / "registry").c_str(), 1);
        RegistryResetForTest();
        SetTrustedLibraryFolders({fs::path(kPluginPath).parent_path().string()});
    }
    void TearDown() override {
        CoFreeUnusedLibraries();
        SetTrustedLibraryFolders({});
        RegistryResetForTest();
        std::error_code ec;
        fs::remove_all(m_temp, ec);
    }

    // A copy of the test plug-in of this test's own, in a trusted folder: a
    // library that handed out an object stays loaded for the whole process,
    // so tests that create objects must not pin the shared build output.
    std::string PrivatePluginCopy() {
        fs::path dir = m_temp / "program";
        fs::create_directories(dir);
        fs::path copy = dir / "testpoint.so";
        if (!fs::exists(copy)) fs::copy_file(kPluginPath, copy);
        SetTrustedLibraryFolders({fs::path(kPluginPath).parent_path().string(), dir.string()});
        return copy.string();
    }

    fs::path m_temp;
};

// A counted object answering IUnknown and IPersist.
class CountedObject : public CUnknownImpl<CountedObject, IPersist> {
public:
    explicit CountedObject(CLSID id = GUID_NULL) : m_id(id) {}
    virtual ~CountedObject() = default;

    HRESULT GetClassID(CLSID* clsid) noexcept override {
        *clsid = m_id;
        return S_OK;
    }
    ULONG Refs() const { return RefCount(); }

private:
    CLSID m_id;
};
