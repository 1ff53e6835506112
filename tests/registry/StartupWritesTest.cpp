// The settings store at the program's start, as the program is wired: the first start in a
// new store registers the file types, the automation server, the category and the plug-ins
// of the build's program folder and saves each hive once; a second start where nothing
// changed writes nothing, and what the user set stays as it was.
#include "core/PointPlugins.h"
#include "designer/ProgramParts.h"
#include "designer/shell/OrdlApp.h"
#include "designer/shell/UiServices.h"
#include "platform/com/ComRuntime.h"
#include "platform/com/Registry.h"
#include "platform/mfc/Profile.h"
#include "platform/mfc/Services.h"
#include "platform/win/Window.h"
#include "tests/registry/StoreSaves.h"
#include "tests/support/ProgramRun.h"

#include <QDir>

#include <link.h>

#include <cstring>
#include <utility>

#include <gtest/gtest.h>

namespace {

class QuietUi : public CUiServices {
public:
    QuietUi() { SetUiServices(this); }
    ~QuietUi() override { SetUiServices(nullptr); }
    int RunModal(QDialog*) override { return 0; }
};

// Starts the program over the build's program folder and ends it; the saves of the store
// during the start (up to the first window), and whether it started.
int SavesOfOneStart(const CProgramRun& run, bool* started) {
    CStoreSaves saves(RegistryStoreDirectory());
    EXPECT_TRUE(saves.Watching());
    CScriptedPrompts prompts;
    QuietUi ui;
    CProgramParts parts;
    int count = -1;
    {
        COrdlApp app(&parts);
        app.SetProgramFileForTest(ORDL_BIN_DIR "/ORDL");
        app.SetSingleInstanceFolderForTest(run.RunFolder());
        *started = app.InitInstance({}) != FALSE;
        count = saves.Take();
        app.ExitInstance();
    }
    SetTrustedLibraryFolders({});
    PumpMessages();
    return count;
}

TEST(StartupWritesTest, AStartWhereNothingChangedWritesNothing) {
    CProgramRun run;
    WriteProfileInt("Design", "Grid Size", 7);  // a value the user set
    bool started = false;
    // The first start registers everything, each hive saved once.
    EXPECT_LE(SavesOfOneStart(run, &started), 2);
    ASSERT_TRUE(started);
    std::u16string prog;
    EXPECT_TRUE(RegReadString(HKEY_CLASSES_ROOT, u".orp", u"", &prog));
    EXPECT_EQ(prog, u"ORDL.Project");
    for (int start = 2; start <= 3; ++start) {
        SCOPED_TRACE(start);
        RegistryResetForTest();  // a new process reads the files
        EXPECT_EQ(SavesOfOneStart(run, &started), 0);
        EXPECT_TRUE(started);
    }
    RegistryResetForTest();
    EXPECT_EQ(GetProfileInt("Design", "Grid Size", 0), 7u);
    EXPECT_TRUE(RegReadString(HKEY_CLASSES_ROOT, u".orp", u"", &prog));
}

// The shared objects loaded into this process whose path holds part.
int LoadedObjectsNamed(const char* part) {
    int found = 0;
    std::pair<const char*, int*> state(part, &found);
    dl_iterate_phdr(
        [](dl_phdr_info* info, size_t, void* data) {
            auto* state = static_cast<std::pair<const char*, int*>*>(data);
            if (info->dlpi_name && std::strstr(info->dlpi_name, state->first)) ++*state->second;
            return 0;
        },
        &state);
    return found;
}

// The classes whose server is an object of the build's program folder.
std::vector<std::u16string> ProgramFolderClasses() {
    std::vector<std::u16string> out;
    HKEY classes = nullptr;
    if (RegOpenKeyEx(HKEY_CLASSES_ROOT, u"CLSID", 0, KEY_READ, &classes) != ERROR_SUCCESS)
        return out;
    const std::u16string folder = QStringLiteral(ORDL_BIN_DIR "/").toStdU16String();
    for (DWORD i = 0;; ++i) {
        char16_t name[128];
        DWORD chars = 128;
        if (RegEnumKeyEx(classes, i, name, &chars, nullptr, nullptr, nullptr, nullptr) !=
            ERROR_SUCCESS)
            break;
        std::u16string server;
        const std::u16string key = u"CLSID\\" + std::u16string(name, chars);
        if (RegReadString(HKEY_CLASSES_ROOT, key + u"\\InprocServer32", u"", &server) &&
            server.compare(0, folder.size(), folder) == 0)
            out.push_back(key);
    }
    RegCloseKey(classes);
    return out;
}

// The plug-ins are registered at the first start; a later start finds each registered from
// the file it has and opens none of them: what their registration wrote, taken away in
// between, stays away until a class asks for its plug-in to be registered again.
TEST(StartupWritesTest, ALaterStartOpensNoPluginRegisteredFromTheSameFile) {
    CProgramRun run;
    bool started = false;
    SavesOfOneStart(run, &started);
    ASSERT_TRUE(started);
    const std::vector<std::u16string> plugins = ProgramFolderClasses();
    ASSERT_GE(plugins.size(), 5u) << "the five plug-ins of the program folder";
    for (const std::u16string& key : plugins)
        ASSERT_EQ(RegDeleteTree(HKEY_CLASSES_ROOT, key.c_str()), ERROR_SUCCESS);

    RegistryResetForTest();
    EXPECT_EQ(SavesOfOneStart(run, &started), 0);
    ASSERT_TRUE(started);
    EXPECT_TRUE(ProgramFolderClasses().empty()) << "a plug-in was opened";
    // Nor did any start of this process read an image file: the first one opens every image
    // format plug-in there is.
    EXPECT_EQ(LoadedObjectsNamed("/imageformats/"), 0);
    // The cipher and workbook libraries wait for their first use too.
    for (const char* library : {"/libcrypto.so", "/libxlsxwriter.so", "/libminizip.so"})
        EXPECT_EQ(LoadedObjectsNamed(library), 0) << library;

    SetTrustedLibraryFolders({ORDL_BIN_DIR});
    EXPECT_GE(RegisterPointPlugins(TRUE), 5);
    SetTrustedLibraryFolders({});
    EXPECT_EQ(ProgramFolderClasses(), plugins);
}

}  // namespace
