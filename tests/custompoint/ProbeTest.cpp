// The host with a real plug-in object: the probe, built from the plug-in base,
// copied into a program folder of the test's own, registered, listed and
// created as the designer does it.
#include "core/Application.h"
#include "core/Page.h"
#include "core/PageView.h"
#include "core/PointPlugins.h"
#include "core/QuartoProject.h"
#include "core/Telegram.h"
#include "core/VisualStyle.h"
#include "core/points/CustomPointHost.h"
#include "core/points/EditPoint.h"
#include "platform/com/ComRuntime.h"
#include "platform/com/Registry.h"
#include "platform/win/Window.h"
#include "tests/custompoint/HostFixture.h"
#include "tests/custompoint/probe/ProbeIds.h"
#include "tests/support/ProjectPtr.h"

#include <QDir>
#include <QElapsedTimer>
#include <QImage>
#include <QTest>
#include <QWidget>

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <filesystem>

namespace fs = std::filesystem;

namespace {

class FakeTimers : public CTimerHost {
public:
    BOOL SetTimer(UINT, UINT) override { return TRUE; }
    void KillTimer(UINT) override {}
};

std::u16string LastRelease() {
    std::u16string text;
    RegReadString(HKEY_CURRENT_USER, kProbeRegistryKey, u"LastRelease", &text);
    return text;
}

class ProbeTest : public ProgramFolderTest {
protected:
    void SetUp() override {
        ProgramFolderTest::SetUp();
        // A copy of its own: a library that made an object stays loaded.
        fs::copy_file(ORDL_PROBE_PLUGIN, m_program / "probe.so");
        ASSERT_TRUE(RegisterPointCategory(TRUE));
        ASSERT_EQ(RegisterPointPlugins(TRUE), 1);
        app = new CApplication();
        app->SetTimerHost(&timers);
        project->GetVisualStyle()->Build();
        page = project->AddPage();
    }
    void TearDown() override {
        view.reset();
        project.reset();
        PumpMessages();
        app->SetTimerHost(nullptr);
        app->Shutdown();
        ProgramFolderTest::TearDown();
    }
    CCustomPointHost* NewProbe() {
        return static_cast<CCustomPointHost*>(page->CreatePoint(POINT_CUSTOM, -1, &kProbeClsid));
    }
    HRESULT CanUnloadNow() {
        void* h = dlopen((m_program / "probe.so").c_str(), RTLD_NOW | RTLD_NOLOAD);
        if (!h) return E_FAIL;
        auto fn = reinterpret_cast<HRESULT (*)()>(dlsym(h, "DllCanUnloadNow"));
        HRESULT hr = fn ? fn() : E_FAIL;
        dlclose(h);
        return hr;
    }
    void Open(int width, int height) {
        view = std::make_unique<CPageView>();
        ASSERT_TRUE(view->Create(nullptr, 1));
        QWidget* w = view->GetWidget();
        w->resize(width, height);
        w->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(w));
    }

    FakeTimers timers;
    CApplication* app = nullptr;
    ProjectPtr project{new CQuartoProject()};
    CPage* page = nullptr;
    std::unique_ptr<CPageView> view;
};

}  // namespace

TEST_F(ProbeTest, IsListedCreatedByClassAndHoldsItsModuleWhileItLives) {
    std::vector<CLSID> listed;
    ASSERT_TRUE(EnumeratePointPlugins([&](REFCLSID id) { listed.push_back(id); }));
    EXPECT_EQ(listed, std::vector<CLSID>{kProbeClsid});

    CCustomPointHost* host = NewProbe();
    ASSERT_NE(host->GetPlugin(), nullptr);
    EXPECT_EQ(host->GetPlugin2(), nullptr);
    EXPECT_EQ(host->m_classId, kProbeClsid);
    EXPECT_EQ(host->m_pluginType, "ORDL.Probe");
    QString name;
    host->GetDisplayName(name, TRUE);
    EXPECT_EQ(name, "[Probe] ");
    EXPECT_EQ(CanUnloadNow(), S_FALSE);

    // The site is the host's alone: the plug-in added no reference.
    ICustomPointSite2* site = host->GetSite();
    EXPECT_EQ(site->AddRef(), 2u);
    site->Release();
    void* other = nullptr;
    EXPECT_EQ(site->QueryInterface(IID_ICustomPointSite, &other), S_OK);
    EXPECT_EQ(other, static_cast<void*>(site)) << "one table answers both site IIDs";
    site->Release();

    page->RemovePoint(host);
    EXPECT_EQ(CanUnloadNow(), S_OK);
    EXPECT_TRUE(CanUnloadNow() != E_FAIL) << "the object stays loaded once it made an object";
}

TEST_F(ProbeTest, SettingsAreStoredAndSurviveThePluginsAbsence) {
    CCustomPointHost* host = NewProbe();
    host->m_name = "P";
    ASSERT_TRUE(host->Configure());
    ASSERT_TRUE(host->Configure());
    const std::vector<BYTE> saved = ProjectBytes(project.get());
    EXPECT_EQ(host->m_properties.GetValueText("count"), "2");
    EXPECT_EQ(host->m_properties.GetValueText("label"), "Probe");

    // The plug-in goes: the object is removed and its class forgotten.
    fs::remove(m_program / "probe.so");
    RegDeleteKey(HKEY_CLASSES_ROOT, (u"CLSID\\" + GuidToString(kProbeClsid)).c_str());
    ProjectPtr without(new CQuartoProject());
    LoadProjectBytes(without.get(), saved);
    auto* placeholder = static_cast<CCustomPointHost*>(without->GetPage(0)->GetPoint(0));
    EXPECT_EQ(placeholder->GetPlugin(), nullptr);
    EXPECT_EQ(placeholder->m_classId, kProbeClsid);
    EXPECT_EQ(placeholder->m_pluginType, "ORDL.Probe");
    EXPECT_EQ(ProjectBytes(without.get()), saved) << "saved again byte for byte";

    // It comes back: loading registers the plug-ins again and the settings return.
    fs::copy_file(ORDL_PROBE_PLUGIN, m_program / "probe.so");
    ProjectPtr with(new CQuartoProject());
    LoadProjectBytes(with.get(), saved);
    auto* back = static_cast<CCustomPointHost*>(with->GetPage(0)->GetPoint(0));
    ASSERT_NE(back->GetPlugin(), nullptr);
    ASSERT_TRUE(back->Configure());
    ProjectBytes(with.get());
    EXPECT_EQ(back->m_properties.GetValueText("count"), "3");
}

// A plug-in met while a file is read sees its point's name made unique
// against every point before it, however few of them the reader has settled.
TEST_F(ProbeTest, APluginReadFromAFileSeesItsSettledName) {
    for (int i = 0; i < 5; ++i)
        page->CreatePoint(POINT_EDIT)->m_name = QStringLiteral("E%1").arg(i);
    page->CreatePoint(POINT_EDIT)->m_name = "Probe";
    page->CreatePoint(POINT_CUSTOM)->m_name = "PROBE";  // no plug-in: settles nothing early
    NewProbe()->m_name = "probe";                       // straight in: a duplicate
    const std::vector<BYTE> saved = ProjectBytes(project.get());
    ProjectPtr again(new CQuartoProject());
    LoadProjectBytes(again.get(), saved);
    std::u16string text;
    ASSERT_TRUE(RegReadString(HKEY_CURRENT_USER, kProbeRegistryKey, u"NameAtLoad", &text));
    EXPECT_EQ(text, u"probe2");
    EXPECT_EQ(again->GetPage(0)->GetPoint(6)->m_name, "PROBE1");
    EXPECT_EQ(again->GetPage(0)->GetPoint(7)->m_name, "probe2");
}

TEST_F(ProbeTest, ReRegistersAtMostOncePerProjectLoad) {
    for (int i = 0; i < 3; ++i) {
        CCustomPointHost* p = NewProbe();
        p->m_name = QStringLiteral("P%1").arg(i);
        p->m_classId = ORDL_GUID(0xDEAD, 0, 0, 0, 0, 0, 0, 0, 0, 0, uint8_t(i));  // missing
    }
    const std::vector<BYTE> saved = ProjectBytes(project.get());
    ProjectPtr again(new CQuartoProject());
    QElapsedTimer clock;
    clock.start();
    LoadProjectBytes(again.get(), saved);
    // One registration with its wait, not one per missing point.
    EXPECT_LT(clock.elapsed(), 700);
    EXPECT_GE(clock.elapsed(), 250);
}

TEST_F(ProbeTest, LentPointersTimersTelegramsAndTheLastRelease) {
    auto* edit = static_cast<CEditPoint*>(page->CreatePoint(POINT_EDIT));
    edit->m_name = "Source";
    CCustomPointHost* host = NewProbe();
    ASSERT_NE(host->GetPlugin(), nullptr);
    BSTR source = SysAllocString(u"source");  // Names match without regard to case
    BSTR nobody = SysAllocString(u"Nobody");
    EXPECT_EQ(host->GetSite()->AddPrecedent(source), S_OK);
    EXPECT_EQ(host->GetSite()->AddPrecedent(nobody), E_FAIL);
    SysFreeString(source);
    SysFreeString(nobody);

    // OnDep: the precedent's IPoint is lent, not kept.
    const ULONG before = edit->RefCount();
    edit->SetValue("7");
    EXPECT_EQ(host->GetValueText(), "dep:7");
    EXPECT_EQ(edit->RefCount(), before);

    // A telegram reaches the plug-in through the broadcast, lent as well.
    CTelegram* telegram = new CTelegram(project.get());
    VARIANT note;
    VariantInit(&note);
    note.vt = VT_BSTR;
    note.bstrVal = SysAllocString(u"hello");
    telegram->SetValue("Note", note);
    VariantClear(&note);
    const ULONG telegramRefs = telegram->RefCount();
    project->BroadcastTelegram(telegram->GetITelegram());
    EXPECT_EQ(host->GetValueText(), "telegram:hello");
    EXPECT_EQ(telegram->RefCount(), telegramRefs);
    telegram->ExternalRelease();

    // The timer source drives the plug-in's sink.
    host->Init();
    ASSERT_EQ(app->GetTimerIds().size(), 1u);
    app->DispatchTimer(app->GetTimerIds()[0]);
    EXPECT_EQ(host->GetValueText(), "tick 1");

    // The plug-in's destructor still reaches its site to delete its timer.
    page->RemovePoint(host);
    EXPECT_EQ(LastRelease(), u"ok");
    EXPECT_TRUE(app->GetTimerIds().empty());
}

TEST_F(ProbeTest, ObjectHandedOutThroughCustomOutlivesItsPoint) {
    CCustomPointHost* host = NewProbe();
    IDispatch* custom = nullptr;
    ASSERT_EQ(host->GetIPoint()->get_Custom(&custom), S_OK);
    ASSERT_NE(custom, nullptr);
    ICustomPoint* plugin = nullptr;
    ASSERT_EQ(custom->QueryInterface(IID_ICustomPoint, reinterpret_cast<void**>(&plugin)), S_OK);
    BSTR value = SysAllocString(u"through the object");
    EXPECT_EQ(plugin->SetValue(value), S_OK);
    EXPECT_EQ(host->GetValueText(), "through the object");
    host->Init();

    page->RemovePoint(host);
    EXPECT_TRUE(app->GetTimerIds().empty()) << "its timers go with its point";
    // The site the plug-in kept is detached, not freed: its calls fail, and the
    // failure inside the plug-in comes back as E_FAIL.
    EXPECT_EQ(plugin->SetValue(value), E_FAIL);
    SysFreeString(value);
    plugin->Release();
    custom->Release();
    EXPECT_EQ(LastRelease(), u"failed");
}

TEST_F(ProbeTest, IsDrawnOnARenderedPageWithItsControl) {
    auto* host = NewProbe();
    host->m_caption = "Probe point";
    Open(240, 200);
    view->SetPage(page, FALSE);
    QImage image = view->GetWidget()->grab().toImage();
    view->GetWidget()->repaint();
    image = view->GetWidget()->grab().toImage().convertToFormat(QImage::Format_RGB32);
    QDir().mkpath(ORDL_TEST_OUTPUT_DIR);
    image.save(QDir(ORDL_TEST_OUTPUT_DIR).filePath("custompoint_probe.png"));

    // The band in the colour of the plug-in's own image resource.
    int band = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            band += (image.pixel(x, y) & 0xFFFFFF) == kProbeBandRgb;
    EXPECT_GT(band, 100);
    // Its edit control is a visible child of the page window, below the band.
    HWND edit = nullptr;
    HWND pageWnd = view->GetHwnd();
    for (HWND c = GetWindow(pageWnd, GW_CHILD); c; c = GetWindow(c, GW_HWNDNEXT))
        if (GetDlgCtrlID(c) == kProbeEditId) edit = c;
    ASSERT_NE(edit, nullptr);
    EXPECT_TRUE(IsWindowVisible(edit));
    RECT r;
    ASSERT_TRUE(GetWindowRectInParent(edit, &r));
    EXPECT_GT(r.top, host->m_rect.top);
    EXPECT_LE(r.bottom, host->m_rect.bottom + 1);

    // Typing into it reaches the plug-in through the page's notifications.
    SetWindowText(edit, "typed");
    PumpMessages();
    EXPECT_EQ(host->GetValueText(), "typed");
}
