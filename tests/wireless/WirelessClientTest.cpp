// The connection layer: login, framing, compression, encryption, time-outs and
// the dispatch point, with the test as the handheld on a loopback connection.
#include "WirelessFixture.h"

#include "exchange/wireless/WirelessPassword.h"
#include "platform/mfc/Services.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <zlib.h>

using namespace wtest;
using peer::Bytes;

namespace {

// Each test gets a fresh link, which plays the server side: it supplies the settings, collects log
// lines and received packets, and answers. A test changes the link first, then opens a Loopback on
// it and moves the traffic with Pump.
class WirelessClientTest : public ::testing::Test {
protected:
    void SetUp() override { SetSystemRandomForTest(FixedRandom); }
    // The random source is set through a free function and outlives the fixture object. Without
    // this call, later tests in the same process would keep drawing the fixed bytes.
    void TearDown() override { SetSystemRandomForTest(nullptr); }

    // A client reports to its link even while it is destroyed, so the link has to outlive it. That
    // holds because the Loopback objects are locals of the test bodies and go before this member
    // does.
    FakeLink link;
    // Time in these tests moves by Advance and SetTicks, so limits of many seconds are checked to
    // the millisecond without waiting.
    CFakeClock clock;
};

// Repeatable test bytes: the seed is the step through the eight letters, and every 97th byte from
// the first is raised by one. Filler(4, 1) is "bbcd" and Filler(4, 3) is "bdgb". Seeds that differ
// by a multiple of 8 give the same bytes, so tests that must tell two payloads apart need steps
// such as 1 and 3.
Bytes Filler(size_t n, unsigned seed = 1) {
    Bytes b(n);
    for (size_t i = 0; i < n; ++i) b[i] = BYTE("abcdefgh"[(i * seed) % 8] + (i % 97 == 0 ? 1 : 0));
    return b;
}

// ---- login ----

TEST_F(WirelessClientTest, Protocol1LoginByTable) {
    struct Case {
        const char* name;
        BOOL encryption;
        std::u16string password;
        uint16_t status;
        const char* logged;
    };
    // The last row sends the right password and is still refused with status 2, because the link
    // then demands encryption and this login offers none. The third row guards against a
    // comparison that stops at the shorter text.
    const Case cases[] = {
        {"right password", FALSE, u"secret", 0, "Handshake successful, unit online"},
        {"wrong password", FALSE, u"Secret", 2, "Incorrect password, access denied"},
        {"prefix of it", FALSE, u"secre", 2, "Incorrect password"},
        {"encryption required", TRUE, u"secret", 2, "You have selected to require encrypted"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Logged searches the whole log, so a line left by the previous row could satisfy this
        // one.
        link.log.clear();
        link.encryption = c.encryption;
        Loopback net(&link);
        net.Send(2, peer::Hello1(u"Unit1", c.password));
        ASSERT_TRUE(net.Pump());
        peer::Frame f = net.Next();
        ASSERT_EQ(f.type, 3u);
        // The status travels as 16 bits, low byte first: 2 arrives as the bytes 2, 0.
        EXPECT_EQ(f.payload, (Bytes{uint8_t(c.status), 0}));
        EXPECT_EQ(net.client->IsAuthenticated(), c.status == 0);
        // Failed logins name the peer's address.
        EXPECT_TRUE(link.Logged(QStringLiteral("127.0.0.1: Unit1: ") + c.logged))
            << link.log.join('\n').toStdString();
        if (c.status == 0) {
            EXPECT_TRUE(link.Logged("old version of ORDL (unknown)"));
            // Protocol 1 keeps its framing after the login.
            net.Send(0, {});
            ASSERT_TRUE(net.Pump());
            EXPECT_EQ(net.Next().type, 1u);
        }
    }
}

TEST_F(WirelessClientTest, Protocol2LoginAgreesOnCompressionAndEncryption) {
    struct Case {
        BOOL encryption;
        int flags;  // -1: hello without the flags field
        bool compressed;
    };
    // Compression follows the handheld's flag, and a hello without the field counts as 0.
    // Encryption follows the desktop's setting alone. The two are independent, so the rows cover
    // the four combinations plus the missing field.
    const Case cases[] = {
        {FALSE, 0, false}, {FALSE, 1, true}, {TRUE, 0, false}, {TRUE, 1, true}, {FALSE, -1, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.encryption << " " << c.flags);
        link.encryption = c.encryption;
        link.log.clear();
        Loopback net(&link);
        bool encrypted = false;
        ASSERT_EQ(net.Login2(u"secret", c.flags, &encrypted), 0);
        // The handheld's view of the agreement, handed back by Login2, and the client's own state
        // are both checked. If they differed, the next frame would be unreadable to one side.
        EXPECT_EQ(encrypted, bool(c.encryption));
        EXPECT_TRUE(net.client->IsAuthenticated());
        EXPECT_EQ(net.client->IsCompressed(), c.compressed);
        EXPECT_EQ(net.client->IsEncrypted(), bool(c.encryption));
        EXPECT_EQ(net.client->GetClientVersion(), "1.0");
        EXPECT_EQ(link.Logged("encrypted with 256 bit AES"), bool(c.encryption));

        // Protocol-2 frames both ways from here on.
        net.Send(0, {});
        // The link answers a packet 41 with a 42 holding the same payload, so one exchange tests
        // decoding and encoding together. The ping was sent first, so its pong has to come out
        // first.
        net.Send(41, Filler(3000));
        ASSERT_TRUE(net.Pump());
        peer::Frame pong = net.Next();
        EXPECT_EQ(pong.type, 1u);
        peer::Frame echo = net.Next();
        EXPECT_EQ(echo.type, 42u);
        EXPECT_EQ(echo.payload, Filler(3000));
    }
}

// A connection that agreed on compression holds no zlib stream until a frame of its
// direction is compressed; the streams made later carry their dictionary from frame to frame.
TEST_F(WirelessClientTest, CompressionStreamsAreMadeAtTheFirstCompressedFrame) {
    struct Case {
        const char* name;
        BOOL encryption;
        bool desktopFirst;
    };
    const Case cases[] = {{"desktop sends first", FALSE, true},
                          {"handheld sends first", TRUE, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        link.encryption = c.encryption;
        Loopback net(&link);
        ASSERT_EQ(net.Login2(u"secret", 1), 0);
        ASSERT_TRUE(net.client->IsCompressed());
        // Agreeing on compression must not create the streams yet, so a connection that has logged
        // in and stays quiet does not pay for their memory.
        EXPECT_FALSE(net.client->HasDeflateStream());
        EXPECT_FALSE(net.client->HasInflateStream());
        ASSERT_TRUE(net.Pump());
        EXPECT_FALSE(net.client->HasDeflateStream()) << "an idle pump compresses nothing";

        // A packet of type 1 without payload has nothing to compress, so it leaves both directions
        // without a stream even though compression is agreed.
        if (c.desktopFirst) {
            ASSERT_TRUE(net.client->Send(new CPacket(1)));
            ASSERT_TRUE(net.Pump());
            EXPECT_EQ(net.Next().type, 1u);
            EXPECT_FALSE(net.client->HasDeflateStream()) << "an empty packet needs none";
            EXPECT_FALSE(net.client->HasInflateStream());
        }
        // Three rounds on one connection make the later frames depend on the dictionary left by
        // the earlier ones. A stream restarted on one side alone could pass round 1 and fail in
        // round 2. The first request creates the inflate stream, and its echo creates the deflate
        // stream.
        for (unsigned round = 1; round <= 3; ++round) {
            net.Send(41, Filler(3000, round));
            ASSERT_TRUE(net.Pump());
            EXPECT_TRUE(net.client->HasInflateStream());
            peer::Frame echo = net.Next();
            EXPECT_EQ(echo.type, 42u);
            EXPECT_EQ(echo.payload, Filler(3000, round));
            EXPECT_TRUE(net.client->HasDeflateStream());
        }
    }
}

// A failed proof leaves the socket open and the client not authenticated. The second Login2 runs
// on the same connection with a new hello, so nothing of the failed attempt may leak into the new
// login, including the agreed options.
TEST_F(WirelessClientTest, WrongProofIsDeniedAndANewHelloStartsOver) {
    Loopback net(&link);
    EXPECT_NE(net.Login2(u"wrong", 1), 0);
    EXPECT_FALSE(net.client->IsAuthenticated());
    EXPECT_TRUE(link.Logged("127.0.0.1: Unit1: Incorrect password, access denied"));
    ASSERT_EQ(net.Login2(u"secret", 1), 0);
    EXPECT_TRUE(net.client->IsCompressed());
}

TEST_F(WirelessClientTest, ChallengeComesFromTheSystemSourceAndIsEncipheredUnderTheLoginKey) {
    link.encryption = TRUE;
    link.password = QStringLiteral("abcde");  // odd: "ab" and "cde"
    Loopback net(&link);
    net.Send(2, peer::Hello2(u"Unit1", u"1.0", 0));
    ASSERT_TRUE(net.Pump());
    peer::Frame f = net.Next();
    ASSERT_EQ(f.type, 6u);
    uint8_t clear[32];
    // Proof deciphers the challenge with the password and leaves the 32 clear bytes in its last
    // argument. They can be compared with a second call of FixedRandom because that source gives
    // the same bytes again.
    peer::Proof(f.payload, u"abcde", clear);
    uint8_t expected[32];
    FixedRandom(expected, 32);
    EXPECT_EQ(0, memcmp(clear, expected, 32));
}

TEST_F(WirelessClientTest, RefusedHellosKeepTheConnection) {
    Loopback net(&link);
    // Protocol 3: status 1 and the versions named.
    Bytes hello3;
    // A hello starts with the protocol number in 16 bits, followed by the Unit ID. The number
    // alone is enough to refuse it, so the fields a newer protocol may add need not be understood.
    peer::PutU16(hello3, 3);
    peer::PutWide(hello3, u"Unit1");
    net.Send(2, hello3);
    ASSERT_TRUE(net.Pump());
    EXPECT_EQ(net.Next().payload, (Bytes{1, 0}));
    EXPECT_TRUE(link.Logged("Client using newer protocol 3 (not 2)"));

    // An empty Unit ID.
    net.Send(2, peer::Hello2(u"", u"1.0", 0));
    ASSERT_TRUE(net.Pump());
    EXPECT_EQ(net.Next().payload, (Bytes{1, 0}));
    EXPECT_TRUE(link.Logged("processing packet type 2"));

    // A proof before any hello: the connection counts as protocol 1.
    Loopback fresh(&link);
    // A second connection is used because the first has already seen hellos, and this case is
    // about a proof with none before it. The answer has the form of a refused password, status 2.
    fresh.Send(7, Bytes(20, 0));
    ASSERT_TRUE(fresh.Pump());
    EXPECT_EQ(fresh.Next().payload, (Bytes{2, 0}));

    // Still open: the login works afterwards.
    ASSERT_EQ(net.Login2(u"secret", 0), 0);
}

// Unlike a hello that is complete but refused, one whose fields run past its end gets no second
// chance: Pump reports the connection as ended.
TEST_F(WirelessClientTest, ACutShortHelloEndsTheConnectionWithALogLine) {
    Loopback net(&link);
    Bytes hello;
    peer::PutU16(hello, 2);
    hello.push_back(5);  // Unit ID of 5 code units, 1 byte there
    hello.push_back('U');
    net.Send(2, hello);
    EXPECT_FALSE(net.Pump());
    EXPECT_TRUE(link.Logged("Protocol exception processing packet type 2, closing connection"));
}

// ---- frames ----

// The desktop's bytes as they leave the socket, read past the test codec.
Bytes RawFromDesktop(Loopback& net) {
    Bytes raw;
    // Waits up to two seconds for the first bytes, then reads until recv has nothing more. The
    // peer socket must be non-blocking for this, as the last recv would otherwise hang on an open
    // connection.
    WaitReadable(net.peerFd, 2000);
    uint8_t chunk[256];
    for (;;) {
        const ssize_t r = ::recv(net.peerFd, chunk, sizeof chunk, 0);
        if (r <= 0) break;
        raw.insert(raw.end(), chunk, chunk + r);
    }
    return raw;
}

TEST_F(WirelessClientTest, PongFramesByteForByte) {
    Loopback net(&link);
    // Before the login: the protocol-1 header, type 1, length 0.
    net.Write(Bytes{'O', 'R', 'D', 'L', 0, 0, 0, 0, 0, 0, 0, 0});
    ASSERT_TRUE(net.Pump());
    EXPECT_EQ(RawFromDesktop(net), (Bytes{'O', 'R', 'D', 'L', 1, 0, 0, 0, 0, 0, 0, 0}));

    // After a plain protocol-2 login: body length 1, then the type byte.
    ASSERT_EQ(net.Login2(u"secret", 0), 0);
    // The length counts the type byte but not its own four bytes, so a frame without payload has
    // length 1. The ping is type 0 and its pong type 1, which is the one byte that differs in the
    // answer.
    net.Write(Bytes{1, 0, 0, 0, 0});
    ASSERT_TRUE(net.Pump());
    EXPECT_EQ(RawFromDesktop(net), (Bytes{1, 0, 0, 0, 1}));
}

TEST_F(WirelessClientTest, Protocol1LengthLimit) {
    // Before the login a frame may hold 64 KB (a hello needs far less), so
    // that connections that never log in hold little memory; after a
    // protocol-1 login the framing's own limit of 1 MiB holds.
    struct Case {
        const char* name;
        bool loggedIn;
        uint32_t length;
        bool waits;
    };
    const Case cases[] = {
        {"login frame at the limit", false, CWirelessClient::kMaxLoginFrame, true},
        {"login frame one over", false, CWirelessClient::kMaxLoginFrame + 1, false},
        {"login frame of 1 MiB", false, CWirelessClient::kMaxFrame1, false},
        {"frame at the limit", true, CWirelessClient::kMaxFrame1, true},
        {"frame one over", true, CWirelessClient::kMaxFrame1 + 1, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        link.log.clear();
        Loopback net(&link);
        // The login itself must fit the smaller limit. The larger one takes effect afterwards,
        // which is why the same length of 1 MiB is refused in one row and accepted in another.
        if (c.loggedIn) LogIn(net, kModes[0]);
        Bytes head = {'O', 'R', 'D', 'L'};
        peer::PutU32(head, 0);
        peer::PutU32(head, c.length);
        net.Write(head);
        // Nothing but the 12-byte header has been written. An allowed length therefore leaves the
        // client waiting for the body with the connection alive, while one byte more is refused
        // from the header alone, before memory for the body is needed.
        EXPECT_EQ(net.Pump(), c.waits ? TRUE : FALSE);
        if (!c.waits) {
            EXPECT_TRUE(link.Logged("closing connection")) << link.log.join('\n').toStdString();
        }
    }

    // One wrong letter in the four-byte mark is enough to end the connection, although the type
    // and length behind it would be valid.
    Loopback magic(&link);
    magic.Write(Bytes{'O', 'R', 'D', 'X', 0, 0, 0, 0, 0, 0, 0, 0});
    EXPECT_FALSE(magic.Pump());
    EXPECT_TRUE(link.Logged("processing packet type 0"));
}

TEST_F(WirelessClientTest, MalformedProtocol2FramesEndTheConnection) {
    struct Case {
        const char* name;
        BOOL encryption;
        int flags;
        Bytes frame;
    };
    // The rows target successive steps of decoding: the length itself, the block size of the
    // cipher, then the compressed data. A length of 0 is wrong because a body holds at least its
    // type byte; 17 is one byte more than a cipher block. In the last row the length 5 covers the
    // type byte 41 and four bytes that do not inflate.
    Bytes zero = {0, 0, 0, 0};
    Bytes tooLong;
    peer::PutU32(tooLong, CWirelessClient::kMaxFrame2 + 1);
    Bytes notBlock;
    peer::PutU32(notBlock, 17);
    notBlock.resize(4 + 17, 0x11);
    Bytes badDeflate = {5, 0, 0, 0, 41, 0xDE, 0xAD, 0xBE, 0xEF};
    const Case cases[] = {
        {"length 0", FALSE, 0, zero},
        {"length above the limit", FALSE, 0, tooLong},
        {"ciphertext not a multiple of 16", TRUE, 0, notBlock},
        {"bad deflate data", FALSE, 1, badDeflate},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        link.encryption = c.encryption;
        link.log.clear();
        link.received.clear();
        Loopback net(&link);
        ASSERT_EQ(net.Login2(u"secret", c.flags), 0);
        net.Write(c.frame);
        EXPECT_FALSE(net.Pump());
        // A frame that breaks the rules reaches no handler, and the log says why.
        EXPECT_TRUE(link.Logged("closing connection")) << link.log.join('\n').toStdString();
        EXPECT_TRUE(link.received.empty());
    }
}

TEST_F(WirelessClientTest, PadCountOutOfRangeEndsTheConnection) {
    // A clear body starts with the pad count and the type byte, so a body of 16 bytes can hold at
    // most 14 bytes of padding. A count of 16 is more than padding ever needs. A count of 15 is
    // valid in a body of 32, but here it would leave one byte for the two that must be there.
    link.encryption = TRUE;
    // Well enciphered bodies whose pad count does not fit.
    for (const Bytes& clear : {Bytes{16, 41, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
                               Bytes{15, 41, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}}) {
        SCOPED_TRACE(int(clear[0]));
        link.log.clear();
        Loopback net(&link);
        ASSERT_EQ(net.Login2(u"secret", 0), 0);
        net.Write(net.codec.EncodeBody(clear));
        EXPECT_FALSE(net.Pump());
        EXPECT_TRUE(link.Logged("closing connection"));
    }
}

// The frame is small on the wire and passes the length check, so the limit has to be applied to
// the output while inflating. It lies above 60 MiB, which another test gets through, and below the
// 65 MiB sent here.
TEST_F(WirelessClientTest, InflatedDataIsCapped) {
    Loopback net(&link);
    ASSERT_EQ(net.Login2(u"secret", 1), 0);
    // 65 MB of zeros deflates to about 64 KB.
    Bytes zeros(65u << 20, 0);
    net.Send(41, zeros);
    // Send may already have run the client, so the connection can be over before the loop starts;
    // lastPoll carries that result. The loop is bounded so that a client that never refuses fails
    // the test instead of hanging it.
    BOOL alive = net.lastPoll;
    for (int i = 0; i < 20 && alive; ++i) alive = net.Pump();
    EXPECT_FALSE(alive);
    EXPECT_TRUE(link.Logged("processing packet type 41, closing connection"));
    EXPECT_TRUE(link.received.empty());
}

TEST_F(WirelessClientTest, EncryptedBodiesArePaddedToBlocks) {
    link.encryption = TRUE;
    Loopback net(&link);
    ASSERT_EQ(net.Login2(u"secret", 0), 0);
    struct Case {
        size_t payload, body;
        int pad;
    };
    // The body is two bytes (pad count and type) plus the payload, filled up to a multiple of 16.
    // A payload of 14 makes exactly 16 and needs no padding; 15 makes 17, so the body grows to 32
    // with 15 bytes of padding; an empty one makes 2 and takes 14. No full block of padding is
    // added when the size already fits.
    for (const Case c : {Case{14, 16, 0}, Case{15, 32, 15}, Case{0, 16, 14}, Case{30, 32, 0}}) {
        SCOPED_TRACE(c.payload);
        net.Send(41, Filler(c.payload));
        ASSERT_TRUE(net.Pump());
        peer::Frame f = net.Next();
        EXPECT_EQ(f.type, 42u);
        EXPECT_EQ(f.payload, Filler(c.payload));
        EXPECT_EQ(net.codec.lastBodySize, c.body);
        EXPECT_EQ(net.codec.lastPad, c.pad);
    }
}

TEST_F(WirelessClientTest, TheCipherChainRunsAcrossFrames) {
    link.encryption = TRUE;
    Loopback net(&link);
    ASSERT_EQ(net.Login2(u"secret", 0), 0);
    // Encoding moves the codec's chain forward, so the frames must be encoded in this order
    // whatever order they are written in. Each is 2 + 40 = 42 bytes, padded to 48, which is three
    // blocks.
    Bytes first = net.codec.Encode(41, Filler(40, 1));
    Bytes second = net.codec.Encode(41, Filler(40, 3));
    // Out of order, the second frame's first block is chained wrongly and
    // its pad count or type comes out as garbage.
    net.Write(second);
    net.Write(first);
    // The result is left unchecked because a garbled pad count can still fall within its range by
    // chance. What must hold either way is that neither original payload reaches a handler.
    net.Pump();
    for (const FakeLink::Got& got : link.received) {
        EXPECT_NE(got.payload, Filler(40, 1));
        EXPECT_NE(got.payload, Filler(40, 3));
    }

    // The chain of the first connection is spoiled for good, so the right order is shown on a new
    // one, with the received list emptied first.
    Loopback ordered(&link);
    link.received.clear();
    ASSERT_EQ(ordered.Login2(u"secret", 0), 0);
    ordered.Write(ordered.codec.Encode(41, Filler(40, 1)));
    ordered.Write(ordered.codec.Encode(41, Filler(40, 3)));
    ASSERT_TRUE(ordered.Pump());
    ASSERT_EQ(link.received.size(), 2u);
    EXPECT_EQ(link.received[0].payload, Filler(40, 1));
    EXPECT_EQ(link.received[1].payload, Filler(40, 3));
}

// Every framing and option, with the frames cut at every byte and all in one
// read (modes and LogIn in WirelessFixture.h).

// A password stored with a character outside the code page: both sides hash its code-page
// form, as the handheld holds it.
TEST_F(WirelessClientTest, APasswordOutsideTheCodePageLogsInInItsCodePageForm) {
    link.password = QString::fromUtf16(u"\u03A9mega");
    for (const Mode& m : kModes) {
        SCOPED_TRACE(m.name);
        // The desktop refuses a protocol-1 login while encryption is required, so such a mode has
        // no login to test.
        if (m.protocol == 1 && m.encryption) continue;
        link.encryption = m.encryption;
        Loopback net(&link);
        LogIn(net, m, u"\u03A9mega");
        // A fatal assertion inside LogIn returns from LogIn only. This check stops the test here,
        // before it works on a connection that did not log in.
        ASSERT_FALSE(HasFatalFailure());
        EXPECT_TRUE(net.client->IsAuthenticated());
    }
    link.encryption = FALSE;
    Loopback wrong(&link);
    // The code-page form must not turn the Greek letter into a Latin O; otherwise this different
    // password would be let in.
    EXPECT_NE(wrong.Login2(u"Omega", 0), 0);
}

TEST(WirelessPassword, TheSetterRefusesWhatTheCodePageCannotHold) {
    struct Case {
        const char16_t* text;
        bool taken;
    } cases[] = {
        {u"secret", true},
        {u"", true},
        {u"\u20ACuro na\u00EFve", true},  // the euro sign and the diaeresis are in the code page
        {u"what?", true},
        {u"\u03A9mega", false},
        {u"key\U0001F511", false},  // outside the basic plane: a surrogate pair
    };
    for (const Case& c : cases) {
        CWirelessPassword password;
        // A value is stored first so that a refused Set can be seen to leave it in place. The
        // empty password is accepted. The row with a real question mark would fail if the setter
        // merely looked for one in the converted text.
        ASSERT_TRUE(password.Set("before"));
        const QString text = QString::fromUtf16(c.text);
        EXPECT_EQ(password.Set(text) != FALSE, c.taken) << text.toStdString();
        EXPECT_EQ(password.Get(), c.taken ? text : QString("before"));
        if (c.taken) {
            EXPECT_EQ(LoginPasswordForm(text), text);
        }
    }
}

// One frame inflating to 60 MiB: once it was handled the client's buffers give the memory
// back, so idle clients after such a frame hold little.
TEST_F(WirelessClientTest, BuffersShrinkBackAfterALargeFrame) {
    Loopback net(&link);
    ASSERT_EQ(net.Login2(u"secret", 1), 0);
    net.Send(41, Bytes(60u << 20, 'x'));
    // A frame this large arrives over several reads, so the client is run until the packet reaches
    // the link. The connection must stay alive on every run, at most 50 times.
    for (int i = 0; i < 50 && link.received.empty(); ++i) ASSERT_TRUE(net.Pump());
    ASSERT_EQ(link.received.size(), 1u);
    EXPECT_EQ(link.received[0].payload.size(), 60u << 20);
    link.received.clear();
    // One more run after the packet was handled gives the client its chance to release the memory.
    ASSERT_TRUE(net.Pump());
    // Eight such idle clients stay far below 100 MB.
    EXPECT_LT(net.client->BufferCapacity() * 8, size_t(100) << 20);
    // The closer bound is 3 * 256 KiB = 768 KiB for one client, so eight of them would hold at
    // most 6 MiB.
    EXPECT_LE(net.client->BufferCapacity(), size_t(3) * 0x40000);
}

TEST_F(WirelessClientTest, FramesSplitAtEveryByte) {
    for (const Mode& m : kModes) {
        SCOPED_TRACE(m.name);
        link.encryption = m.encryption;
        Loopback net(&link);
        LogIn(net, m);
        ASSERT_FALSE(HasFatalFailure());
        // Three frames, one of them empty; the split point walks over all.
        size_t total = 0;
        // The length of the stream is known only after encoding and may change with the payload,
        // so the loop ends from inside. For plain protocol 2 the frames take 30, 5 and 12 bytes,
        // 47 together: cuts 0 to 47 are tested and 48 breaks out. At the two ends one of the
        // writes is empty, and all three frames go in the other.
        for (size_t cut = 0;; ++cut) {
            link.received.clear();
            Bytes stream = net.codec.Encode(41, Filler(25, unsigned(cut)));
            const Bytes second = net.codec.Encode(13, {});
            const Bytes third = net.codec.Encode(5, Filler(7));
            stream.insert(stream.end(), second.begin(), second.end());
            stream.insert(stream.end(), third.begin(), third.end());
            total = stream.size();
            // The frames just encoded are dropped here, which puts the codec ahead of the client.
            // That does no harm because this connection is not used again; the next mode opens a
            // new one.
            if (cut > total) break;
            net.Write(Bytes(stream.begin(), stream.begin() + cut));
            ASSERT_TRUE(net.Pump());
            net.Write(Bytes(stream.begin() + cut, stream.end()));
            ASSERT_TRUE(net.Pump());
            ASSERT_EQ(link.received.size(), 3u) << "cut at " << cut;
            EXPECT_EQ(link.received[0].type, 41u);
            EXPECT_EQ(link.received[0].payload, Filler(25, unsigned(cut)));
            EXPECT_EQ(link.received[1].type, 13u);
            EXPECT_TRUE(link.received[1].payload.empty());
            EXPECT_EQ(link.received[2].payload, Filler(7));
            net.Read(false);  // drop the echoes
            net.rx.clear();
        }
        EXPECT_GT(total, 20u);
    }
}

TEST_F(WirelessClientTest, ManyFramesInOneRead) {
    for (const Mode& m : kModes) {
        SCOPED_TRACE(m.name);
        link.encryption = m.encryption;
        link.received.clear();
        Loopback net(&link);
        LogIn(net, m);
        ASSERT_FALSE(HasFatalFailure());
        Bytes stream;
        for (unsigned i = 0; i < 200; ++i) {
            // Payload lengths run from 0 to 36 and start over, so empty and odd-sized frames are
            // mixed in. The frames are encoded in sending order, as cipher and compression state
            // pass from one to the next.
            const Bytes f = net.codec.Encode(41, Filler(i % 37, i));
            stream.insert(stream.end(), f.begin(), f.end());
        }
        net.Write(stream);
        // A single Pump must hand over all 200 frames. If it stopped after the first, the rest
        // would wait in the buffer with no new data on the socket to announce them.
        ASSERT_TRUE(net.Pump());
        ASSERT_EQ(link.received.size(), 200u);
        for (unsigned i = 0; i < 200; ++i)
            EXPECT_EQ(link.received[i].payload, Filler(i % 37, i)) << i;
        // And the 200 answers come back in order.
        for (unsigned i = 0; i < 200; ++i) {
            peer::Frame f = net.Next();
            ASSERT_EQ(f.type, 42u);
            ASSERT_EQ(f.payload, Filler(i % 37, i)) << i;
        }
    }
}

// ---- time-outs, keep-alive, activity ----

TEST_F(WirelessClientTest, IdleTimeOutAndKeepAlive) {
    Loopback net(&link);
    LogIn(net, kModes[1]);
    net.Read(false);
    // Both limits must be exceeded, not just reached: at 40000 ms there is no ping, at 40001 there
    // is.
    clock.Advance(40000);
    ASSERT_TRUE(net.Pump());
    EXPECT_TRUE(net.Read(false).empty());  // not above IdlePing yet
    clock.Advance(1);
    ASSERT_TRUE(net.Pump());
    std::vector<peer::Frame> got = net.Read();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].type, 1u);

    // Adds 99999 ms, which makes 140000 since the last receive. The ping sent in between does not
    // restart that count, so a handheld that has gone silent still times out one millisecond
    // later.
    clock.Advance(140000 - 40001);  // exactly IdleTimeout since the last receive
    EXPECT_TRUE(net.Pump());
    clock.Advance(1);
    EXPECT_FALSE(net.Pump());
    EXPECT_TRUE(link.Logged("127.0.0.1: Unit1: Connection timed out"));
}

TEST_F(WirelessClientTest, NoPingBeforeTheLoginAndTheTickCountWraps) {
    clock.SetTicks(0xFFFFFF00u);
    Loopback net(&link);
    // The tick count goes from 0xFFFFFF00 to 0x100. Subtracted as unsigned 32-bit values the two
    // still give 0x200, while a plain comparison or a wider type would see a huge gap and drop the
    // connection at once.
    clock.Advance(0x200);  // wraps past 0; 512 ms later
    ASSERT_TRUE(net.Pump());
    EXPECT_TRUE(net.Read(false).empty());
    clock.Advance(140000);
    EXPECT_FALSE(net.Pump());
}

TEST_F(WirelessClientTest, ActivityStateFollowsTrafficAndRemoteAssistance) {
    Loopback net(&link);
    // Just accepted: both ticks are "now".
    ASSERT_TRUE(net.Pump());
    EXPECT_EQ(net.client->GetActivityState(), CWirelessClient::kBoth);
    // Taken as a base because connecting may already have caused notifications. What counts is one
    // more for the change to idle and none for a run that changes nothing.
    const int before = link.notifications;
    clock.Advance(500);
    ASSERT_TRUE(net.Pump());
    EXPECT_EQ(net.client->GetActivityState(), CWirelessClient::kIdle);
    EXPECT_EQ(link.notifications, before + 1);
    ASSERT_TRUE(net.Pump());
    EXPECT_EQ(link.notifications, before + 1);  // unchanged: no notification
    // No traffic has passed since the idle state, so the new state comes from the assistance flag
    // alone.
    net.client->SetRemoteAssistance(true);
    ASSERT_TRUE(net.Pump());
    EXPECT_EQ(net.client->GetActivityState(), CWirelessClient::kRemoteAssist);
}

// ---- dispatch point ----

TEST_F(WirelessClientTest, PacketsAfterTheLoginGoToTheirHandlers) {
    Loopback net(&link);
    LogIn(net, kModes[2]);
    const uint32_t handled[] = {5, 11, 13, 15, 21, 24, 32, 41, 52, 65, 66, 67, 68};
    const uint32_t ignored[] = {1, 2, 3, 4, 6, 7, 12, 14, 42, 51, 64, 69, 255};
    // Replaces the usual answers, so the packet 41 among these is recorded without an echo.
    link.onPacket = [](CWirelessClient&, CPacket&) { return TRUE; };
    // The ignored types go first: if one of them ended the connection or reached a handler, the
    // count and order checked below would no longer match. Each handled packet carries its own
    // type as payload, which ties the payload to the right packet.
    for (uint32_t t : ignored) net.Send(t, {1, 2});
    for (uint32_t t : handled) net.Send(t, {BYTE(t)});
    ASSERT_TRUE(net.Pump());
    ASSERT_EQ(link.received.size(), std::size(handled));
    for (size_t i = 0; i < std::size(handled); ++i) {
        EXPECT_EQ(link.received[i].type, handled[i]);
        EXPECT_EQ(link.received[i].payload, Bytes{BYTE(handled[i])});
    }
    EXPECT_TRUE(net.client->IsAuthenticated());  // a hello after the login changes nothing
}

TEST_F(WirelessClientTest, HandlerAnswersEndOrKeepTheConnection) {
    struct Case {
        const char* name;
        std::function<BOOL(CWirelessClient&, CPacket&)> handler;
        bool alive;
        const char* logged;
    };
    const Case cases[] = {
        {"TRUE", [](CWirelessClient&, CPacket&) { return TRUE; }, true, nullptr},
        {"FALSE", [](CWirelessClient&, CPacket&) { return FALSE; }, false, nullptr},
        {"field cut short",
         [](CWirelessClient&, CPacket& p) {
             // The packet holds one byte and the read wants four, so it throws from inside the
             // handler. The client has to catch that and end this connection, as it does for the
             // archive error thrown by hand in the next row.
             p.ReadUInt32();
             return TRUE;
         },
         false, "processing packet type 21, closing connection"},
        {"archive error",
         [](CWirelessClient&, CPacket&) -> BOOL {
             throw CArchiveException(CArchiveException::endOfFile);
         },
         false, "processing packet type 21"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        link.log.clear();
        link.onPacket = c.handler;
        Loopback net(&link);
        LogIn(net, kModes[1]);
        net.Send(21, {1});
        EXPECT_EQ(bool(net.Pump()), c.alive);
        if (c.logged) {
            EXPECT_TRUE(link.Logged(c.logged));
        }
    }
    // Without handlers the packets are ignored.
    link.haveHandlers = false;
    link.received.clear();
    Loopback net(&link);
    LogIn(net, kModes[1]);
    net.Send(21, {1});
    EXPECT_TRUE(net.Pump());
}

TEST_F(WirelessClientTest, SendingOnAClosedSocketFails) {
    sockaddr_in none{};
    CWirelessClient client(&link, -1, none);
    EXPECT_FALSE(client.Send(new CPacket(1)));
    EXPECT_FALSE(client.Poll());
    EXPECT_TRUE(link.Logged("0.0.0.0: Connection established"));
}

TEST_F(WirelessClientTest, DestroyingAClientTellsTheServer) {
    { Loopback net(&link); }
    // The block above ends the Loopback and its client before this line. Exactly 1 means the
    // server is told once, neither missed nor told twice.
    EXPECT_EQ(link.gone, 1);
}

// ---- upgrade offer ----

TEST_F(WirelessClientTest, OlderHandheldsAreOfferedTheUpgrade) {
    QTemporaryDir folder;
    link.programFolder = folder.path();
    // The log line depends on the versions alone, while the offer also needs the cab on disk:
    // desktop 2.0 without the file logs the old version but offers nothing. An equal or older
    // desktop does neither.
    struct Case {
        const char* desktop;
        bool cab;
        bool logged;
        bool offered;
    };
    // The handheld's version text is "1.0".
    for (const Case c : {Case{"2.0", true, true, true}, Case{"2.0", false, true, false},
                         Case{"1.0", true, false, false}, Case{"0.9", true, false, false}}) {
        SCOPED_TRACE(testing::Message() << c.desktop << " " << c.cab);
        link.programVersion = QString::fromLatin1(c.desktop);
        link.log.clear();
        QDir(folder.path()).mkpath("MobileSetup");
        const QString cab = folder.path() + "/MobileSetup/ORDL.arm.cab";
        if (c.cab) {
            // Opening the file for writing creates it, and it stays empty: its presence is what
            // the offer depends on here.
            QFile f(cab);
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        } else {
            // The rows share one folder, so the file made by an earlier row has to go, or the row
            // without a cab would find it.
            QFile::remove(cab);
        }
        Loopback net(&link);
        ASSERT_EQ(net.Login2(u"secret", 0), 0);
        EXPECT_EQ(link.Logged("old version of ORDL (1.0)"), c.logged);
        // The offer is queued at the login, so it must come out ahead of the pong. Where there is
        // no offer the first frame is already the pong, and this also proves that nothing was sent
        // before it.
        net.Send(0, {});
        ASSERT_TRUE(net.Pump());
        peer::Frame f = net.Next();
        if (c.offered) {
            ASSERT_EQ(f.type, 51u);
            Bytes version;
            peer::PutWide(version, c.desktop[0] == '2' ? u"2.0" : u"");
            EXPECT_EQ(f.payload, version);
            f = net.Next();
        }
        EXPECT_EQ(f.type, 1u);
    }
}

}  // namespace
