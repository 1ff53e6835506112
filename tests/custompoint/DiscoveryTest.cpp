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
#include <functional>
#include <fstream>

namespace fs = std::filesystem;

namespace {

// Runs the registration and listing calls against a temporary program folder and a private
// registry, and judges them by what they leave behind: counts, registry keys, files on disk and
// modules still in the process. IsLoaded asks the dynamic loader without loading anything; a hit
// adds a reference, which is why it is closed again. Listed gathers the enumerated class ids in
// the order they arrive. The fixture gives each test its own folders, but the cases of the
// table-driven test share one folder and one registry and depend on running in order.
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
    // The description was allocated by the callee and belongs to the caller, so it is freed here.
    CoTaskMemFree(desc);
    ASSERT_TRUE(RegisterPointCategory(FALSE));
    // The old pointer is already freed, so it is cleared before it is offered as an out parameter
    // again.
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
    // The link sits directly in the program folder, but its target is a working plug-in outside
    // it. If links were followed, the count below would be 2.
    fs::create_symlink(elsewhere / "outside.so", m_program / "link.so");
    std::ofstream(m_program / "notes.txt") << "not an object";
    // The two files share the _X86.dll ending and only the first is expected to go, so the
    // clean-up must match known names and not the ending.
    std::ofstream(m_program / "GPS_X86.dll") << "older packaging";
    std::ofstream(m_program / "Other_X86.dll") << "not one of ours";

    // Five .so paths exist under the test's folders besides the link's target being counted twice,
    // yet only good.so is a real file with plug-in exports directly in the program folder, hence
    // 1.
    EXPECT_EQ(RegisterPointPlugins(Program(), TRUE), 1);
    EXPECT_FALSE(fs::exists(m_program / "GPS_X86.dll")) << "legacy files are deleted";
    EXPECT_TRUE(fs::exists(m_program / "Other_X86.dll"));
    EXPECT_FALSE(IsLoaded(m_program / "good.so")) << "a registration call does not keep it";
    EXPECT_FALSE(IsLoaded(m_program / "sub" / "nested.so"));
    EXPECT_FALSE(IsLoaded(elsewhere / "outside.so"));
    // good.so, nested.so and outside.so are copies of one plug-in and write the same class id, so
    // the stored server path is what tells which copy was registered.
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
    // An empty folder name registers nothing, unlike the call above that leaves the folder
    // argument out.
    EXPECT_EQ(RegisterPointPlugins(QString(), TRUE), 0);
}

// A start registers every plug-in, but one registered from the very file it finds is not
// loaded again. What is seen: the registration the object writes, removed before each call,
// comes back only when the object ran.
TEST_F(DiscoveryTest, AnObjectRegisteredFromTheSameFileIsNotLoadedAgain) {
    const fs::path good = m_program / "good.so";
    fs::copy_file(ORDL_TEST_PLUGIN, good);
    const std::u16string server = u"CLSID\\" + GuidToString(kTestPointClsid);
    // Tells whether the object's class key exists. The key is opened only as a probe and closed at
    // once.
    auto registered = [&] {
        HKEY key = nullptr;
        const bool there =
            RegOpenKeyEx(HKEY_CLASSES_ROOT, server.c_str(), 0, KEY_READ, &key) == ERROR_SUCCESS;
        if (there) RegCloseKey(key);
        return there;
    };
    // The first call has to load the object. It leaves behind the registration that the first case
    // then finds unchanged.
    ASSERT_EQ(RegisterPointPlugins(Program(), TRUE), 1);
    ASSERT_TRUE(registered());

    struct Case {
        const char* name;
        std::function<int()> start;  // what happens, then the start's registration
        // Whether the object is expected to run, seen by its class key being back after the start.
        bool loaded;
        // Stays 1 when loading is skipped, because an object already registered from the same file
        // still counts.
        int counted = 1;  // the objects the start counts as registered
    };
    const Case cases[] = {
        {"the same file", [&] { return RegisterPointPlugins(Program(), TRUE); }, false},
        {"the file rewritten with the same bytes",
         [&] {
             // Equal content does not make it the same file: rewriting touches the file's times,
             // and the object is expected to run again.
             fs::copy_file(ORDL_TEST_PLUGIN, good, fs::copy_options::overwrite_existing);
             return RegisterPointPlugins(Program(), TRUE);
         },
         true},
        {"the same file once more", [&] { return RegisterPointPlugins(Program(), TRUE); }, false},
        {"a class that could not be created asks again", [&] { return RegisterPointPlugins(TRUE); },
         true},
        {"the file replaced by another with the old times",
         [&] {
             // The replacement ends up with the same path, bytes and modification time as the old
             // file, so comparing those alone would miss it. Copying to a temporary name and
             // renaming is what makes it a different file rather than an overwritten one.
             const auto time = fs::last_write_time(good);
             const fs::path fresh = m_program / "fresh.tmp";
             fs::copy_file(ORDL_TEST_PLUGIN, fresh);
             fs::rename(fresh, good);
             fs::last_write_time(good, time);
             return RegisterPointPlugins(Program(), TRUE);
         },
         true},
        {"unregistered in between",
         [&] {
             // Unregistering counts the object too. It must also forget that the file was seen, or
             // the next call would skip the load and leave the class unregistered.
             EXPECT_EQ(RegisterPointPlugins(Program(), FALSE), 1);
             return RegisterPointPlugins(Program(), TRUE);
         },
         true},
        {"a store that lost its registrations",
         [&] {
             for (const fs::path& f : fs::directory_iterator(m_temp / "registry"))
                 if (f.filename().string().find("CLASSES") != std::string::npos) fs::remove(f);
             // Removing the files goes behind the registry's back, so the registry is reset before
             // the next call reads from it.
             RegistryResetForTest();
             return RegisterPointPlugins(Program(), TRUE);
         },
         true},
        {"a folder no longer trusted",
         [&] {
             // Trust moves to a folder that holds no plug-in. It is moved back before returning
             // because the repair at the end of the loop has to load good.so again.
             SetTrustedLibraryFolders({(m_temp / "registry").string()});
             const int n = RegisterPointPlugins(Program(), TRUE);
             SetTrustedLibraryFolders({m_program.string()});
             return n;
         },
         false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // This must succeed, so each case has to start with the class key present. That is why a
        // case that leaves it missing is repaired below.
        ASSERT_EQ(RegDeleteTree(HKEY_CLASSES_ROOT, server.c_str()), ERROR_SUCCESS);
        const int n = c.start();
        EXPECT_EQ(registered(), c.loaded);
        EXPECT_EQ(n, c.counted);
        // The repair uses the call without a folder because that one loads the object even when
        // its file is unchanged. The call with the folder would skip it again, and the next
        // deletion would fail.
        if (!c.loaded && !registered()) {
            // Put back what the case removed for the next one.
            ASSERT_EQ(RegisterPointPlugins(TRUE), 1);
        }
    }
}

TEST_F(DiscoveryTest, ListsTheClassesOfTheCategory) {
    EXPECT_TRUE(Listed().empty());
    ICatRegister* reg = nullptr;
    ASSERT_EQ(CoCreateInstance(CLSID_StdComponentCategoriesMgr, nullptr, CLSCTX_INPROC_SERVER,
                               IID_ICatRegister, reinterpret_cast<void**>(&reg)),
              S_OK);
    CATID ours = CATID_CustomPoint;
    CATID other = kTestCategory;
    // Neither id has a server behind it: the list comes from the category registrations alone, and
    // the second id stays out because it implements another category.
    const CLSID a = ORDL_GUID(0xA, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1);
    const CLSID b = ORDL_GUID(0xB, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2);
    ASSERT_EQ(reg->RegisterClassImplCategories(a, 1, &ours), S_OK);
    ASSERT_EQ(reg->RegisterClassImplCategories(b, 1, &other), S_OK);
    EXPECT_EQ(Listed(), std::vector<CLSID>{a});
    reg->Release();
}
