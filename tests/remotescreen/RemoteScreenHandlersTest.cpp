// The remote screen packets over a real loopback connection: the handheld's
// frames reach the window showing its screen, or are answered with the stop
// packet when nobody watches; its assistance flag shows in the activity.
#include "FrameEncoder.h"
#include "WirelessFixture.h"

#include "exchange/wireless/RemoteScreen.h"
#include "exchange/wireless/WirelessClient.h"

#include <map>

using namespace wtest;

namespace {

// A window of the test: records what reaches it.
struct RecordingView : CRemoteScreenView {
    std::vector<peer::Frame> got;
    int gone = 0;
    BOOL answer = TRUE;
    BOOL OnClientPacket(CPacket* packet) override {
        if (!packet) {
            ++gone;
            return FALSE;
        }
        const BYTE* data = packet->GetData();
        got.push_back({packet->m_nType, Bytes(data, data + packet->GetLength())});
        return answer;
    }
};

struct Views : IRemoteScreenViews {
    std::map<const CWirelessClient*, CRemoteScreenView*> shown;
    CRemoteScreenView* FindRemoteScreenView(const CWirelessClient* client) noexcept override {
        auto it = shown.find(client);
        return it == shown.end() ? nullptr : it->second;
    }
};

class RemoteScreenHandlersTest : public ::testing::Test {
protected:
    RemoteScreenHandlersTest() : handlers(&views) {
        link.onPacket = [this](CWirelessClient& c, CPacket& p) { return handlers.OnPacket(c, p); };
    }
    void SetUp() override { SetSystemRandomForTest(FixedRandom); }
    void TearDown() override { SetSystemRandomForTest(nullptr); }

    // The type of the desktop's next frame, after a ping that is always answered.
    uint32_t NextAfter(Loopback& net) {
        net.Send(0, {});
        EXPECT_TRUE(net.Pump());
        return net.Next().type;
    }

    FakeLink link;
    Views views;
    CRemoteScreenHandlers handlers;
};

Bytes SmallFrame() {
    Bytes b = screen::FullHeader(3, 32, 32, 2);
    screen::PutRun(b, 3, 15, 200);
    return b;
}

TEST_F(RemoteScreenHandlersTest, FramesWithoutAWindowAreStopped) {
    for (const Mode& m : kModes) {
        SCOPED_TRACE(m.name);
        link.encryption = m.encryption;
        Loopback net(&link);
        LogIn(net, m);
        net.Send(66, SmallFrame());
        ASSERT_TRUE(net.Pump());
        EXPECT_EQ(net.Next().type, 62u);
        net.Send(67, {0, 0, 1, 1, 0xF4});
        ASSERT_TRUE(net.Pump());
        EXPECT_EQ(net.Next().type, 62u);
        // The end of a view nobody shows is nothing to answer.
        net.Send(65, {});
        ASSERT_TRUE(net.Pump());
        EXPECT_EQ(NextAfter(net), 1u);
    }
}

TEST_F(RemoteScreenHandlersTest, PacketsReachTheClientsWindow) {
    Loopback net(&link);
    LogIn(net, kModes[2]);
    RecordingView view;
    views.shown[net.client.get()] = &view;
    const Bytes frame = SmallFrame();
    net.Send(66, frame);
    net.Send(67, {1, 2, 3});
    net.Send(65, {1});
    for (int round = 0; round < 20 && view.got.size() < 3; ++round) ASSERT_TRUE(net.Pump());
    ASSERT_EQ(view.got.size(), 3u);
    EXPECT_EQ(view.got[0].type, 66u);
    EXPECT_EQ(view.got[0].payload, frame);
    EXPECT_EQ(view.got[1].payload, (Bytes{1, 2, 3}));
    EXPECT_EQ(view.got[2].type, 65u);
    // Nothing went back: the window answers for itself.
    EXPECT_EQ(NextAfter(net), 1u);

    // A window that cannot take a packet ends the connection.
    view.answer = FALSE;
    net.Send(66, frame);
    EXPECT_FALSE(net.Pump());

    handlers.OnClientGone(net.client.get());
    EXPECT_EQ(view.gone, 1);
    handlers.OnClientGone(nullptr);  // nobody shows it: nothing happens
    EXPECT_EQ(view.gone, 1);
}

TEST_F(RemoteScreenHandlersTest, AssistanceFlagSetsTheActivity) {
    Loopback net(&link);
    LogIn(net, kModes[1]);
    struct Step {
        Bytes payload;
        int activity;
    };
    const Step steps[] = {
        {{1}, CWirelessClient::kRemoteAssist}, {{7}, CWirelessClient::kRemoteAssist}, {{0}, -1}};
    for (const Step& s : steps) {
        net.Send(68, s.payload);
        ASSERT_TRUE(net.Pump());
        if (s.activity >= 0)
            EXPECT_EQ(net.client->GetActivityState(), s.activity);
        else
            EXPECT_NE(net.client->GetActivityState(), CWirelessClient::kRemoteAssist);
    }
    // The flag's byte is missing: a protocol fault that ends the connection.
    net.Send(68, {});
    EXPECT_FALSE(net.Pump());
    EXPECT_TRUE(link.Logged("Protocol exception processing packet type 68"));
}

}  // namespace
