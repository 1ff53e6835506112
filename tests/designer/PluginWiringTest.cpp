// The designer's use of the custom point host: the program's plug-in host over
// a real plug-in object in the program folder, the Add New Point dialog's
// entries (each carrying its own class), and custom points asking the
// application for their image.
#include "core/Page.h"
#include "core/QuartoProject.h"
#include "core/points/CustomPointHost.h"
#include "designer/ProgramParts.h"
#include "designer/design/AddPointDlg.h"
#include "designer/shell/OrdlApp.h"
#include "platform/com/ComRuntime.h"
#include "platform/com/Registry.h"
#include "platform/mfc/Profile.h"
#include "tests/custompoint/probe/ProbeIds.h"
#include "tests/support/ProjectPtr.h"

#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QListWidget>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

// Two classes of one short name, as two makers could ship them.
class TwinPlugins : public IPointPluginHost {
public:
    void RegisterPointCategory(BOOL) noexcept override {}
    void RegisterPointPlugins(const QString&, BOOL) noexcept override {}
    void EnumeratePointPlugins(IPointClassSink* sink) noexcept override {
        for (const CLSID& c : classes) sink->RegisterPointClass(c);
    }
    std::vector<CLSID> classes;
};

class TwinParts : public CShellParts {
public:
    IPointPluginHost* PluginHost() override { return &plugins; }
    TwinPlugins plugins;
};

class PluginWiringTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(m_dir.isValid());
        qputenv("ORDL_REGISTRY_DIR", (m_dir.path() + "/registry").toLocal8Bit());
        RegistryResetForTest();
        WriteProfileInt("Design", "Show Advanced Points", 1);
    }
    void TearDown() override {
        SetTrustedLibraryFolders({});
        RegistryResetForTest();
    }
    // The entries of the dialog's list that are plug-ins.
    static std::vector<QListWidgetItem*> PluginItems(CAddPointDlg& dlg) {
        std::vector<QListWidgetItem*> items;
        for (int i = 0; i < dlg.List()->count(); ++i)
            if (dlg.List()->item(i)->data(Qt::UserRole).toInt() == POINT_CUSTOM)
                items.push_back(dlg.List()->item(i));
        return items;
    }

    QTemporaryDir m_dir;
};

}  // namespace

TEST_F(PluginWiringTest, EachPluginEntryInsertsItsOwnClass) {
    const CLSID first = ORDL_GUID(0x1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1);
    const CLSID second = ORDL_GUID(0x2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2);
    for (const CLSID& c : {first, second})
        RegWriteString(HKEY_CLASSES_ROOT, u"CLSID\\" + GuidToString(c), u"", u"ORDL.Twin");
    TwinParts parts;
    parts.plugins.classes = {first, second};
    COrdlApp app(&parts);
    const CLSID classes[] = {first, second};
    for (size_t pick = 0; pick < 2; ++pick) {
        CAddPointDlg dlg;
        const std::vector<QListWidgetItem*> items = PluginItems(dlg);
        ASSERT_EQ(items.size(), 2u) << "both classes are listed";
        EXPECT_EQ(items[0]->text(), "Twin");
        EXPECT_EQ(items[1]->text(), "Twin");
        items[pick]->setSelected(true);
        dlg.Insert();
        EXPECT_EQ(dlg.m_typeCode, POINT_CUSTOM);
        EXPECT_EQ(dlg.m_pluginClass, classes[pick]);
    }
}

TEST_F(PluginWiringTest, TheProgramsHostListsAndCreatesAPluginOfTheProgramFolder) {
    // The program folder: the program, the probe and its picture beside it.
    const QString program = m_dir.path() + "/program";
    ASSERT_TRUE(QDir().mkpath(program));
    ASSERT_TRUE(QFile::copy(ORDL_PROBE_PLUGIN, program + "/probe.so"));
    ASSERT_TRUE(QFile::copy(ORDL_PROBE_IMAGE, program + "/probe.png"));
    CProgramParts parts;
    COrdlApp app(&parts);
    app.SetProgramFileForTest(program + "/ORDL");
    app.InitFontsAndImages();
    SetTrustedLibraryFolders({QFile::encodeName(program).toStdString()});
    parts.PluginHost()->RegisterPointCategory(TRUE);

    CAddPointDlg dlg;
    const std::vector<QListWidgetItem*> items = PluginItems(dlg);
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0]->text(), "Probe");
    items[0]->setSelected(true);
    dlg.Insert();
    ASSERT_EQ(dlg.m_typeCode, POINT_CUSTOM);
    EXPECT_EQ(dlg.m_pluginClass, kProbeClsid);

    ProjectPtr project(new CQuartoProject());
    auto* point = static_cast<CCustomPointHost*>(
        project->AddPage()->CreatePoint(dlg.m_typeCode, -1, &dlg.m_pluginClass));
    ASSERT_NE(point->GetPlugin(), nullptr);
    // Its image is the plug-in's, appended after the point types' own.
    EXPECT_GT(point->GetImageIndex(), POINT_FILE);
}
