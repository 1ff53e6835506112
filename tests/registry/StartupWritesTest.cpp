// The settings store at the program's start, as the program is wired: the first start in a
// new store registers the file types, the automation server, the category and the plug-ins
// of the build's program folder and saves each hive once; a second start where nothing
// changed writes nothing, and what the user set stays as it was.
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

}  // namespace
