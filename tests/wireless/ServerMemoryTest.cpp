// What the server's connections let go of: the mappings of their zlib streams and large
// buffers are given back from the event loop a bite at a time, not inside the pump slice or
// the handler that deleted them; and the queue that holds them meanwhile.
#include "ServerFixture.h"
#include "ServerPeer.h"

#include "exchange/wireless/ByteBuffer.h"
#include "exchange/wireless/Wireless.h"
#include "exchange/wireless/WirelessClient.h"
#include "platform/mfc/Profile.h"
#include "platform/mfc/Services.h"

#include <sys/mman.h>
#include <unistd.h>

#include <memory>
#include <vector>

using namespace wtest;

namespace {

const QString kSection = QStringLiteral("Wireless");

// msync fails with ENOMEM on an address that is no longer mapped.
bool Mapped(void* base, size_t size) { return ::msync(base, size, MS_ASYNC) == 0; }

TEST(MappingReleaseTest, HeldMappingsWaitAndGoInBitesOrAllAtTheLastUnhold) {
    const size_t page = size_t(sysconf(_SC_PAGESIZE));
    std::vector<void*> maps;
    for (int i = 0; i < 6; ++i) {
        void* p =
            ::mmap(nullptr, 4 * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        ASSERT_NE(p, MAP_FAILED);
        maps.push_back(p);
    }
    // Nobody collects: it goes at once.
    MappingRelease::Unmap(maps[0], 4 * page);
    EXPECT_FALSE(Mapped(maps[0], 4 * page));
    EXPECT_EQ(MappingRelease::Waiting(), 0u);

    MappingRelease::Hold();
    MappingRelease::Hold();  // two servers
    for (int i = 1; i < 6; ++i) MappingRelease::Unmap(maps[size_t(i)], 4 * page);
    EXPECT_EQ(MappingRelease::Waiting(), 5u);
    for (int i = 1; i < 6; ++i) EXPECT_TRUE(Mapped(maps[size_t(i)], 4 * page)) << i;
    // A bite of no time still unmaps one, the oldest.
    EXPECT_EQ(MappingRelease::UnmapSome(std::chrono::nanoseconds(0)), 4u);
    EXPECT_FALSE(Mapped(maps[1], 4 * page));
    EXPECT_TRUE(Mapped(maps[2], 4 * page));
    // The first of the two servers stops: the rest still waits for the other.
    MappingRelease::Unhold();
    EXPECT_EQ(MappingRelease::Waiting(), 4u);
    EXPECT_TRUE(Mapped(maps[2], 4 * page));
    MappingRelease::Unhold();
    EXPECT_EQ(MappingRelease::Waiting(), 0u);
    for (int i = 2; i < 6; ++i) EXPECT_FALSE(Mapped(maps[size_t(i)], 4 * page)) << i;
    // Again nobody collects.
    void* p = ::mmap(nullptr, page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(p, MAP_FAILED);
    MappingRelease::Unmap(p, page);
    EXPECT_FALSE(Mapped(p, page));
}

using ServerMemoryTest = ServerFixture;

// Handhelds with an inflate stream each (made for the compressed ping each sent after the
// keep-alive): those the pump closes at their time-out, and those that close themselves,
// are deleted at once, but the mappings of their streams wait for the server's own step
// from the event loop, which gives them all back; the server's stop gives back what still
// waits.
TEST_F(ServerMemoryTest, StreamsOfClientsThatGoAreUnmappedFromTheEventLoopNotWhereTheyWent) {
    WriteProfileInt(kSection, QStringLiteral("IdlePing"), 3000);
    WriteProfileInt(kSection, QStringLiteral("IdleTimeout"), 10000);
    CFakeClock clock;
    clock.SetTicks(1000);
    auto server = std::make_unique<CWireless>();
    server->SetListenAddress(INADDR_LOOPBACK);
    ASSERT_TRUE(server->Start());
    const uint16_t port = server->GetListeningPort();
    constexpr int kPeers = 6;
    std::vector<std::unique_ptr<Peer>> peers;
    for (int i = 0; i < kPeers; ++i) {
        peers.push_back(std::make_unique<Peer>(port));
        ASSERT_EQ(peers.back()->Login(u"Unit" + QString::number(i).toStdU16String(), u""), 0);
    }
    clock.Advance(3001);
    server->PollClients();
    for (auto& p : peers) EXPECT_EQ(p->Expect(1).type, 1u) << "the keep-alive";
    for (auto& p : peers) {
        p->Send(0, {});
        EXPECT_EQ(p->Expect(1).type, 1u) << "the answer to its ping";
    }
    for (CWirelessClient* c : server->Clients()) ASSERT_TRUE(c->HasInflateStream());
    ASSERT_EQ(MappingRelease::Waiting(), 0u);

    // Half of them leave: the handler of each one's close deletes it, its stream waits.
    for (int i = 0; i < kPeers / 2; ++i) {
        const std::vector<CWirelessClient*> clients = server->Clients();
        const int socket = clients.front()->GetSocket();
        server->OnClientSocketEvent(socket, FD_CLOSE);
        EXPECT_EQ(server->ClientCount(), size_t(kPeers - 1 - i));
        EXPECT_EQ(MappingRelease::Waiting(), size_t(i + 1));
    }
    ASSERT_TRUE(Until([&] { return MappingRelease::Waiting() == 0; }));
    for (int i = 0; i < kPeers / 2; ++i) EXPECT_TRUE(peers[size_t(i)]->Closed());

    // The other half time out in the pump: the slices delete them, the unmaps come after.
    clock.Advance(10001);
    server->PollClients();
    const size_t deleted = kPeers / 2 - server->ClientCount();
    EXPECT_GE(deleted, 1u);
    EXPECT_EQ(MappingRelease::Waiting(), deleted);
    ASSERT_TRUE(
        Until([&] { return server->ClientCount() == 0 && MappingRelease::Waiting() == 0; }));
    for (int i = kPeers / 2; i < kPeers; ++i) EXPECT_TRUE(peers[size_t(i)]->Closed());

    // Stopped with some still waiting: the stop gives them back.
    Peer last(port);
    ASSERT_EQ(last.Login(u"Last", u""), 0);
    clock.Advance(3001);
    server->PollClients();
    EXPECT_EQ(last.Expect(1).type, 1u);
    last.Send(0, {});
    EXPECT_EQ(last.Expect(1).type, 1u);
    ASSERT_TRUE(server->FindClient(QStringLiteral("Last"))->HasInflateStream());
    server->Stop();
    EXPECT_EQ(MappingRelease::Waiting(), 0u);
}

}  // namespace
