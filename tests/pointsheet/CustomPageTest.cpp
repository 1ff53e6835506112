// The Custom page against a real plug-in object (the probe) in the program folder, with the
// program's own parts: the plug-in's configuration runs when the page first shows and on
// Properties..., after which the sheet can only be closed and counts as OK.
#include "core/Page.h"
#include "core/QuartoProject.h"
#include "core/points/CustomPointHost.h"
#include "designer/ProgramParts.h"
#include "designer/design/AddPointDlg.h"
#include "designer/design/DesignHooks.h"
#include "designer/design/DesignWnd.h"
#include "designer/design/PointSheetMore.h"
#include "designer/shell/OrdlApp.h"
#include "platform/com/ComRuntime.h"
#include "platform/com/Registry.h"
#include "platform/mfc/Services.h"
#include "resources/designer/DesignerResources.h"
#include "tests/custompoint/probe/ProbeIds.h"
#include "tests/pointsheet/PointSheetFixture.h"
#include "tests/support/ProjectPtr.h"

#include <QDir>
#include <QFile>
#include <QLabel>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

// Drives the program's point sheet on a custom point backed by the probe plug-in, and uses the
// count that the probe writes into the point's bag to tell how often its configuration ran. SetUp
// builds a temporary registry and program folder, scans the plug-ins found there and makes a
// project with one page. Run queues a step that plays the next dialog and then calls the design
// window's hook, so the step executes inside the sheet's own modal call. The tests cover the first
// show, a sheet opened with Shift, a class that is not there, and a new point added through the
// design window.
class CustomPageTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(m_dir.isValid());
        // The old value is kept for TearDown. The variable has to change before the registry reset
        // and before the program's parts are made, so that what follows works on the temporary
        // folder.
        m_oldRegistry = qgetenv("ORDL_REGISTRY_DIR");
        qputenv("ORDL_REGISTRY_DIR", (m_dir.path() + "/registry").toLocal8Bit());
        RegistryResetForTest();
        RegisterDesignerStrings();
        const QString program = m_dir.path() + "/program";
        ASSERT_TRUE(QDir().mkpath(program));
        ASSERT_TRUE(QFile::copy(ORDL_PROBE_PLUGIN, program + "/probe.so"));
        ASSERT_TRUE(QFile::copy(ORDL_PROBE_IMAGE, program + "/probe.png"));
        m_parts = std::make_unique<CProgramParts>();
        m_app = std::make_unique<COrdlApp>(m_parts.get());
        m_app->SetProgramFileForTest(program + "/ORDL");
        m_app->InitFontsAndImages();
        // The folder must be named before ScanPlugins looks for the probe. The setting outlives
        // the fixture, which is why TearDown passes an empty list.
        SetTrustedLibraryFolders({QFile::encodeName(program).toStdString()});
        m_parts->PluginHost()->RegisterPointCategory(TRUE);
        m_app->ScanPlugins();
        m_project.reset(new CQuartoProject());
        m_project->InitNew(m_dir.path() + "/Custom.orp");
        m_page = m_project->AddPage(-1);
    }
    void TearDown() override {
        // Order matters: the app was made from a raw pointer to the parts, so it goes before them,
        // and the project with its plug-in points goes before both.
        m_project.reset();
        m_app.reset();
        m_parts.reset();
        SetTrustedLibraryFolders({});
        qputenv("ORDL_REGISTRY_DIR", m_oldRegistry);
        RegistryResetForTest();
    }
    CCustomPointHost* AddProbe() {
        auto* host =
            static_cast<CCustomPointHost*>(m_page->CreatePoint(POINT_CUSTOM, -1, &kProbeClsid));
        host->m_name = "Probe";
        host->m_caption = "Probe";
        return host;
    }
    // Gives -1 when the bag has no Count or one that is not VT_I4, so a missing value cannot pass
    // for a count of 0.
    static int32_t Count(CCustomPointHost* host) {
        RecordBytes(host);  // the plug-in writes its settings into the point's bag
        const VARIANT* v = host->m_properties.Lookup("Count");
        return v && v->vt == VT_I4 ? v->lVal : -1;
    }
    // Runs the program's point sheet (through the design window's hook) with play.
    BOOL Run(CBasePoint* point, std::function<void(CPropertiesSheet*)> play) {
        // The step is stored and runs later, from inside the hook, so it holds its own copy of
        // play. The result is read only after play has pressed its buttons; that value is what the
        // program sees as the dialog's answer.
        m_ui.steps.push_back([play](QDialog* d) {
            auto* sheet = dynamic_cast<CPropertiesSheet*>(d);
            EXPECT_NE(sheet, nullptr);
            if (sheet) play(sheet);
            return sheet ? sheet->result() : int(QDialog::Rejected);
        });
        const auto& hook = DesignPointHooks().editPointProperties;
        EXPECT_TRUE(bool(hook)) << "the program's parts put the sheet in";
        return hook ? hook(point) : FALSE;
    }

    // Declared first and so destroyed last: the folder is removed only after the members that work
    // in it are gone.
    QTemporaryDir m_dir;
    QByteArray m_oldRegistry;
    CScriptedPrompts m_prompts;
    ShiftUi m_ui;
    std::unique_ptr<CProgramParts> m_parts;
    std::unique_ptr<COrdlApp> m_app;
    ProjectPtr m_project;
    CPage* m_page = nullptr;
};

using C = CCustomPage;

TEST_F(CustomPageTest, ConfigureOnFirstShowTurnsCancelIntoClose) {
    CCustomPointHost* host = AddProbe();
    ASSERT_NE(host->GetPlugin(), nullptr);
    const int32_t before = Count(host);
    EXPECT_TRUE(Run(host, [&](CPropertiesSheet* s) {
        EXPECT_EQ(PointSheetTest::Tabs(s), QStringList({"General", "Custom", "Guidance"}));
        EXPECT_EQ(s->GetButton(CPropertySheet::kOk)->text(), "OK");
        EXPECT_EQ(Count(host), before) << "nothing runs before the page shows";
        // A failed ASSERT in here leaves only the lambda; Run still returns the sheet's result to
        // the test.
        ASSERT_TRUE(s->SetActivePage(1));
        EXPECT_EQ(Count(host), before + 1);
        EXPECT_EQ(s->GetButton(CPropertySheet::kOk)->text(), "Close");
        EXPECT_FALSE(s->GetButton(CPropertySheet::kCancel)->isEnabled());
        EXPECT_EQ(PointSheetTest::Ctl<QLabel>(s, C::kClassId)->text(),
                  "{7F3A1C52-3B9E-4D27-A5C1-2E6B8F0D9A44}");
        EXPECT_EQ(PointSheetTest::Ctl<QLabel>(s, C::kClassName)->text(), "Probe");
        EXPECT_FALSE(PointSheetTest::Ctl<QLabel>(s, C::kIcon)->pixmap().isNull());
        // Coming back to the page does not configure again; Properties... does.
        s->SetActivePage(0);
        s->SetActivePage(1);
        EXPECT_EQ(Count(host), before + 1);
        PointSheetTest::Ctl<QPushButton>(s, C::kProperties)->click();
        EXPECT_EQ(Count(host), before + 2);
        // Cancel (and Escape, which presses it) can no longer end the sheet.
        EXPECT_FALSE(s->PressButton(CPropertySheet::kCancel));
        EXPECT_TRUE(s->PressButton(CPropertySheet::kOk));
    }));
    // Closing must not configure again: one run came from the first show and one from the
    // Properties button.
    EXPECT_EQ(Count(host), before + 2);
}

TEST_F(CustomPageTest, ShiftOpensOnCustomAndAPluginlessPointKeepsCancel) {
    CCustomPointHost* host = AddProbe();
    const int32_t before = Count(host);
    m_ui.shift = TRUE;
    EXPECT_TRUE(Run(host, [&](CPropertiesSheet* s) {
        EXPECT_EQ(s->GetActiveIndex(), 1);
        // With Shift held the Custom page is the first one shown, so the configuration has already
        // run when play starts.
        EXPECT_EQ(Count(host), before + 1);
        // Close counts as OK for the caller even if the user changed nothing else.
        s->PressButton(CPropertySheet::kOk);
    }));
    // However the sheet goes away after that (here the window is closed from outside),
    // the caller learns that the point changed.
    EXPECT_TRUE(Run(host, [&](CPropertiesSheet* s) {
        // This is a new sheet, so its first show configures once more, on top of the run from the
        // sheet before.
        EXPECT_EQ(Count(host), before + 2);
        s->setResult(QDialog::Rejected);
    }));
    m_ui.shift = FALSE;

    // A custom point of a class that is not there: nothing to configure, Cancel stays.
    const CLSID missing = ORDL_GUID(0x1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 7);
    // The host is created even though no class answers to this id; only its plug-in is absent.
    auto* none = static_cast<CCustomPointHost*>(m_page->CreatePoint(POINT_CUSTOM, -1, &missing));
    ASSERT_NE(none, nullptr);
    none->m_name = "None";
    none->m_caption = "None";
    EXPECT_FALSE(Run(none, [&](CPropertiesSheet* s) {
        ASSERT_TRUE(s->SetActivePage(1));
        EXPECT_EQ(s->GetButton(CPropertySheet::kOk)->text(), "OK");
        EXPECT_TRUE(s->GetButton(CPropertySheet::kCancel)->isEnabled());
        EXPECT_TRUE(s->PressButton(CPropertySheet::kCancel));
    }));
}

TEST_F(CustomPageTest, ANewCustomPointClosedAfterConfiguringIsKept) {
    auto* wnd = new CDesignWnd(nullptr, m_project.get());
    wnd->Create();
    PumpEvents();
    wnd->PageList()->setCurrentRow(0);
    PumpEvents();
    // Cleared after the window is up, so that the modified flag checked at the end can only come
    // from adding the point.
    m_project->ClearModified();
    m_ui.steps.push_back([](QDialog* d) {
        auto* dialog = static_cast<CAddPointDlg*>(d);
        dialog->m_typeCode = POINT_CUSTOM;
        dialog->m_pluginClass = kProbeClsid;
        return int(QDialog::Accepted);
    });
    m_ui.steps.push_back([](QDialog* d) {
        auto* sheet = static_cast<CPropertiesSheet*>(d);
        // Only the caption is typed; the name expected below, also "Counter", has to be derived
        // from it.
        GetDlgItem<QLineEdit>(sheet, CPointGeneralPage::kCaption)->setText("Counter");
        EXPECT_TRUE(sheet->SetActivePage(1));
        EXPECT_EQ(sheet->GetButton(CPropertySheet::kOk)->text(), "Close");
        sheet->PressButton(CPropertySheet::kOk);
        return sheet->result();
    });
    EXPECT_TRUE(wnd->ExecuteCommand(ID_POINT_ADD));
    // An empty queue proves that both dialogs came up, first the add dialog and then the sheet.
    EXPECT_TRUE(m_ui.steps.empty());
    ASSERT_EQ(m_page->GetPointCount(), 1);
    auto* host = dynamic_cast<CCustomPointHost*>(m_page->GetPoint(0));
    ASSERT_NE(host, nullptr);
    EXPECT_EQ(host->m_name, "Counter");
    // No earlier count exists for a point that the command itself created, so the test asks only
    // for at least one run.
    EXPECT_GE(Count(host), 1);
    EXPECT_TRUE(m_project->IsModified());
    wnd->DestroyWindow();
    PumpEvents();
    // Deferred deletes otherwise wait for an event loop; sending them here frees the window's
    // objects while the project and the app still exist.
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

}  // namespace
