// Shared set-up of the tests of the real plug-in objects: the object copied
// into a program folder of the test's own and registered, an application and a
// project with one page, the point created by class as the designer does it,
// a page view to show it in, a runner for the modal dialogs it opens, and the
// point's record written and read as the project file does it.
#pragma once

#include "core/Application.h"
#include "core/Page.h"
#include "core/PageView.h"
#include "core/PointPlugins.h"
#include "core/QuartoProject.h"
#include "core/VariantMap.h"
#include "core/VisualStyle.h"
#include "core/points/CustomPointHost.h"
#include "platform/win/Window.h"
#include "tests/custompoint/HostFixture.h"
#include "tests/support/ProjectPtr.h"

#include <QApplication>
#include <QDialog>
#include <QTest>
#include <QTimer>
#include <QWidget>

#include <functional>
#include <memory>
#include <utility>
#include <vector>

using Settings = std::vector<std::pair<QString, QString>>;

// A session already stored: a read-only project shows it read-only.
class StoredSession : public CRunSession {
public:
    void GetValue(const QString&, const QString&, VARIANT*) override {}
    void SetValue(const QString&, const VARIANT&) override {}
    BOOL IsStored() override { return TRUE; }
    void SetLastSaved(const SYSTEMTIME&) override {}
};

class PluginPointTest : public ProgramFolderTest {
protected:
    // objectPath: the built object; it is copied under its own file name.
    void SetUpPlugin(const char* objectPath, const CLSID& clsid) {
        m_clsid = clsid;
        const std::filesystem::path from(objectPath);
        std::filesystem::copy_file(from, m_program / from.filename());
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
        if (app) {
            app->SetTimerHost(nullptr);
            app->Shutdown();
        }
        ProgramFolderTest::TearDown();
    }
    CCustomPointHost* NewPoint() {
        auto* host = static_cast<CCustomPointHost*>(page->CreatePoint(POINT_CUSTOM, -1, &m_clsid));
        EXPECT_NE(host->GetPlugin(), nullptr);
        return host;
    }
    // Shows the page afresh (its points hidden, then shown again).
    void ShowPage() {
        if (!view) {
            view = std::make_unique<CPageView>();
            ASSERT_TRUE(view->Create(nullptr, 1));
            view->GetWidget()->resize(240, 200);
            view->GetWidget()->show();
            ASSERT_TRUE(QTest::qWaitForWindowExposed(view->GetWidget()));
        }
        view->SetPage(nullptr, FALSE);
        view->SetPage(page, FALSE);
        PumpMessages();
    }
    // The page window's child control with this id and class.
    HWND Child(int id, const QString& className = QStringLiteral("Edit")) const {
        if (!view) return nullptr;
        for (HWND c = GetWindow(view->GetHwnd(), GW_CHILD); c; c = GetWindow(c, GW_HWNDNEXT))
            if (GetDlgCtrlID(c) == id && GetClassName(c) == className) return c;
        return nullptr;
    }
    // Runs call; the modal dialog it opens (if any) goes to handle, and is
    // rejected afterwards when handle left it open. Answers whether one ran.
    bool WithDialog(const QString& title, const std::function<void(QDialog*)>& handle,
                    const std::function<void()>& call) {
        bool seen = false;
        // A timer of this scope: when no dialog runs it never fires later.
        QTimer timer;
        timer.setSingleShot(true);
        QObject::connect(&timer, &QTimer::timeout, [&] {
            auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
            if (!dialog) return;
            seen = true;
            EXPECT_EQ(dialog->windowTitle(), title);
            handle(dialog);
            if (dialog->isVisible()) dialog->reject();
        });
        timer.start(0);
        call();
        return seen;
    }
    // Configure through the point's settings dialog, filled in by fill; OK
    // unless cancel. Answers what Configure answered.
    BOOL ConfigureWith(CCustomPointHost* host, const QString& title,
                       const std::function<void(QDialog*)>& fill, bool cancel = false) {
        BOOL changed = FALSE;
        EXPECT_TRUE(WithDialog(
            title,
            [&](QDialog* d) {
                fill(d);
                cancel ? d->reject() : d->accept();
            },
            [&] { changed = host->Configure(); }))
            << "the settings dialog ran";
        return changed;
    }

    static IPersistPropertyBag* Persist(CCustomPointHost* point) {
        IPersistPropertyBag* persist = nullptr;
        point->GetPlugin()->QueryInterface(IID_IPersistPropertyBag,
                                           reinterpret_cast<void**>(&persist));
        return persist;
    }
    // The point's record replaced by settings (texts), then read by the point.
    static void Load(CCustomPointHost* point, const Settings& settings) {
        point->m_properties.RemoveAll();
        for (const auto& [key, value] : settings) point->m_properties.SetValueText(key, value);
        IPersistPropertyBag* persist = Persist(point);
        ASSERT_NE(persist, nullptr);
        EXPECT_EQ(persist->Load(point->GetPropertyBag(), nullptr), S_OK);
        persist->Release();
    }
    // What the point writes into a record of its own.
    static CVariantMap Saved(CCustomPointHost* point) {
        point->m_properties.RemoveAll();
        IPersistPropertyBag* persist = Persist(point);
        EXPECT_EQ(persist->Save(point->GetPropertyBag(), TRUE, TRUE), S_OK);
        persist->Release();
        return point->m_properties;
    }
    // One setting of a record: its name, a value other than the default, and the type the
    // point stores it as.
    struct RecordValue {
        const char* name;
        const char* text;
        VARTYPE type;
    };
    // Each setting read into a new point and written back by it: the same value under the
    // same name in the type given; and with other, the record the point saves is these
    // settings and nothing else.
    void ExpectEverySettingKept(const std::vector<RecordValue>& record, bool other = false) {
        Settings settings;
        for (const RecordValue& v : record) settings.push_back({v.name, v.text});
        CCustomPointHost* point = NewPoint();
        Load(point, settings);
        const CVariantMap saved = Saved(point);
        for (const RecordValue& v : record) {
            const QString key = CVariantMap::NormalizeKey(QString::fromLatin1(v.name));
            const VARIANT* value = saved.Lookup(key);
            ASSERT_NE(value, nullptr) << v.name;
            EXPECT_EQ(value->vt, v.type) << v.name;
            EXPECT_EQ(saved.GetValueText(key), v.text) << v.name;
        }
        if (!other) EXPECT_EQ(saved.GetCount(), int(record.size()));
        // And back through a whole project file: the same record again.
        ProjectPtr again(new CQuartoProject());
        LoadProjectBytes(again.get(), ProjectBytes(project.get()));
        auto* back = static_cast<CCustomPointHost*>(again->GetPage(0)->GetPoint(0));
        ASSERT_NE(back->GetPlugin(), nullptr);
        const CVariantMap reread = Saved(back);
        for (const RecordValue& v : record)
            EXPECT_EQ(reread.GetValueText(QString::fromLatin1(v.name)), v.text) << v.name;
    }

    class NoTimers : public CTimerHost {
    public:
        BOOL SetTimer(UINT, UINT) override { return TRUE; }
        void KillTimer(UINT) override {}
    };

    NoTimers timers;
    CApplication* app = nullptr;
    ProjectPtr project{new CQuartoProject()};
    CPage* page = nullptr;
    std::unique_ptr<CPageView> view;

private:
    CLSID m_clsid{};
};
