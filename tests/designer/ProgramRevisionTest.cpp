// The program with its wireless server and a project open in the design window, its Cascadel
// point configured through Custom Properties: what a handheld is told of the project's
// revision, and the record it pulls, are what the project's file holds, and the program asks
// to save only when the file does not hold the project as it is.
#include "tests/wireless/ServerPeer.h"

#include "core/BasePoint.h"
#include "core/Page.h"
#include "core/QuartoProject.h"
#include "core/points/CustomPointHost.h"
#include "designer/ProgramParts.h"
#include "designer/design/DesignWnd.h"
#include "designer/shell/MainFrame.h"
#include "designer/shell/OrdlApp.h"
#include "designer/shell/ProjectWnd.h"
#include "designer/wireless/WirelessWnd.h"
#include "exchange/wireless/Wireless.h"
#include "platform/mfc/Archive.h"
#include "platform/mfc/File.h"
#include "platform/mfc/Profile.h"
#include "platform/mfc/Services.h"
#include "plugins/cascadel/CascadelIds.h"
#include "resources/designer/DesignerResources.h"
#include "tests/support/ProgramRun.h"
#include "tests/support/ProjectPtr.h"

#include <QApplication>
#include <QDialog>
#include <QFile>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

using namespace wtest;

namespace {

constexpr uint32_t kId = 0x0BADCAFE;
constexpr uint32_t kSavedRevision = 2;

// The revision of the project file at path, read apart from the program's project.
uint32_t FileRevision(const QString& path) {
    ProjectPtr onDisk(new CQuartoProject());
    return onDisk->Open(path) ? onDisk->GetRevision() : 0;
}

// Packet 14's project record (after name, id and status 0), read as a project: its revision.
uint32_t RecordRevision(const Bytes& payload) {
    if (payload.empty() || payload[0] == 0xFF) return 0;
    const size_t at = 1 + 2 * size_t(payload[0]) + 4;
    if (payload.size() < at + 2 || peer::GetU16(payload, at) != 0) return 0;
    CMemFile record(payload.data() + at + 2, payload.size() - at - 2);
    ProjectPtr pulled(new CQuartoProject());
    try {
        CArchive ar(&record, CArchive::load);
        pulled->Serialize(ar);
        ar.Close();
    } catch (const CException&) {
        return 0;
    }
    return pulled->GetRevision();
}

class ProgramRevisionTest : public ::testing::Test {
protected:
    void SetUp() override {
        CProgramRun::ServeWirelessOnAnyPort();
        // A first start registers the program folder's plug-ins, as after installing.
        CProgramParts parts;
        COrdlApp app(&parts);
        app.SetProgramFileForTest(ORDL_PROGRAM);
        app.SetSingleInstanceFolderForTest(m_run.RunFolder());
        ASSERT_TRUE(app.InitInstance({}));
        app.ExitInstance();
    }
    void TearDown() override { PumpMessages(); }

    // A project saved at kSavedRevision with one Cascadel point of those settings.
    QString SaveProject(const QString& name,
                        const std::vector<std::pair<QString, QString>>& settings) {
        bool loaded = false;
        const QString path = m_run.SaveBuiltProject(name, "Field", kId, [&](CQuartoProject* p) {
            CPage* page = p->AddPage();
            page->m_caption = "Site";
            auto* host = static_cast<CCustomPointHost*>(
                page->CreatePoint(POINT_CUSTOM, -1, &cascadel::kClsid));
            if (!host || !host->GetPlugin()) return;
            host->m_caption = host->m_name = "List";
            for (const auto& [key, value] : settings) host->m_properties.SetValueText(key, value);
            // The plug-in takes the settings as from a project file.
            IPropertyBag* bag = nullptr;
            IPersistPropertyBag* persist = nullptr;
            host->GetIPoint()->QueryInterface(IID_IPropertyBag, reinterpret_cast<void**>(&bag));
            host->GetPlugin()->QueryInterface(IID_IPersistPropertyBag,
                                              reinterpret_cast<void**>(&persist));
            loaded = bag && persist && SUCCEEDED(persist->Load(bag, nullptr));
            if (persist) persist->Release();
            if (bag) bag->Release();
            p->m_revision = kSavedRevision;
            p->ClearModified();
        });
        EXPECT_TRUE(loaded) << "the Cascadel plug-in was not created";
        return loaded ? path : QString();
    }

    CProgramRun m_run;
    CScriptedPrompts m_prompts;
};

}  // namespace

// Custom Properties OK on a Cascadel point: with a watched desktop file kept in the project
// the point reloads the file and saves the project itself, which is then as its file holds it
// (no question at exit, the handheld's copy of the file is current and what it pulls carries
// the file's revision); with its items in the project the project is marked modified once.
TEST_F(ProgramRevisionTest, AHandheldIsToldAndPullsTheRevisionTheFileHolds) {
    const QString items = m_run.dir.filePath("items.txt");
    {
        QFile f(items);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("Paris,P\nLyon,L\n");
    }
    const std::vector<std::pair<QString, QString>> columns = {
        {"Column.Count", "2"}, {"Column.1.Name", "Display"}, {"Column.2.Name", "Value"}};
    struct Case {
        const char* what;
        std::vector<std::pair<QString, QString>> more;
        bool savedByPoint;  // the point saves the project after OK
    } cases[] = {
        {"a watched desktop file",
         {{"Dynamic.DesktopPath", items}, {"Dynamic.DesktopSave", "1"}},
         true},
        {"items kept in the project",
         {{"Items.Count", "1"}, {"Chunk.1", "Nice\tN\t"}, {"Chunks.Count", "1"}},
         false},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::pair<QString, QString>> settings = columns;
        settings.insert(settings.end(), c.more.begin(), c.more.end());
        const QString name = QStringLiteral("Field%1.orp").arg(++n);
        const QString path = SaveProject(name, settings);
        ASSERT_FALSE(path.isEmpty());
        ASSERT_EQ(FileRevision(path), kSavedRevision);

        CProgramParts parts;
        COrdlApp app(&parts);
        app.SetProgramFileForTest(ORDL_PROGRAM);
        CQuartoProject* project = m_run.Start(app, path);
        ASSERT_NE(project, nullptr);
        CMainFrame* frame = app.GetMainFrame();
        auto* projectWnd = frame->FindChild<CProjectWnd>(project);
        ASSERT_NE(projectWnd, nullptr);
        ASSERT_TRUE(projectWnd->ExecuteCommand(ID_PROJECT_DESIGN));
        PumpMessages();
        auto* design = frame->FindChild<CDesignWnd>(project);
        ASSERT_NE(design, nullptr);
        design->PointList()->SelectPoint(project->GetPage(0)->GetPoint(0));
        PumpMessages();
        // The user presses OK in the point's sheet.
        bool accepted = false;
        QTimer okButton;
        okButton.setInterval(20);
        QObject::connect(&okButton, &QTimer::timeout, [&] {
            if (auto* sheet = qobject_cast<QDialog*>(QApplication::activeModalWidget())) {
                sheet->accept();
                accepted = true;
            }
        });
        okButton.start();
        EXPECT_TRUE(design->ExecuteCommand(ID_POINT_CUSTOM));
        okButton.stop();
        ASSERT_TRUE(accepted);
        PumpMessages();

        const uint32_t onDisk = FileRevision(path);
        if (c.savedByPoint) {
            EXPECT_EQ(onDisk, kSavedRevision + 1) << "the point saved its new items";
            EXPECT_FALSE(project->IsModified()) << "the file holds the project as it is";
            EXPECT_EQ(project->GetRevision(), onDisk);
        } else {
            EXPECT_EQ(onDisk, kSavedRevision);
            EXPECT_TRUE(project->IsModified());
            EXPECT_EQ(project->GetRevision(), kSavedRevision + 1);
        }

        // A handheld holding the file asks whether its copy is current, then pulls.
        CWireless& server = static_cast<CWirelessServerPart*>(app.GetWireless())->Server();
        ASSERT_TRUE(server.IsListening());
        Peer handheld(server.GetListeningPort());
        ASSERT_EQ(handheld.Login(u"PPC7", u""), 0);
        Bytes ask;
        peer::PutWide(ask, name.toStdU16String());
        peer::PutU32(ask, kId);
        Bytes status = ask;
        peer::PutU32(status, onDisk);
        handheld.Send(11, status);
        const peer::Frame answer = handheld.Expect(12);
        const size_t at = 1 + 2 * size_t(name.size()) + 4;
        ASSERT_GE(answer.payload.size(), at + 2);
        if (c.savedByPoint) {
            EXPECT_EQ(peer::GetU16(answer.payload, at), 0) << "current";
        } else {
            ASSERT_EQ(answer.payload.size(), at + 6);
            EXPECT_EQ(peer::GetU16(answer.payload, at), 6) << "changed";
            EXPECT_EQ(peer::GetU32(answer.payload.data() + at + 2), project->GetRevision());
        }
        handheld.Send(13, ask);
        EXPECT_EQ(RecordRevision(handheld.Expect(14).payload), project->GetRevision());
        EXPECT_EQ(project->GetRevision(), c.savedByPoint ? onDisk : onDisk + 1)
            << "sending changes nothing";
        EXPECT_EQ(project->IsModified(), c.savedByPoint ? FALSE : TRUE);
        if (project->IsModified()) project->ClearModified();  // no question at exit
        app.ExitInstance();
    }
}
