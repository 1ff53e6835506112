// Discovery: the custom point category, registration of every plug-in object
// of the program folder (and of nothing else), and the list of classes.
#include "core/PointPlugins.h"
#include "core/interfaces/ICustomPoint.h"
#include "platform/com/Categories.h"
#include "platform/com/ComRuntime.h"
#include "platform/com/Registry.h"
#include "tests/custompoint/HostFixture.h"
#include "tests/runtime/TestPluginIds.h"

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <filesystem>
#include <fstream>

namespace fs = std::filesystem;

namespace {

bool IsLoaded(const fs::path& path) {
    void* h = dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
    if (h) dlclose(h);
    return h != nullptr;
}

std::vector<CLSID> Listed() {
    std::vector<CLSID> out;
    EXPECT_TRUE(EnumeratePointPlugins([&](REFCLSID id) { out.push_back(id); }));
    return out;
}

using DiscoveryTest = ProgramFolderTest;

}  // namespace

TEST_F(DiscoveryTest, CategoryIsRegisteredWithItsDescriptionAndRemoved) {
    ICatInformation* info = nullptr;
    ASSERT_EQ(CoCreateInstance(CLSID_StdComponentCategoriesMgr, nullptr, CLSCTX_INPROC_SERVER,
                               IID_ICatInformation, reinterpret_cast<void**>(&info)),
              S_OK);
    ASSERT_TRUE(RegisterPointCategory(TRUE));
    LPOLESTR desc = nullptr;
    ASSERT_EQ(info->GetCategoryDesc(CATID_CustomPoint, 0x409, &desc), S_OK);
    EXPECT_EQ(std::u16string(desc), u"Orrindale Points");
    CoTaskMemFree(desc);
    ASSERT_TRUE(RegisterPointCategory(FALSE));
    desc = nullptr;
    EXPECT_EQ(info->GetCategoryDesc(CATID_CustomPoint, 0x409, &desc), CAT_E_CATIDNOEXIST);
    info->Release();
}

TEST_F(DiscoveryTest, RegistersOnlyPluginObjectsDirectlyInTheProgramFolder) {
    fs::copy_file(ORDL_TEST_PLUGIN, m_program / "good.so");
    fs::copy_file(ORDL_BARE_MODULE, m_program / "bare.so");  // no exports
    fs::create_directories(m_program / "sub");
    fs::copy_file(ORDL_TEST_PLUGIN, m_program / "sub" / "nested.so");
    const fs::path elsewhere = m_temp / "elsewhere";
    fs::create_directories(elsewhere);
    fs::copy_file(ORDL_TEST_PLUGIN, elsewhere / "outside.so");
    fs::create_symlink(elsewhere / "outside.so", m_program / "link.so");
    std::ofstream(m_program / "notes.txt") << "not an object";
    std::ofstream(m_program / "GPS_X86.dll") << "older packaging";
    std::ofstream(m_program / "Other_X86.dll") << "not one of ours";

    EXPECT_EQ(RegisterPointPlugins(Program(), TRUE), 1);
    EXPECT_FALSE(fs::exists(m_program / "GPS_X86.dll")) << "legacy files are deleted";
    EXPECT_TRUE(fs::exists(m_program / "Other_X86.dll"));
    EXPECT_FALSE(IsLoaded(m_program / "good.so")) << "a registration call does not keep it";
    EXPECT_FALSE(IsLoaded(m_program / "sub" / "nested.so"));
    EXPECT_FALSE(IsLoaded(elsewhere / "outside.so"));
    std::u16string server;
    ASSERT_TRUE(RegReadString(HKEY_CLASSES_ROOT,
                              u"CLSID\\" + GuidToString(kTestPointClsid) + u"\\InprocServer32", u"",
                              &server));
    EXPECT_EQ(QString::fromStdU16String(server).endsWith("/program/good.so"), true);

    // The same folder, not trusted for loading: nothing runs.
    SetTrustedLibraryFolders({elsewhere.string()});
    EXPECT_EQ(RegisterPointPlugins(Program(), TRUE), 0);
    // The program folder is the trusted one.
    SetTrustedLibraryFolders({m_program.string()});
    EXPECT_EQ(RegisterPointPlugins(FALSE), 1);
    EXPECT_EQ(RegisterPointPlugins(QString(), TRUE), 0);
}

TEST_F(DiscoveryTest, ListsTheClassesOfTheCategory) {
    EXPECT_TRUE(Listed().empty());
    ICatRegister* reg = nullptr;
    ASSERT_EQ(CoCreateInstance(CLSID_StdComponentCategoriesMgr, nullptr, CLSCTX_INPROC_SERVER,
                               IID_ICatRegister, reinterpret_cast<void**>(&reg)),
              S_OK);
    CATID ours = CATID_CustomPoint;
    CATID other = kTestCategory;
    const CLSID a = ORDL_GUID(0xA, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1);
    const CLSID b = ORDL_GUID(0xB, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2);
    ASSERT_EQ(reg->RegisterClassImplCategories(a, 1, &ours), S_OK);
    ASSERT_EQ(reg->RegisterClassImplCategories(b, 1, &other), S_OK);
    EXPECT_EQ(Listed(), std::vector<CLSID>{a});
    reg->Release();
}
