// The remote screen window against the Python handheld of tools/handheld_peer, written apart
// from the decoder: the handheld's test picture shows in each pixel format, and the keys and
// taps sent reach it (it paints the tapped block red and sends it back as a changed
// rectangle). Skipped without python3-cryptography.
#include "WirelessFixture.h"

#include "designer/wireless/PeriscopeWnd.h"
#include "platform/mfc/Profile.h"
#include "platform/win/Window.h"
#include "resources/designer/DesignerResources.h"

#include <QElapsedTimer>
#include <QPointer>
#include <QProcess>

#include <algorithm>
#include <functional>

using namespace wtest;

namespace {

struct OneClient : IWirelessClientList, IRemoteScreenViews {
    CWirelessClient* client = nullptr;
    CPeriscopeWnd* wnd = nullptr;
    std::vector<CWirelessClient*> GetClients() noexcept override {
        return client ? std::vector<CWirelessClient*>{client} : std::vector<CWirelessClient*>{};
    }
    CRemoteScreenView* FindRemoteScreenView(const CWirelessClient* c) noexcept override {
        return c == client ? wnd : nullptr;
    }
};

// Pumps the connection and the window's events until done() or 15 seconds.
bool PumpUntil(CWirelessClient* client, const std::function<bool()>& done) {
    QElapsedTimer t;
    t.start();
    while (!done()) {
        if (t.elapsed() > 15000) return false;
        WaitReadable(client->GetSocket(), 20);
        client->Poll();
        PumpMessages();
    }
    return true;
}

// What the viewer shows for a colour the handheld sends in a pixel format.
QRgb Quantised(int format, int r, int g, int b) {
    auto five = [](int v) { return (v >> 3) * 8 + (v >> 3) / 4; };
    auto four = [](int v) { return (v >> 4) * 17; };
    if (format == 1) return qRgb(five(r), five(g), five(b));
    if (format == 2) return qRgb(four(r), four(g), four(b));
    return qRgb(r, g, b);  // the picture uses the palette's own colours
}

TEST(PeriscopePeerTest, ShowsThePeersPictureAndForwardsInput) {
    RegisterDesignerStrings();
    SetSystemRandomForTest(FixedRandom);
    // The standard colours of the bars, left to right.
    const int bars[16][3] = {{0, 0, 0},       {0, 0, 128},   {0, 128, 0},   {0, 128, 128},
                             {128, 0, 0},     {128, 0, 128}, {128, 128, 0}, {192, 192, 192},
                             {128, 128, 128}, {0, 0, 255},   {0, 255, 0},   {0, 255, 255},
                             {255, 0, 0},     {255, 0, 255}, {255, 255, 0}, {255, 255, 255}};
    for (int format = 1; format <= 3; ++format) {
        SCOPED_TRACE(format);
        WriteProfileInt("Periscope", "Compression", format);
        FakeLink link;
        OneClient desk;
        CRemoteScreenHandlers handlers(&desk);
        link.onPacket = [&](CWirelessClient& c, CPacket& p) { return handlers.OnPacket(c, p); };
        const int listener = WirelessSocket::Listen(0, INADDR_LOOPBACK);
        ASSERT_GE(listener, 0);
        QProcess peer;
        peer.setProcessChannelMode(QProcess::MergedChannels);
        peer.start(
            QString::fromUtf8(ORDL_PYTHON3),
            {QString::fromUtf8(ORDL_HANDHELD_PEER), "--port",
             QString::number(WirelessSocket::LocalPort(listener)), "--password", "secret", "--unit",
             "Field1", "--compress", "--pings", "0", "--remote-screen", "--screen-once"});
        ASSERT_TRUE(WaitReadable(listener, 15000));
        sockaddr_in from{};
        const int s = WirelessSocket::Accept(listener, &from);
        WirelessSocket::Close(listener);
        ASSERT_GE(s, 0);
        auto client = std::make_unique<CWirelessClient>(&link, s, from);
        desk.client = client.get();
        ASSERT_TRUE(PumpUntil(client.get(), [&] { return client->IsAuthenticated(); }));

        QPointer<CPeriscopeWnd> wnd = new CPeriscopeWnd(nullptr, client.get(), &desk);
        desk.wnd = wnd;
        wnd->show();
        ASSERT_TRUE(PumpUntil(client.get(), [&] { return bool(wnd->Frame().HasImage()); }));
        PumpMessages();
        EXPECT_EQ(wnd->windowTitle(), "Field1 - Periscope");
        EXPECT_EQ(wnd->Frame().GetPixelFormat(), format);
        ASSERT_EQ(wnd->ImageRect(), QRect(0, 0, 240, 320));
        QImage shown = wnd->Render();
        for (int i = 0; i < 16; ++i)
            EXPECT_EQ(shown.pixel(15 * i + 7, 40) & 0xFFFFFF,
                      Quantised(format, bars[i][0], bars[i][1], bars[i][2]) & 0xFFFFFF)
                << "bar " << i;
        EXPECT_EQ(shown.pixel(10, 170) & 0xFFFFFF, Quantised(format, 255, 255, 255) & 0xFFFFFF);
        EXPECT_EQ(shown.pixel(20, 170) & 0xFFFFFF, 0u);
        if (format == 3) shown.save(QStringLiteral(ORDL_SHOTS_DIR "/periscope-handheld.png"));

        wnd->OnKey(kInputKeyDown, Qt::Key_A, false);
        wnd->OnKey(kInputKeyUp, Qt::Key_A, false);
        const QPoint tap = wnd->ImageRect().topLeft() + QPoint(100, 250);
        wnd->OnPointer(kInputButtonDown, tap);
        wnd->OnPointer(kInputButtonUp, tap);
        // The handheld paints the tapped block red and sends it back.
        ASSERT_TRUE(PumpUntil(client.get(), [&] {
            return (wnd->Render().pixel(tap) & 0xFFFFFF) ==
                   (Quantised(format, 255, 0, 0) & 0xFFFFFF);
        }));
        EXPECT_EQ(wnd->Render().pixel(96, 240) & 0xFFFFFF, Quantised(format, 255, 0, 0) & 0xFFFFFF);
        if (format == 3)
            wnd->Render().save(QStringLiteral(ORDL_SHOTS_DIR "/periscope-handheld-tapped.png"));

        // A drag over three blocks, sent before the handheld's frame of the first one is
        // acknowledged: the other two come back together, two rectangles in one frame.
        const QPoint drag[] = {wnd->ImageRect().topLeft() + QPoint(140, 250),
                               wnd->ImageRect().topLeft() + QPoint(156, 250),
                               wnd->ImageRect().topLeft() + QPoint(172, 250)};
        wnd->OnPointer(kInputButtonDown, drag[0]);
        wnd->OnPointer(kInputMove, drag[1]);
        wnd->OnPointer(kInputMove, drag[2]);
        wnd->OnPointer(kInputButtonUp, drag[2]);
        const QRgb red = Quantised(format, 255, 0, 0) & 0xFFFFFF;
        ASSERT_TRUE(PumpUntil(client.get(), [&] {
            return !wnd || std::all_of(std::begin(drag), std::end(drag), [&](QPoint at) {
                return (wnd->Render().pixel(at) & 0xFFFFFF) == red;
            });
        }));
        ASSERT_TRUE(wnd) << "the frame of two rectangles was refused";
        for (const QPoint& at : drag) EXPECT_EQ(wnd->Render().pixel(at) & 0xFFFFFF, red) << at.x();

        wnd->close();
        PumpMessages();
        PumpUntil(client.get(),
                  [&] { return peer.state() == QProcess::NotRunning || peer.waitForFinished(10); });
        peer.waitForFinished(10000);
        const QString out = QString::fromUtf8(peer.readAll());
        EXPECT_EQ(peer.exitCode(), 0) << out.toStdString();
        for (const char* line : {"START compression=", "KEY DOWN 0x41", "KEY UP 0x41",
                                 "TAP DOWN 100 250", "TAP UP 100 250", "ACK", "STOP", "OK"})
            EXPECT_TRUE(out.contains(line)) << line << " in\n" << out.toStdString();
        EXPECT_TRUE(out.contains(QStringLiteral("START compression=%1").arg(format)));
        client.reset();
    }
    SetSystemRandomForTest(nullptr);
}

}  // namespace
