// The remote screen inside the program: its wireless server accepts the Python handheld, and
// the screen frames the handheld sends reach the Periscope window through the server's packet
// routing and the frame's registry; a tap goes back and the painted block returns. Skipped
// without python3-cryptography.
#include "WirelessFixture.h"

#include "designer/ProgramParts.h"
#include "designer/shell/MainFrame.h"
#include "designer/shell/OrdlApp.h"
#include "designer/wireless/PeriscopeWnd.h"
#include "designer/wireless/WirelessWnd.h"
#include "exchange/wireless/Wireless.h"
#include "platform/mfc/Profile.h"
#include "platform/win/Window.h"
#include "tests/support/ProgramRun.h"

#include <QElapsedTimer>
#include <QPointer>
#include <QProcess>

#include <functional>

using namespace wtest;

namespace {

struct ServerList : IWirelessClientList {
    CWireless* server;
    std::vector<CWirelessClient*> GetClients() noexcept override { return server->Clients(); }
};

bool Wait(const std::function<bool()>& done) {
    QElapsedTimer t;
    t.start();
    while (!done()) {
        if (t.elapsed() > 15000) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        PumpMessages();
    }
    return true;
}

TEST(PeriscopeProgramTest, TheProgramsServerShowsTheHandheldsScreen) {
    CProgramRun run;
    const int probeSocket = WirelessSocket::Listen(0, INADDR_LOOPBACK);
    const int port = WirelessSocket::LocalPort(probeSocket);
    WirelessSocket::Close(probeSocket);
    WriteProfileInt("Wireless", "Enabled", 1);
    WriteProfileInt("Wireless", "Port", port);
    WriteProfileInt("Periscope", "Compression", 3);
    CProgramParts parts;
    {
        COrdlApp app(&parts);
        app.SetSingleInstanceFolderForTest(run.RunFolder());
        ASSERT_TRUE(app.InitInstance({}));
        CMainFrame* frame = app.GetMainFrame();
        CWireless& server = static_cast<CWirelessServerPart*>(app.GetWireless())->Server();
        ASSERT_TRUE(server.IsListening());
        QProcess peer;
        peer.setProcessChannelMode(QProcess::MergedChannels);
        peer.start(QString::fromUtf8(ORDL_PYTHON3),
                   {QString::fromUtf8(ORDL_HANDHELD_PEER), "--port", QString::number(port),
                    "--unit", "Field9", "--pings", "0", "--remote-screen", "--screen-once"});
        CWirelessClient* client = nullptr;
        ASSERT_TRUE(Wait([&] {
            for (CWirelessClient* c : server.Clients())
                if (c->IsAuthenticated()) client = c;
            return client != nullptr;
        })) << peer.readAll().toStdString();
        ServerList list;
        list.server = &server;
        QPointer<CPeriscopeWnd> wnd = CPeriscopeWnd::Open(frame, client, &list);
        ASSERT_TRUE(Wait([&] { return wnd && wnd->Frame().HasImage(); }))
            << peer.readAll().toStdString();
        EXPECT_EQ(wnd->Frame().GetPixelFormat(), 3);
        // The window fits itself to the first frame a moment after painting it, which moves
        // the image inside the view: every look goes through the image's current place.
        const auto imagePixel = [&](QPoint at) {
            const QImage shown = wnd->Render();
            return shown.pixel(wnd->ImageRect().topLeft() + at) & 0xFFFFFF;
        };
        ASSERT_EQ(wnd->ImageRect().size(), QSize(240, 320));
        EXPECT_EQ(imagePixel(QPoint(15 * 9 + 7, 40)), 0x0000FFu);  // bar 9, blue
        const QPoint tap(30, 200);
        const QPoint tapInView = wnd->ImageRect().topLeft() + tap;
        wnd->OnPointer(kInputButtonDown, tapInView);
        wnd->OnPointer(kInputButtonUp, tapInView);
        EXPECT_TRUE(Wait([&] { return imagePixel(tap) == 0xFF0000u; }));
        wnd->close();
        Wait([&] { return peer.state() == QProcess::NotRunning; });
        const QString out = QString::fromUtf8(peer.readAll());
        EXPECT_TRUE(out.contains("TAP DOWN 30 200")) << out.toStdString();
        EXPECT_TRUE(out.contains("STOP")) << out.toStdString();
        EXPECT_EQ(peer.exitCode(), 0) << out.toStdString();
        app.ExitInstance();
    }
    PumpMessages();
}

}  // namespace
