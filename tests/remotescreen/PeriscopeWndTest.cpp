// The remote screen window over a real loopback connection: what it asks of
// the handheld, how it shows the frames, what input it sends and when it
// closes. Pictures of the window go to ORDL_SHOTS_DIR.
#include "FrameEncoder.h"
#include "WirelessFixture.h"

#include "designer/shell/MainFrame.h"
#include "designer/shell/OrdlApp.h"
#include "designer/wireless/PeriscopeWnd.h"
#include "exchange/wireless/Packet.h"
#include "platform/mfc/Profile.h"
#include "platform/mfc/Services.h"
#include "platform/win/Window.h"
#include "resources/designer/DesignerResources.h"
#include "tests/support/ProgramRun.h"

#include <QDir>
#include <QElapsedTimer>
#include <QKeyEvent>
#include <QPointer>

#include <algorithm>

using namespace wtest;

namespace {

// Drives the window from both ends. Packets are handed straight to its packet entry point, while
// what it sends is read at the far end of the loopback connection. The fixture logs one client in
// and lists it in a client list that the tests can change, because the window is expected to send
// nothing to a client no longer listed. Most tests open a window, read away its start packet, act,
// then compare the next frames. Reading consumes frames, so a skipped read shows up as an extra
// frame in the next check.
struct ClientList : IWirelessClientList {
    std::vector<CWirelessClient*> clients;
    std::vector<CWirelessClient*> GetClients() noexcept override { return clients; }
};

// The body runs before the time is checked, so Pump(0) still handles the waiting messages once.
void Pump(int ms = 30) {
    QElapsedTimer t;
    t.start();
    do PumpMessages();
    while (t.elapsed() < ms);
}

void SaveShot(const QImage& image, const char* name) {
    QDir().mkpath(QStringLiteral(ORDL_SHOTS_DIR));
    image.save(QStringLiteral(ORDL_SHOTS_DIR "/%1.png").arg(QString::fromLatin1(name)));
}

class PeriscopeWndTest : public ::testing::Test {
protected:
    void SetUp() override {
        RegisterDesignerStrings();
        SetSystemRandomForTest(FixedRandom);
        net = std::make_unique<Loopback>(&link);
        LogIn(*net, kModes[2]);
        server.clients = {net->client.get()};
    }
    // The window goes first because it was given a raw pointer to the client that the loopback
    // owns. The pump in between lets messages left by the destruction run while that client still
    // exists. A test may already have closed the window, hence the check for null and destroyed.
    void TearDown() override {
        if (wnd && !wnd->IsDestroyed()) wnd->DestroyWindow();
        Pump(0);
        net.reset();
        SetSystemRandomForTest(nullptr);
    }

    // The window has no parent and is held through a QPointer, which turns null if the window is
    // deleted, so a test can look at it after closing.
    void Open() {
        wnd = new CPeriscopeWnd(nullptr, net->client.get(), &server);
        wnd->show();
        Pump();
    }
    // The desktop's frames so far (pumping its send queue out first); when none are
    // expected, after a short wait for any that should not have come.
    std::vector<peer::Frame> Sent(bool expect = true) {
        net->client->Poll();
        if (!expect) WaitReadable(net->peerFd, 50);
        return net->Read(expect);
    }
    // Skips the wire: the packet lives on this stack frame for the length of the call. The result
    // is the window's own answer, where FALSE would end the connection if the packet had come
    // through the packet handlers.
    BOOL Deliver(uint32_t type, const screen::Bytes& payload) {
        CPacket p(type, payload.data(), payload.size());
        return wnd->OnClientPacket(&p);
    }
    // A full frame of the test picture.
    screen::Picture ShowPicture(int width, int height, int format = 2) {
        // The block size below is 8, so width and height must be multiples of 8 from 32 up to 640
        // by 480, or the decoder refuses the frame.
        screen::Picture p = screen::TestPicture(format, width, height);
        screen::Bytes b = screen::FullHeader(format, width, height, 8);
        screen::PutRuns(b, format, p.codes);
        // ASSERT_TRUE returns without a value and so cannot be used in a function that returns a
        // picture.
        EXPECT_TRUE(Deliver(66, b));
        Pump();
        return p;
    }

    // The link is declared before the loopback that keeps its address, so it is destroyed after
    // it.
    FakeLink link;
    ClientList server;
    std::unique_ptr<Loopback> net;
    QPointer<CPeriscopeWnd> wnd;
};

// The mask drops the alpha byte, which is 0xFF in an opaque pixel and would make black compare
// unequal to 0.
bool Black(QRgb p) { return (p & 0xFFFFFF) == 0; }

TEST_F(PeriscopeWndTest, StartsTheViewAndShowsNotConnected) {
    // The round for -1 stores 2 and expects the start payload {1, 2}; 0 and 3 are stored and
    // expected as they are.
    for (int compression : {-1, 0, 3}) {
        SCOPED_TRACE(compression);
        if (compression >= 0)
            WriteProfileInt("Periscope", "Compression", compression);
        else
            WriteProfileInt("Periscope", "Compression", 2);
        Open();
        const std::vector<peer::Frame> sent = Sent();
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_EQ(sent[0].type, 61u);
        EXPECT_EQ(sent[0].payload, (Bytes{1, uint8_t(compression < 0 ? 2 : compression)}));
        EXPECT_EQ(wnd->windowTitle(), "Unit1 - Periscope");
        // With no frame yet the view has a default size and there is no image rectangle.
        EXPECT_EQ(wnd->View()->size(), QSize(240, 320));
        EXPECT_TRUE(wnd->ImageRect().isNull());
        const QImage shown = wnd->Render();
        SaveShot(shown, "periscope-not-connected");
        // Black all round, white text in the middle.
        EXPECT_TRUE(Black(shown.pixel(0, 0)) && Black(shown.pixel(239, 319)));
        // Counts bright pixels in a strip of 120 by 20 around the middle row, so the check does
        // not depend on the exact shape of the letters. More than 20 of the 2400 must be bright.
        int white = 0;
        for (int x = 60; x < 180; ++x)
            for (int y = 150; y < 170; ++y)
                if (qGray(shown.pixel(x, y)) > 200) ++white;
        EXPECT_GT(white, 20);
        wnd->DestroyWindow();
        Pump(0);
        // Reading the stop packet also empties the connection, which the next round needs to find
        // exactly one frame after opening.
        EXPECT_EQ(Sent().front().type, 62u);
    }
}

TEST_F(PeriscopeWndTest, ShowsFramesAndAcknowledgesEach) {
    Open();
    // Takes the start packet off the connection; otherwise it, and not the acknowledgement, would
    // be at the front below.
    Sent();
    const screen::Picture p = ShowPicture(200, 304);
    EXPECT_EQ(Sent().front().type, 63u);
    EXPECT_EQ(wnd->View()->size(), QSize(200, 304));  // sized to the first frame
    EXPECT_EQ(wnd->ImageRect(), QRect(0, 0, 200, 304));
    QImage shown = wnd->Render();
    SaveShot(shown, "periscope-frame");
    for (int y = 0; y < 304; y += 3)
        for (int x = 0; x < 200; x += 3) {
            // Picture rows count from the bottom and image rows from the top: shown row 0 is
            // picture row 303.
            const screen::Rgb c = screen::ColourOf(2, p.At(x, 303 - y));
            ASSERT_EQ(shown.pixel(x, y) & 0xFFFFFF, QRgb(c.r << 16 | c.g << 8 | c.b))
                << x << "," << y;
        }
    // A changed rectangle: the bottom left block turns white.
    screen::Bytes d;
    // Rectangles are given in blocks, runs in pixels: one block of 8 by 8 needs a run of 64. It
    // covers columns 0 to 7 and shown rows 296 to 303, whose opposite corners are checked below.
    screen::PutRect(d, 0, 0, 1, 1);
    screen::PutRun(d, 2, 0xFFF, 64);
    ASSERT_TRUE(Deliver(67, d));
    EXPECT_EQ(Sent().front().type, 63u);
    shown = wnd->Render();
    EXPECT_EQ(shown.pixel(0, 303) & 0xFFFFFF, 0xFFFFFFu);
    EXPECT_EQ(shown.pixel(7, 296) & 0xFFFFFF, 0xFFFFFFu);

    // A larger window shows the image centred on black.
    wnd->resize(wnd->size() + QSize(41, 20));
    Pump();
    const QRect r = wnd->ImageRect();
    EXPECT_EQ(r.size(), QSize(200, 304));
    // Both halves are whole-number divisions. In a view 241 wide and 324 high the image starts at
    // 120 - 100 = 20 and 162 - 152 = 10.
    EXPECT_EQ(r.left(), wnd->View()->width() / 2 - 100);
    EXPECT_EQ(r.top(), wnd->View()->height() / 2 - 152);
    shown = wnd->Render();
    EXPECT_TRUE(Black(shown.pixel(0, 0)));
    EXPECT_TRUE(Black(shown.pixel(shown.width() - 1, shown.height() - 1)));
    SaveShot(shown, "periscope-centred");
}

TEST_F(PeriscopeWndTest, PointerInput) {
    Open();
    Sent();
    // Without an image nothing is sent.
    wnd->OnPointer(kInputButtonDown, QPoint(10, 10));
    EXPECT_TRUE(Sent(false).empty());
    ShowPicture(160, 240);
    Sent();
    // The extra room leaves a black margin, so a point can lie inside the view and yet outside the
    // image.
    wnd->resize(wnd->size() + QSize(40, 40));
    Pump();
    const QRect r = wnd->ImageRect();
    ASSERT_EQ(r.size(), QSize(160, 240));
    struct Case {
        const char* name;
        uint8_t kind;
        QPoint at;
        bool sent;
        uint16_t x, y;
    };
    // The cases run in order on one window, so the moves and the release follow an accepted press.
    // A press outside the image is dropped, but later points outside are pulled to the nearest
    // edge. Positions are sent as 65536 * pixel / size: column 80 of 160 gives 32768, and the
    // point past the right edge counts as column 159 and gives 65126. Stopping at the last pixel
    // also keeps the value within 16 bits.
    const Case cases[] = {
        {"down outside", kInputButtonDown, r.topLeft() - QPoint(1, 1), false, 0, 0},
        {"down at the top left", kInputButtonDown, r.topLeft(), true, 0, 0},
        {"move to the middle", kInputMove, r.topLeft() + QPoint(80, 120), true, 32768, 32768},
        {"move past the right", kInputMove, r.topLeft() + QPoint(500, 10), true,
         uint16_t(65536 * 159 / 160), uint16_t(65536 * 10 / 240)},
        {"up below", kInputButtonUp, r.bottomLeft() + QPoint(0, 30), true, 0,
         uint16_t(65536 * 239 / 240)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        wnd->OnPointer(c.kind, c.at);
        const std::vector<peer::Frame> sent = Sent(c.sent);
        if (!c.sent) {
            EXPECT_TRUE(sent.empty());
            continue;
        }
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_EQ(sent[0].type, 64u);
        // The kind comes first, then x and y, each with its low byte first.
        EXPECT_EQ(sent[0].payload, (Bytes{c.kind, uint8_t(c.x), uint8_t(c.x >> 8), uint8_t(c.y),
                                          uint8_t(c.y >> 8)}));
    }
    // The view's own mouse events take the same road.
    const QPoint middle = r.center();
    // The position is in the view's own coordinates, as is the image rectangle. sendEvent returns
    // after the event is handled, so no pump is needed before reading.
    QMouseEvent press(QEvent::MouseButtonPress, middle, wnd->View()->mapToGlobal(middle),
                      Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(wnd->View(), &press);
    std::vector<peer::Frame> sent = Sent();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].payload[0], kInputButtonDown);
    // A client that has left gets nothing.
    server.clients.clear();
    wnd->OnPointer(kInputButtonDown, middle);
    EXPECT_TRUE(Sent(false).empty());
}

TEST_F(PeriscopeWndTest, KeysGoAsVirtualKeyCodes) {
    Open();
    Sent();
    struct Case {
        QEvent::Type type;
        int key;
        Qt::KeyboardModifiers modifiers;
        bool autoRepeat;
        // The first byte is 1 for a press and 2 for a release, followed by the key code. Pointer
        // input shares packet type 64 but has five bytes.
        Bytes payload;  // empty: nothing sent
    };
    // A held key repeats as presses alone: the release that Qt reports between repeats is not
    // sent. The keypad modifier turns 5 from 0x35 into 0x65, and the exclamation mark goes as the
    // key of the digit 1, 0x31. A key without a known code sends nothing.
    const Case cases[] = {
        {QEvent::KeyPress, Qt::Key_A, Qt::NoModifier, false, {1, 0x41, 0}},
        {QEvent::KeyRelease, Qt::Key_A, Qt::NoModifier, false, {2, 0x41, 0}},
        {QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier, false, {1, 0x0D, 0}},
        {QEvent::KeyPress, Qt::Key_Left, Qt::NoModifier, false, {1, 0x25, 0}},
        {QEvent::KeyPress, Qt::Key_Tab, Qt::NoModifier, false, {1, 0x09, 0}},
        {QEvent::KeyPress, Qt::Key_F1, Qt::NoModifier, false, {1, 0x70, 0}},
        {QEvent::KeyPress, Qt::Key_5, Qt::KeypadModifier, false, {1, 0x65, 0}},
        {QEvent::KeyPress, Qt::Key_5, Qt::NoModifier, false, {1, 0x35, 0}},
        {QEvent::KeyPress, Qt::Key_Exclam, Qt::ShiftModifier, false, {1, 0x31, 0}},
        {QEvent::KeyPress, Qt::Key_Shift, Qt::ShiftModifier, false, {1, 0x10, 0}},
        {QEvent::KeyRelease, Qt::Key_B, Qt::NoModifier, true, {}},
        {QEvent::KeyPress, Qt::Key_B, Qt::NoModifier, true, {1, 0x42, 0}},
        {QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier, false, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key);
        // The event carries no text, so the code has to come from the key and its modifiers.
        QKeyEvent e(c.type, c.key, c.modifiers, QString(), c.autoRepeat);
        QCoreApplication::sendEvent(wnd->View(), &e);
        const std::vector<peer::Frame> sent = Sent(!c.payload.empty());
        if (c.payload.empty()) {
            EXPECT_TRUE(sent.empty());
            continue;
        }
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_EQ(sent[0].type, 64u);
        EXPECT_EQ(sent[0].payload, c.payload);
    }
    server.clients.clear();
    QKeyEvent e(QEvent::KeyPress, Qt::Key_A, Qt::NoModifier);
    QCoreApplication::sendEvent(wnd->View(), &e);
    EXPECT_TRUE(Sent(false).empty());
}

// Every way the window closes, and whether the handheld hears packet 62.
TEST_F(PeriscopeWndTest, Closing) {
    CScriptedPrompts prompts;
    struct Case {
        const char* name;
        uint32_t type;  // 0: the user closes it; 1: the client goes away
        Bytes payload;
        // When false, the list is emptied after opening and before closing, so the window must
        // notice that its client is gone and keep the stop packet back.
        bool listed;
        bool stopSent;
        bool message;
    };
    const Case cases[] = {
        {"user, connected", 0, {}, true, true, false},
        {"user, after the client left", 0, {}, false, false, false},
        {"the handheld ends the view", 65, {}, true, true, false},
        {"assistance disabled", 65, {1}, true, true, true},
        {"bad full frame", 66, {1, 2, 0x8A, 0x02, 0x40, 0x01, 0x0A, 0}, true, true, false},
        {"delta before any frame", 67, {0, 0, 1, 1, 0xF4, 0xFF}, true, true, false},
        {"the client goes away", 1, {}, true, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        prompts.Clear();
        // An earlier case may have emptied the list. The connection itself is shared by all the
        // cases.
        server.clients = {net->client.get()};
        Open();
        Sent();
        if (!c.listed) server.clients.clear();
        if (c.type == 0)
            wnd->close();
        else if (c.type == 1)
            EXPECT_FALSE(wnd->OnClientPacket(nullptr));
        else
            EXPECT_TRUE(Deliver(c.type, c.payload));
        Pump();
        EXPECT_TRUE(!wnd || wnd->IsDestroyed());
        const std::vector<peer::Frame> sent = Sent(c.stopSent);
        const bool stopped = std::any_of(sent.begin(), sent.end(),
                                         [](const peer::Frame& f) { return f.type == 62; });
        EXPECT_EQ(stopped, c.stopSent);
        // Exactly one frame, so a close that begins in packet handling must not send a second stop
        // when the window is destroyed.
        EXPECT_EQ(sent.size(), c.stopSent ? 1u : 0u);
        // Must stop the test on a mismatch, since the text of the first prompt is read next.
        ASSERT_EQ(prompts.Asked().size(), c.message ? 1u : 0u);
        if (c.message) {
            EXPECT_EQ(prompts.Asked()[0].text, "This client has disabled remote assistance.");
        }
        wnd = nullptr;
    }
}

// Inside the program's frame: one window per client, found through the registry until the
// client goes.
TEST_F(PeriscopeWndTest, OnePerClientInTheFrame) {
    // Locals are destroyed in reverse order, so the program goes before the parts it was given and
    // before the run folder.
    CProgramRun run;
    CShellParts parts;
    COrdlApp app(&parts);
    app.SetSingleInstanceFolderForTest(run.RunFolder());
    ASSERT_TRUE(app.InitInstance({}));
    CMainFrame* frame = app.GetMainFrame();
    ASSERT_NE(frame, nullptr);
    // This is the window's own static function, not the fixture's helper: it registers the window
    // with the frame and returns the existing one on a second call.
    wnd = CPeriscopeWnd::Open(frame, net->client.get(), &server);
    Pump();
    EXPECT_EQ(frame->FindPeriscopeWnd(net->client.get()), wnd.data());
    EXPECT_EQ(CPeriscopeWnd::Open(frame, net->client.get(), &server), wnd.data());
    EXPECT_EQ(Sent().size(), 1u);  // one start only
    EXPECT_FALSE(wnd->OnClientPacket(nullptr));
    Pump();
    EXPECT_TRUE(!wnd || wnd->IsDestroyed());
    // The registry must forget the window as it closes, or a later lookup would return a pointer
    // to a dead window.
    EXPECT_EQ(frame->FindPeriscopeWnd(net->client.get()), nullptr);
    app.ExitInstance();
}

}  // namespace
