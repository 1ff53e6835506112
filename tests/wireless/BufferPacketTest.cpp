// The byte buffer's growth and socket loops, and the packet field encodings.
#include "exchange/wireless/ByteBuffer.h"
#include "exchange/wireless/Packet.h"
#include "exchange/wireless/WirelessSocket.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <vector>

TEST(ByteBuffer, GrowsInStepsAndShrinksAfterALargeTransfer) {
    CByteBuffer b;
    std::vector<BYTE> bytes(700000, 0x5A);
    b.Append(bytes.data(), 1);
    EXPECT_EQ(b.Capacity(), 1024u);
    b.Append(bytes.data(), 1024);  // 1025 in use
    EXPECT_EQ(b.Capacity(), 2048u);
    b.Append(bytes.data(), 1024);  // 2049: at least half as much again
    EXPECT_EQ(b.Capacity(), 3072u);
    b.Append(bytes.data(), 3000);  // 5049: what is needed, rounded up
    EXPECT_EQ(b.Capacity(), 5120u);

    b.Append(bytes.data(), bytes.size());
    ASSERT_GT(b.Capacity(), 0x80000u);
    b.Consume(b.Used() - 10);
    // Below 256 KiB in use after the append: back to 256 KiB, bytes kept.
    const BYTE tail[3] = {1, 2, 3};
    b.Append(tail, 3);
    EXPECT_EQ(b.Capacity(), 0x40000u);
    ASSERT_EQ(b.Used(), 13u);
    EXPECT_EQ(b.Data()[9], 0x5A);
    EXPECT_EQ(b.Data()[12], 3);
}

TEST(ByteBuffer, ReserveInsertConsume) {
    CByteBuffer b;
    b.AppendString("world");
    b.Insert(0, "hello ", 6);
    b.AppendString(nullptr);
    ASSERT_EQ(std::string(reinterpret_cast<char*>(b.Data()), b.Used()), "hello world");

    b.Consume(0);
    b.Consume(12);  // more than used: nothing
    EXPECT_EQ(b.Used(), 11u);
    b.Consume(6);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(b.Data()), b.Used()), "world");

    BYTE* at = b.Reserve(3000, false);
    EXPECT_EQ(at, b.Data() + 5);
    EXPECT_EQ(b.Capacity(), 3072u);  // 5 + 3000 rounded up
    EXPECT_EQ(b.Used(), 5u);
    at = b.Reserve(4, true);
    EXPECT_EQ(at, b.Data() + 5);
    EXPECT_EQ(b.Used(), 9u);
}

TEST(ByteBuffer, ConsumeMovesTheReadPositionAndCompactMovesTheRestOnce) {
    CByteBuffer b;
    for (int i = 0; i < 100; ++i) {
        const BYTE v = BYTE(i);
        b.Append(&v, 1);
    }
    const BYTE* start = b.Data();
    b.Consume(30);
    EXPECT_EQ(b.Data(), start + 30);  // nothing moved
    EXPECT_EQ(b.Data()[0], 30);
    EXPECT_EQ(b.Used(), 70u);
    b.Compact();
    EXPECT_EQ(b.Data(), start);
    EXPECT_EQ(b.Data()[0], 30);
    EXPECT_EQ(b.Data()[69], 99);
    b.Consume(20);
    b.Insert(0, "ab", 2);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(b.Data()), 3), std::string("ab\x32", 3));
    EXPECT_EQ(b.Used(), 52u);
    b.Consume(52);  // emptied: the read position goes back to the start
    EXPECT_TRUE(b.Empty());
    EXPECT_EQ(b.FreeBytes(), b.Capacity());
    // Room behind is made by moving down before growing.
    std::vector<BYTE> fill(1000, 7);
    b.Append(fill.data(), fill.size());
    b.Consume(900);
    const size_t capacity = b.Capacity();
    b.Append(fill.data(), capacity - 100);
    EXPECT_EQ(b.Capacity(), capacity);
    EXPECT_EQ(b.Used(), capacity);
}

TEST(ByteBuffer, TrimGivesBackTheMemoryOfALargeFrame) {
    CByteBuffer b;
    std::vector<BYTE> big(3u << 20, 1);
    b.Append(big.data(), big.size());
    b.Consume(big.size() - 5);
    b.Trim();
    EXPECT_EQ(b.Capacity(), 0x40000u);
    EXPECT_EQ(b.Used(), 5u);
    EXPECT_EQ(b.Data()[4], 1);
    b.Trim();  // small buffers are left as they are
    EXPECT_EQ(b.Capacity(), 0x40000u);
    b.Append(big.data(), 0x50000);
    b.Trim();  // more than 256 KiB in use: kept
    EXPECT_EQ(b.Used(), 0x50005u);
    b.Consume(b.Used());
    b.Trim();  // empty: nothing held
    EXPECT_EQ(b.Capacity(), 0u);
    EXPECT_EQ(b.Data(), nullptr);
}

TEST(ByteBuffer, SocketLoopsOverLoopback) {
    const int listener = WirelessSocket::Listen(0, INADDR_LOOPBACK);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(WirelessSocket::LocalPort(listener));
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const int a = ::socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_EQ(::connect(a, reinterpret_cast<sockaddr*>(&to), sizeof to), 0);
    pollfd p{listener, POLLIN, 0};
    ASSERT_EQ(::poll(&p, 1, 5000), 1);
    const int b = WirelessSocket::Accept(listener, nullptr);
    ASSERT_GE(b, 0);
    WirelessSocket::SetNonBlocking(a);

    // More than the socket takes: SendAll stops at would-block with TRUE and
    // keeps the rest queued; ReceiveAll drains what arrived.
    CByteBuffer out, in;
    std::vector<BYTE> big(8 << 20);
    for (size_t i = 0; i < big.size(); ++i) big[i] = BYTE(i * 7);
    out.Append(big.data(), big.size());
    while (!out.Empty()) {
        EXPECT_TRUE(out.SendAll(a));
        pollfd r{b, POLLIN, 0};
        ::poll(&r, 1, 1000);
        EXPECT_TRUE(in.ReceiveAll(b));
    }
    while (in.Used() < big.size()) {
        pollfd r{b, POLLIN, 0};
        ASSERT_EQ(::poll(&r, 1, 2000), 1);
        EXPECT_TRUE(in.ReceiveAll(b));
    }
    ASSERT_EQ(in.Used(), big.size());
    EXPECT_EQ(0, std::memcmp(in.Data(), big.data(), big.size()));

    // The peer's close is FALSE.
    ::close(a);
    pollfd r{b, POLLIN, 0};
    ::poll(&r, 1, 2000);
    EXPECT_FALSE(in.ReceiveAll(b));
    ::close(b);
    ::close(listener);
}

namespace {
std::vector<BYTE> Bytes(const CPacket& p) { return p.Data(); }
}

TEST(PacketFields, WideStringPrefixForms) {
    struct Case {
        size_t length;
        std::vector<BYTE> prefix;
    };
    const Case cases[] = {
        {0, {0x00}},
        {40, {0x28}},
        {254, {0xFE}},
        {255, {0xFF, 0xFF, 0x00}},
        {0xFFFE, {0xFF, 0xFE, 0xFF}},
        {0xFFFF, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x00}},
        {70000, {0xFF, 0xFF, 0xFF, 0x70, 0x11, 0x01, 0x00}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.length);
        QString text;
        for (size_t i = 0; i < c.length; ++i) text += QChar(u'a' + char16_t(i % 26));
        CPacket p(0);
        p.WriteWideString(text);
        const std::vector<BYTE> bytes = Bytes(p);
        ASSERT_EQ(bytes.size(), c.prefix.size() + 2 * c.length);
        EXPECT_EQ(std::vector<BYTE>(bytes.begin(), bytes.begin() + c.prefix.size()), c.prefix);
        p.SeekToBegin();
        EXPECT_EQ(p.ReadWideString(), text);
        EXPECT_EQ(p.Remaining(), 0u);
    }
}

TEST(PacketFields, IntegersAreLittleEndianAndShortReadsThrow) {
    CPacket p(0);
    p.WriteUInt8(0x12);
    p.WriteUInt16(0x3456);
    p.WriteUInt32(0x789ABCDE);
    EXPECT_EQ(Bytes(p), (std::vector<BYTE>{0x12, 0x56, 0x34, 0xDE, 0xBC, 0x9A, 0x78}));
    p.SeekToBegin();
    EXPECT_EQ(p.ReadUInt8(), 0x12);
    EXPECT_EQ(p.ReadUInt16(), 0x3456);
    EXPECT_EQ(p.ReadUInt32(), 0x789ABCDEu);
    EXPECT_THROW(p.ReadUInt8(), CUserException);

    const BYTE three[3] = {1, 2, 3};
    CPacket q(0, three, 3);
    EXPECT_THROW(q.ReadUInt32(), CUserException);
}

TEST(PacketFields, WideStringReaderRefusesWhatDoesNotFit) {
    const std::vector<std::vector<BYTE>> bad = {
        {},                                          // no prefix
        {0x03, 'a', 0, 'b', 0},                      // 3 announced, 2 there
        {0xFF, 0x10},                                // u16 cut short
        {0xFF, 0xFF, 0xFF, 0x01, 0x00, 0x40},        // u32 cut short
        {0xFF, 0xFF, 0xFF, 0x01, 0x00, 0x40, 0x00},  // 4,194,305: above the limit
        {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF},  // 4 G code units
    };
    for (const auto& bytes : bad) {
        CPacket p(0, bytes.data(), bytes.size());
        EXPECT_THROW(p.ReadWideString(), CUserException) << bytes.size();
    }
}

TEST(PacketFields, ReadTextKeepsEveryCharacter) {
    // The euro sign has a place in the code page; a CJK character, a Polish and a Cyrillic
    // letter and a pair of surrogates have not: each comes back as it was sent.
    const BYTE bytes[] = {0x06, 0xAC, 0x20, 0x2D, 0x4E, 0x41, 0x01,
                          0x1E, 0x04, 0x3D, 0xD8, 0x00, 0xDE};
    CPacket p(0, bytes, sizeof bytes);
    EXPECT_EQ(p.ReadWideString(), QString::fromUtf16(u"\u20AC\u4E2D\u0141\u041E\U0001F600"));
}
