// The wireless frame decoder on bytes from a handheld nobody trusts. The
// first input byte picks the connection's state: before the login (protocol-1
// frames and the login packets), or logged in over protocol 2 with the
// options of bits 0 and 1 (compression, encryption); the rest is what the
// socket delivered. A real login runs first (a fixed challenge, the proof
// computed here), so the decoder works on the state a handheld can reach.
#include "exchange/wireless/AesCipher.h"
#include "exchange/wireless/Packet.h"
#include "exchange/wireless/Sha1.h"
#include "exchange/wireless/WirelessClient.h"
#include "exchange/wireless/WirelessLink.h"
#include "tests/wireless/FakeLink.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <vector>

namespace {

// The tests' server; the handlers read fields as the later handlers will, so
// that their exceptions are exercised too.
class Link : public wtest::FakeLink {
public:
    Link() {
        password = QStringLiteral("pw");
        programVersion = QString();
        programFolder = QStringLiteral("/nonexistent");
    }
    BOOL OnPacket(CWirelessClient& client, CPacket& packet) override {
        if (packet.m_nType == 5)
            client.SetUnitId(packet.ReadWideString());
        else if (packet.m_nType == 11) {
            packet.ReadWideString();
            packet.ReadUInt32();
            packet.ReadUInt32();
        }
        return TRUE;
    }
};

BOOL Challenge(BYTE* out, size_t n) {
    for (size_t i = 0; i < n; ++i) out[i] = BYTE(i + 1);
    return TRUE;
}

void Frame1(CByteBuffer& b, uint32_t type, const std::vector<uint8_t>& payload) {
    uint8_t head[12] = {'O', 'R', 'D', 'L'};
    for (int i = 0; i < 4; ++i) {
        head[4 + i] = uint8_t(type >> (8 * i));
        head[8 + i] = uint8_t(payload.size() >> (8 * i));
    }
    b.Append(head, 12);
    b.Append(payload.data(), payload.size());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    SetSystemRandomForTest(Challenge);
    const uint8_t mode = data[0];
    Link link;
    link.encryption = (mode & 2) ? TRUE : FALSE;
    int pair[2];
    if (socketpair(AF_UNIX, SOCK_STREAM, 0, pair) != 0) return 0;
    ::close(pair[1]);
    sockaddr_in peer{};
    CWirelessClient client(&link, pair[0], peer);

    if (mode & 0x80) {
        // Logged in: hello (protocol 2, Unit ID "u", version "", flags) and proof.
        std::vector<uint8_t> hello = {2, 0, 1, 'u', 0, 0, uint8_t(mode & 1), 0};
        Frame1(client.ReceiveBuffer(), 2, hello);
        uint8_t challenge[32];
        Challenge(challenge, 32);
        Sha1Digest proof;
        if (link.encryption) {
            proof = Sha1Bytes(challenge, 32);
        } else {
            const Sha1Digest pw = Sha1StringUtf16(u"pw");
            CSha1 sha;
            sha.Update(challenge, 32);
            sha.Update(pw.data(), pw.size());
            proof = sha.GetDigest();
        }
        Frame1(client.ReceiveBuffer(), 7, std::vector<uint8_t>(proof.begin(), proof.end()));
        if (!client.HandleReceived() || !client.IsAuthenticated()) __builtin_trap();
    }
    client.ReceiveBuffer().Append(data + 1, size - 1);
    client.HandleReceived();
    client.SendBuffer().Reset();
    SetSystemRandomForTest(nullptr);
    return 0;
}
